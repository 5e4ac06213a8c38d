#!/bin/sh
# The system calls behind a command, one block a process, with each
# process's descriptors where they change hands and, where something went
# wrong, why: the suite's view (tools/trace-view) started on them.
#
#   tour/trace.sh [-o FILE] [-w WIDTH] [--env] [--raw] [--picture] [-t SECONDS]
#                 -- COMMAND [ARG...]
#   tour/trace.sh [-o FILE] [-w WIDTH] [--env] [--raw] [--picture] -r RECORD
#
# Run it where the programs are, as the lessons are:
#   cd build/bin && ../../tour/trace.sh -- ./join-two ./self-report /bin/cat
#
# The view it starts is the one of the build it belongs to, found as
# find_build in find-build.sh beside it says (LESSONS_BUILD=out names
# the build in out/).

main() {
	unset CDPATH
	self=$(readlink -f "$0" 2>/dev/null) || self=$0
	case $self in */*) dir=${self%/*} ;; *) dir=. ;; esac
	here=$(cd -P "$dir" && pwd -P) || exit 2
	# shellcheck disable=SC1091 # beside this script
	. "$here/find-build.sh"
	build=$(find_build "$here") || {
		echo 'trace: the view is not built yet: build the suite first: cmake --workflow --preset tour' >&2
		exit 2
	}
	# Its three lines, split here: a here-document would need a
	# temporary file under some shells (mksh), and TMPDIR may be full.
	nl='
'
	tools=${build%%"$nl"*}
	hint=${build##*"$nl"}
	view=$tools/trace-view
	if ! [ -f "$view" ] || ! [ -x "$view" ]; then
		echo "trace: $view is not built yet: build the suite first: $hint" >&2
		exit 2
	fi
	exec "$view" "$@"
}

main "$@"
