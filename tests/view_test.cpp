// The system-call view as a learner reads it: a block a process, by
// parentage in the order of the forks; descriptors named by what they are;
// the C library's start-up left out, the program's own calls all shown;
// each table where descriptors change hands; the diagnosis after the calls;
// and never a byte inside a quoted string rewritten, nor a line too wide.
#include "fit.hpp"
#include "patterns.hpp"
#include "records.hpp"
#include "runner.hpp"
#include "view.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

using namespace tools;

namespace {

using Strings = std::vector<std::string>;

// The suite's programs as the view program tells them: here, the lessons'
// names run from the folder the command started in.
const Suite lessons{[](std::string_view path, std::string_view) {
	static const std::string_view names[] = {"join-two",  "single-letter", "endless-letter",
						 "slow-echo", "self-report",   "fd-exec",
						 "fd-system", "exec-peer",     "shell-peer"};
	return path.starts_with("./") && std::ranges::find(names, path.substr(2)) != std::end(names);
}};

struct Viewed {
	std::unique_ptr<std::string> text;
	Record record;
	Model m;
	std::vector<Finding> found;

	// Shown as a live trace shows it, its start known: a standard
	// descriptor no call names is not said to be unknown.
	explicit Viewed(std::string t, std::string_view cwd = "/w", TraceEnd stop = {})
	    : text(std::make_unique<std::string>(std::move(t))), record(read_record(*text)),
	      m(model(record, cwd, stop)), found(diagnose(m, lessons))
	{
		m.start_known = true;
	}
	std::string out(const ViewOptions &o = {}) const { return view_text(m, found, o); }
	bool shows(std::string_view part, const ViewOptions &o = {}) const
	{
		return out(o).find(part) != std::string::npos;
	}
};

const TraceEnd time_limit{.how = TraceEnd::How::time_limit, .signal = SIGTERM};

TEST(View, LessonOneAsALearnerReadsIt)
{
	EXPECT_EQ(Viewed(records::lesson_one).out(), R"(process 8414: ./join-two, then /bin/true
  execve("./join-two", ["./join-two", "./endless-letter", "/bin/true"],
      [5 variables]) = 0
  descriptors: 0 /dev/null, 1 terminal
  pipe([3<pipe:1>, 4<pipe:1>]) = 0   (strace: pipe2)
  fork() = 8415   (strace: clone)
  close(4<pipe:1>) = 0
  dup2(3<pipe:1>, 0</dev/null>) = 0<pipe:1>
  close(3<pipe:1>) = 0
  execve("/bin/true", ["/bin/true"], [5 variables]) = 0
  descriptors: 0 pipe:1 read end, 1 terminal
  exit_group(0) = ?
  +++ exited with 0 +++
process 8415, child of 8414: a copy of ./join-two, then ./endless-letter
  close(3<pipe:1>) = 0
  dup2(4<pipe:1>, 1<terminal>) = 1<pipe:1>
  close(4<pipe:1>) = 0
  execve("./endless-letter", ["./endless-letter"], [5 variables]) = 0
  descriptors: 0 /dev/null, 1 pipe:1 write end
  write(1<pipe:1>, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"...,
      4096) = -1 EPIPE (Broken pipe)
  --- SIGPIPE ---
  +++ killed by SIGPIPE +++

The lesson, as the calls show it:
  process 8415 (./endless-letter) was ended by SIGPIPE: its write(1<pipe:1>)
    found no read end of pipe:1 left.
    The last read end went with process 8414 (/bin/true), which had it as 0
      and ended.
    That is the lesson's point: once its reader has gone, a writer's next write
      fails, and SIGPIPE ends it.
)");
}

struct Shown {
	const char *what;
	std::string line;   // of process 90, after its execve
	std::string shown;  // as the view writes it, unfolded; empty: left out
};

void PrintTo(const Shown &c, std::ostream *os) { *os << c.what; }

class Calls : public testing::TestWithParam<Shown> {};

TEST_P(Calls, AreWrittenAsTheLessonsShowThem)
{
	const Shown &c = GetParam();
	Viewed v("90 execve(\"./p\", [\"./p\"], []) = 0\n"
		 "90 openat(AT_FDCWD</w>, \"data.txt\", O_RDONLY) = 3</w/data.txt>\n" +
		 c.line + "\n");
	// A call the view never shows may not be kept at all.
	bool kept = v.record.events.back().number > 2;
	EXPECT_EQ(kept ? shown(v.m, v.record.events.size() - 1) : "", c.shown);
}

INSTANTIATE_TEST_SUITE_P(
	Cases, Calls,
	testing::Values(
		// Only what strace wrote is renamed; the program's bytes never.
		Shown{"a quoted string untouched",
		      R"(90 write(1</w/f>, "x</w/y> <pipe:[99]> 0x1234567 a   =b", 40) = 40)",
		      R"(write(1<f>, "x</w/y> <pipe:[99]> 0x1234567 a   =b", 40) = 40)"},
		Shown{"escaped quotes and backslashes", R"(90 write(1</w/f>, "a\"<b>\\", 7) = 7)",
		      R"(write(1<f>, "a\"<b>\\", 7) = 7)"},
		Shown{"long hex numbers outside quotes",
		      "90 mmap(0x7f172e03e000, 53072, PROT_READ, MAP_PRIVATE, 3</w/data.txt>, 0x1cf000) = "
		      "0x7f172e03e000",
		      "mmap(0x..., 53072, PROT_READ, MAP_PRIVATE, 3<data.txt>, 0x...) = 0x..."},
		Shown{"short hex kept", "90 fcntl(3</w/data.txt>, F_GETFL) = 0x8000 (flags O_RDONLY)",
		      "fcntl(3<data.txt>, F_GETFL) = 0x8000 (flags O_RDONLY)"},
		Shown{"the program's own file, read", R"(90 read(3</w/data.txt>, "one\n", 4096) = 4)",
		      R"(read(3<data.txt>, "one\n", 4096) = 4)"},
		Shown{"the program's own file, closed", "90 close(3</w/data.txt>) = 0",
		      "close(3<data.txt>) = 0"},
		Shown{"anonymous memory left out",
		      "90 mmap(NULL, 8192, PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_ANONYMOUS, -1, 0) = 0x7f0",
		      ""},
		Shown{"a locale's file left out",
		      R"(90 openat(AT_FDCWD</w>, "/usr/lib/locale/C.utf8/LC_CTYPE", O_RDONLY|O_CLOEXEC) = 4</usr/lib/locale/C.utf8/LC_CTYPE>)",
		      ""},
		Shown{"a converter's cache left out",
		      R"(90 openat(AT_FDCWD</w>, "/usr/lib/x86_64-linux-gnu/gconv/gconv-modules.cache", O_RDONLY) = -1 ENOENT (No such file or directory))",
		      ""},
		Shown{"a file named like a library, written",
		      R"(90 openat(AT_FDCWD</w>, "notes.so", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 4</w/notes.so>)",
		      R"(openat(AT_FDCWD, "notes.so", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 4<notes.so>)"},
		Shown{"the terminal", R"(90 write(1</dev/pts/12>, "hi\n", 3) = 3)",
		      R"(write(1<terminal>, "hi\n", 3) = 3)"},
		Shown{"a folder beside the working folder kept whole",
		      "90 openat(AT_FDCWD</w>, \"../wx/g\", O_RDONLY) = 4</wx/g>",
		      "openat(AT_FDCWD, \"../wx/g\", O_RDONLY) = 4</wx/g>"},
		Shown{"a child's signal left out",
		      "90 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=91, si_uid=0, "
		      "si_status=0} ---",
		      ""},
		Shown{"another signal shortened", "90 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---",
		      "--- SIGINT ---"},
		Shown{"a vfork",
		      "90 clone3({flags=CLONE_VM|CLONE_VFORK, exit_signal=SIGCHLD, stack=0x7f0d1a5fb000}, "
		      "88) = 91",
		      "vfork() = 91   (strace: clone3)"},
		Shown{"a pipe with flags kept as it is",
		      "90 pipe2([4<pipe:[5]>, 5<pipe:[5]>], O_CLOEXEC) = 0",
		      "pipe2([4<pipe:1>, 5<pipe:1>], O_CLOEXEC) = 0"},
		Shown{"a line it cannot read", "90 what is this?", "90 what is this?"},
		// The record's control characters never reach the terminal raw.
		Shown{"control characters escaped", "90 garbage \033]0;pwned\007 \033[2J\r\1771 here",
		      "90 garbage \\33]0;pwned\\a \\33[2J\\r\\1771 here"},
		Shown{"a signal that cut a call short, shown",
		      "90 read(0</dev/pts/0>, 0x7ffd, 10) = ? ERESTARTSYS (To be restarted if SA_RESTART is "
		      "set)\n90 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=91} ---",
		      "--- SIGCHLD ---"},
		// A comma only where strace wrote one: arguments still to come.
		Shown{"unfinished, its buffer still to come", "90 read(0</dev/pts/0>,  <unfinished ...>",
		      "read(0<terminal>, <unfinished ...>"},
		Shown{"unfinished, every argument given",
		      "90 write(1</dev/pts/0>, \"AAAA\"..., 4096 <unfinished ...>",
		      "write(1<terminal>, \"AAAA\"..., 4096 <unfinished ...>"},
		// A record made with no -e trace= shows what a live trace records.
		Shown{"a call a live trace does not record", "90 brk(NULL) = 0x55d3a4c5f000", ""},
		Shown{"a start-up call left out", "90 set_robust_list(0x7f1b2c3d4a20, 24) = 0", ""},
		Shown{"a wait begun again, shown",
		      "90 restart_syscall(<... resuming interrupted read ...>) = 0",
		      "restart_syscall(<... resuming interrupted read ...>) = 0"},
		Shown{"an environment strace abbreviated",
		      "90 execve(\"./q\", [\"./q\"], 0x7ffd5e8a1b28 /* 44 vars */) = 0",
		      "execve(\"./q\", [\"./q\"], [44 variables]) = 0"},
		Shown{"an environment of one entry, abbreviated",
		      "90 execve(\"./q\", [\"./q\"], 0x7ffd5e8a1b28 /* 1 var */) = 0",
		      "execve(\"./q\", [\"./q\"], [1 variable]) = 0"},
		// A working folder whose name strace escapes: the loader's files found.
		Shown{"the loader's cache, from a folder with a quote",
		      R"(90 openat(AT_FDCWD</tmp/q\"q>, "/etc/ld.so.cache", O_RDONLY|O_CLOEXEC) = 4</etc/ld.so.cache>)",
		      ""},
		Shown{"a library, from a folder of odd names",
		      R"(90 openat(AT_FDCWD</tmp/w\303\251 \74x\76, \"q\">, "/lib/x86_64-linux-gnu/libc.so.6", O_RDONLY|O_CLOEXEC) = 4</usr/lib/x86_64-linux-gnu/libc.so.6>)",
		      ""}),
	[](const auto &info) {
		std::string s;
		for (char c : std::string(info.param.what))
			if (std::isalnum(static_cast<unsigned char>(c)))
				s += c;
		return s;
	});

