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
missing), marked "failed".

The system-call view is held to limits of time and of memory, and aimed at
tighter ones it does not meet yet: a goal is shown beside its row and fails
nothing until it is met. Reading the record that strace made of a shell loop
starting 3,000 programs, it takes at most 25 times what `wc -l` takes to
count that record's lines (the goal: 15 times); on one written as `make -j8`
writes one (eight compiles at a time, each a shell and a compiler reading
sixty headers, their lines interleaved: many processes, many calls, most
shown) the goal is the same 15 times. Those rows are timed over a second
each. Its picture of the loop's record (`--picture`: the processes as lanes,
their descriptors as arrows to the pipes) takes at most 10 times the view's
own time on it, and so does its page (`--page`: the same figure as one HTML
page with SVG). Its memory is its peak resident set, its program and
libraries included (the largest of any of its runs): on the loop's record at
most the record's own size; on records made to cost the most their size can
(two million calls, one argument list of 10 MB, 100,000 processes) twice the
record's size, held for the first two and a goal for the third; and on the
make record, as a goal, a quarter of the record's size above the view's own
floor (its peak on a record of one program). It reads a record file where it
lies, mapped, and keeps each call as its place in the file, in 8 bytes, and
its line's size, its process and its line number in four more (a line
longer than 254 bytes is read again as far as its newline); which process
each call is of is told from the processes' own lists of calls, not kept
beside each; the descriptors each process held grow in pages the system
moves, never copied; the pages it has read are given back every megabyte;
a call of megabytes of arguments is renamed, escaped and folded a piece at
a time, never held whole, and so is the diagnosis. (When it still copied
every kept call's text and kept each as 88 bytes, the make record peaked
at some 143 MB, the two million calls at 237
MB, the argument list at 85 MB and the 100,000 processes at 165 MB; while it
still held a long call's text whole, and its fold's words and lines, the
argument list peaked at 54 MB; while it kept each call in 24 bytes, a vector
of them for each process, and the sentences of every finding, the make
record peaked at 52.5 MB, the two million calls at 81.3 MB and the 100,000
processes at 135.8 MB; while it kept each call in 16 bytes, a number for
each call's process, and the descriptors in a vector that copied them to
grow, the make record peaked at 38.8 MB, the two million calls at 61.7 MB
and the 100,000 processes at 47.9 MB.)

The fold that the tour and the view share (a line cut to the width at its
spaces, a call after its commas, its strings kept whole where they fit) is
timed in the benchmark's own process, after every program has run, against
plain work on the same text. Folding 300,000 lines of calls at 80 columns, a
tenth of them three calls long and folded, takes at most 4 times what
splitting the same lines into words takes, each word a string of its own.
Folding one line of 200 KB whose quotes never close (`a\" ` again and again,
as strace leaves a string it cut short) takes at most 4 times what folding a
line of plain words of the same length takes: a fold that looked for the end
of each quote again would take thousands of times as long. These rows are
timed over a second each too, and a fold that gives fewer or more pieces
than it should fails its row, as a crash does.
TEXT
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
