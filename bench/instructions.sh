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
# when a row misses its limit, each limit times SCALE (1 unless given), and
# marks the row.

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
bin=$(cd "${1:-$src/build/bin}" && pwd) || exit 2
empty=${2:-$src/build-bench/bench/empty}
empty=$(cd "$(dirname "$empty")" && pwd)/$(basename "$empty")
[ -r "$bin/.programs" ] || { echo "instructions: $bin lists no programs: build the suite first" >&2; exit 2; }
programs=$(cat "$bin/.programs")
[ -x "$empty" ] || { echo "instructions: no empty program at $empty" >&2; exit 2; }
valgrind=$(command -v valgrind.bin || command -v valgrind) || { echo "instructions: no valgrind" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/instructions.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
for p in $programs; do ln -s "$bin/$p" "$work/$p"; done
ln -s "$empty" "$work/empty"
cd "$work" || exit 1

# count own|all ENV... -- COMMAND...: instructions of one run, its
# standard output going to $out (/dev/null unless set).
count() {
	scope=$1
	shift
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
		--dump-before=execve --callgrind-out-file=cg/%p "$@" </dev/null >"${out:-/dev/null}" 2>&1) &
	pid=$!
	wait $pid
	if [ "$scope" = own ]; then
		files=$(ls cg/$pid cg/$pid.* 2>/dev/null)
	else
		files=$(ls cg/*)
	fi
	# shellcheck disable=SC2086
	cat $files | sed -n 's/^summary: //p' | awk '{ s += $1 } END { print s + 0 }'
}

row() {  # label figure reference-label reference-figure limit
	ratio=$(awk -v a="$2" -v b="$4" 'BEGIN { printf "%.3f", a / b }')
	mark=
	if [ -n "$5" ]; then
		limit=$(awk -v l="$5" -v s="$scale" 'BEGIN { printf "%g", l * s }')
		if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r <= l) }'; then
			mark=" (at most $limit)"
		else
			mark=" (**over $limit**)"
		fi
	fi
	printf '| %s | %s | %s | %s%s |\n' "$1" "$2" "$3" "$ratio" "$mark"
}
below() {  # label figure reference-label reference-figure: must be lower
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
		endless-letter) n=$(out=/dev/full count own $one -- ./endless-letter) ;;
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
