// Why it went wrong, read off records of the classic faults of pipe code,
// as strace writes them: each finding names the right process, descriptor
// and pipe; a lesson's own point is told as that, not as a fault; and
// nothing is said where nothing went wrong.
#include "diagnosis.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace tools;

namespace {

struct Diagnosed {
	std::unique_ptr<std::string> text;
	Record record;
	Model m;
	std::vector<Finding> found;

	explicit Diagnosed(std::string t, Stop stop = {})
	    : text(std::make_unique<std::string>(std::move(t))), record(read_record(*text)),
	      m(model(record, "/w", stop)), found(diagnose(m))
	{
	}
	std::string words(std::size_t i) const
	{
		std::string s;
		for (const std::string &line : found.at(i).lines)
			s += line + "\n";
		return s;
	}
	int pid(std::size_t i) const
	{
		return m.processes[static_cast<std::size_t>(found.at(i).process)].pid;
	}
};

const Stop time_limit{.how = Stop::How::time_limit, .signal = SIGTERM};

// The edit exercise: the reader forgets close(d[1]), and cat waits for ever
// on its own copy of the write end.  Stopped by the time limit.
const char *const forgot = R"(30 execve("./hang", ["./hang"], []) = 0
30 pipe2([3<pipe:[151529]>, 4<pipe:[151529]>], 0) = 0
30 clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f83fec9ca10) = 31
31 close(3<pipe:[151529]>) = 0
31 dup2(4<pipe:[151529]>, 1</dev/pts/0>) = 1<pipe:[151529]>
31 close(4<pipe:[151529]>) = 0
31 execve("/bin/echo", ["echo", "hi"], []) = 0
30 dup2(3<pipe:[151529]>, 0</dev/pts/0>) = 0<pipe:[151529]>
30 close(3<pipe:[151529]>) = 0
30 execve("/bin/cat", ["cat"], []) = 0
31 write(1<pipe:[151529]>, "hi\n", 3) = 3
31 exit_group(0) = ?
31 +++ exited with 0 +++
30 read(0<pipe:[151529]>, "hi\n", 131072) = 3
30 write(1</dev/pts/0>, "hi\n", 3) = 3
30 read(0<pipe:[151529]>, 0x7f83fecdd000, 131072) = ? ERESTARTSYS (To be restarted if SA_RESTART is set)
30 --- SIGTERM {si_signo=SIGTERM, si_code=SI_USER, si_pid=29, si_uid=0} ---
30 +++ killed by SIGTERM +++
)";

TEST(Diagnosis, AReaderThatKeepsAWriteEndWaitsForItself)
{
	Diagnosed d(forgot, time_limit);
	ASSERT_GE(d.found.size(), 1u);
	const Finding &f = d.found[0];
	EXPECT_EQ(f.kind, Finding::Kind::read_waits);
	EXPECT_EQ(d.pid(0), 30);
	EXPECT_EQ(f.pipe, 1);
	EXPECT_FALSE(f.lesson);
	std::string w = d.words(0);
	for (const char *part : {"process 30 (/bin/cat) waits in read(0<pipe:1>)",
				 "process 30 (/bin/cat) holds it as 4, made by its pipe(), kept from before "
				 "its dup2, kept across its execve "
				 "of /bin/cat.",
				 "The reader holds a write end itself",
				 "A pipe's reader sees end of input only when every write end is closed."})
		EXPECT_NE(w.find(part), std::string::npos) << part << " in\n" << w;
	// The writer had closed its own: it is not named as a holder.
	EXPECT_EQ(w.find("process 31"), std::string::npos) << w;

	// Still running when the trace stopped (no kill in the record), the same.
	std::string cut(forgot);
	cut.replace(cut.find("30 read(0<pipe:[151529]>, 0x7f"), std::string::npos,
		    "30 read(0<pipe:[151529]>,  <unfinished ...>\n");
	Diagnosed running(cut, time_limit);
	ASSERT_GE(running.found.size(), 1u);
	EXPECT_EQ(running.found[0].kind, Finding::Kind::read_waits);
	EXPECT_EQ(running.words(0), w);
}

