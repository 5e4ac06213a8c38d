// A record as `strace -f -yy -v -o FILE` writes it for a shell loop that
// starts a program again and again (`while :; do true; done`, PATH searched
// each time): the big record the view is timed on, made the same on every
// machine, with no strace needed.  Taken from a real record of bash, its
// identifiers and folders replaced.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// One pass of the loop: @S is the shell, @C the child that runs true.
const char pass[] =
	R"rec(@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/home/ana/.local/bin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/home/ana/bin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/usr/local/sbin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/usr/local/bin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/usr/sbin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/usr/bin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/sbin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/bin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/usr/games/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/usr/local/games/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/snap/bin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/opt/tools/bin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/opt/java/bin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/opt/go/bin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/home/ana/go/bin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/home/ana/.cargo/bin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/home/ana/.npm/bin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/opt/node/bin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/opt/cmake/bin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/opt/llvm/bin/true", 0x7ffd7ec47f40, 0) = -1 ENOENT (No such file or directory)
@S newfstatat(AT_FDCWD</home/ana/lessons/build/bin>, "/usr/bin/true", {st_mode=S_IFREG|0755, st_size=27168, ...}, 0) = 0
@S clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f1524d3fa10) = @C
@C set_robust_list(0x7f1524d3fa20, 24 <unfinished ...>
@S rt_sigprocmask(SIG_SETMASK, [],  <unfinished ...>
@C <... set_robust_list resumed>)    = 0
@S <... rt_sigprocmask resumed>NULL, 8) = 0
@C getpid( <unfinished ...>
@S rt_sigprocmask(SIG_BLOCK, [CHLD],  <unfinished ...>
@C <... getpid resumed>)             = @C
@S <... rt_sigprocmask resumed>[], 8) = 0
@C rt_sigprocmask(SIG_SETMASK, [],  <unfinished ...>
@S rt_sigprocmask(SIG_SETMASK, [],  <unfinished ...>
@C <... rt_sigprocmask resumed>NULL, 8) = 0
@S <... rt_sigprocmask resumed>NULL, 8) = 0
@C rt_sigaction(SIGTSTP, {sa_handler=SIG_DFL, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f1524d7e050},  <unfinished ...>
@S rt_sigprocmask(SIG_BLOCK, [CHLD],  <unfinished ...>
@C <... rt_sigaction resumed>{sa_handler=SIG_DFL, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f1524d7e050}, 8) = 0
@S <... rt_sigprocmask resumed>[], 8) = 0
@C rt_sigaction(SIGTTIN, {sa_handler=SIG_DFL, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f1524d7e050},  <unfinished ...>
@S rt_sigaction(SIGINT, {sa_handler=0x55665d4fe0b0, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f1524d7e050},  <unfinished ...>
@C <... rt_sigaction resumed>{sa_handler=SIG_DFL, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f1524d7e050}, 8) = 0
@S <... rt_sigaction resumed>{sa_handler=SIG_DFL, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f1524d7e050}, 8) = 0
@C rt_sigaction(SIGTTOU, {sa_handler=SIG_DFL, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f1524d7e050},  <unfinished ...>
@S wait4(-1,  <unfinished ...>
@C <... rt_sigaction resumed>{sa_handler=SIG_DFL, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f1524d7e050}, 8) = 0
@C rt_sigaction(SIGINT, {sa_handler=SIG_DFL, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f1524d7e050}, {sa_handler=SIG_DFL, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f1524d7e050}, 8) = 0
@C rt_sigaction(SIGQUIT, {sa_handler=SIG_DFL, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f1524d7e050}, {sa_handler=SIG_IGN, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f1524d7e050}, 8) = 0
@C rt_sigaction(SIGCHLD, {sa_handler=SIG_DFL, sa_mask=[], sa_flags=SA_RESTORER|SA_RESTART, sa_restorer=0x7f1524d7e050}, {sa_handler=0x55665d500e40, sa_mask=[], sa_flags=SA_RESTORER|SA_RESTART, sa_restorer=0x7f1524d7e050}, 8) = 0
@C execve("/bin/true", ["/bin/true"], ["SHELL=/bin/bash", "PWD=/home/ana/lessons/build/bin", "LOGNAME=ana", "HOME=/home/ana", "LANG=C.UTF-8", "TERM=xterm-256color", "USER=ana", "SHLVL=1", "XDG_RUNTIME_DIR=/run/user/1000", "PATH=/usr/local/bin:/usr/bin:/bin:/usr/games", "MAIL=/var/mail/ana", "OLDPWD=/home/ana/lessons", "_=/bin/bash"]) = 0
@C brk(NULL)                         = 0x55cfd0503000
@C mmap(NULL, 8192, PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_ANONYMOUS, -1, 0) = 0x7f11469de000
@C access("/etc/ld.so.preload", R_OK) = -1 ENOENT (No such file or directory)
@C openat(AT_FDCWD</home/ana/lessons/build/bin>, "/etc/ld.so.cache", O_RDONLY|O_CLOEXEC) = 3</etc/ld.so.cache>
@C newfstatat(3</etc/ld.so.cache>, "", {st_dev=makedev(0xfe, 0), st_ino=794, st_mode=S_IFREG|0644, st_nlink=1, st_uid=0, st_gid=0, st_blksize=4096, st_blocks=88, st_size=41491, st_atime=1797630835 /* 2026-12-18T21:53:55.933032397+0000 */, st_atime_nsec=933032397, st_mtime=1792100199 /* 2026-10-15T21:36:39+0000 */, st_mtime_nsec=0, st_ctime=1792100199 /* 2026-10-15T21:36:39+0000 */, st_ctime_nsec=0}, AT_EMPTY_PATH) = 0
@C mmap(NULL, 41491, PROT_READ, MAP_PRIVATE, 3</etc/ld.so.cache>, 0) = 0x7f11469d3000
@C close(3</etc/ld.so.cache>)        = 0
@C openat(AT_FDCWD</home/ana/lessons/build/bin>, "/lib/x86_64-linux-gnu/libc.so.6", O_RDONLY|O_CLOEXEC) = 3</usr/lib/x86_64-linux-gnu/libc.so.6>
@C read(3</usr/lib/x86_64-linux-gnu/libc.so.6>, "\177ELF\2\1\1\3\0\0\0\0\0\0\0\0\3\0>\0\1\0\0\0\20t\2\0\0\0\0\0@\0\0\0\0\0\0\0XT\35\0\0\0\0\0"..., 832) = 832
@C pread64(3</usr/lib/x86_64-linux-gnu/libc.so.6>, "\6\0\0\0\4\0\0\0@\0\0\0\0\0\0\0@\0\0\0\0\0\0\0@\0\0\0\0\0\0\0\20\3\0\0\0\0\0\0\20\3\0\0\0\0\0\0"..., 784, 64) = 784
@C newfstatat(3</usr/lib/x86_64-linux-gnu/libc.so.6>, "", {st_dev=makedev(0xfe, 0), st_ino=332835, st_mode=S_IFREG|0755, st_nlink=1, st_uid=0, st_gid=0, st_blksize=4096, st_blocks=3768, st_size=1926232, st_atime=1797630835 /* 2026-12-18T21:53:55.933032397+0000 */, st_atime_nsec=933032397, st_mtime=1777320873 /* 2026-04-27T20:14:33+0000 */, st_mtime_nsec=0, st_ctime=1777320873 /* 2026-04-27T20:14:33+0000 */, st_ctime_nsec=0}, AT_EMPTY_PATH) = 0
@C pread64(3</usr/lib/x86_64-linux-gnu/libc.so.6>, "\6\0\0\0\4\0\0\0@\0\0\0\0\0\0\0@\0\0\0\0\0\0\0@\0\0\0\0\0\0\0\20\3\0\0\0\0\0\0\20\3\0\0\0\0\0\0"..., 784, 64) = 784
@C mmap(NULL, 1974096, PROT_READ, MAP_PRIVATE|MAP_DENYWRITE, 3</usr/lib/x86_64-linux-gnu/libc.so.6>, 0) = 0x7f11467f1000
@C mmap(0x7f1146817000, 1400832, PROT_READ|PROT_EXEC, MAP_PRIVATE|MAP_FIXED|MAP_DENYWRITE, 3</usr/lib/x86_64-linux-gnu/libc.so.6>, 0x26000) = 0x7f1146817000
@C mmap(0x7f114696d000, 339968, PROT_READ, MAP_PRIVATE|MAP_FIXED|MAP_DENYWRITE, 3</usr/lib/x86_64-linux-gnu/libc.so.6>, 0x17c000) = 0x7f114696d000
@C mmap(0x7f11469c0000, 24576, PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_FIXED|MAP_DENYWRITE, 3</usr/lib/x86_64-linux-gnu/libc.so.6>, 0x1cf000) = 0x7f11469c0000
@C mmap(0x7f11469c6000, 53072, PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_FIXED|MAP_ANONYMOUS, -1, 0) = 0x7f11469c6000
@C close(3</usr/lib/x86_64-linux-gnu/libc.so.6>) = 0
@C mmap(NULL, 12288, PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_ANONYMOUS, -1, 0) = 0x7f11467ee000
@C arch_prctl(ARCH_SET_FS, 0x7f11467ee740) = 0
@C set_tid_address(0x7f11467eea10)   = @C
@C set_robust_list(0x7f11467eea20, 24) = 0
@C rseq(0x7f11467ef060, 0x20, 0, 0x53053053) = 0
@C mprotect(0x7f11469c0000, 16384, PROT_READ) = 0
@C mprotect(0x55cfab470000, 4096, PROT_READ) = 0
@C mprotect(0x7f1146a19000, 8192, PROT_READ) = 0
@C prlimit64(0, RLIMIT_STACK, NULL, {rlim_cur=8192*1024, rlim_max=RLIM64_INFINITY}) = 0
@C munmap(0x7f11469d3000, 41491)     = 0
@C exit_group(0)                     = ?
@C +++ exited with 0 +++
@S <... wait4 resumed>[{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, NULL) = @C
@S rt_sigaction(SIGINT, {sa_handler=SIG_DFL, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f1524d7e050}, {sa_handler=0x55665d4fe0b0, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f1524d7e050}, 8) = 0
@S ioctl(2</dev/pts/0>, TIOCGWINSZ, {ws_row=24, ws_col=80, ws_xpixel=0, ws_ypixel=0}) = 0
@S rt_sigprocmask(SIG_SETMASK, [], NULL, 8) = 0
@S --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=@C, si_uid=0, si_status=0, si_utime=0, si_stime=0} ---
@S wait4(-1, 0x7ffd7ec47550, WNOHANG, NULL) = -1 ECHILD (No child processes)
@S rt_sigreturn({mask=[]})           = 0
@S rt_sigprocmask(SIG_BLOCK, [CHLD], [], 8) = 0
@S rt_sigprocmask(SIG_SETMASK, [], NULL, 8) = 0
@S rt_sigprocmask(SIG_BLOCK, NULL, [], 8) = 0
@S rt_sigprocmask(SIG_BLOCK, [INT TERM CHLD], [], 8) = 0
)rec";

