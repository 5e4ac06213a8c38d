#!/bin/sh
# A tour of the suite: every lesson run then and there, with the command
# line as a person would type it, its real output, and what to notice.
# At a terminal it waits for a key after each lesson.  Run with --help.
#
# The tour works in a scratch folder of its own.  However it ends (the last
# lesson, q, Ctrl-C, a closed terminal, a reader that went away), it ends
# every process it started and removes that folder.

set -u

here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")

lessons='usage streams pipeline writer self-report exec-show arg-dump fd-exec fd-system fd-taken flush envlist'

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

usage() {
	cat <<'EOF'
Usage: tour.sh [--no-pause] [BIN_DIR] [LESSON...]
       tour.sh --list | --help

Runs every lesson of the Unix process lessons, or the ones named, each
command shown as typed, with its real output and what to notice in it.

  BIN_DIR      the folder of the built programs (build/bin by default)
  LESSON       a lesson's name, as --list gives them
  --no-pause   go straight through; without it, at a terminal the tour waits
               after each lesson: Enter or space for the next one, q to stop
  --list       list the lessons
  --help       show this help

NO_COLOR, set and not empty, turns emphasis off.  Ctrl-C stops the tour at
any moment, with every program it started.
EOF
}

pause=yes
list=no
bin=
chosen=
for arg; do
	case $arg in
	--list) list=yes ;;
	--no-pause) pause=no ;;
	-h | --help)
		usage
		exit 0
		;;
	-*)
		echo "tour: unknown option '$arg' (see --help)" >&2
		exit 2
		;;
	*)
		if title_of "$arg" >/dev/null; then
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
	for l in $lessons; do
		printf '%-12s %s\n' "$l" "$(title_of "$l")"
	done
	exit 0
fi
bin=${bin:-$src/build/bin}
chosen=${chosen:-$lessons}
for p in join-two self-report exec-show arg-dump fd-exec fd-system flush-exec flush-system \
	single-letter endless-letter slow-echo exec-peer shell-peer exec-next; do
	[ -x "$bin/$p" ] || { echo "tour: $bin/$p is missing: build the suite first" >&2; exit 2; }
done

# Emphasis only for a person at a terminal who has not asked for none.
terminal=no
[ -t 1 ] && terminal=yes
if [ $terminal = yes ] && [ -z "${NO_COLOR-}" ]; then
	bold=$(printf '\033[1m') dim=$(printf '\033[2m') cyan=$(printf '\033[36m') off=$(printf '\033[0m')
else
	bold='' dim='' cyan='' off=''