// Lines it cannot read are shown where they stand, in the block of the
// line before (or before every block), escaped.
TEST(View, LinesItCannotReadAreShownAsTheyStand)
{
	Viewed v("-1 close(3) = 0\n7 close(3</f>) = 0\n-1 close(4) = 0\n7 close(5</f>) = 0\n"
		 "7 garbage \033]0;pwned\007 here\n99999999999999999999 close(6) = 0\n");
	EXPECT_EQ(v.out(), R"(-1 close(3) = 0
process 7
  close(3</f>) = 0
  -1 close(4) = 0
  close(5</f>) = 0
  7 garbage \33]0;pwned\a here
  99999999999999999999 close(6) = 0
  … still running
)");
}

TEST(View, TheLoadersFilesAreLeftOutButAProgramsOwnMappedFileShown)
{
	Viewed v(R"(95 execve("./p", ["./p"], []) = 0
95 access("/etc/ld.so.preload", R_OK) = -1 ENOENT (No such file or directory)
95 openat(AT_FDCWD</w>, "/usr/lib/glibc-hwcaps/x86-64-v3/libc.so.6", O_RDONLY|O_CLOEXEC) = -1 ENOENT (No such file or directory)
95 openat(AT_FDCWD</w>, "/lib/x86_64-linux-gnu/libc.so.6", O_RDONLY|O_CLOEXEC) = 3</usr/lib/x86_64-linux-gnu/libc.so.6>
95 read(3</usr/lib/x86_64-linux-gnu/libc.so.6>, "\177ELF", 832) = 832
95 mmap(NULL, 1974096, PROT_READ, MAP_PRIVATE|MAP_DENYWRITE, 3</usr/lib/x86_64-linux-gnu/libc.so.6>, 0) = 0x7f172de69000
95 close(3</usr/lib/x86_64-linux-gnu/libc.so.6>) = 0
95 openat(AT_FDCWD</w>, "data.txt", O_RDONLY|O_CLOEXEC) = 3</w/data.txt>
95 read(3</w/data.txt>, "one\n", 4096) = 4
95 mmap(NULL, 4, PROT_READ, MAP_PRIVATE, 3</w/data.txt>, 0) = 0x7f172de68000
95 close(3</w/data.txt>) = 0
95 exit_group(0) = ?
)");
	EXPECT_EQ(v.out(), R"(process 95: ./p
  execve("./p", ["./p"], []) = 0
  openat(AT_FDCWD, "data.txt", O_RDONLY|O_CLOEXEC) = 3<data.txt>
  read(3<data.txt>, "one\n", 4096) = 4
  mmap(NULL, 4, PROT_READ, MAP_PRIVATE, 3<data.txt>, 0) = 0x...
  close(3<data.txt>) = 0
  exit_group(0) = ?
  +++ exited with 0 +++
)");
}

