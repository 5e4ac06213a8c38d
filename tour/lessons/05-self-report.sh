# The process report, and the order in which it reads its identifiers.
title='self-report: the process report'

lesson() {
	run "./self-report one 'two words' '%d'"
	calls ./self-report one
	note 'One argument line per entry of the argument vector, entry 0 included; "%d" is printed as it is, never taken as a format.  Its identifiers are read parent first, then its own: getppid, then getpid.'
}
