#!/bin/sh
# A tour of the suite: every lesson run then and there, with the command
# line as a person would type it, its real output, its system calls and what
# to notice.  Each lesson is a file of tour/lessons/; this driver holds what
# they share.  Run with --help.
#
# Commands run in a scratch folder holding links to the suite's programs,
# each in a session of its own: however the tour ends, it ends that session
# and removes the folder, and touches nothing else.

set -u +m
unset CDPATH

usage() {
	cat <<'EOF'
Usage: tour.sh [--no-pause] [BIN_DIR] [LESSON...]
       tour.sh --list | --help

Runs every lesson of the Unix process lessons, or the ones named, each
command shown as typed, with its real output and what to notice in it.

  BIN_DIR      the folder of the built programs (build/bin by default)
  LESSON       a lesson's name, as --list gives them
  --no-pause   go straight through; without it, at a terminal the tour waits
               after each step: Enter or space to go on, q to stop
  --list       list the lessons
  --help       show this help

NO_COLOR, set and not empty, turns emphasis off.  Ctrl-C stops the tour at
any moment, with every program it started.
EOF
}

# Output that cannot be written ends the tour: quietly when its reader has
# gone (a broken pipe, 141), else with one message.
lost() {
	[ "$1" = 141 ] && exit 141
	echo 'tour: cannot write its output' >&2
	exit 1
}

# shellcheck disable=SC2059 # the format is always the caller's literal
put() { printf "$@" 2>/dev/null || lost $?; }

name_of() { # lessons/NN-name.sh -> name
	n=${1##*/}
	n=${n#*-}
	echo "${n%.sh}"
}

lesson_file() { # name: its file, or nothing
	for f in "$here"/lessons/*-"$1".sh; do
		[ -f "$f" ] && [ "$(name_of "$f")" = "$1" ] && echo "$f" && return 0
	done
	return 1
}

list_lessons() {
	for f in "$here"/lessons/*.sh; do
		put '%-12s %s\n' "$(name_of "$f")" "$(sed -n "s/^title='\(.*\)'$/\1/p" "$f")"
	done
}

# The one fitter: each line folded at spaces to the width, what follows
# indented beneath it by `hang` more; only a word longer than a whole line
# is cut, and no line ends by leaving a lone short word to the next.
fit() { # width hang on off
	awk -v w="$1" -v hang="$2" -v on="$3" -v off="$4" '{
		s = $0; match(s, /^ */); more = substr(s, 1, RLENGTH)
		for (i = 0; i < hang; i++) more = more " "
		if (length(more) > w / 2) more = ""
		while (length(s) > w) {
			match(s, /^ */); lead = RLENGTH; cut = 0
			for (i = w + 1; i > lead + 1 && !cut; i--) if (substr(s, i, 1) == " ") cut = i
			rest = substr(s, cut + 1)
			if (cut && rest !~ / / && length(rest) <= 8)
				for (i = cut - 1; i > lead + 1 && i > w / 2; i--) if (substr(s, i, 1) == " ") { cut = i; break }
			if (!cut && lead > 0) { sub(/^ +/, "", s); continue } # the word fits unindented
			if (cut) { print on substr(s, 1, cut - 1) off; s = more substr(s, cut + 1) }
			else { print on substr(s, 1, w) off; s = more substr(s, w + 1) }
		}
		print on s off
	}'
}

# Waits for Enter or space (go on) or q (stop) at the terminal, then takes
# the prompt away.  The key is read in the foreground, half a second at a
# time, so that a signal is handled at once and nothing is left reading.
ask() { # what Enter does
	prompt="-- Enter or space: $1, q: stop --"
	put '%s%s%s' "$dim" "$prompt" "$off"
	keys_on
	while :; do
		rm -f "$top/key"
		# Ctrl-Z is the tour's to handle, once the key's half second is up.
		(trap '' TSTP && exec dd bs=1 count=1 of="$top/key" </dev/tty 2>/dev/null) || set -- q
		[ -t 1 ] || set -- q                # the terminal has gone
		[ "$1" = q ] && break
		[ -s "$top/key" ] || continue
		key='' # a newline, as Enter gives, reads as nothing
		IFS= read -r key <"$top/key"
		case $key in '' | ' ' | q | Q) set -- "$key" && break ;; esac
	done
	keys_off
	put '\r%*s\r' ${#prompt} ''
	prompt='' shown=0
	case $1 in q | Q) exit 0 ;; esac
}

keys_on() {
	saved_tty=$(stty -g </dev/tty)
	stty -icanon -echo min 0 time 5 </dev/tty
}

keys_off() {
	[ -n "$saved_tty" ] && stty "$saved_tty" </dev/tty 2>/dev/null
	saved_tty=
}