// A thread seen before its clone returns is its process's all the same:
// a library it loads is left out.
TEST(View, ALibraryAThreadLoadsBeforeItsCloneReturnsIsLeftOut)
{
	Viewed v(R"(30 execve("./p", ["./p"], []) = 0
30 clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM}, 88 <unfinished ...>
31 openat(AT_FDCWD</w>, "/lib/x86_64-linux-gnu/libm.so.6", O_RDONLY|O_CLOEXEC) = 4</usr/lib/libm.so.6>
30 <... clone3 resumed>) = 31
31 mmap(NULL, 8192, PROT_READ, MAP_PRIVATE, 4</usr/lib/libm.so.6>, 0) = 0x7f00
31 close(4</usr/lib/libm.so.6>) = 0
30 exit_group(0) = ?
30 +++ exited with 0 +++
)");
	EXPECT_FALSE(v.shows("libm")) << v.out();
	EXPECT_TRUE(v.shows("pthread_create() = 31")) << v.out();
}

// A program run by execveat (fexecve's call) is named as execve's is, and
// its environment counted the same, its flags kept after it.
TEST(View, AProgramRunFromADescriptorIsNamedAndItsEnvironmentCounted)
{
	const std::string five = R"(["A=1", "B=2", "C=3", "D=4", "E=5"])";
	const struct {
		const char *what;
		std::string exec;
		const char *heading, *shown;
	} cases[] = {
		{"fexecve, the descriptor named",
		 "3</usr/bin/echo>, \"\", [\"echo\"], " + five + ", AT_EMPTY_PATH",
		 "process 5: ./p, then /usr/bin/echo\n",
		 "execveat(3</usr/bin/echo>, \"\", [\"echo\"], [5 variables], AT_EMPTY_PATH) = 0\n"},
		{"fexecve, its environment abbreviated",
		 "3</usr/bin/echo>, \"\", [\"echo\"], 0x7ffe /* 44 vars */, AT_EMPTY_PATH",
		 "process 5: ./p, then /usr/bin/echo\n",
		 "execveat(3</usr/bin/echo>, \"\", [\"echo\"], [44 variables], AT_EMPTY_PATH) = 0\n"},
		{"from the working folder", "AT_FDCWD</w>, \"/bin/echo\", [\"echo\"], " + five + ", 0",
		 "process 5: ./p, then /bin/echo\n",
		 "execveat(AT_FDCWD, \"/bin/echo\", [\"echo\"], [5 variables], 0) = 0\n"},
		{"a small environment, in full", "AT_FDCWD</w>, \"/bin/echo\", [\"echo\"], [\"A=1\"], 0",
		 "process 5: ./p, then /bin/echo\n",
		 "execveat(AT_FDCWD, \"/bin/echo\", [\"echo\"], [\"A=1\"], 0) = 0\n"},
		{"a record without names", "3, \"\", [\"echo\"], 0x7ffe /* 1 var */, AT_EMPTY_PATH",
		 "process 5: ./p, then (the program its descriptor is open on)\n",
		 "execveat(3, \"\", [\"echo\"], [1 variable], AT_EMPTY_PATH) = 0\n"},
	};
	for (const auto &c : cases) {
		Viewed v("5 execve(\"./p\", [\"./p\"], []) = 0\n5 execveat(" + c.exec +
			 ") = 0\n5 exit_group(0) = ?\n5 +++ exited with 0 +++\n");
		std::string out = v.out({.width = 200});
		EXPECT_TRUE(out.starts_with(c.heading)) << c.what << "\n" << out;
		EXPECT_NE(out.find(c.shown), std::string::npos) << c.what << "\n" << out;
	}
	// Asked in full, in full.
	Viewed v("5 execveat(AT_FDCWD</w>, \"/bin/echo\", [\"echo\"], " + five + ", 0) = 0\n");
	EXPECT_TRUE(v.shows(five + ", 0) = 0", {.width = 200, .env = true})) << v.out({.env = true});
}

