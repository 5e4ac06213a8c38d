#!/bin/sh
# The system calls that the lessons rest on, as strace records them, for any
# command: run it, then print the calls one block per process, each headed
# by its identifier, its parent and the programs it ran.  What the C
# library does to start a program (open its own libraries and locale
# files, map them) is left out.
#
#   tour/trace.sh [-o FILE] COMMAND [ARG...]
#
# The command's own output goes where it would; the calls go to standard
# error, or to FILE.  Run it where the programs are, as the lessons are:
#   cd build/bin && ../../tour/trace.sh ./join-two ./self-report /bin/cat

set -u

out=
if [ "${1-}" = -o ] && [ $# -ge 2 ]; then
	out=$2
	shift 2
fi
[ "${1-}" = -- ] && shift
if [ $# -eq 0 ] || [ "$1" = --help ] || [ "$1" = -h ]; then
	echo 'Usage: trace.sh [-o FILE] COMMAND [ARG...]' >&2
	exit 2
fi
if ! command -v strace >/dev/null 2>&1; then
	echo 'trace: strace is not installed (on Debian and Ubuntu: apt-get install strace)' >&2
	exit 2
fi
if ! strace -qq -e trace=none true 2>/dev/null; then
	echo 'trace: strace may not trace here (ptrace is not permitted)' >&2
	exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/trace.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

calls=execve,fork,vfork,clone,clone3,pipe,pipe2,dup,dup2,dup3,open,openat,close,write,getpid,getppid,wait4,waitid,exit_group
strace -ff -q -v -s 48 -e signal=none -e trace=$calls -o "$dir/p" "$@"
status=$?

# One file a process, p.PID, taken in the order the processes were made.
files=$(cd "$dir" && ls p.* 2>/dev/null | sort -t. -k2 -n)
[ -n "$files" ] || exit $status
cd "$dir" || exit 1
# shellcheck disable=SC2086
awk '
	function flush() {
		if (pid == "")
			return
		head = "process " pid
		if (pid in parent)
			head = head ", child of " parent[pid]
		print head ": " ran
		for (i = 1; i <= n; i++)
			print "  " line[i]
		n = 0
	}
	FNR == 1 {
		flush()
		pid = substr(FILENAME, 3)
		image = (pid in born) ? born[pid] : ""
		ran = image == "" ? "" : "a copy of " image
		delete hidden
	}
	# The C library starting the program: its libraries, locale files and
	# their descriptors, closed again at once.
	/^open(at)?\(/ && /"(\/etc\/ld\.so\.[^"]*|[^"]*\.so(\.[0-9]+)*|\/usr\/lib\/locale\/[^"]*|\/usr\/share\/locale\/[^"]*|[^"]*\/gconv\/[^"]*)"/ {
		if (match($0, /= [0-9]+$/))
			hidden[substr($0, RSTART + 2)] = 1
		next
	}
	/^close\([0-9]+\)/ {
		fd = $0
		sub(/^close\(/, "", fd)
		sub(/\).*/, "", fd)
		if (fd in hidden) {
			delete hidden[fd]
			next
		}
	}
	{
		text = $0
		gsub(/  +=/, " =", text)
		line[++n] = text
	}
	/^execve\(/ && / = 0$/ {
		image = $0
		sub(/^execve\("/, "", image)
		sub(/".*/, "", image)
		ran = ran == "" ? image : ran ", then " image
	}
	/^(clone3?|v?fork)\(/ && /= [0-9]+$/ {
		parent[$NF] = pid
		born[$NF] = image
	}
	END { flush() }
' $files >"$dir/calls"
if [ -n "$out" ]; then
	cat "$dir/calls" >"$out"
else
	cat "$dir/calls" >&2
fi
exit $status