# Shows a block of text whole on one screen where it fits: at a terminal
# that waits, a block that would not fit below what is shown starts a new
# screen, and a block taller than a screen is shown a screen at a time.
block() { # file [lines the command will add live]
	if [ $pause = no ]; then
		cat "$1" 2>/dev/null || lost $?
		return
	fi
	set -- "$1" "$(wc -l <"$1")" "${2:-0}"
	if [ $shown -gt 0 ] && [ $((shown + $2 + $3)) -ge "$rows" ]; then
		ask 'go on'
	fi
	from=1
	while [ $from -le "$2" ] && [ $((shown + $2 - from + 1 + $3)) -ge "$rows" ]; do
		to=$((from + rows - 2 - shown))
		sed -n "$from,${to}p" "$1" 2>/dev/null || lost $?
		from=$((to + 1))
		ask 'go on'
	done
	sed -n "$from,\$p" "$1" 2>/dev/null || lost $?
	shown=$((shown + $2 - from + 1 + $3))
}

# Text of the tour's own, folded: plain, dim, or a note at a readable width.
text() { # on off line...
	set -- "$1" "$2" "$(shift 2 && printf '%s\n' "$@")"
	printf '%s\n' "$3" | fit "$cols" 4 "$1" "$2" >"$top/text"
	block "$top/text"
}
say() { text '' '' "$@"; }
seen() { text "$dim" "$off" "$@"; }
note() {
	printf '%s\n' "$*" | fit $((wide - 2)) 0 "  $dim" "$off" >"$top/text"
	echo >>"$top/text"
	block "$top/text"
}

heading() { # title
	say ''
	text "$bold$cyan" "$off" "== $1 =="
	say ''
}

# A command runs in a session of its own, started in the background and
# waited for, so that a signal to the tour is handled at once and can end
# the whole session, orphans included.
start() {
	setsid "$@" &
	group=$!
}

finish() { # returns the status of what start started
	while :; do
		resumed=no
		wait "$group" 2>/dev/null
		set -- $?
		[ $resumed = yes ] || break # a Ctrl-Z interrupted the wait
	done
	group=''
	return "$1"
}

await() {
	start "$@"
	finish
}

# Waits in the background too, and for the same reason.
nap() {
	sleep "$1" >/dev/null 2>&1 &
	napping=$!
	wait $napping
	napping=''
}

# Every command runs under this small environment, so that listings stay
# short; the shell that runs it adds PWD of its own.
env_note='PATH=/usr/bin:/bin LANG=C'
small() { await env -i PATH=/usr/bin:/bin LANG=C "$@"; }

# Shows a command as typed, runs it under a small environment, and shows
# its output (and its status, with -s) as one block.  Returns its status.
run() { # [-s] command
	with_status=no
	[ "$1" = -s ] && with_status=yes && shift
	printf '$ %s\n' "$1" | fit "$cols" 4 "$bold" "$off" >"$top/shown"
	small sh -c "$1" >"$top/out" 2>&1
	set -- $?
	fit "$cols" 4 '' '' <"$top/out" >>"$top/shown"
	[ $with_status = yes ] && printf '%s[exit status %s]%s\n' "$dim" "$1" "$off" >>"$top/shown"
	block "$top/shown"
	return "$1"
}

# The same, its output going to the tour's own: at a terminal, lines
# arrive as the program writes them.  The lesson says how many to expect.
live() { # lines command
	printf '$ %s\n' "$2" | fit "$cols" 4 "$bold" "$off" >"$top/shown"
	block "$top/shown" "$1"
	small sh -c "$2"
}

# The system calls behind a command, as tour/trace.sh shows them, where
# strace can trace; with -p, the command's standard output is a pipe.
calls() { # [-p] command...
	[ $tracing = yes ] || return 0
	into=
	[ "$1" = -p ] && into=' | cat' && shift
	rm -f "$top/calls"
	printf 'Its system calls (tour/trace.sh %s%s):\n' "$*" "$into" | fit "$cols" 4 "$dim" "$off" >"$top/shown"
	if [ -n "$into" ]; then
		small sh -c '"$@" | cat >/dev/null' - sh "$here/trace.sh" -w "$cols" -o "$top/calls" -- "$@" 2>/dev/null
	else
		small sh "$here/trace.sh" -w "$cols" -o "$top/calls" -- "$@" >/dev/null 2>&1
	fi
	[ -r "$top/calls" ] || echo '  (tour/trace.sh showed no calls)' >"$top/calls"
	fit "$cols" 6 '' '' <"$top/calls" >>"$top/shown"
	echo >>"$top/shown"
	block "$top/shown"
}

at_terminal_note() { [ "$terminal" = yes ] || note "(Standard output is not a terminal here: $*)"; }

