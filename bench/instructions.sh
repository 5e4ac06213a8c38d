#!/bin/sh
# Counts the instructions of whole runs under valgrind's callgrind and
# writes one Markdown table into FILE.  Counts repeat exactly for the same
# binaries, inputs and environment, where times do not on a busy machine.
#
#   bench/instructions.sh [-l SCALE] -o FILE [BIN_DIR [EMPTY]]
#
# BIN_DIR holds the suite's programs (build/bin by default), EMPTY an empty
# program built with the suite's flags (build-bench/bench/empty by default).
# The start-up rows count the program's own process, up to the moment it
# replaces itself; the other rows add up every process of the run.  Exits 1
# when a row misses its limit, each limit times SCALE (1 unless given), or
# when a run does not end as its program should (a crash, a program
# missing), and marks the row; exits 2 before any run when FILE cannot be
# written.

set -u
unset CDPATH
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
scale=1 table=
while getopts l:o: opt; do
	case $opt in
	l) scale=$OPTARG ;;
	o) table=$OPTARG ;;
	*) exit 2 ;;
	esac
done
shift $((OPTIND - 1))
[ -n "$table" ] || { echo 'usage: instructions.sh [-l SCALE] -o FILE [BIN_DIR [EMPTY]]' >&2; exit 2; }
# Found now, not after every run: the table must be writable.
(: >"$table") 2>/dev/null || { echo "instructions: cannot write $table" >&2; exit 2; }
bin=$(cd "${1:-$src/build/bin}" && pwd) || exit 2
empty=${2:-$src/build-bench/bench/empty}
empty=$(cd "$(dirname "$empty")" && pwd)/$(basename "$empty") || exit 2
[ -r "$bin/.programs" ] || { echo "instructions: $bin lists no programs: build the suite first" >&2; exit 2; }
programs=$(cat "$bin/.programs")
[ -x "$empty" ] || { echo "instructions: no empty program at $empty" >&2; exit 2; }
valgrind=$(command -v valgrind.bin || command -v valgrind) || { echo "instructions: no valgrind" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/instructions.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
for p in $programs; do ln -s "$bin/$p" "$work/$p"; done
ln -s "$empty" "$work/empty"
cd "$work" || exit 1

# How a run ended, from its status as the shell gives it.
ending() {
	case $1 in
	0) echo 'ended with status 0' ;;
	126 | 127) echo "could not be started (status $1)" ;;
	*) if [ "$1" -gt 128 ]; then echo "was killed by signal $(($1 - 128))"; else echo "ended with status $1"; fi ;;
	esac
}

