# The far ends of the launchers: one letter, and an echo a second.
title='single-letter and slow-echo, byte by byte'

lesson() {
	run './single-letter | od -c'
	note 'One byte, B, and no newline: single-letter flushes it itself, since a newline would be the only other thing to push it out before the end.'
	run "printf 'ab\\n' | ./slow-echo | od -c"
	note 'One character a second, each on a line of its own: the newline read is echoed too, then followed by the newline of its own line.  slow-echo ends with its input.'
	live 2 "printf 'ab' | ./slow-echo"
	note 'At a terminal the lines come one a second; into a pipe (as with od above) they wait in the output buffer and leave together at the end.'
	at_terminal_note 'these lines came all at once.'
}