TEST(Diagnosis, AReaderWithEveryWriteEndClosedIsNotDiagnosed)
{
	std::string fixed(forgot);
	fixed.replace(fixed.find("30 close(3<pipe:[151529]>) = 0\n"), 0, "30 close(4<pipe:[151529]>) = 0\n");
	fixed.replace(fixed.find("30 read(0<pipe:[151529]>, 0x7f"), std::string::npos,
		      "30 read(0<pipe:[151529]>, \"\", 131072) = 0\n30 exit_group(0) = ?\n");
	Diagnosed d(fixed);
	for (std::size_t i = 0; i < d.found.size(); ++i)
		EXPECT_NE(d.found[i].kind, Finding::Kind::read_waits) << d.words(i);
}

TEST(Diagnosis, AWriterOnAFullPipeAndWhereItsReaderWaits)
{
	Diagnosed d(R"(40 pipe2([3<pipe:[8]>, 4<pipe:[8]>], 0) = 0
40 clone(child_stack=NULL, flags=SIGCHLD) = 41
41 close(3<pipe:[8]>) = 0
41 dup2(4<pipe:[8]>, 1</dev/pts/0>) = 1<pipe:[8]>
41 close(4<pipe:[8]>) = 0
41 execve("./endless-letter", ["./endless-letter"], []) = 0
40 close(4<pipe:[8]>) = 0
40 read(5</dev/pts/0>,  <unfinished ...>
41 write(1<pipe:[8]>, "AAAA"..., 4096) = 4096
41 write(1<pipe:[8]>, "AAAA"..., 4096 <unfinished ...>
)",
		    time_limit);
	ASSERT_EQ(d.found.size(), 1u);
	EXPECT_EQ(d.found[0].kind, Finding::Kind::write_waits);
	EXPECT_EQ(d.pid(0), 41);
	std::string w = d.words(0);
	EXPECT_NE(w.find("process 41 (./endless-letter) waits in write(1<pipe:1>): pipe:1 is full"),
		  std::string::npos)
		<< w;
	EXPECT_NE(w.find("process 40 holds a read end as 3, waiting in read(5<terminal>)."),
		  std::string::npos)
		<< w;
	EXPECT_FALSE(d.found[0].lesson);  // its reader reads elsewhere: for ever
	EXPECT_NE(w.find("No holder of a read end is reading it"), std::string::npos) << w;

	// A reader busy between its reads (slow-echo asleep) only paces it.
	std::string slow(*d.text);
	slow.erase(slow.find("40 read(5"), slow.find("41 write") - slow.find("40 read(5"));
	Diagnosed paced(slow, time_limit);
	ASSERT_EQ(paced.found.size(), 1u);
	EXPECT_EQ(paced.found[0].kind, Finding::Kind::write_waits);
	EXPECT_TRUE(paced.found[0].lesson);
	EXPECT_NE(paced.words(0).find(
			  "process 40 holds a read end as 3, not waiting in any call the trace shows."),
		  std::string::npos)
		<< paced.words(0);
}

// Lesson 1: the reader (/bin/true) ends at once; the writer's next write
// finds no reader, and SIGPIPE ends it.  Its point, not a fault; and
// join-two's reader never waits, by design, but it ended first.
const char *const lesson =
	R"(8414  execve("./join-two", ["./join-two", "./endless-letter", "/bin/true"], []) = 0
8414  pipe2([3<pipe:[47377]>, 4<pipe:[47377]>], 0) = 0
8414  clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f172de66a10) = 8415
8414  close(4<pipe:[47377]>)            = 0
8414  dup2(3<pipe:[47377]>, 0</dev/null<char 1:3>>) = 0<pipe:[47377]>
8414  close(3<pipe:[47377]> <unfinished ...>
8415  close(3<pipe:[47377]> <unfinished ...>
8414  <... close resumed>)              = 0
8414  execve("/bin/true", ["/bin/true"], [] <unfinished ...>
8415  <... close resumed>)              = 0
8415  dup2(4<pipe:[47377]>, 1</tmp/out>) = 1<pipe:[47377]>
8414  <... execve resumed>)             = 0
8415  close(4<pipe:[47377]>)            = 0
8415  execve("./endless-letter", ["./endless-letter"], [] <unfinished ...>
8414  exit_group(0 <unfinished ...>
8414  <... exit_group resumed>)         = ?
8415  <... execve resumed>)             = 0
8415  write(1<pipe:[47377]>, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"..., 4096) = -1 EPIPE (Broken pipe)
8415  --- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER, si_pid=8415, si_uid=0} ---
8415  +++ killed by SIGPIPE +++
)";