// The one line before the first pass: the shell's own execve. write_loop_record counts it as a
// single line, so a second newline here would need its count changed with it. It holds no @C,
// which is why that call can give 0 for the child.
const char start[] =
	"@S execve(\"/bin/bash\", [\"bash\", \"loop.sh\"], [\"HOME=/home/ana\", \"LANG=C.UTF-8\", "
	"\"PATH=/usr/local/bin:/usr/bin:/bin\"]) = 0\n";
// Two lines, matched by the `lines += 2` after the last pass. The shell exits after the passes, so
// every child's lines lie between its execve and its exit.
const char end[] = "@S exit_group(0)                     = ?\n@S +++ exited with 0 +++\n";

// Appends `text` to `out` with each mark replaced by a process number. A mark is '@' and one
// letter: S gives `shell`, and whatever other letter follows gives `child`. So every '@' in a text
// must start a mark; a plain '@' would be swallowed together with the character after it. What
// `out` already holds is kept, which lets a caller gather many passes in one buffer.
void put(std::string &out, std::string_view text, int shell, int child)
{
	// Copies the text in stretches between marks, with `at` just past the last mark. For "@S
	// wait4" and shell 4000, the first turn copies nothing, adds "4000" and sets `at` to 2; the
	// second finds no mark and copies " wait4".
	for (std::size_t at = 0; at < text.size();) {
		std::size_t mark = text.find('@', at);
		// With no mark left, the count passed is npos itself, which substr takes as everything to
		// the end of the text.
		out.append(text.substr(at, mark == std::string_view::npos ? mark : mark - at));
		if (mark == std::string_view::npos)
			break;
		out += std::to_string(text[mark + 1] == 'S' ? shell : child);
		// Two characters, the '@' and its letter. The search goes on after them, so the number put
		// in is not looked at again.
		at = mark + 2;
	}
}

}  // namespace

