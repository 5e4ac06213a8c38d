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
	# Each $(...) below takes a pipe: where none can be made, that is
	# said once, here, rather than as a wrong path found.
	probe=$(printf x 2>/dev/null) || probe=
	if [ "$probe" != x ]; then
		echo 'trace: cannot make a pipe: too few descriptors may be open (ulimit -n)' >&2
		exit 2
	fi
	self=$(readlink -f "$0" 2>/dev/null) || self=$0
	case $self in */*) dir=${self%/*} ;; *) dir=. ;; esac
	here=$(cd -P "$dir" && pwd -P) || exit 2
	# Read and run here, not sourced with ".": dash would want a descriptor
	# above 10 for it, and has none with ulimit -n 11.
	rule=$(cat "$here/find-build.sh") || rule=
	if [ -z "$rule" ]; then
		if [ -r "$here/find-build.sh" ]; then
			echo "trace: cannot read $here/find-build.sh" >&2
		else
			echo "trace: $here/find-build.sh is missing: the checkout or the install is not whole" >&2
		fi
		exit 2
	fi
	eval "$rule"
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