# However the tour ends, the session it is running ends with it, after a
# short grace for what ignores SIGTERM; the terminal is given back as it
# was, the prompt cleared, and the scratch folder removed.
end_tour() {
	code=$?
	trap '' INT TERM HUP PIPE TSTP
	[ -n "$napping" ] && kill "$napping" 2>/dev/null
	if [ -n "$group" ]; then
		{ kill -TERM -"$group" && sleep 0.3 && kill -KILL -"$group"; wait; } 2>/dev/null
	fi
	keys_off
	[ -n "$prompt" ] && printf '\r%*s\r' ${#prompt} '' 2>/dev/null
	rm -rf "$top"
	exit $code # some shells would end with the trap's last status
}

# Ctrl-Z: the terminal is given back, and the session held while stopped.
stop_tour() {
	[ -n "$group" ] && kill -STOP -"$group" 2>/dev/null
	set -- "$saved_tty"
	keys_off
	kill -STOP $$
	[ -n "$1" ] && keys_on
	[ -n "$group" ] && kill -CONT -"$group" 2>/dev/null
	resumed=yes
}

here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
pause=yes
list=no
bin=
chosen=
for arg; do
	case $arg in
	--list) list=yes ;;
	--no-pause) pause=no ;;
	-h | --help)
		usage 2>/dev/null || lost $?
		exit 0
		;;
	-*)
		echo "tour: unknown option '$arg' (see --help)" >&2
		exit 2
		;;
	*)
		if lesson_file "$arg" >/dev/null; then
			chosen="$chosen $arg"
		elif [ -z "$bin" ] && [ -z "$chosen" ] && [ -d "$arg" ]; then
			bin=$(cd "$arg" && pwd)
		elif [ -z "$bin" ] && [ -z "$chosen" ] && case $arg in */*) true ;; *) false ;; esac; then
			echo "tour: $arg: no such folder of programs" >&2
			exit 2
		else
			echo "tour: no lesson '$arg' (see --list for the lessons)" >&2
			exit 2
		fi
		;;
	esac
done
if [ $list = yes ]; then
	list_lessons
	exit 0
fi
bin=${bin:-$src/build/bin}
if [ -z "$chosen" ]; then
	for f in "$here"/lessons/*.sh; do chosen="$chosen $(name_of "$f")"; done
fi
build='build the suite first: cmake --workflow --preset tour'
[ -r "$bin/.programs" ] || { echo "tour: $bin holds no suite: $build" >&2; exit 2; }
programs=$(cat "$bin/.programs")
for p in $programs; do
	[ -x "$bin/$p" ] || { echo "tour: $bin/$p is missing: $build" >&2; exit 2; }
done

# Emphasis only for a person at a terminal that has it, who has not asked
# for none.  Lines fit the terminal, at least 20 columns; notes stay at a
# readable width.  Keys come from the terminal itself.
terminal=no
[ -t 1 ] && terminal=yes
bold='' dim='' cyan='' off=''
if [ $terminal = yes ] && [ -z "${NO_COLOR-}" ] && [ "${TERM:-dumb}" != dumb ]; then
	bold=$(printf '\033[1m') dim=$(printf '\033[2m') cyan=$(printf '\033[36m') off=$(printf '\033[0m')
fi
cols=80 rows=24
if [ $terminal = yes ]; then
	{ size=$(stty size <&3 2>/dev/null); } 3<&1
	case $size in [1-9]*' '[1-9]*) rows=${size% *} cols=${size#* } ;; esac
fi
[ "$cols" -lt 20 ] && cols=20
[ "$rows" -lt 8 ] && rows=8
wide=$cols
[ "$wide" -gt 100 ] && wide=100
[ $terminal = yes ] && (true </dev/tty) 2>/dev/null || pause=no

group='' napping='' saved_tty='' prompt='' top='' shown=0 resumed=no
trap end_tour EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 141' PIPE
trap stop_tour TSTP

top=$(mktemp -d "${TMPDIR:-/tmp}/tour.XXXXXX") && top=$(cd "$top" && pwd) || exit 1
work=$top/lessons
mkdir "$work" || exit 1
set --
for p in $programs; do set -- "$@" "$bin/$p"; done
ln -s "$@" "$work" || exit 1
cd "$work" || exit 1

text "$bold" "$off" 'A tour of the Unix process lessons'
note "Commands run in a scratch folder holding links to the programs in $bin, with a small environment ($env_note)."
tracing=no
if ! command -v strace >/dev/null 2>&1; then
	note '(strace is not installed, so the system calls behind each lesson are not shown.  On Debian and Ubuntu: apt-get install strace.)'
elif ! strace -qq -e trace=none /bin/true 2>/dev/null; then
	note '(strace may not trace here, where ptrace is not permitted, so the system calls behind each lesson are not shown.)'
else
	tracing=yes
fi

failed=no
# shellcheck disable=SC2086
set -- $chosen
for name; do
	title=''
	# shellcheck source=/dev/null # sets the lesson's title and lesson()
	. "$(lesson_file "$name")"
	heading "$title"
	lesson || failed=yes
	shift
	[ $pause = yes ] && [ $# -gt 0 ] && ask 'next lesson'
done
[ $failed = no ]