TEST(View, EnvironmentsCountedUnlessAskedInFull)
{
	std::string five = R"(["A=1", "B=2", "C=3", "D=4", "E=5"])";
	Viewed v("1 execve(\"./p\", [\"./p\"], " + five +
		 ") = 0\n2 execve(\"./q\", [\"./q\"], [\"A=1\", \"B=2\"]) = 0\n");
	EXPECT_TRUE(v.shows("execve(\"./p\", [\"./p\"], [5 variables]) = 0\n"));
	EXPECT_TRUE(v.shows("execve(\"./q\", [\"./q\"], [\"A=1\", \"B=2\"]) = 0\n"));
	EXPECT_TRUE(v.shows(five, {.width = 200, .env = true}));
}

// A call of megabytes of arguments, made and folded a piece at a time,
// reads as the same call folded whole: its names renamed, its controls
// escaped, its environment counted or in full.
TEST(View, AnArgumentListOfMegabytesReadsAsTheSameCallWhole)
{
	std::string args = "[\"./p\"";
	for (int n = 0; args.size() < (std::size_t{3} << 20); ++n)
		args += ", \"" + std::to_string(n) + (n % 7 ? " an\x01 \xe2\x80\x8b" : " 0x7ffd12345678 ") +
			"x<pipe:[5]>\", AT_FDCWD</w>";
	std::string env = R"(["A=1", "B=2", "C=3", "D=4", "E=\x07"])";
	Viewed v("1 execve(\"./p\", " + args + "], " + env + ") = 0\n1 +++ exited with 0 +++\n");
	std::size_t call = 0;
	while (v.record.events[call].name != "execve")
		++call;
	for (const ViewOptions &o : {ViewOptions{.width = 80}, ViewOptions{.width = 33, .env = true}}) {
		std::string whole;
		for (const std::string &piece :
		     fit("  " + shown(v.m, call, o), {.width = o.width, .hang = 4, .call = true}))
			whole += piece + "\n";
		ASSERT_GT(whole.size(), std::size_t{3} << 20);
		std::string out = v.out(o);
		std::size_t at = out.find(whole);
		ASSERT_NE(at, std::string::npos);
		EXPECT_TRUE(at > 0 && out[at - 1] == '\n');
	}
}

