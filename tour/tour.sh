#!/bin/sh
# A tour of the suite: every lesson run then and there, with the command
# line as a person would type it, its real output, its system calls and what
# to notice.  The lessons are the files of tour/lessons/; the driver that
# runs them is tools/tour.cpp, built into the build's tools/ folder, and the
# programs it runs are the build's bin/ (or a folder of programs given
# first).  The build is the one find_build in find-build.sh beside it
# finds (LESSONS_BUILD=out names the build in out/).  Run with --help.

main() {
	unset CDPATH
	# Found from where this script really is: it may be reached by a link.
	self=$(readlink -f "$0" 2>/dev/null) || self=$0
	here=$(cd -P "$(dirname "$self")" && pwd -P) || exit 2
	# shellcheck disable=SC1091 # beside this script
	. "$here/find-build.sh"
	build=$(find_build "$here") || {
		echo 'tour: the tour is not built yet: build the suite first: cmake --workflow --preset tour' >&2
		exit 2
	}
	# Its three lines, split here: a here-document would need a
	# temporary file under some shells (mksh), and TMPDIR may be full.
	nl='
'
	tools=${build%%"$nl"*}
	rest=${build#*"$nl"}
	bin=${rest%%"$nl"*}
	hint=${rest#*"$nl"}
	driver=$tools/tour-driver
	if ! [ -f "$driver" ] || ! [ -x "$driver" ]; then
		echo "tour: $driver is not built yet: build the suite first: $hint" >&2
		exit 2
	fi
	exec "$driver" --entry tour.sh --lessons "$here/lessons" --source "${here%/*}" \
		--default-bin "$bin" -- "$@"
}

main "$@"
