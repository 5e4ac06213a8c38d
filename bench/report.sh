#!/bin/sh
# Runs both benchmarks and writes their tables into bench/README.md, so that
# what the page says is what the latest run measured.
#
#   bench/report.sh RUNS BIN_DIR EMPTY [PAGE]

set -u
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 3 ] || { echo 'usage: report.sh RUNS BIN_DIR EMPTY [PAGE]' >&2; exit 2; }
runs=$1 bin=$2 empty=$3 page=${4:-$here/README.md}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/report.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

"$runs" "$bin" "$empty" --benchmark_min_time=0.2 | tee "$tmp/runs" || exit 1
sh "$here/instructions.sh" "$bin" "$empty" | tee "$tmp/instructions"
limits=$?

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
grandparent. `bench/instructions.sh` fails when a row misses its limit.

TEXT
	printf 'Run on %s, %s cores, %s.\n\n## Instructions\n\n' "$(date -u +%Y-%m-%d)" "$(nproc)" "$(uname -m)"
	cat "$tmp/instructions"
	printf '\n## Time per run\n'
	sed -n '/^$/,$p' "$tmp/runs"
} >"$page"
echo "bench: wrote $page"
exit $limits