// Blocks follow parentage, children in the order they were made; a
// grandchild of a child that never ran a program is a copy of what its
// parent was a copy of; a thread is under its process.
TEST(View, BlocksByParentageInForkOrderWithThreadsInside)
{
	Viewed v(R"(10 execve("./top", ["./top"], []) = 0
10 clone(child_stack=NULL, flags=SIGCHLD) = 12
12 clone(child_stack=NULL, flags=SIGCHLD) = 13
10 clone(child_stack=NULL, flags=SIGCHLD) = 11
11 execve("./b", ["./b"], []) = 0
13 execve("./c", ["./c"], []) = 0
10 clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM} => {parent_tid=[14]}, 88) = 14
14 clone(child_stack=NULL, flags=SIGCHLD) = 15
15 exit_group(0) = ?
10 clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM} => {parent_tid=[16]}, 88) = 16
16 exit(0) = ?
16 +++ exited with 0 +++
14 execve("/bin/true", ["/bin/true"], [] <pid changed to 10 ...>
10 +++ superseded by execve in pid 14 +++
10 <... execve resumed>)             = 0
10 exit_group(0) = ?
)");
	std::string out = v.out({.tables = false});
	// No lesson's program: its child's zombie, after the execve, is told
	// where the child ended.
	EXPECT_EQ(out, R"(process 10: ./top, then /bin/true; threads 14, 16
  execve("./top", ["./top"], []) = 0
  fork() = 12   (strace: clone)
  fork() = 11   (strace: clone)
  pthread_create() = 14   (strace: clone3)
  thread 14: fork() = 15   (strace: clone)
  pthread_create() = 16   (strace: clone3)
  thread 16: exit(0) = ?
  thread 14: execve("/bin/true", ["/bin/true"], []) = 0
  exit_group(0) = ?
  +++ exited with 0 +++
process 12, child of 10: a copy of ./top
  fork() = 13   (strace: clone)
  … still running
process 13, child of 12: a copy of ./top, then ./c
  execve("./c", ["./c"], []) = 0
  … still running
process 11, child of 10: a copy of ./top, then ./b
  execve("./b", ["./b"], []) = 0
  … still running
process 15, child of 10: a copy of ./top
  exit_group(0) = ?
  +++ exited with 0 +++
  … process 15 (./top) ended, and its parent process 10 (/bin/true) went on
      running without waiting for it: it stayed a zombie until its parent ended.
      That is how an execve works: after its execve the parent is another
        program, which knows nothing of the child and never waits; the zombie
        goes when it ends.
)");
}

