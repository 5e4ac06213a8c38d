#!/bin/sh
# A tour of the suite: every lesson run then and there, with the command
# line as a person would type it, its real output, and what to notice.
#
#   tour.sh [BIN_DIR] [DEMO...]   run all demonstrations, or the ones named
#   tour.sh --list                list the demonstrations
#
# BIN_DIR is the folder of the built programs (build/bin by default).  The
# tour works in a scratch folder of its own and removes it at the end.

set -u

here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")

demos='usage streams pipeline writer self-report exec-show arg-dump fd-exec fd-system fd-taken flush envlist'

title_of() {
	case $1 in
	usage) echo 'join-two counts its arguments' ;;
	streams) echo 'single-letter and slow-echo, byte by byte' ;;
	pipeline) echo 'join-two: endless-letter into slow-echo through a pipe' ;;
	writer) echo 'What a program started by join-two receives' ;;
	self-report) echo 'self-report: the process report' ;;
	exec-show) echo 'exec-show: one process, two reports, and a lost buffer' ;;
	arg-dump) echo 'arg-dump: arguments and environment under a title' ;;
	fd-exec) echo 'fd-exec: descriptor 5 kept across execv' ;;
	fd-system) echo 'fd-system: descriptor 5 inherited through the shell' ;;
	fd-taken) echo 'fd-exec with descriptors 3 and 4 already taken' ;;
	flush) echo 'flush-exec and flush-system: flush before the next program writes' ;;
	envlist) echo 'The eight environment listers' ;;
	*) return 1 ;;
	esac
}

if [ "${1-}" = --list ]; then
	for d in $demos; do
		printf '%-12s %s\n' "$d" "$(title_of "$d")"
	done
	exit 0
fi

bin=$src/build/bin
if [ $# -gt 0 ] && [ -d "$1" ]; then
	bin=$(cd "$1" && pwd)
	shift
fi
chosen=${*:-$demos}
for d in $chosen; do
	title_of "$d" >/dev/null || { echo "tour: no demonstration '$d' (see --list)" >&2; exit 2; }
done
for p in join-two self-report exec-show arg-dump fd-exec fd-system flush-exec flush-system \
	single-letter endless-letter slow-echo exec-peer shell-peer exec-next; do
	[ -x "$bin/$p" ] || { echo "tour: $bin/$p is missing: build the suite first" >&2; exit 2; }
done

# Emphasis only for a person at a terminal who has not asked for none.
if [ -t 1 ] && [ -z "${NO_COLOR+set}" ]; then
	bold=$(printf '\033[1m') dim=$(printf '\033[2m') cyan=$(printf '\033[36m') off=$(printf '\033[0m')
	terminal=yes
else
	bold='' dim='' cyan='' off=''
	terminal=no
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tour.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for p in "$bin"/*; do
	ln -s "$p" "$work/"
done
cd "$work" || exit 1

# Every command runs under this small environment, so that listings stay
# short; the shell that runs it adds PWD of its own.
small='PATH=/usr/bin:/bin LANG=C'

title() {
	printf '\n%s== %s ==%s\n\n' "$bold$cyan" "$(title_of "$1")" "$off"
}

# Say what to notice, folded for the terminal.
note() {
	printf '%s\n' "$*" | fold -s -w 76 | sed "s/ *\$//;s/^/$dim  /;s/\$/$off/"
	echo
}

# Show a command as typed, then run it.  Its status is left in $status.
run() {
	printf '%s$ %s%s\n' "$bold" "$1" "$off"
	env -i $small sh -c "$1"
	status=$?
}

# The same, for output that ends without a newline.
run_nl() {
	run "$1"
	echo
}

shows_status() {
	printf '%s[exit status %s]%s\n' "$dim" "$status" "$off"
}

at_terminal_note() {
	[ $terminal = yes ] || note "(Standard output is not a terminal here: $*)"
}

demo_usage() {
	run './join-two ./endless-letter'
	shows_status
	note 'join-two needs exactly two program paths.  The message goes to standard output, nothing is started, and the exit status is 1.'
}

demo_streams() {
	run './single-letter | od -c'
	note 'One byte, B, and no newline: single-letter flushes it itself, since a newline would be the only other thing to push it out before the end.'
	run "printf 'ab\\n' | ./slow-echo | od -c"
	note 'One character a second, each on a line of its own: the newline read is echoed too, then followed by the newline of its own line.  slow-echo ends with its input.'
	run "printf 'ab' | ./slow-echo"
	note 'At a terminal the lines come one a second; into a pipe (as with od above) they wait in the output buffer and leave together at the end.'
	at_terminal_note 'these lines came all at once.'
}

demo_pipeline() {
	printf '%s$ ./join-two ./endless-letter ./slow-echo%s\n' "$bold" "$off"
	env -i $small ./join-two ./endless-letter ./slow-echo &
	pid=$!
	sleep 3.5
	writer=$(cat "/proc/$pid/task/$pid/children" 2>/dev/null)
	writer=${writer%% *}
	state=?
	if [ -n "$writer" ]; then
		state=$(sed 's/.*) \(.\).*/\1/' "/proc/$writer/stat")
		wchan=$(cat "/proc/$writer/wchan" 2>/dev/null)
		[ -n "$wchan" ] && [ "$wchan" != 0 ] && state="$state, in $wchan"
	fi
	kill "$pid"
	wait "$pid" 2>/dev/null
	status=$?
	sleep 0.2
	gone=no
	if [ -n "$writer" ] && { [ ! -e "/proc/$writer" ] || grep -q ') Z' "/proc/$writer/stat"; }; then
		gone=yes
	fi
	printf '%s[stopped after 3.5 s with SIGTERM: exit status %s]%s\n' "$dim" "$status" "$off"
	note "The parent became slow-echo (process $pid), the child endless-letter (process ${writer:-?}).  One line A a second comes out, while the writer sleeps on the full pipe (state $state) instead of spinning.  The status is slow-echo's: join-two's own process became the reader.  Once slow-echo ended, the pipe had no reader left, and the writer's next write ended it with the broken-pipe signal (writer ended: $gone)."
	at_terminal_note "slow-echo's lines wait in its output buffer, and the signal that stops it throws them away, so none show.  At a terminal one line A appears each second."
}

