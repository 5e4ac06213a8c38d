#!/bin/sh
# Runs both benchmarks and writes their tables into bench/README.md, so that
# what the page says is what the latest run measured: each measure writes
# its own table into a file, and the page is made of those files.  A row
# past its limit, or whose run did not end as its program should, is marked
# on the page and fails the run.  A page that cannot be written is told
# before any run.
#
#   bench/report.sh [--short] [-l SCALE] RUNS BIN_DIR EMPTY [PAGE]
#
# --short takes each time over a moment only, for a quick check; -l SCALE
# multiplies every instruction limit (to see a failing row fail the run).

set -u
unset CDPATH
here=$(cd "$(dirname "$0")" && pwd)
min_time=0.2 scale=1
while [ $# -gt 0 ]; do
	case $1 in
	--short) min_time=0.01 ;;
	-l) scale=$2 && shift ;;
	*) break ;;
	esac
	shift
done
[ $# -ge 3 ] || { echo 'usage: report.sh [--short] [-l SCALE] RUNS BIN_DIR EMPTY [PAGE]' >&2; exit 2; }
runs=$1 bin=$2 empty=$3 page=${4:-$here/README.md}
if [ -e "$page" ]; then
	[ -f "$page" ] && [ -w "$page" ]
else
	[ -d "$(dirname "$page")" ] && [ -w "$(dirname "$page")" ]
fi || { echo "bench: cannot write $page" >&2; exit 2; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/report.XXXXXX") && tmp=$(cd "$tmp" && pwd) || exit 1
trap 'rm -rf "$tmp"' EXIT

"$runs" "$bin" "$empty" --table "$tmp/runs" --benchmark_min_time="$min_time"
timed=$?  # 1: a run did not end as it should; 3: a time past its limit
{ [ $timed = 0 ] || [ $timed = 1 ] || [ $timed = 3 ]; } && [ -s "$tmp/runs" ] || exit 2
sh "$here/instructions.sh" -l "$scale" -o "$tmp/instructions" "$bin" "$empty"
limits=$?
[ $limits -le 1 ] && [ -s "$tmp/instructions" ] || exit 2

# The view on the make -j8 record, in words, read off the table of runs
# (held to no limit yet, its figures would otherwise be in no sentence):
# its time against wc -l's, and its peak against the record's size.
made_record() {
	awk -F ' [|] ' '
	function number(s) { sub(/ .*/, "", s); return s ~ /^[0-9]+([.][0-9]+)?$/ ? s + 0 : -1 }
	$1 == "| trace-view -r, the make -j8 record" && NF == 4 { ratio = number($4); held = held || $4 ~ /at most/ }
	$1 == "| trace-view -r, the make -j8 record" && NF == 3 {
		peak = number($2); limit = $3; sub(/ [|]$/, "", limit); held = held || limit != "none yet"
	}
	!size && match($1, /a make -j8 record of [0-9]+ lines [(][0-9]+ MB[)]/) {
		s = substr($1, RSTART, RLENGTH); sub(/.*[(]/, "", s); size = s + 0
	}
	END {
		s = "Beside it, a record written as `make -j8` writes one (eight compiles at a time, each a " \
		    "shell and a compiler reading sixty headers, their lines interleaved) is timed and its peak shown"
		if (ratio < 0 || peak < 0 || !ratio || !peak || !size) { print s ", as the tables below tell."; exit }
		s = s (held ? ", held to the limits the tables below show" : ", held to no limit yet")
		s = s sprintf(": the view takes some %.0f times `wc -l` on it, and at its peak holds ", ratio)
		q = peak / size
		if (q < 0.95) print s "less than the record\047s size."
		else if (q < 1.5) print s "about the record\047s size."
		else printf "%sabout %.0f times the record\047s size.\n", s, q
	}' "$1" | fmt -w 78
}

{
	cat <<'TEXT'
# What the programs cost

Written by the benchmark run itself (`cmake --workflow --preset bench`); do
not edit by hand.

Each program should start as fast as an empty C program: it links against
the C library alone and runs nothing before `main`. Two measures are taken.
Instruction counts come from valgrind's callgrind, and repeat exactly for the
same binaries, inputs and environment. The start-up rows count the program's
own process, up to the moment it replaces itself or is left waiting for the
shell; the other rows add up every process of a run. Times per whole run come
from Google Benchmark; on a shared machine they vary by a tenth from run to
run, and starting a process is what dominates them.

Every program stays within 1.15 times the empty program but three whose count
is their work: `endless-letter` must fill a 4096-byte buffer before its first
write can fail, and the peers read two `/proc` files to name their parent and
grandparent. A row past its limit is marked in bold, and fails the run; so
does a row whose run does not end as its program should (a crash, a program
missing), marked "failed". The system-call view, reading the record that
strace made of a shell loop starting 3,000 programs, takes at most 25 times
what `wc -l` takes to count that record's lines; those two rows are timed
over a second each. Its picture of the same record (`--picture`: the
processes as lanes, their descriptors as arrows to the pipes) takes at most
10 times the view's own time on it, and so does its page (`--page`: the
same figure as one HTML page with SVG). It reads the record a piece at a
time and keeps only what it shows and what tells of processes and
descriptors: at its peak it holds less memory than the record's own size,
its program and libraries included (the largest resident set of any of its
runs).
TEXT
	made_record "$tmp/runs"
	echo
	printf 'Run on %s, %s cores, %s.\n\n## Instructions\n\n' "$(date -u +%Y-%m-%d)" "$(nproc)" "$(uname -m)"
	cat "$tmp/instructions"
	printf '\n## Time per run\n\n'
	cat "$tmp/runs"
} >"$page" || exit 1
echo "bench: wrote $page"
[ $timed = 1 ] && echo 'bench: a timed run did not end as it should (marked on the page)' >&2
[ $timed = 3 ] && echo 'bench: a timed row is past its limit (marked in bold on the page)' >&2
[ $limits = 0 ] || echo 'bench: a counted row failed or is past its limit (marked in bold on the page)' >&2
[ $timed = 0 ] && [ $limits = 0 ]