// Writes the record of `programs` passes; its size in lines, or 0 when it
// cannot be written.
std::size_t write_loop_record(const std::filesystem::path &file, int programs)
{
	std::FILE *f = std::fopen(file.c_str(), "w");
	// 0 can stand for failure because a record that was written has at least three lines: the one
	// of `start` and the two of `end`, even with no pass between them.
	if (!f)
		return 0;
	const int shell = 4000;
	std::string out;
	put(out, start, shell, 0);
	// Counted along the way instead of by reading the file back. The count holds because put()
	// changes numbers within a line and neither adds nor drops a newline.
	std::size_t lines = 1;  // start
	for (int i = 1; i <= programs; ++i) {
		// Each pass has a child number of its own, counted up from the shell's: 4001 for the first
		// pass, 7000 for the 3000th. The loop starts at 1 so that no child shares the shell's
		// 4000.
		put(out, pass, shell, shell + i);
		// std::end takes in the NUL that ends the array, which is no newline and so does not
		// change the count. The last line of `pass` ends in a newline too; without it the next
		// pass would run on in the same line and the count would be one short for each pass.
		lines += std::count(std::begin(pass), std::end(pass), '\n');
		// Written out once the buffer passes 1,048,576 bytes, so that it holds about a megabyte
		// and one pass at most, however many passes are asked for. The test comes after a whole
		// pass, and clear() must follow the write or the same text would go out twice.
		if (out.size() > (1 << 20)) {
			std::fwrite(out.data(), 1, out.size(), f);
			out.clear();
		}
	}
	put(out, end, shell, 0);
	lines += 2;
	// What has gathered since the last write, with the two closing lines. For a small record, such
	// as one pass, this is the sole write.
	std::fwrite(out.data(), 1, out.size(), f);
	// The stream may still hold bytes that fclose has to write, so its result is part of whether
	// the record was written, and the line count is given after it has succeeded.
	return std::fclose(f) == 0 ? lines : 0;
}

