// Small pipelines as strace records them (-f -yy), one record of each for
// the tests of the reader, the model, the diagnosis, the view and the
// picture alike.
#pragma once

#include <string>
#include <string_view>

namespace records {

// Lesson 1, ./join-two ./endless-letter /bin/true, as strace writes it: the
// C library's start-up, lines split where both processes ran at once, an
// environment.  The reader ends at once, and the writer's first write finds
// no reader: SIGPIPE ends it, the lesson's point.
inline const char *const lesson_one =
	R"(8414  execve("./join-two", ["./join-two", "./endless-letter", "/bin/true"], ["A=1", "B=2", "C=3", "D=4", "E=5"]) = 0
8414  mmap(NULL, 8192, PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_ANONYMOUS, -1, 0) = 0x7f172e056000
8414  openat(AT_FDCWD</w>, "/etc/ld.so.cache", O_RDONLY|O_CLOEXEC) = 3</etc/ld.so.cache>
8414  mmap(NULL, 41491, PROT_READ, MAP_PRIVATE, 3</etc/ld.so.cache>, 0) = 0x7f172e04b000
8414  close(3</etc/ld.so.cache>)        = 0
8414  openat(AT_FDCWD</w>, "/lib/x86_64-linux-gnu/libc.so.6", O_RDONLY|O_CLOEXEC) = 3</usr/lib/x86_64-linux-gnu/libc.so.6>
8414  read(3</usr/lib/x86_64-linux-gnu/libc.so.6>, "\177ELF\2\1\1\3\0\0\0\0\0\0\0\0\3\0>\0\1\0\0\0\20t\2\0\0\0\0\0@\0\0\0\0\0\0\0XT\35\0\0\0\0\0"..., 832) = 832
8414  mmap(NULL, 1974096, PROT_READ, MAP_PRIVATE|MAP_DENYWRITE, 3</usr/lib/x86_64-linux-gnu/libc.so.6>, 0) = 0x7f172de69000
8414  close(3</usr/lib/x86_64-linux-gnu/libc.so.6>) = 0
8414  pipe2([3<pipe:[47377]>, 4<pipe:[47377]>], 0) = 0
8414  clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f172de66a10) = 8415
8414  close(4<pipe:[47377]>)            = 0
8414  dup2(3<pipe:[47377]>, 0</dev/null<char 1:3>>) = 0<pipe:[47377]>
8414  close(3<pipe:[47377]> <unfinished ...>
8415  close(3<pipe:[47377]> <unfinished ...>
8414  <... close resumed>)              = 0
8414  execve("/bin/true", ["/bin/true"], ["A=1", "B=2", "C=3", "D=4", "E=5"] <unfinished ...>
8415  <... close resumed>)              = 0
8415  dup2(4<pipe:[47377]>, 1</dev/pts/3>) = 1<pipe:[47377]>
8414  <... execve resumed>)             = 0
8415  close(4<pipe:[47377]>)            = 0
8415  execve("./endless-letter", ["./endless-letter"], ["A=1", "B=2", "C=3", "D=4", "E=5"] <unfinished ...>
8414  exit_group(0 <unfinished ...>
8414  <... exit_group resumed>)         = ?
8415  <... execve resumed>)             = 0
8414  +++ exited with 0 +++
8415  write(1<pipe:[47377]>, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"..., 4096) = -1 EPIPE (Broken pipe)
8415  --- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER, si_pid=8415, si_uid=0} ---
8415  +++ killed by SIGPIPE +++
)";

// A writer (30) that waited for its reader (31) to end, then wrote again:
// SIGPIPE, a fault, since it had seen its reader go.
inline const char *const wrote_after_its_reader_ended = R"(30 pipe2([3<pipe:[6]>, 4<pipe:[6]>], 0) = 0
30 clone(child_stack=NULL, flags=SIGCHLD) = 31
30 close(3<pipe:[6]>) = 0
31 close(4<pipe:[6]>) = 0
31 read(3<pipe:[6]>, "x", 1) = 1
31 close(3<pipe:[6]>) = 0
31 exit_group(0) = ?
31 +++ exited with 0 +++
30 write(4<pipe:[6]>, "x", 1) = 1
30 wait4(31, NULL, 0, NULL) = 31
30 write(4<pipe:[6]>, "y", 1) = -1 EPIPE (Broken pipe)
30 --- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER, si_pid=30, si_uid=0} ---
30 +++ killed by SIGPIPE +++
)";

// ./join-two ./w ./r up to both execve's: `parent` makes pipe `pipe` and
// forks `child`, which puts the write end on its 1 and runs ./w; the parent
// puts the read end on its 0, closes its own write end only where
// `closes_write_end`, and runs ./r.  Their 0, 1 and 2 are the terminal.
inline std::string join_two(int parent, int child, int pipe, bool closes_write_end)
{
	std::string text = R"({P} execve("./join-two", ["./join-two", "./w", "./r"], []) = 0
{P} pipe2([3<pipe:[{N}]>, 4<pipe:[{N}]>], 0) = 0
{P} clone(child_stack=NULL, flags=SIGCHLD) = {C}
{C} close(3<pipe:[{N}]>) = 0
{C} dup2(4<pipe:[{N}]>, 1</dev/pts/0>) = 1<pipe:[{N}]>
{C} close(4<pipe:[{N}]>) = 0
{C} execve("./w", ["./w"], []) = 0
{P} dup2(3<pipe:[{N}]>, 0</dev/pts/0>) = 0<pipe:[{N}]>
{P} close(3<pipe:[{N}]>) = 0
{W}{P} execve("./r", ["./r"], []) = 0
)";
	auto put = [&](std::string_view mark, const std::string &with) {
		for (std::size_t at = text.find(mark); at != std::string::npos;
		     at = text.find(mark, at + with.size()))
			text.replace(at, mark.size(), with);
	};
	put("{W}", closes_write_end ? "{P} close(4<pipe:[{N}]>) = 0\n" : "");
	put("{P}", std::to_string(parent));
	put("{C}", std::to_string(child));
	put("{N}", std::to_string(pipe));
	return text;
}

// A child that ends and is never waited for while its parent sleeps on,
// the trace stopped by Ctrl-C: a zombie.
inline const char *const unwaited_child = R"(40 execve("./w", ["./w"], []) = 0
40 clone(child_stack=NULL, flags=SIGCHLD) = 41
41 exit_group(0) = ?
41 +++ exited with 0 +++
40 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=41, si_uid=0, si_status=0} ---
40 nanosleep({tv_sec=5, tv_nsec=0},  <unfinished ...>
)";

}  // namespace records
