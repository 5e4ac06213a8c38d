# An A flushed before the next program writes its B, by both routes.
title='flush-exec and flush-system: flush before the next program writes'

lesson() {
	saw=
	for launcher in flush-exec flush-system; do
		live 0 "./$launcher"
		say '' # no newline of its own
		run "./$launcher | od -c"
		small sh -c "./$launcher" >out
		saw="$saw $launcher wrote $(cat out),"
	done
	seen "[into a file:$saw with no newline]" ''
	calls -p ./flush-system
	note '(No newline after the B: at a shell the prompt would follow it on the same line.)'
	note 'Each launcher prints A and flushes it before the next program exists; exec-next and single-letter then print B, at a terminal, into a pipe and into a file alike.  Without the flush, execv would lose the A with the old image, and under system the B would come first.'
}