fi
# Lines fit the terminal; elsewhere, 80 columns.
cols=80
if [ $terminal = yes ]; then
	{ size=$(stty size <&3 2>/dev/null); } 3<&1
	case ${size#* } in '' | *[!0-9]* | 0) ;; *) cols=${size#* } ;; esac
fi
# Keys come from the terminal itself: standard input may be something else.
[ $terminal = yes ] && (true </dev/tty) 2>/dev/null || pause=no

# However the tour ends, every process it started ends with it, the
# terminal is given back as it was, and the scratch folder goes.  Programs
# started in the background ignore the terminal's Ctrl-C, and a lesson's
# program may have been handed to init by the time the tour ends: so the
# whole tree below the tour is collected first, then ended at once.
descendants() {
	cat /proc/[0-9]*/stat 2>/dev/null | sed -n 's/^\([0-9]*\) .*) . \([0-9]*\) .*/\1 \2/p' | awk -v root=$$ '
		{ parent[$1] = $2 }
		END {
			below[root] = 1
			for (more = 1; more; ) {
				more = 0
				for (p in parent)
					if (!(p in below) && (parent[p] in below)) { below[p] = 1; more = 1 }
			}
			for (p in below) if (p != root) print p
		}'
}
saved_tty=
work=
orphan=
end_tour() {
	code=$?
	trap '' INT TERM HUP PIPE
	# shellcheck disable=SC2046
	kill $(descendants) $orphan 2>/dev/null
	[ -n "$saved_tty" ] && stty "$saved_tty" </dev/tty 2>/dev/null
	[ -n "$work" ] && rm -rf "$work"
	exit $code  # some shells would end with the trap's last status
}
trap end_tour EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 141' PIPE

work=$(mktemp -d "${TMPDIR:-/tmp}/tour.XXXXXX") || exit 1
for p in "$bin"/*; do
	ln -s "$p" "$work/"
done
cd "$work" || exit 1

# Every command runs under this small environment, so that listings stay
# short; the shell that runs it adds PWD of its own.
small='PATH=/usr/bin:/bin LANG=C'

# Runs a command in the background and waits for it, so that a signal to
# the tour is handled at once, not when the command ends.  Its status is
# left in $status.
await() {
	"$@" &
	wait $!
	status=$?
}

title() {
	printf '\n%s== %s ==%s\n\n' "$bold$cyan" "$(title_of "$1")" "$off"
}

# Fills the words to the width, and breaks a word that is longer than it.
fill() {
	awk -v w="$1" -v pre="$2" -v on="$3" -v off="$4" '
		function out() { if (line != "") print pre on line off; line = "" }
		{
			for (i = 1; i <= NF; i++) {
				word = $i
				if (line != "" && length(line) + 1 + length(word) > w)
					out()
				while (length(word) > w) {
					out()
					print pre on substr(word, 1, w) off
					word = substr(word, w + 1)
				}
				line = line == "" ? word : line " " word
			}
		}
		END { out() }'
}

# Says what to notice, folded to the width.
note() {
	printf '%s\n' "$*" | fill $((cols - 2)) '  ' "$dim" "$off"
	echo
}

# Shows a command as typed, then runs it.
run() {
	printf '%s$ %s%s\n' "$bold" "$1" "$off"
	await env -i $small sh -c "$1"
}

# The same, for output that ends without a newline.
run_nl() {
	run "$1"
	echo
}

# The same, for output that does not depend on where it goes: lines wider
# than the width (long paths) are folded, as a terminal would.
run_folded() {
	printf '%s$ %s%s\n' "$bold" "$1" "$off"
	await env -i $small sh -c "$1" >"$work/out"
	fold -w "$cols" "$work/out"
}

# The system calls behind a command, as tour/trace.sh shows them, where
# strace can trace: after the command's own output, one block a process.
calls() {
	[ $tracing = yes ] || return 0
	printf '%sIts system calls (tour/trace.sh %s):%s\n' "$dim" "$*" "$off"
	await env -i $small sh "$here/trace.sh" -o "$work/calls" "$@" >/dev/null 2>&1
	wrap <"$work/calls"
	echo
}

# The same, with the command's standard output a pipe.
calls_into_pipe() {
	[ $tracing = yes ] || return 0
	printf '%sIts system calls (tour/trace.sh %s | cat):%s\n' "$dim" "$*" "$off"
	{ env -i $small sh "$here/trace.sh" -o "$work/calls" "$@" 2>/dev/null | cat >/dev/null; } &
	wait $!
	wrap <"$work/calls"
	echo
}

# Breaks lines wider than the width after a comma where there is one,
# the rest indented beneath.
wrap() {
	awk -v w="$cols" '{
		s = $0; pre = ""
		while (length(pre) + length(s) > w) {
			room = w - length(pre); cut = room; skip = 0
			for (i = room; i > room / 2; i--)
				if (substr(s, i, 2) == ", ") { cut = i; skip = 1; break }
			print pre substr(s, 1, cut)
			s = substr(s, cut + 1 + skip); pre = "      "
		}
		print pre s
	}'
}

shows_status() {
	printf '%s[exit status %s]%s\n' "$dim" "$status" "$off"
}

at_terminal_note() {
	[ $terminal = yes ] || note "(Standard output is not a terminal here: $*)"
}

# Waits for Enter or space (next lesson) or q (stop), then takes the prompt
# away again.  The terminal is put in non-canonical mode to take one key.
next_lesson() {
	printf '%s-- Enter or space: next lesson, q: stop --%s' "$dim" "$off"
	saved_tty=$(stty -g </dev/tty)
	stty -icanon -echo min 1 time 0 </dev/tty
	while :; do
		# In the background, as everything that waits; the redirection is
		# its own, since a background command's input is otherwise nothing.
		dd bs=1 count=1 of="$work/key" </dev/tty 2>/dev/null &
		wait $!
		[ -s "$work/key" ] || { key=q && break; }  # the terminal has gone
		key=$(cat "$work/key")
		case $key in '' | ' ' | q | Q) break ;; esac
	done
	stty "$saved_tty" </dev/tty
	saved_tty=
	printf '\r\033[K'
	case $key in q | Q) exit 0 ;; esac
}

lesson_usage() {
	run './join-two ./endless-letter'
	shows_status
	note "join-two needs exactly two program paths: given one, it printed its message on standard output, started nothing, and ended with status $status."
}

lesson_streams() {
	run './single-letter | od -c'
	note 'One byte, B, and no newline: single-letter flushes it itself, since a newline would be the only other thing to push it out before the end.'
	run "printf 'ab\\n' | ./slow-echo | od -c"
	note 'One character a second, each on a line of its own: the newline read is echoed too, then followed by the newline of its own line.  slow-echo ends with its input.'
	run "printf 'ab' | ./slow-echo"
	note 'At a terminal the lines come one a second; into a pipe (as with od above) they wait in the output buffer and leave together at the end.'
	at_terminal_note 'these lines came all at once.'
}

lesson_pipeline() {
	printf '%s$ ./join-two ./endless-letter ./slow-echo%s\n' "$bold" "$off"
	env -i $small ./join-two ./endless-letter ./slow-echo &
	pid=$!
	await sleep 3.5
	writer=$(cat "/proc/$pid/task/$pid/children" 2>/dev/null)
	writer=${writer%% *}
	orphan=$writer  # no longer below the tour once slow-echo has ended
	state=unknown
	if [ -n "$writer" ]; then
		state=$(sed 's/.*) \(.\).*/\1/' "/proc/$writer/stat" 2>/dev/null)
		wchan=$(cat "/proc/$writer/wchan" 2>/dev/null)
		[ -n "$wchan" ] && [ "$wchan" != 0 ] && state="$state, in $wchan"
	fi
	kill "$pid"
	wait "$pid" 2>/dev/null
	stopped=$?
	await sleep 0.2
	if [ -z "$writer" ]; then
		ended='not seen: join-two had no child'
	elif [ ! -e "/proc/$writer" ] || grep -q ') Z' "/proc/$writer/stat" 2>/dev/null; then
		ended=yes
	else
		ended="no, still running, so the tour ended it"
		kill "$writer"
	fi
	orphan=
	printf '%s[stopped after 3.5 s with SIGTERM: exit status %s]%s\n' "$dim" "$stopped" "$off"
	note "The parent became slow-echo (process $pid), the child endless-letter (process ${writer:-?}).  One line A a second comes out, while the writer sleeps on the full pipe (state $state) instead of spinning.  The status is slow-echo's: join-two's own process became the reader.  Once slow-echo ended, the pipe had no reader left, and the writer's next write ended it with the broken-pipe signal (writer ended: $ended)."
	at_terminal_note "slow-echo's lines wait in its output buffer, and the signal that stops it throws them away, so none show.  At a terminal one line A appears each second."
}

