# The same descriptor, inherited through the shell that system starts.
title='fd-system: descriptor 5 inherited through the shell'

lesson() {
	rm -f f
	run ./fd-system
	run 'od -c f'
	calls ./fd-system
	note 'fd-system ran shell-peer through "sh -c".  It inherited descriptor 5 as it inherited 0, 1 and 2, sharing one file position: "f" reads AB again, and the calls show 5<f> in fd-system and, through the shell, in shell-peer.  A shell such as dash forks shell-peer, which then runs two processes below fd-system; bash and others replace themselves with the last command of -c, so that shell-peer'"'"'s parent is fd-system itself.  The peer'"'"'s first line shows which this shell did.'
}