// join-two's writer and reader stopped by the time limit: the writer
// killed while it waited, the reader still waiting.
const std::string stopped_join =
	records::join_two(30, 31, 7, false) +
	R"(31 write(1<pipe:[7]>, "AAAA"..., 4096) = ? ERESTARTSYS (To be restarted if SA_RESTART is set)
31 --- SIGTERM {si_signo=SIGTERM, si_code=SI_USER, si_pid=29, si_uid=0} ---
31 +++ killed by SIGTERM +++
30 read(0<pipe:[7]>,  <unfinished ...>
)";

TEST(View, AStoppedTraceShowsWhereEachWaitedAndItsDescriptors)
{
	Viewed v(stopped_join, "/w", time_limit);
	std::string out = v.out();
	for (const char *part : {
		     "  execve(\"./r\", [\"./r\"], []) = 0\n"
		     "  descriptors: 0 pipe:1 read end, 1 terminal, 4 pipe:1 write end (made here)\n",
		     "  read(0<pipe:1>, <unfinished ...>\n"
		     "  descriptors at the stop: 0 pipe:1 read end, 1 terminal,\n"
		     "      4 pipe:1 write end (made here)\n"
		     "  … still running, waiting in read(0<pipe:1>)\n",
		     "  --- SIGTERM ---\n  +++ killed by SIGTERM +++\n  descriptors at the stop: 0 terminal, "
		     "1 pipe:1 write end\n"
		     "  … killed while waiting in write(1<pipe:1>)\n",
		     "\nDiagnosis:\n  Why process 30 (./r) waits in read(0<pipe:1>): a write end of pipe:1 "
		     "is\n",
	     })
		EXPECT_NE(out.find(part), std::string::npos) << part << "\nin\n" << out;
}