lesson_writer() {
	run './join-two ./self-report /bin/cat'
	calls ./join-two ./self-report /bin/cat
	note 'self-report ran as the writer, its report crossing the pipe to cat.  Its argument vector is its path alone, as join-two built it, and its environment is join-two'"'"'s, unchanged.'
}

lesson_self_report() {
	run "./self-report one 'two words' '%d'"
	calls ./self-report one
	note 'One argument line per entry of the argument vector, entry 0 included; "%d" is printed as it is, never taken as a format.  Its identifiers are read parent first, then its own: getppid, then getpid.'
}

# Two views of one output, side by side where both fit the width, else one
# above the other.
side_by_side() {
	awk -v w="$cols" -v lt="$3" -v rt="$4" -v on="$bold" -v off="$off" '
		NR == FNR { l[++nl] = $0; next }
		{ r[++nr] = $0 }
		END {
			lw = length(lt); rw = length(rt)
			for (i = 1; i <= nl; i++) if (length(l[i]) > lw) lw = length(l[i])
			for (i = 1; i <= nr; i++) if (length(r[i]) > rw) rw = length(r[i])
			if (lw + 3 + rw <= w) {
				printf "%s%-*s   %s%s\n", on, lw, lt, rt, off
				for (i = 1; i <= nl || i <= nr; i++) {
					line = sprintf("%-*s   %s", lw, l[i], r[i])
					sub(/ +$/, "", line)
					print line
				}
			} else {
				print on lt off
				for (i = 1; i <= nl; i++) print l[i]
				print on rt off
				for (i = 1; i <= nr; i++) print r[i]
			}
		}' "$1" "$2"
}

