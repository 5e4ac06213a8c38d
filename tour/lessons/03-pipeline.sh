# join-two's own pair: a writer without end into a reader a line a second.
# The pair is stopped after a while, and the writer's end is seen as it was.
title='join-two: endless-letter into slow-echo through a pipe'

# Whether a process of the session is alive: not ended, not a zombie, and
# still in the session (its identifier not taken by another since).
alive() { # pid session
	stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
	# The name, in parentheses, may hold anything: the fields follow its end.
	# shellcheck disable=SC2086 # split into the fields: state, ppid, pgrp, session
	set -- "$1" "$2" ${stat##*) }
	[ "$3" != Z ] && [ "$6" = "$2" ]
}

lesson() {
	echo '$ ./join-two ./endless-letter ./slow-echo' | fit "$cols" 4 "$bold" "$off" >"$top/shown"
	block "$top/shown" 4
	start env -i PATH=/usr/bin:/bin LANG=C ./join-two ./endless-letter ./slow-echo
	nap 3.5
	reader=$group
	writer=$(cat "/proc/$reader/task/$reader/children" 2>/dev/null)
	writer=${writer%% *}
	state=unknown
	if [ -n "$writer" ]; then
		state=$(cat "/proc/$writer/stat" 2>/dev/null)
		state=${state##*) } state=${state%% *}
		wchan=$(cat "/proc/$writer/wchan" 2>/dev/null)
		[ -n "$wchan" ] && [ "$wchan" != 0 ] && state="$state, in $wchan"
	fi
	how=SIGTERM
	kill -TERM "$reader"
	nap 0.2
	if alive "$reader" "$reader"; then
		how='SIGTERM, ignored, then SIGKILL'
		# (Some shells tell of a job killed, unasked.)
		{ kill -KILL "$reader" && nap 0.2; } 2>/dev/null
	fi
	if [ -z "$writer" ]; then
		ended='not seen: join-two had no child'
	elif ! alive "$writer" "$reader"; then
		ended=yes
	else
		ended='no, still running, so the tour ended it'
		kill -KILL -"$reader"
	fi
	finish 2>/dev/null
	seen "[stopped after 3.5 s with $how: exit status $?]"
	note "The parent became slow-echo (process $reader), the child endless-letter (process ${writer:-?}).  One line A a second comes out, while the writer sleeps on the full pipe (state $state) instead of spinning.  The status is slow-echo's: join-two's own process became the reader.  Once slow-echo ended, the pipe had no reader left, and the writer's next write ended it with the broken-pipe signal (writer ended: $ended)."
	at_terminal_note "slow-echo's lines wait in its output buffer, and the signal that stops it throws them away, so none show.  At a terminal one line A appears each second."
}