// The marks before what is told where a process ended are ASCII where the
// locale's characters are not UTF-8 (LANG=C): nothing else there is beyond
// ASCII either.
TEST(View, ItsMarksAreAsciiWhereTheLocaleIsNot)
{
	Viewed v(stopped_join, "/w", time_limit);
	struct Case {
		bool unicode;
		const char *mark;
	};
	for (const Case c : {Case{true, "  \u2026 "}, Case{false, "  ... "}}) {
		ViewOptions o;
		o.unicode = c.unicode;
		const std::string out = v.out(o);
		for (const char *said : {"still running, waiting in read(0<pipe:1>)\n",
					 "killed while waiting in write(1<pipe:1>)\n"})
			EXPECT_NE(out.find(c.mark + std::string(said)), std::string::npos) << said << " in\n"
											   << out;
		const bool ascii = std::ranges::all_of(
			out, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
		EXPECT_TRUE(c.unicode || ascii) << out;
	}
}

TEST(View, AWorkingFolderOfOddNamesIsDroppedFromEachName)
{
	Viewed v(
		R"(60 openat(AT_FDCWD</tmp/d \303\251\74x\76:y>, "f<\303\251>", O_WRONLY|O_CREAT, 0666) = 3</tmp/d \303\251\74x\76:y/f\74\303\251\76>
60 write(3</tmp/d \303\251\74x\76:y/f\74\303\251\76>, "</tmp/d \303\251<x>:y/f>", 20) = 20
)",
		"/tmp/d \xc3\xa9<x>:y");
	EXPECT_TRUE(
		v.shows(R"(  openat(AT_FDCWD, "f<\303\251>", O_WRONLY|O_CREAT, 0666) = 3<f\74\303\251\76>)"));
	EXPECT_TRUE(v.shows(R"(  write(3<f\74\303\251\76>, "</tmp/d \303\251<x>:y/f>", 20) = 20)"));
}

// A record that holds its paths' characters as they are: a character of
// East Asian scripts takes two columns, and no line of the calls is wider
// than asked for it (counted here on their own: a byte that begins a
// character a column, and one more for each of these scripts' wide ones).
TEST(View, AWideCharacterTakesTwoColumns)
{
	const std::string path = "/home/学生/课程/管道与进程/第一课的练习文件夹/输出结果.txt";
	Viewed v("7 openat(AT_FDCWD, \"" + path + "\", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 3<" + path +
		 ">\n7 write(3<" + path +
		 ">, \"hi\\n\", 3) = 3\n7 exit_group(0) = ?\n7 +++ exited with 0 +++\n");
	auto wide = [](std::string_view line) {
		std::size_t n = 0;
		for (char ch : line) {
			auto c = static_cast<unsigned char>(ch);
			n += (c & 0xC0) != 0x80;
			n += c >= 0xE4 && c <= 0xE9;  // U+4E00 to U+9FFF
		}
		return n;
	};
	for (std::size_t width : {40, 60, 80}) {
		const std::string out = v.out({.width = width});
		std::istringstream in(out);
		for (std::string line; std::getline(in, line);)
			EXPECT_LE(wide(line), width) << width << ": " << line;
		// Folded between characters, never inside one.
		std::string joined = regex_replace(out, suite::Regex("\n +"), "");
		EXPECT_NE(joined.find(path), std::string::npos) << out;
	}
}