namespace {

// One compile of a make -j8 record: @M is make, @S the shell it starts for
// the recipe, @C the compiler the shell starts; @N the file's number.
const char compile_start[] =
	R"rec(@M clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f3a1c2e5a10) = @S
@S execve("/bin/sh", ["/bin/sh", "-c", "cc -O2 -c f@N.c -o f@N.o"], ["MAKEFLAGS= -j8 --jobserver-auth=fifo:/tmp/GMfifo@M", "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/home/ana"]) = 0
@S openat(AT_FDCWD</home/ana/proj>, "/etc/ld.so.cache", O_RDONLY|O_CLOEXEC) = 3</etc/ld.so.cache>
@S mmap(NULL, 41491, PROT_READ, MAP_PRIVATE, 3</etc/ld.so.cache>, 0) = 0x7f11469d3000
@S close(3</etc/ld.so.cache>)        = 0
@S clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f1524d3fa10) = @C
@S wait4(-1,  <unfinished ...>
@C execve("/usr/bin/cc", ["cc", "-O2", "-c", "f@N.c", "-o", "f@N.o"], ["PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/home/ana"]) = 0
@C openat(AT_FDCWD</home/ana/proj>, "/etc/ld.so.cache", O_RDONLY|O_CLOEXEC) = 3</etc/ld.so.cache>
@C mmap(NULL, 41491, PROT_READ, MAP_PRIVATE, 3</etc/ld.so.cache>, 0) = 0x7f11469d3000
@C close(3</etc/ld.so.cache>)        = 0
@C openat(AT_FDCWD</home/ana/proj>, "f@N.c", O_RDONLY|O_NOCTTY) = 3</home/ana/proj/f@N.c>
@C newfstatat(3</home/ana/proj/f@N.c>, "", {st_mode=S_IFREG|0644, st_size=2410, ...}, AT_EMPTY_PATH) = 0
@C read(3</home/ana/proj/f@N.c>, "#include <stdio.h>\n#include \"f.h\"\n\nint f@N(int a, int b)\n{\n\treturn a + b;\n}\n"..., 2410) = 2410
@C close(3</home/ana/proj/f@N.c>)    = 0
)rec";
// Each header the compiler reads, @H its number.
const char compile_header[] =
	R"rec(@C openat(AT_FDCWD</home/ana/proj>, "/usr/local/include/h@H.h", O_RDONLY|O_NOCTTY) = -1 ENOENT (No such file or directory)
