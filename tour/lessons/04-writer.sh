# What crosses join-two's fork and execv: the path alone, the environment.
title='What a program started by join-two receives'

lesson() {
	run './join-two ./self-report /bin/cat'
	calls ./join-two ./self-report /bin/cat
	note 'self-report ran as the writer, its report crossing the pipe to cat.  Its argument vector is its path alone, as join-two built it, and its environment is join-two'"'"'s, unchanged.  In the calls, the writer'"'"'s 1 and cat'"'"'s 0 are one pipe: both read pipe:1.'
}
