#!/bin/sh
# The system calls behind a command, one block a process, with each
# process's descriptors where they change hands and, where something went
# wrong, why: the suite's view (tools/trace-view) started on them.
#
#   tour/trace.sh [-o FILE] [-w WIDTH] [--env] [--raw] [-t SECONDS] -- COMMAND [ARG...]
#   tour/trace.sh [-o FILE] [-w WIDTH] [--env] [--raw] -r RECORD
#
# Run it where the programs are, as the lessons are:
#   cd build/bin && ../../tour/trace.sh -- ./join-two ./self-report /bin/cat

# The view in this checkout's build, in the build whose programs are typed
# here (build/bin/../tools), or where an install put it (its path, from
# this folder, written beside this script).
find_view() { # this script's folder
	for view in "$1/../build/tools/trace-view" ../tools/trace-view; do
		[ "$view" = ../tools/trace-view ] && ! [ -f ../CMakeCache.txt ] && continue
		[ -f "$view" ] && [ -x "$view" ] && echo "$view" && return 0
	done
	[ -r "$1/trace-view.where" ] || return 1
	read -r view <"$1/trace-view.where"
	case $view in /*) ;; *) view=$1/$view ;; esac
	[ -f "$view" ] && [ -x "$view" ] && echo "$view"
}

main() {
	unset CDPATH
	self=$(readlink -f "$0" 2>/dev/null) || self=$0
	case $self in */*) dir=${self%/*} ;; *) dir=. ;; esac
	view=$(find_view "$(cd -P "$dir" && pwd -P)") || {
		echo 'trace: the view is not built yet: build the suite first: cmake --preset tour && cmake --build build' >&2
		exit 2
	}
	exec "$view" "$@"
}

main "$@"