@C openat(AT_FDCWD</home/ana/proj>, "/usr/include/h@H.h", O_RDONLY|O_NOCTTY) = 3</usr/include/h@H.h>
@C newfstatat(3</usr/include/h@H.h>, "", {st_mode=S_IFREG|0644, st_size=7342, ...}, AT_EMPTY_PATH) = 0
@C read(3</usr/include/h@H.h>, "/* Declarations of the C library, part of it. */\n#ifndef _H@H_H\n#define _H@H_H 1\n"..., 7342) = 7342
@C close(3</usr/include/h@H.h>)      = 0
)rec";
// Closes what compile_start opened, in the order the processes end: the compiler exits, the
// shell's unfinished wait4 resumes with @C, the shell exits, and make's wait4 returns @S. The
// "resumed" line here belongs to the "unfinished" one there, so the two texts must change
// together. These are raw strings: the \0 of the write stays a backslash and a digit, as strace
// prints it, and does not end the text early as a real NUL would.
const char compile_end[] =
	R"rec(@C openat(AT_FDCWD</home/ana/proj>, "f@N.o", O_RDWR|O_CREAT|O_TRUNC, 0666) = 3</home/ana/proj/f@N.o>
@C write(3</home/ana/proj/f@N.o>, "\177ELF\2\1\1\0\0\0\0\0\0\0\0\0\1\0>\0\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"..., 1512) = 1512
@C close(3</home/ana/proj/f@N.o>)    = 0
@C exit_group(0)                     = ?
@C +++ exited with 0 +++
@S <... wait4 resumed>[{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, NULL) = @C
@S --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=@C, si_uid=1000, si_status=0, si_utime=0, si_stime=0} ---
@S exit_group(0)                     = ?
@S +++ exited with 0 +++
@M wait4(-1, [{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, NULL) = @S
)rec";

// The text with @M, @S, @C, @N and @H put in.
void fill(std::string &out, std::string_view text, const int (&values)[5])
{
	// The place of a letter here is the place of its number in `values`: M 0, S 1, C 2, N 3, H 4.
	// The order must match the arrays that write_make_record builds, and a new mark needs both a
	// letter here and a larger array.
	static constexpr std::string_view marks = "MSCNH";
	for (std::size_t at = 0; at < text.size();) {
		std::size_t mark = text.find('@', at);
		out.append(text.substr(at, mark == std::string_view::npos ? mark : mark - at));
		if (mark == std::string_view::npos)
			break;
		out += std::to_string(values[marks.find(text[mark + 1])]);
		at = mark + 2;
	}
}

}  // namespace

