#!/bin/sh
# A tour of the suite: every lesson run then and there, with the command
# line as a person would type it, its real output, its system calls and what
# to notice.  The lessons are the files of tour/lessons/; the driver that
# runs them is tools/tour.cpp, built into the build's tools/ folder, and the
# programs it runs are the build's bin/ (or a folder of programs given
# first).  The build is the one find_build below finds (LESSONS_BUILD=out
# names the build in out/).  Run with --help.

# The build a script of the tour belongs to, by one rule that tour.sh and
# trace.sh share (the two copies of find_build are the same):
#   1. the build folder that LESSONS_BUILD names, where it is set;
#   2. else the build whose programs are typed here: the current folder is
#      a build's bin/, with the build's CMakeCache.txt in the folder above;
#   3. else the build/ of the checkout that holds this script, once
#      configured (build/CMakeCache.txt is there);
#   4. else an install's folder of programs, as written beside this script
#      when it was installed (programs.where: a path from this folder).
# Prints the folder of tools, the folder of programs and the command that
# builds them, a line each; fails where no rule applies.
find_build() ( # this script's folder
	workflow='cmake --workflow --preset tour'
	if [ -n "${LESSONS_BUILD-}" ]; then
		printf '%s/tools\n%s/bin\ncmake --build %s\n' "$LESSONS_BUILD" "$LESSONS_BUILD" "$LESSONS_BUILD"
		return 0
	fi
	here=$(pwd -P) || return 1
	if [ "${here##*/}" = bin ] && [ -f "${here%/*}/CMakeCache.txt" ]; then
		printf '%s/tools\n%s\ncmake --build %s\n' "${here%/*}" "$here" "${here%/*}"
	elif [ -f "${1%/*}/build/CMakeCache.txt" ]; then
		printf '%s/build/tools\n%s/build/bin\n%s\n' "${1%/*}" "${1%/*}" "$workflow"
	elif [ -r "$1/programs.where" ]; then
		read -r programs <"$1/programs.where" || return 1
		case $programs in /*) ;; *) programs=$1/$programs ;; esac
		programs=$(cd -P "$programs" && pwd -P) || return 1
		printf '%s/tools\n%s\n%s\n' "$programs" "$programs" "$workflow"
	else
		return 1
	fi
)

main() {
	unset CDPATH
	# Found from where this script really is: it may be reached by a link.
	self=$(readlink -f "$0" 2>/dev/null) || self=$0
	here=$(cd -P "$(dirname "$self")" && pwd -P) || exit 2
	build=$(find_build "$here") || {
		echo 'tour: the tour is not built yet: build the suite first: cmake --workflow --preset tour' >&2
		exit 2
	}
	{
		read -r tools
		read -r bin
		read -r hint
	} <<EOF
$build
EOF
	driver=$tools/tour-driver
	if ! [ -f "$driver" ] || ! [ -x "$driver" ]; then
		echo "tour: $driver is not built yet: build the suite first: $hint" >&2
		exit 2
	fi
	exec "$driver" --entry tour.sh --lessons "$here/lessons" --source "${here%/*}" \
		--default-bin "$bin" -- "$@"
}

main "$@"
