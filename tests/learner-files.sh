#!/bin/sh
# A learner's own files in the folder of programs, while every test runs:
# "place" puts an f, an out and a file of another name there (keeping any
# the learner already has, and a copy of each); "check" then finds each
# unchanged, and takes away those it put there.
#
#   tests/learner-files.sh place|check BIN_DIR STATE_DIR

set -u
[ $# -eq 3 ] || { echo 'usage: learner-files.sh place|check BIN_DIR STATE_DIR' >&2; exit 2; }
bin=$2 state=$3
names='f out notes.txt'

place() {
	rm -rf "$state" && mkdir -p "$state" || exit 1
	for name in $names; do
		if [ ! -e "$bin/$name" ]; then
			printf "a learner's %s\n" "$name" >"$bin/$name" || exit 1
			: >"$state/$name.placed"
		fi
		cp "$bin/$name" "$state/$name" || exit 1
	done
}

check() {
	failed=0
	for name in $names; do
		if ! cmp -s "$bin/$name" "$state/$name"; then
			echo "learner-files: $bin/$name was changed or removed by a test" >&2
			failed=1
		fi
		[ -e "$state/$name.placed" ] && rm -f "$bin/$name"
	done
	rm -rf "$state"
	exit $failed
}

case $1 in
place) place ;;
check) check ;;
*) echo "learner-files: no such step '$1'" >&2 && exit 2 ;;
esac