// Writes the record of a make -j8 of `files` files, eight compiles at a
// time, their lines interleaved a line each as strace writes them; its size
// in lines, or 0 when it cannot be written.
std::size_t write_make_record(const std::filesystem::path &file, int files)
{
	std::FILE *f = std::fopen(file.c_str(), "w");
	if (!f)
		return 0;
	// A compile comes to 325 lines: 15 of compile_start, 5 for each of the 60 headers, and 10 of
	// compile_end. With make's own 3 lines, a record of 2000 files has 650,003.
	const int make = 5000, headers = 60, slots = 8;
	std::string out;
	// Make's line, first in the record as the parent of all that follows. The text holds no mark
	// but @M, so the other four numbers are never read.
	fill(out, "@M execve(\"/usr/bin/make\", [\"make\", \"-j8\"], [\"HOME=/home/ana\"]) = 0\n",
	     {make, 0, 0, 0, 0});
	std::size_t lines = 1;
	// Each running compile's lines, and how far it has come.
	std::vector<std::pair<std::string, std::size_t>> running;
	int next = 0;
	// Goes on after the last file has been started, until the compiles still running have given
	// all their lines. With 0 files it is skipped, and the record is make's three lines.
	while (next < files || !running.empty()) {
		// Fills the free places before each round. The compiles started together have the same
		// number of lines, so they also end in the same round: 10 files run as eight and then two.
		while (next < files && static_cast<int>(running.size()) < slots) {
			// Two process numbers for each file, so that none is used twice: file 0 has shell 5001
			// and compiler 5002, file 1 has 5003 and 5004. Make's 5000 stays apart from them all.
			const int n = next++, shell = make + 1 + 2 * n;
			// In the order of the marks M, S, C, N, H. The last is 0 because neither compile_start
			// nor compile_end has an @H; the headers between them are given their own list, with
			// `h` in that place.
			const int values[5] = {make, shell, shell + 1, n, 0};
			std::string job;
			fill(job, compile_start, values);
			for (int h = 0; h < headers; ++h)
				fill(job, compile_header, {make, shell, shell + 1, n, h});
			fill(job, compile_end, values);
			// The whole text of the compile is made at once and then handed out by position, from
			// 0. At most eight such texts are held at a time. The move spares a copy of it.
			running.emplace_back(std::move(job), 0);
		}
		// A line of each running compile in turn.
		for (auto it = running.begin(); it != running.end();) {
			// References into the vector's element, not copies: setting `at` below is what carries
			// the position over to the next round.
			auto &[job, at] = *it;
			// Always found, since each of the three texts ends in a newline and a finished compile
			// is erased before it could be searched again. The \n inside the quoted file contents
			// does not count: in a raw string it is a backslash and an n, so a read stays one
			// line.
			std::size_t nl = job.find('\n', at);
			out.append(job, at, nl + 1 - at);
			++lines;
			at = nl + 1;
			// A compile whose last line has gone out gives up its place. erase() returns the
			// element that moved into the gap, so that one still gets its line in this round;
			// stepping on after an erase would pass it over. `job` and `at` must not be used after
			// this.
			it = at == job.size() ? running.erase(it) : it + 1;
		}
		// Looked at once a round, so the buffer can go past the megabyte by the lines of one
		// round, at most eight.
		if (out.size() > (1 << 20)) {
			std::fwrite(out.data(), 1, out.size(), f);
			out.clear();
		}
	}
	// Reached when `running` is empty, so make exits after the last of its wait4 calls has
	// returned.
	fill(out, "@M exit_group(0)                     = ?\n@M +++ exited with 0 +++\n", {make, 0, 0, 0, 0});
	lines += 2;
	std::fwrite(out.data(), 1, out.size(), f);
	return std::fclose(f) == 0 ? lines : 0;
}

