#!/bin/sh
# The system calls that the lessons rest on, as strace records them, for any
# command: run it, then print the calls one block a process, in the order
# the processes were started, each headed by its identifier, its parent and
# the programs it ran, and ended by how it ended.  Descriptors are named by
# what they are (3<pipe:1>, 5<f>); a fork shows as the fork it is, beside
# the name strace gives it.  What the C library does to start a program
# (find, open and map its libraries and locale files) is left out.
#
#   tour/trace.sh [-o FILE] [-w WIDTH] [--env] [--raw] -- COMMAND [ARG...]
#
# The command's own output goes where it would; the calls go to standard
# error, or to FILE.  Run it where the programs are, as the lessons are:
#   cd build/bin && ../../tour/trace.sh -- ./join-two ./self-report /bin/cat

set -u

usage() {
	echo 'Usage: trace.sh [-o FILE] [-w WIDTH] [--env] [--raw] -- COMMAND [ARG...]' >&2
	echo '  -w     fold each call to WIDTH columns (80 unless given)' >&2
	echo '  --env  every environment in full (else more than four entries are counted)' >&2
	echo "  --raw  strace's own lines, unchanged" >&2
	exit 2
}

# strace wherever it is (STRACE, if set, names it), found without relying on
# PATH; and whether it may trace here, tried on the shell itself rather
# than on the command.
find_strace() {
	set -- "$(command -v strace 2>/dev/null)" /usr/bin/strace /bin/strace /usr/local/bin/strace
	[ -n "${STRACE-}" ] && set -- "$STRACE"
	for s; do
		[ -n "$s" ] && [ -x "$s" ] && echo "$s" && return 0
	done
	return 1
}

# Stopped early, it ends the command that strace started, then strace.
# shellcheck disable=SC2317 # run by the EXIT trap
stop() {
	[ -n "$tracer" ] || return 0
	# shellcheck disable=SC2046 # one identifier a word
	kill $(cat "/proc/$tracer/task/$tracer/children" 2>/dev/null) "$tracer" 2>/dev/null
}

