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
	# Each $(...) below takes a pipe: where none can be made, that is
	# said once, here, rather than as a wrong path found.
	probe=$(printf x 2>/dev/null) || probe=
	if [ "$probe" != x ]; then
		echo 'tour: cannot make a pipe: too few descriptors may be open (ulimit -n)' >&2
		exit 2
	fi
	# Found from where this script really is: it may be reached by a link.
	self=$(readlink -f "$0" 2>/dev/null) || self=$0
	here=$(cd -P "$(dirname "$self")" && pwd -P) || exit 2
	# Read and run here, not sourced with ".": dash would want a descriptor
	# above 10 for it, and has none with ulimit -n 11.
	rule=$(cat "$here/find-build.sh") || rule=
	if [ -z "$rule" ]; then
		if [ -r "$here/find-build.sh" ]; then
			echo "tour: cannot read $here/find-build.sh" >&2
		else
			echo "tour: $here/find-build.sh is missing: the checkout or the install is not whole" >&2
		fi
		exit 2
	fi
	eval "$rule"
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
