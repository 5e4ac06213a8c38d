#!/bin/sh
# A tour of the suite: every lesson run then and there, with the command
# line as a person would type it, its real output, its system calls and what
# to notice.  The lessons are the files of tour/lessons/; the driver that
# runs them is tools/tour.cpp, built into build/tools/.  Run with --help.

main() {
	unset CDPATH
	# Found from where this script really is: it may be reached by a link.
	self=$(readlink -f "$0" 2>/dev/null) || self=$0
	here=$(cd "$(dirname "$self")" && pwd) || exit 2
	src=$(dirname "$here")
	# TOUR_DRIVER names a driver built elsewhere (another build folder).
	driver=${TOUR_DRIVER:-$src/build/tools/tour-driver}
	if [ ! -x "$driver" ]; then
		echo "tour: $driver is not built: build the suite first: cmake --workflow --preset tour" >&2
		exit 2
	fi
	exec "$driver" --entry tour.sh --lessons "$here/lessons" --source "$src" \
		--default-bin "$src/build/bin" -- "$@"
}

main "$@"