# The calls, a block a process.  Lines that strace split ("<unfinished
# ...>", "<... resumed>") are joined; a PID that is used again starts a new
# process; children follow their parent in the order they were made.
view() { # env cwd width < strace's lines
	awk -v showenv="$1" -v cwd="$2" -v w="$3" '
	function named(t,   s, m) {
		gsub(/<char [0-9]+:[0-9]+>/, "", t)
		gsub(/AT_FDCWD<[^>]*>/, "AT_FDCWD", t)
		gsub(/<\/dev\/(pts\/[0-9]+|tty[0-9]*)>/, "<terminal>", t)
		s = ""
		while (match(t, /<pipe:\[[0-9]+\]>/)) {
			m = substr(t, RSTART + 7, RLENGTH - 9)
			if (!(m in pipeno)) pipeno[m] = ++pipes
			s = s substr(t, 1, RSTART - 1) "<pipe:" pipeno[m] ">"
			t = substr(t, RSTART + RLENGTH)
		}
		t = s t
		s = ""
		while ((m = index(t, "<" cwd "/")) > 0) {
			s = s substr(t, 1, m) ; t = substr(t, m + length(cwd) + 2)
		}
		return s t
	}
	function words(t,   f, name, n) {
		# A fork is a clone without a shared memory; a vfork shares it
		# and waits.
		if (t ~ /^clone3?\(/ && t ~ /= [0-9]+$/) {
			name = substr(t, 1, index(t, "(") - 1)
			f = t ~ /CLONE_VFORK/ ? "vfork" : t ~ /CLONE_VM/ ? "" : "fork"
			if (f != "") return f "() " substr(t, match(t, /= [0-9]+$/)) "   (strace: " name ")"
		}
		if (t ~ /^pipe2\(\[[^]]*\], 0\)/) {
			sub(/^pipe2/, "pipe", t); sub(/, 0\)/, ")", t)
			t = t "   (strace: pipe2)"
		}
		gsub(/0x[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]+/, "0x...", t)
		if (!showenv && t ~ /^execve\(/ && match(t, /\], \[.*\]\) = /)) {
			n = substr(t, RSTART + 4, RLENGTH - 9)
			f = n == "" ? 0 : gsub(/", "/, "&", n) + 1
			if (f > 4) t = substr(t, 1, RSTART + 3) f " variables" substr(t, RSTART + RLENGTH - 5)
		}
		return t
	}
	function hide(k, i) { gone[k, i] = 1 }
	function fd_of(t) { return match(t, /^[a-z0-9_]+\([0-9]+</) ? substr(t, index(t, "(") + 1, RLENGTH - index(t, "(") - 1) : "" }
	{
		pid = $1
		t = substr($0, length(pid) + 1); sub(/^ +/, "", t)
		if (t ~ / <unfinished \.\.\.>$/) { part[pid] = substr(t, 1, length(t) - 17); next }
		if (t ~ /^<\.\.\. [a-z0-9_]+ resumed>/) { sub(/^<\.\.\. [a-z0-9_]+ resumed>/, "", t); t = part[pid] t; delete part[pid] }
		if (t ~ /^--- SIGCHLD /) next
		if (!(pid in key) || ended[pid]) {
			key[pid] = pid "#" ++gen[pid]; ended[pid] = 0
			k = key[pid]; order[++procs] = k; id[k] = pid
			if (pid in await) { parent[k] = await[pid]; kids[await[pid]] = kids[await[pid]] " " k; delete await[pid] }
		}
		k = key[pid]
		gsub(/  +=/, " =", t)
		t = words(named(t))
		if (t ~ /^\+\+\+ (exited|killed)/) ended[pid] = 1
		if (t ~ /^--- SIG/) sub(/ \{.*\} ---$/, " ---", t)
		i = ++n[k]; line[k, i] = t
		if (t ~ /^execve\(/ && t ~ /= 0$/) {
			img = substr(t, 9); img = substr(img, 1, index(img, "\"") - 1)
			ran[k] = ran[k] == "" ? img : ran[k] ", then " img
			image[k] = img
		}
		if (t ~ /^(clone3?|v?fork)\(/ && match(t, /\) = [0-9]+/)) {
			c = substr(t, RSTART + 4, RLENGTH - 4)
			born[c] = image[k]
			# The child may have run, even to its end, before strace tells
			# of the return: its latest process without a parent is it.
			# Every process but the first has one, so an earlier use of
			# the PID is never taken for it.
			if ((c in key) && !(key[c] in parent) && key[c] != order[1]) {
				parent[key[c]] = k; kids[k] = kids[k] " " key[c]
			} else await[c] = k
		}
		# The C library at work: what the loader maps, the locale data,
		# and the vain tries of a search before the file it maps.
		fd = fd_of(t)
		if (t ~ /^open(at)?\(/) {
			if (t ~ /"\/usr\/(lib|share)\/locale\// || t ~ /\/gconv\//) hide(k, i)
			if (match(t, /= [0-9]+</)) { f = substr(t, RSTART + 2, RLENGTH - 3); opened[k, f] = i; lib[k, f] = gone[k, i] }
		} else if (t ~ /^mmap\(/) {
			hide(k, i)
			if (match(t, /, [0-9]+</)) {
				f = substr(t, RSTART + 2, RLENGTH - 3)
				if (((k, f) in opened) && !lib[k, f]) {
					lib[k, f] = 1
					for (j = opened[k, f]; j < i; j++) if (fd_of(line[k, j]) == f || j == opened[k, f]) hide(k, j)
					for (j = opened[k, f] - 1; j > 0 && (gone[k, j] || line[k, j] ~ /^open(at)?\(.* = -1 /); j--) hide(k, j)
				}
			}
		} else if (fd != "" && lib[k, fd]) {
			hide(k, i)
			if (t ~ /^close\(/) { delete lib[k, fd]; delete opened[k, fd] }
		} else if (t ~ /^close\(/) delete opened[k, fd]
	}
	function fold(t,   cut, i) {
		while (length(t) > w) {
			cut = 0
			for (i = w; i > 10 && !cut; i--) if (substr(t, i - 1, 2) == ", ") cut = i - 1
			if (!cut) {
				# At a space, leaving no lone short word to the next line.
				for (i = w + 1; i > 10 && !cut; i--) if (substr(t, i, 1) == " ") cut = i
				if (cut && substr(t, cut + 1) !~ / / && length(t) - cut <= 8)
					for (i = cut - 1; i > 10; i--) if (substr(t, i, 1) == " ") { cut = i; break }
			}
			if (!cut) cut = w
			print substr(t, 1, cut)
			t = "      " substr(t, cut + 1); sub(/^ +/, "      ", t)
		}
		print t
	}
	function show(k,   head, i, m, c) {
		head = "process " id[k]
		if (k in parent) head = head ", child of " id[parent[k]]
		if ((k in parent) && born[id[k]] != "") head = head ": a copy of " born[id[k]] (ran[k] == "" ? "" : ", then " ran[k])
		else head = head ": " ran[k]
		fold(head)
		for (i = 1; i <= n[k]; i++) if (!gone[k, i]) fold("  " line[k, i])
		m = split(kids[k], c, " ")
		for (i = 1; i <= m; i++) show(c[i])
	}
	END { for (p = 1; p <= procs; p++) if (!(order[p] in parent)) show(order[p]) }
	'
}

out='' env=0 raw=no width=80
while [ $# -gt 0 ]; do
	case $1 in
	-o) [ $# -ge 2 ] || usage; out=$2 && shift ;;
	-w)
		[ $# -ge 2 ] || usage
		[ "$2" -ge 20 ] 2>/dev/null || usage
		width=$2 && shift
		;;
	--env) env=1 ;;
	--raw) raw=yes ;;
	--) shift && break ;;
	-h | --help) usage ;;
	-*) echo "trace: unknown option '$1' (the command comes after --)" >&2 && exit 2 ;;
	*) break ;;
	esac
	shift
done
[ $# -gt 0 ] || usage
# FILE as named from here, not from wherever strace or the view runs.
named=$out
case $out in '' | /*) ;; *) out=$PWD/$out ;; esac
strace=$(find_strace) || { echo 'trace: strace is not installed (on Debian and Ubuntu: apt-get install strace)' >&2; exit 2; }
"$strace" -qq -e trace=none /bin/sh -c : 2>/dev/null ||
	{ echo 'trace: strace may not trace here (ptrace is not permitted)' >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/trace.XXXXXX") && dir=$(cd "$dir" && pwd) || exit 1
tracer=''
# (Some shells would end with the trap's last status.)
trap 'set -- $?; stop; rm -rf "$dir"; exit "$1"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# strace runs in the background, its standard input still the script's, so
# that a signal to the script is handled at once.
calls=execve,fork,vfork,clone,clone3,pipe,pipe2,dup,dup2,dup3,open,openat,close,read,write,mmap,getpid,getppid,wait4,waitid,exit_group
"$strace" -f -q -v -yy -s 48 -e trace=$calls -o "$dir/raw" -- "$@" <&0 &
tracer=$!
wait $tracer
status=$?
tracer=
if [ $raw = yes ]; then
	cp "$dir/raw" "$dir/calls"
else
	view $env "$PWD" "$width" <"$dir/raw" >"$dir/calls"
fi
if [ -n "$out" ]; then
	cat "$dir/calls" 2>/dev/null >"$out" || { echo "trace: cannot write $named" >&2; exit 1; }
else
	cat "$dir/calls" >&2 || exit 1
fi
exit $status
