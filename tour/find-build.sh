# Sourced by tour/tour.sh and tour/trace.sh, from the folder they are in.
# shellcheck shell=sh

# The build a script of the tour belongs to, by the one rule that tour.sh
# and trace.sh read from here:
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