# count own|all [-o OUT] [-s STATUS] ENV... -- COMMAND...: instructions of
# one run, its standard output going to OUT (/dev/null unless given).  A
# run that does not end with STATUS (0 unless given), or that leaves no
# count, is told on standard error and counts as "failed".
count() {
	scope=$1 to=/dev/null expect=0
	shift
	while :; do
		case $1 in
		-o) to=$2 && shift 2 ;;
		-s) expect=$2 && shift 2 ;;
		*) break ;;
		esac
	done
	rm -rf cg && mkdir cg
	children=no
	[ "$scope" = all ] && children=yes
	envs=
	while [ "$1" != -- ]; do
		envs="$envs $1"
		shift
	done
	shift
	# shellcheck disable=SC2086
	(exec env -i $envs "$valgrind" --tool=callgrind --trace-children=$children \
		--dump-before=execve --callgrind-out-file=cg/%p "$@" </dev/null >"$to" 2>&1) &
	pid=$!
	wait $pid
	status=$?
	if [ "$status" != "$expect" ]; then
		echo "instructions: $* $(ending "$status"); it should end with status $expect" >&2
		echo failed
		return
	fi
	if [ "$scope" = own ]; then
		files=$(ls cg/$pid cg/$pid.* 2>/dev/null)
	else
		files=$(ls cg/* 2>/dev/null)
	fi
	# shellcheck disable=SC2086
	n=$(cat $files </dev/null | sed -n 's/^summary: //p' | awk '{ s += $1 } END { print s + 0 }')
	if [ "$n" = 0 ]; then
		echo "instructions: $* left no count" >&2
		echo failed
		return
	fi
	echo "$n"
}

# A row whose run, or its reference's, failed: marked, and told.
failed_row() {  # label figure reference-label reference-figure
	if [ "$2" = failed ] || [ "$4" = failed ]; then
		echo "instructions: the row '$1' has no figure: a run did not end as it should" >&2
		printf '| %s | %s | %s | (**failed**) |\n' "$1" "$2" "$3"
		return 0
	fi
	return 1
}
row() {  # label figure reference-label reference-figure limit
	failed_row "$@" && return
	# Compared before it is rounded for the table; a ratio past its limit
	# by less than the rounding shows more digits.
	cell=$(awk -v a="$2" -v b="$4" -v l="$5" -v s="$scale" 'BEGIN {
		r = a / b; shown = sprintf("%.3f", r)
		if (l == "") { print shown; exit }
		m = l * s
		if (r <= m) { printf "%s (at most %g)\n", shown, m; exit }
		if (shown + 0 <= m) shown = sprintf("%.6f", r)
		printf "%s (**over %g**)\n", shown, m
	}')
	printf '| %s | %s | %s | %s |\n' "$1" "$2" "$3" "$cell"
}
below() {  # label figure reference-label reference-figure: must be lower
	failed_row "$@" && return
	ratio=$(awk -v a="$2" -v b="$4" 'BEGIN { printf "%.3f", a / b }')
	if [ "$2" -lt "$4" ]; then mark=' (below)'; else mark=' (**not below**)'; fi
	printf '| %s | %s | %s | %s%s |\n' "$1" "$2" "$3" "$ratio" "$mark"
}

# The table, written to its file; a row past its limit says so in bold.
measure() {
	one='A=1'
	floor=$(count own $one -- ./empty)
	echo '| run | instructions | reference | ratio |'
	echo '|---|---:|---|---:|'
	row 'empty program (the floor)' "$floor" 'empty program' "$floor" ''

	# Each program's own start-up and work, on a one-entry environment.
	for p in $programs; do
		case $p in
		join-two) n=$(count own $one -- ./join-two ./single-letter /bin/cat) ;;
		# endless-letter ends only when it cannot write: into /dev/full after
		# its first buffer.
		endless-letter) n=$(count own -o /dev/full -s 1 $one -- ./endless-letter) ;;
		*) n=$(count own $one -- "./$p") ;;
		esac
		rm -f f
		case $p in
		# Their figure is their work, not start-up: a full buffer of letters
		# before the first write can fail; two /proc files read to name the
		# parent and grandparent.
		endless-letter) row "$p (writes a full buffer first)" "$n" 'empty program' "$floor" '' ;;
		exec-peer | shell-peer) row "$p (reads two /proc files)" "$n" 'empty program' "$floor" '' ;;
		*) row "$p" "$n" 'empty program' "$floor" 1.15 ;;
		esac
	done

	# The environment listers against the system's env and printenv.
	# shellcheck disable=SC2086 # the entries of $envs, one a word
	for envs in "$one" "$one LANG=C.UTF-8"; do
		e=$(count all $envs -- /usr/bin/env)
		row "env, with $envs" "$e" "env, with $envs" "$e" ''
		pe=$(count all $envs -- /usr/bin/printenv)
		row "printenv, with $envs" "$pe" "env, with $envs" "$e" ''
		for p in $programs; do
			case $p in envlist-*) ;; *) continue ;; esac
			below "$p, with $envs" "$(count all $envs -- "./$p")" "env, with $envs" "$e"
		done
	done

	# A pipe made by join-two against the one the shell makes.
	shell=$(count all $one -- /bin/sh -c './single-letter | /bin/cat')
	row "sh -c './single-letter \\| /bin/cat'" "$shell" 'the shell pipeline' "$shell" ''
	row 'join-two ./single-letter /bin/cat' "$(count all $one -- ./join-two ./single-letter /bin/cat)" \
		'the shell pipeline' "$shell" 0.7

	# Replacement against the shell.
	for kind in fd flush; do
		s=$(count all $one -- "./$kind-system")
		row "$kind-system" "$s" "$kind-system" "$s" ''
		row "$kind-exec" "$(count all $one -- "./$kind-exec")" "$kind-system" "$s" ''
		rm -f f
	done
}

measure >"$table" || exit 1
! grep -q '(\*\*' "$table"