TEST(Diagnosis, TheBrokenPipeOfLessonOneIsItsPoint)
{
	Diagnosed d(lesson);
	ASSERT_EQ(d.found.size(), 1u);
	const Finding &f = d.found[0];
	EXPECT_EQ(f.kind, Finding::Kind::broken_pipe);
	EXPECT_TRUE(f.lesson);
	EXPECT_EQ(d.pid(0), 8415);
	EXPECT_EQ(f.pipe, 1);
	std::string w = d.words(0);
	EXPECT_NE(w.find("process 8415 (./endless-letter) was ended by SIGPIPE: its write(1<pipe:1>) found "
			 "no read end "
			 "of pipe:1 left."),
		  std::string::npos)
		<< w;
	EXPECT_NE(
		w.find("The last read end went with process 8414 (/bin/true), which had it as 0 and ended."),
		std::string::npos)
		<< w;
	EXPECT_NE(w.find("the lesson's point"), std::string::npos) << w;
}

TEST(Diagnosis, AReadEndClosedByAReaderThatGoesOnIsNoLesson)
{
	std::string early(lesson);
	early.replace(early.find("8414  exit_group(0 <unfinished ...>"), 0,
		      "8414  close(0<pipe:[47377]>) = 0\n8414  read(5</dev/pts/0>,  <unfinished ...>\n");
	early.erase(early.find("8414  exit_group"),
		    early.find("8415  <... execve resumed>") - early.find("8414  exit_group"));
	Diagnosed d(early, time_limit);
	// Its parent also went on without waiting for it (as join-two does).
	ASSERT_EQ(d.found.size(), 2u);
	EXPECT_EQ(d.found[1].kind, Finding::Kind::unwaited);
	EXPECT_EQ(d.found[0].kind, Finding::Kind::broken_pipe);
	EXPECT_FALSE(d.found[0].lesson);
	EXPECT_NE(d.words(0).find("which closed it (0) with close()"), std::string::npos) << d.words(0);
}

TEST(Diagnosis, AnExecveThatFailedAndTheCopyThatWentOn)
{
	// The child falls through into the parent's code and becomes a second
	// reader; a search along PATH, and a child that says why and ends, are
	// no faults.
	const char *wrong = R"(50 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0
50 clone(child_stack=NULL, flags=SIGCHLD) = 51
51 execve("./nosuch", ["./nosuch"], []) = -1 ENOENT (No such file or directory)
51 write(2</dev/pts/0>, "execv: No such file or directory\n", 33) = 33
51 close(4<pipe:[9]>) = 0
51 dup2(3<pipe:[9]>, 0</dev/pts/0>) = 0<pipe:[9]>
51 execve("/bin/cat", ["/bin/cat"], []) = 0
51 exit_group(0) = ?
50 wait4(51, [{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, NULL) = 51
50 exit_group(0) = ?
)";
	Diagnosed d(wrong);
	ASSERT_EQ(d.found.size(), 1u);
	EXPECT_EQ(d.found[0].kind, Finding::Kind::exec_failed);
	EXPECT_EQ(d.pid(0), 51);
	std::string w = d.words(0);
	EXPECT_NE(w.find("its execve of ./nosuch failed (-1 ENOENT (No such file or directory)), and the "
			 "process went on."),
		  std::string::npos)
		<< w;
	EXPECT_NE(w.find("Then it called dup2(), execve(/bin/cat)."), std::string::npos) << w;
	// One that only writes and ends, as if the program had run.
	Diagnosed on(R"(52 execve("/nonexistent/x", ["x"], []) = -1 ENOENT (No such file or directory)
52 write(1</dev/pts/0>, "went on\n", 8) = 8
52 exit_group(0) = ?
52 +++ exited with 0 +++
)");
	ASSERT_EQ(on.found.size(), 1u);
	EXPECT_EQ(on.found[0].kind, Finding::Kind::exec_failed);
	EXPECT_NE(on.words(0).find("Then it called write(), exit_group(0)."), std::string::npos)
		<< on.words(0);

	for (const char *fine :
	     {R"(60 execve("/usr/local/bin/cat", ["cat"], []) = -1 ENOENT (No such file or directory)
60 execve("/bin/cat", ["cat"], []) = 0
60 exit_group(0) = ?
)",
	      R"(61 execve("./nosuch", ["./nosuch"], []) = -1 ENOENT (No such file or directory)
61 write(2</dev/pts/0>, "execv: No such file or directory\n", 33) = 33
61 exit_group(1) = ?
)"}) {
		Diagnosed ok(fine);
		EXPECT_TRUE(ok.found.empty()) << fine << ok.words(0);
	}
}