lesson_exec_show() {
	cmd='./exec-show one two'
	if command -v script >/dev/null 2>&1; then
		await env -i $small script -qec "$cmd" /dev/null >at-terminal
		tr -d '\r' <at-terminal >at-terminal.txt
		await env -i $small sh -c "$cmd | cat" >into-pipe
		side_by_side at-terminal.txt into-pipe "\$ $cmd   (at a terminal)" "\$ $cmd | cat"
		rm -f at-terminal at-terminal.txt into-pipe
		echo
		calls_into_pipe ./exec-show one two
		note 'At a terminal (first, through a pseudo-terminal) each line leaves at once: exec-show'"'"'s report, then self-report'"'"'s, with the same identity line, since execve keeps the process and its parent.  Into a pipe the first report was still in the output buffer when execve replaced the image, and was lost with it.'
	else
		run "$cmd"
		run "$cmd | cat"
		calls_into_pipe ./exec-show one two
		note 'Into a pipe the first report is still in the output buffer when execve replaces the image, and is lost with it.'
		at_terminal_note 'at a terminal the first run shows two reports with the same identity line.'
		note '(script, from util-linux, is not installed: with it the tour shows both views side by side, the first through a pseudo-terminal.)'
	fi
}

lesson_arg_dump() {
	run "./arg-dump one 'two words'"
	note 'Like the process report, without identifiers, with an empty line before each heading and the entries unindented.'
}

lesson_fd() {
	launcher=$1
	rm -f f
	run_folded "./$launcher"
	run 'od -c f'
	calls "./$launcher"
	if [ "$launcher" = fd-exec ]; then
		note 'fd-exec opened "f", moved it onto descriptor 5 and wrote A, then replaced itself with exec-peer: same process, whose parent is the shell that started fd-exec.  Descriptor 5 was still open at position 1, so the B landed after the A.'
	else
		note 'fd-system ran shell-peer through "sh -c".  It inherited descriptor 5 as it inherited 0, 1 and 2, sharing one file position: "f" reads AB again.  A shell such as dash forks shell-peer, which then runs two processes below fd-system; bash and others replace themselves with the last command of -c, so that shell-peer'"'"'s parent is fd-system itself.  The peer'"'"'s first line shows which this shell did.'
	fi
}

lesson_fd_exec() { lesson_fd fd-exec; }
lesson_fd_system() { lesson_fd fd-system; }

lesson_fd_taken() {
	rm -f f
	run './fd-exec 3</dev/null 4</dev/null'
	shows_status
	taken=$status
	run 'od -c f'
	calls ./fd-exec 3</dev/null 4</dev/null
	note "With 0 to 4 all taken, open gives 5 itself.  fd-exec ended at once with status $taken: \"f\" was created but is empty, and exec-peer never started."
}