demo_writer() {
	run './join-two ./self-report /bin/cat'
	note 'self-report ran as the writer, its report crossing the pipe to cat.  Its argument vector is its path alone, as join-two built it, and its environment is join-two'"'"'s, unchanged.'
}

demo_self_report() {
	run "./self-report one 'two words' '%d'"
	note 'One argument line per entry of the argument vector, entry 0 included; "%d" is printed as it is, never taken as a format.'
}

demo_exec_show() {
	cmd='./exec-show one two'
	if command -v script >/dev/null 2>&1; then
		env -i $small script -qec "$cmd" /dev/null </dev/null | tr -d '\r' >at-terminal
		env -i $small sh -c "$cmd | cat" >into-pipe
		printf '%s%-44s %s%s\n' "$bold" "\$ $cmd   (at a terminal)" "\$ $cmd | cat" "$off"
		pr -m -t -w 90 at-terminal into-pipe
		rm -f at-terminal into-pipe
		echo
		note 'At a terminal (left, through a pseudo-terminal) each line leaves at once: exec-show'"'"'s report, then self-report'"'"'s, with the same identity line, since execve keeps the process and its parent.  Into a pipe (right) the first report was still in the output buffer when execve replaced the image, and was lost with it.'
	else
		run "$cmd"
		run "$cmd | cat"
		note 'Into a pipe the first report is still in the output buffer when execve replaces the image, and is lost with it.'
		at_terminal_note 'at a terminal the first run shows two reports with the same identity line.'
	fi
}

demo_arg_dump() {
	run "./arg-dump one 'two words'"
	note 'Like the process report, without identifiers, with an empty line before each heading and the entries unindented.'
}

demo_fd() {
	launcher=$1
	rm -f f
	run "./$launcher"
	run 'od -c f'
	if [ "$launcher" = fd-exec ]; then
		note 'fd-exec opened "f", moved it onto descriptor 5 and wrote A, then replaced itself with exec-peer: same process, whose parent is the shell that started fd-exec.  Descriptor 5 was still open at position 1, so the B landed after the A.'
	else
		note 'fd-system ran shell-peer through "sh -c", a process under fd-system.  It inherited descriptor 5 as it inherited 0, 1 and 2, sharing one file position: "f" reads AB again.'
	fi
}

demo_fd_exec() { demo_fd fd-exec; }
demo_fd_system() { demo_fd fd-system; }

demo_fd_taken() {
	rm -f f
	run './fd-exec 3</dev/null 4</dev/null'
	shows_status
	run 'od -c f'
	note 'With 0 to 4 all taken, open gives 5 itself.  fd-exec ends at once with status 5: "f" was created but is empty, and exec-peer never started.'
}

demo_flush() {
	for launcher in flush-exec flush-system; do
		run_nl "./$launcher"
		run "./$launcher | od -c"
	done
	note '(No newline after the B: at a shell the prompt would follow it on the same line.)'
	note 'Each launcher prints A and flushes it before the next program exists; exec-next and single-letter then print B.  The two bytes come out as AB, with no newline, at a terminal and into a pipe alike.  Without the flush, execv would lose the A with the old image, and under system the B would come first.'
}

demo_envlist() {
	list='env -i HOME=/home/ana LANG=C.UTF-8 X=1'
	run "$list ./envlist-param-index"
	same=yes
	for p in ./envlist-*; do
		env -i HOME=/home/ana LANG=C.UTF-8 X=1 "$p" >"$work/listing.$$" || same=no
		env -i HOME=/home/ana LANG=C.UTF-8 X=1 ./envlist-param-index | cmp -s - "$work/listing.$$" || same=no
	done
	rm -f "$work/listing.$$"
	if [ $same = yes ]; then
		printf '%s[all eight listings are identical]%s\n' "$dim" "$off"
	else
		printf '[the eight listings differ!]\n'
		failed=yes
	fi
	echo
	for p in param-index global-index param-cursor global-cursor param-advance global-advance param-postinc global-postinc; do
		file=$src/environment/envlist-$p.cpp
		[ -r "$file" ] || continue
		walk=$(sed -n '/^{/,/fflush/p' "$file" | sed '1d;$d' | tr -s '\t\n' '  ' | sed 's/^ *//;s/ *$//')
		printf '  %-24s %s%s%s\n' "envlist-$p" "$cyan" "$walk" "$off"
	done
	echo
	note 'The same bytes from all eight.  They differ in how they reach the list (main'"'"'s third parameter, envp, or the process-wide environ) and how they walk it: an index, a cursor of their own, or the list pointer itself moved after each print or as each entry is fetched.  The two that move environ leave the process with an empty list.'
}

printf '%sA tour of the Unix process lessons%s\n' "$bold" "$off"
note "Commands run in a scratch folder holding links to the programs in $bin, with a small environment ($small)."

failed=no
for d in $chosen; do
	title "$d"
	"demo_$(echo "$d" | tr - _)"
done
[ $failed = no ]