namespace {

// Writes `lines` lines made by `line`, a megabyte at a time; the size of
// the record in lines, or 0 when it cannot be written.
template <class Line>
std::size_t write_lines(const std::filesystem::path &file, std::size_t lines, Line line)
{
	// Shared by the three records below. `line(out, i)` is called with i from 0 to lines - 1 and
	// must append to `out`, which may still hold earlier lines not yet written.
	std::FILE *f = std::fopen(file.c_str(), "w");
	if (!f)
		return 0;
	std::string out;
	for (std::size_t i = 0; i < lines; ++i) {
		line(out, i);
		// The size is looked at between calls, not within one: a call that makes a long line, as
		// the argument list does, holds all of it in memory before it is written.
		if (out.size() > (1 << 20)) {
			std::fwrite(out.data(), 1, out.size(), f);
			out.clear();
		}
	}
	std::fwrite(out.data(), 1, out.size(), f);
	// This is the number of calls made, not of newlines written. The two agree when each call
	// appends one line; a caller whose calls append more has to work out the size itself, as
	// write_processes_record does.
	return std::fclose(f) == 0 ? lines : 0;
}

}  // namespace

// One process that calls getpid() `calls` times, each call a line the view
// shows: the most calls a record of its size can hold.
std::size_t write_calls_record(const std::filesystem::path &file, std::size_t calls)
{
	// Three lines besides the calls: the execve at i = 0, then exit_group at calls + 1 and the
	// exit at calls + 2. A getpid() line is 21 bytes, so 2,000,000 calls make a record of
	// 2,000,003 lines and about 42 MB.
	return write_lines(file, calls + 3, [calls](std::string &out, std::size_t i) {
		if (i == 0)
			out += "4000 execve(\"./p\", [\"./p\"], []) = 0\n";
		else if (i <= calls)
			out += "4000 getpid() = 4000\n";
		else if (i == calls + 1)
			out += "4000 exit_group(0) = ?\n";
		else
			out += "4000 +++ exited with 0 +++\n";
	});
}

// One execve whose argument list is some `bytes` long, on one line.
std::size_t write_arguments_record(const std::filesystem::path &file, std::size_t bytes)
{
	// Three lines whatever `bytes` is: the execve with its list, exit_group and the exit. Almost
	// all of the size lies in the first.
	return write_lines(file, 3, [bytes](std::string &out, std::size_t i) {
		if (i == 0) {
			out += "4000 execve(\"./p\", [\"./p\"";
			// Compares the whole buffer, not the list alone, with `bytes`. That works because this
			// is the first call and `out` starts empty. The line ends up past `bytes` by less than
			// one argument and the closing brackets; if `bytes` is smaller than the opening text,
			// the list is just "./p".
			for (std::size_t n = 0; out.size() < bytes; ++n)
				out += ", \"an argument of forty-eight bytes, number " +
				       std::to_string(100000 + n) + "\"";
			out += "], []) = 0\n";
		} else {
			out += i == 1 ? "4000 exit_group(0) = ?\n" : "4000 +++ exited with 0 +++\n";
		}
	});
}

// One process that starts `children` children, each ending at once.
std::size_t write_processes_record(const std::filesystem::path &file, std::size_t children)
{
	// Asks for children + 3 calls, not lines: one for the execve, one for each child and two for
	// the parent's end.
	std::size_t lines = write_lines(file, children + 3, [children](std::string &out, std::size_t i) {
		if (i == 0) {
			out += "4000 execve(\"./p\", [\"./p\"], []) = 0\n";
		} else if (i <= children) {
			// From 4001 up, so that no child has the parent's number, 4000.
			std::string child = std::to_string(4000 + i);
			// Three lines in one call, the clone first, so that a child's number is returned to
			// its parent before the child's own lines appear.
			out += "4000 clone(child_stack=NULL, flags=SIGCHLD) = " + child + "\n" + child +
			       " exit_group(0) = ?\n" + child + " +++ exited with 0 +++\n";
		} else {
			out += i == children + 1 ? "4000 exit_group(0) = ?\n"
						 : "4000 +++ exited with 0 +++\n";
		}
	});
	// write_lines returned its number of calls, so that value serves here just to tell failure.
	// Each child has three lines and the parent three besides its clones: 100,000 children give
	// 300,003 lines, where write_lines says 100,003.
	return lines == 0 ? 0 : 3 * children + 3;
}