lesson_flush() {
	saw=
	for launcher in flush-exec flush-system; do
		run_nl "./$launcher"
		run "./$launcher | od -c"
		await env -i $small sh -c "./$launcher" >out
		saw="$saw $launcher wrote $(cat out),"
	done
	printf '%s[into a file:%s with no newline]%s\n\n' "$dim" "$saw" "$off"
	calls_into_pipe ./flush-system
	note '(No newline after the B: at a shell the prompt would follow it on the same line.)'
	note 'Each launcher prints A and flushes it before the next program exists; exec-next and single-letter then print B, at a terminal, into a pipe and into a file alike.  Without the flush, execv would lose the A with the old image, and under system the B would come first.'

}

# The lines of a lister's source between main's braces, less the fflush.
walk_of() {
	sed -n '/^{/,/fflush/p' "$src/environment/envlist-$1.cpp" | sed '1d;$d'
}

lesson_envlist() {
	list='env -i HOME=/home/ana LANG=C.UTF-8 X=1'
	run "$list ./envlist-param-index"
	same=yes
	await env -i HOME=/home/ana LANG=C.UTF-8 X=1 ./envlist-param-index >first
	for p in ./envlist-*; do
		await env -i HOME=/home/ana LANG=C.UTF-8 X=1 "$p" >listing
		[ $status = 0 ] && cmp -s first listing || same=no
	done
	rm -f first listing
	if [ $same = yes ]; then
		printf '%s[all eight listings are identical]%s\n' "$dim" "$off"
	else
		printf '[the eight listings differ!]\n'
		failed=yes
	fi
	echo
	# Each walk as its source has it: on one line beside its name where
	# every one fits the width, else in the source's own lines.
	walks=
	for p in param-index global-index param-cursor global-cursor param-advance global-advance param-postinc global-postinc; do
		[ -r "$src/environment/envlist-$p.cpp" ] && walks="$walks $p"
	done
	wide=0
	for p in $walks; do
		walk=$(walk_of "$p" | tr -s '\t\n' '  ' | sed 's/^ *//;s/ *$//')
		[ ${#walk} -gt $wide ] && wide=${#walk}
	done
	for p in $walks; do
		if [ $((2 + 24 + 1 + wide)) -le "$cols" ]; then
			walk=$(walk_of "$p" | tr -s '\t\n' '  ' | sed 's/^ *//;s/ *$//')
			printf '  %-24s %s%s%s\n' "envlist-$p" "$cyan" "$walk" "$off"
		else
			printf '  envlist-%s\n' "$p"
			walk_of "$p" | expand -t 4 | sed "/^ *\$/d;s/^/$cyan/;s/\$/$off/"
		fi
	done
	echo
	note 'The same bytes from all eight.  They differ in how they reach the list (main'"'"'s third parameter, envp, or the process-wide environ) and how they walk it: an index, a cursor of their own, or the list pointer itself moved after each print or as each entry is fetched.  The two that move environ leave the process with an empty list.'
}

printf '%sA tour of the Unix process lessons%s\n' "$bold" "$off"
note "Commands run in a scratch folder holding links to the programs in $bin, with a small environment ($small)."
tracing=no
if ! command -v strace >/dev/null 2>&1; then
	note '(strace is not installed, so the system calls behind each lesson are not shown.  On Debian and Ubuntu: apt-get install strace.)'
elif ! strace -qq -e trace=none true 2>/dev/null; then
	note '(strace may not trace here, where ptrace is not permitted, so the system calls behind each lesson are not shown.)'
else
	tracing=yes
fi

failed=no
left=$(echo $chosen | wc -w)
for l in $chosen; do
	title "$l"
	"lesson_$(echo "$l" | tr - _)"
	left=$((left - 1))
	[ $pause = yes ] && [ $left -gt 0 ] && next_lesson
done
[ $failed = no ]
