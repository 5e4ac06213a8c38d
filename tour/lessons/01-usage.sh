# The argument count join-two checks before anything else.
title='join-two counts its arguments'

lesson() {
	run -s './join-two ./endless-letter'
	note "join-two needs exactly two program paths: given one, it printed its message on standard output, started nothing, and ended with status $?."
}