// No line wider than asked, at any width, with the record's longest
// lines; and a quoted string shorter than a line is never cut.
TEST(View, NoLineWiderThanAsked)
{
	Viewed v(records::lesson_one, "/w", time_limit);
	for (std::size_t width : {20, 40, 60, 80, 132}) {
		std::istringstream in(v.out({.width = width, .env = true}));
		for (std::string line; std::getline(in, line);)
			EXPECT_LE(columns(line), width) << width << ": " << line;
	}
	std::string at60 = v.out({.width = 60});
	EXPECT_NE(at60.find("\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"...,"), std::string::npos)
		<< at60;
}

// A record big enough to be written in many pieces on several threads.
std::string big_record()
{
	const int calls = 10000;
	auto writes = [&](std::string &r, int pid, int from) {
		for (int i = from; i < from + calls / 2; ++i)
			r += std::to_string(pid) + " lseek(3</w/f>, " + std::to_string(i) +
			     ", SEEK_SET) = " + std::to_string(i) + "\n";
	};
	std::string r = "100 execve(\"./a\", [\"./a\"], []) = 0\n"
			"100 openat(AT_FDCWD</w>, \"f\", O_RDONLY) = 3</w/f>\n"
			"100 fork() = 200\n";
	writes(r, 100, 0);
	r += "200 fork() = 300\n";
	writes(r, 200, 0);
	writes(r, 300, 0);
	writes(r, 100, calls / 2);
	r += "100 fork() = 201\n";
	writes(r, 200, calls / 2);
	writes(r, 300, calls / 2);
	writes(r, 201, 0);
	return r;
}

// Each block whole, in parentage order, its calls in their order.
TEST(View, ABigRecordInPiecesStaysInOrder)
{
	Viewed v(big_record());
	std::istringstream in(v.out());
	std::vector<std::string> heads;
	int next = -1;
	for (std::string line; std::getline(in, line);) {
		if (line.starts_with("process ")) {
			heads.push_back(line.substr(8, 3));
			next = 0;
		} else if (line.starts_with("  lseek(")) {
			int n = std::stoi(line.substr(line.find(", ") + 2));
			ASSERT_EQ(n, next) << "in the block of " << heads.back();
			++next;
		}
	}
	EXPECT_EQ(heads, (Strings{"100", "200", "300", "201"}));
}

// Where each of its lines begins, the view tells its caller, on one thread
// and on many: the lines folded from one line at one width are the same
// line at every other, so that a screen resized while it is paged can be
// laid out again from where it was.
TEST(View, TellsWhereEachLineItFoldsBegins)
{
	for (const std::string &record : {std::string(records::lesson_one), big_record()}) {
		Viewed v(record, "/w", time_limit);
		std::vector<Strings> at_80;
		for (std::size_t width : {80, 24, 200}) {
			std::vector<Strings> lines;
			bool begun = false;
			ViewOptions o{.width = width, .env = true};
			o.begins = [&] { begun = true; };
			view(v.m, v.found, o, [&](std::string_view line) {
				ASSERT_TRUE(begun || !lines.empty()) << width << ": a line before any began";
				if (begun)
					lines.emplace_back();
				begun = false;
				// The spaces at a fold are all a fold changes.
				std::string text(line);
				std::erase(text, ' ');
				lines.back().push_back(text);
			});
			std::vector<Strings> joined;
			for (const Strings &folded : lines) {
				std::string whole;
				for (const std::string &l : folded)
					whole += l;
				joined.push_back({whole});
			}
			if (width == 80)
				at_80 = joined;
			else
				EXPECT_EQ(joined, at_80) << width;
			EXPECT_GT(joined.size(), 3u);
		}
	}
}

}  // namespace