struct Unwaited {
	const char *what;
	std::string parent_after;  // the parent's calls after its child ended
	bool found, lesson;
};

void PrintTo(const Unwaited &c, std::ostream *os) { *os << c.what; }

class Zombie : public testing::TestWithParam<Unwaited> {};

TEST_P(Zombie, AChildNeverWaitedForByAParentThatWentOn)
{
	const Unwaited &c = GetParam();
	Diagnosed d("70 execve(\"./parent\", [\"./parent\"], []) = 0\n"
		    "70 clone(child_stack=NULL, flags=SIGCHLD) = 71\n"
		    "71 execve(\"./single-letter\", [\"./single-letter\"], []) = 0\n"
		    "71 write(1<pipe:[3]>, \"B\", 1) = 1\n"
		    "71 exit_group(0) = ?\n"
		    "71 +++ exited with 0 +++\n"
		    "70 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=71, si_uid=0, si_status=0} "
		    "---\n" +
		    c.parent_after);
	if (!c.found) {
		EXPECT_TRUE(d.found.empty()) << d.words(0);
		return;
	}
	ASSERT_EQ(d.found.size(), 1u);
	EXPECT_EQ(d.found[0].kind, Finding::Kind::unwaited);
	EXPECT_EQ(d.pid(0), 71);
	EXPECT_EQ(d.found[0].lesson, c.lesson);
	EXPECT_NE(d.words(0).find("process 71 (./single-letter) ended, and its parent process 70"),
		  std::string::npos)
		<< d.words(0);
}

INSTANTIATE_TEST_SUITE_P(
	Cases, Zombie,
	testing::Values(
		Unwaited{"went on", "70 read(0</dev/pts/0>, \"x\", 10) = 1\n70 exit_group(0) = ?\n", true,
			 false},
		Unwaited{"still running at the stop", "70 read(0</dev/pts/0>,  <unfinished ...>\n", true,
			 false},
		// join-two's reader: after its execve, another program.
		Unwaited{"the lesson's design",
			 "70 execve(\"/bin/cat\", [\"/bin/cat\"], []) = 0\n70 read(0<pipe:[3]>, \"B\", 10) = "
			 "1\n"
			 "70 exit_group(0) = ?\n",
			 true, true},
		Unwaited{"waited",
			 "70 wait4(-1, [{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, NULL) = 71\n70 read(0, "
			 "\"\", 1) = 0\n",
			 false, false},
		Unwaited{
			"waitid",
			"70 waitid(P_ALL, 0, {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=71, si_uid=0, "
			"si_status=0, si_utime=0, si_stime=0}, WEXITED, NULL) = 0\n70 read(0, \"\", 1) = 0\n",
			false, false},
		Unwaited{"ended at once", "70 exit_group(0) = ?\n", false, false}),
	[](const auto &info) {
		std::string s;
		for (char c : std::string(info.param.what))
			if (std::isalnum(static_cast<unsigned char>(c)))
				s += c;
		return s;
	});

// The lessons' own runs: nothing wrong to tell.
TEST(Diagnosis, NothingWhereNothingWentWrong)
{
	Diagnosed d(R"(80 execve("./fd-system", ["./fd-system"], []) = 0
80 openat(AT_FDCWD</w>, "f", O_WRONLY|O_CREAT|O_TRUNC, 0600) = 3</w/f>
80 dup2(3</w/f>, 5) = 5</w/f>
80 close(3</w/f>) = 0
80 write(5</w/f>, "A", 1) = 1
80 clone3({flags=CLONE_VM|CLONE_VFORK|CLONE_CLEAR_SIGHAND, exit_signal=SIGCHLD, stack=0x7f0d1a5fb000, stack_size=0x9000}, 88) = 81
81 execve("/bin/sh", ["sh", "-c", "./shell-peer"], []) = 0
81 execve("./shell-peer", ["./shell-peer"], []) = 0
81 write(5</w/f>, "B", 1) = 1
81 exit_group(0) = ?
81 +++ exited with 0 +++
80 wait4(81, [{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, NULL) = 81
80 exit_group(0) = ?
80 +++ exited with 0 +++
)");
	EXPECT_TRUE(d.found.empty()) << d.words(0);
}

}  // namespace
