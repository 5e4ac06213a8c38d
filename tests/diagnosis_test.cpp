// Why it went wrong, read off records of the classic faults of pipe code,
// as strace writes them: each finding names the right process, descriptor
// and pipe; a lesson's own point is told as that, not as a fault; and
// nothing is said where nothing went wrong.
#include "diagnosis.hpp"
#include "records.hpp"
#include "view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>

using namespace tools;

namespace {

// The suite's programs as the view is told them: here, any of these names
// run from the folder the command started in, /w.
const Suite lessons{[](std::string_view path, std::string_view cwd) {
	static const std::string_view names[] = {"join-two",  "single-letter", "endless-letter",
						 "slow-echo", "self-report",   "fd-exec",
						 "fd-system", "exec-peer",     "shell-peer"};
	return cwd == "/w" && path.starts_with("./") &&
	       std::ranges::find(names, path.substr(2)) != std::end(names);
}};

struct Diagnosed {
	std::unique_ptr<std::string> text;
	Record record;
	Model m;
	std::vector<Finding> found;

	explicit Diagnosed(std::string t, TraceEnd stop = {}, const Suite &suite = lessons)
	    : text(std::make_unique<std::string>(std::move(t))), record(read_record(*text)),
	      m(model(record, "/w", stop)), found(diagnose(m, suite))
	{
	}
	// Those the view tells under its heading, not where a process ended.
	std::size_t faults() const
	{
		return static_cast<std::size_t>(
			std::ranges::count_if(found, [](const Finding &f) { return !f.lesson; }));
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

const TraceEnd time_limit{.how = TraceEnd::How::time_limit, .signal = SIGTERM};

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
	for (const char *part :
	     {"process 30 (/bin/cat) waits in read(0<pipe:1>)",
	      "process 30 (/bin/cat) holds it as 4, made by its pipe(), kept from before its dup2,",
	      "kept across its execve of /bin/cat (close-on-exec not set).",
	      "The reader holds a write end itself",
	      "set close-on-exec on it (pipe2 with O_CLOEXEC, or fcntl with FD_CLOEXEC)",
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
	// Close-on-exec set on the pipe, its ends go at cat's execve: read
	// gives end of input.
	std::string flagged(forgot);
	flagged.replace(flagged.find("4<pipe:[151529]>], 0)"), 21, "4<pipe:[151529]>], O_CLOEXEC)");
	flagged.replace(flagged.find("30 read(0<pipe:[151529]>, 0x7f"), std::string::npos,
			"30 read(0<pipe:[151529]>, \"\", 131072) = 0\n30 exit_group(0) = ?\n");
	Diagnosed cloexec(flagged);
	EXPECT_EQ(cloexec.faults(), 0u) << cloexec.words(0);
	EXPECT_FALSE(std::ranges::any_of(
		cloexec.found, [](const Finding &f) { return f.kind == Finding::Kind::read_waits; }));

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

TEST(Diagnosis, TheBrokenPipeOfLessonOneIsItsPoint)
{
	Diagnosed d(records::lesson_one);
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
	EXPECT_FALSE(f.note);

	// The same calls of programs not the suite's: how a pipeline ends,
	// told where the writer ended, with no word of a lesson.
	Diagnosed own(records::lesson_one, {}, Suite{});
	ASSERT_EQ(own.found.size(), 1u);
	EXPECT_TRUE(own.found[0].lesson);
	EXPECT_TRUE(own.found[0].note);
	EXPECT_EQ(own.words(0).find("lesson"), std::string::npos) << own.words(0);
	EXPECT_NE(own.words(0).find("that is how a pipeline ends"), std::string::npos) << own.words(0);
}

// yes | head -1: head reads what it wants, closes its read end and ends;
// yes's next write ends it.  The commonest right ending of a pipeline, and
// no fault; but a writer that waited for its reader to end and wrote after
// (the broken-pipe fixture) had been told the reader was gone.
const char *const yes_head = R"(20 execve("/bin/sh", ["sh", "-c", "yes | head -1"], []) = 0
20 pipe2([3<pipe:[5]>, 4<pipe:[5]>], 0) = 0
20 clone(child_stack=NULL, flags=SIGCHLD) = 21
20 close(4<pipe:[5]>) = 0
20 clone(child_stack=NULL, flags=SIGCHLD) = 22
20 close(3<pipe:[5]>) = 0
21 close(3<pipe:[5]>) = 0
21 dup2(4<pipe:[5]>, 1</dev/pts/0>) = 1<pipe:[5]>
21 close(4<pipe:[5]>) = 0
21 execve("/usr/bin/yes", ["yes"], []) = 0
22 dup2(3<pipe:[5]>, 0</dev/pts/0>) = 0<pipe:[5]>
22 close(3<pipe:[5]>) = 0
22 execve("/usr/bin/head", ["head", "-1"], []) = 0
21 write(1<pipe:[5]>, "y\ny\n"..., 8192) = 8192
22 read(0<pipe:[5]>, "y\ny\n"..., 8192) = 8192
22 close(0<pipe:[5]>) = 0
21 write(1<pipe:[5]>, "y\ny\n"..., 8192) = -1 EPIPE (Broken pipe)
21 --- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER, si_pid=21, si_uid=0} ---
21 +++ killed by SIGPIPE +++
22 write(1</dev/pts/0>, "y\n", 2) = 2
22 exit_group(0) = ?
22 +++ exited with 0 +++
20 wait4(-1, [{WIFSIGNALED(s) && WTERMSIG(s) == SIGPIPE}], 0, NULL) = 21
20 wait4(-1, [{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, NULL) = 22
20 exit_group(0) = ?
20 +++ exited with 0 +++
)";

TEST(Diagnosis, AWriterEndedBySigpipeOnceItsReaderFinishedIsHowAPipelineEnds)
{
	Diagnosed d(yes_head);
	ASSERT_EQ(d.found.size(), 1u);
	EXPECT_EQ(d.found[0].kind, Finding::Kind::broken_pipe);
	EXPECT_TRUE(d.found[0].lesson);
	EXPECT_TRUE(d.found[0].note);
	EXPECT_NE(d.words(0).find("closed it (0) with close()"), std::string::npos) << d.words(0);
	// Under no heading: said where yes ended, after its ending.
	std::string v = view_text(d.m, d.found);
	EXPECT_EQ(v.find("Diagnosis:"), std::string::npos) << v;
	EXPECT_EQ(v.find("The lesson"), std::string::npos) << v;
	std::size_t killed = v.find("+++ killed by SIGPIPE +++\n  … process 21 (/usr/bin/yes) was ended");
	EXPECT_NE(killed, std::string::npos) << v;

	// The writer's own copy of the read end, inherited at the fork, closed
	// only once its reader had ended: still the reader's ending.
	Diagnosed late(R"(20 pipe2([3<pipe:[5]>, 4<pipe:[5]>], 0) = 0
20 clone(child_stack=NULL, flags=SIGCHLD) = 21
20 close(4<pipe:[5]>) = 0
20 dup2(3<pipe:[5]>, 0</dev/pts/0>) = 0<pipe:[5]>
20 close(3<pipe:[5]>) = 0
20 execve("/usr/bin/head", ["head", "-c0"], []) = 0
20 exit_group(0) = ?
20 +++ exited with 0 +++
21 close(3<pipe:[5]>) = 0
21 dup2(4<pipe:[5]>, 1</dev/pts/0>) = 1<pipe:[5]>
21 close(4<pipe:[5]>) = 0
21 execve("/usr/bin/yes", ["yes"], []) = 0
21 write(1<pipe:[5]>, "y\ny\n"..., 8192) = -1 EPIPE (Broken pipe)
21 --- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER, si_pid=21, si_uid=0} ---
21 +++ killed by SIGPIPE +++
)");
	ASSERT_EQ(late.found.size(), 1u) << late.words(1);
	EXPECT_TRUE(late.found[0].lesson) << late.words(0);
	EXPECT_NE(late.words(0).find("that is how a pipeline ends"), std::string::npos) << late.words(0);

	// The writer that waited for its reader's end, and wrote after.
	Diagnosed waited(records::wrote_after_its_reader_ended);
	ASSERT_EQ(waited.found.size(), 1u);
	EXPECT_FALSE(waited.found[0].lesson);
	EXPECT_NE(waited.words(0).find("It had waited for that reader to end (process 31)"),
		  std::string::npos)
		<< waited.words(0);

	// A reader ended by the signal that stopped the trace: no fault.
	std::string stopped(yes_head);
	stopped.replace(
		stopped.find("22 close(0<pipe:[5]>)"), std::string::npos,
		"20 wait4(-1,  <unfinished ...>\n"
		"22 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n22 +++ killed by SIGINT +++\n"
		"21 write(1<pipe:[5]>, \"y\\ny\\n\"..., 8192) = -1 EPIPE (Broken pipe)\n"
		"21 --- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER, si_pid=21, si_uid=0} ---\n"
		"21 +++ killed by SIGPIPE +++\n");
	Diagnosed interrupted(stopped, {.how = TraceEnd::How::signal, .signal = SIGINT});
	ASSERT_EQ(interrupted.found.size(), 1u) << interrupted.words(1);
	EXPECT_TRUE(interrupted.found[0].note);
	EXPECT_NE(interrupted.words(0).find("Its reader was ended by SIGINT, which stopped the trace"),
		  std::string::npos)
		<< interrupted.words(0);
}

TEST(Diagnosis, AReadEndClosedByAReaderThatGoesOnIsNoLesson)
{
	std::string early(records::lesson_one);
	early.replace(early.find("8414  exit_group(0 <unfinished ...>"), 0,
		      "8414  close(0<pipe:[47377]>) = 0\n8414  read(5</dev/pts/0>,  <unfinished ...>\n");
	early.erase(early.find("8414  exit_group"),
		    early.find("8415  <... execve resumed>") - early.find("8414  exit_group"));
	early.erase(early.find("8414  +++ exited"),
		    early.find('\n', early.find("8414  +++ exited")) + 1 - early.find("8414  +++ exited"));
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
	// Going on to a parent's work of its own: a wait for a child it never had.
	Diagnosed on(R"(52 execve("/nonexistent/x", ["x"], []) = -1 ENOENT (No such file or directory)
52 wait4(0, NULL, 0, NULL) = -1 ECHILD (No child processes)
52 exit_group(0) = ?
52 +++ exited with 0 +++
)");
	ASSERT_EQ(on.found.size(), 1u);
	EXPECT_EQ(on.found[0].kind, Finding::Kind::exec_failed);
	EXPECT_NE(on.words(0).find("Then it called wait4()."), std::string::npos) << on.words(0);
	// The first call that shows it going on is named first: a copy of a
	// descriptor is one, perror's copy of 2 (asked its flags, closed
	// unused) is none.
	const struct {
		const char *what, *calls, *then;
	} firsts[] = {
		{"a dup, a write, a wait",
		 R"(53 dup(4<pipe:[12]>) = 5<pipe:[12]>
53 write(2</dev/pts/0>, "x\n", 2) = 2
53 wait4(-1, NULL, 0, NULL) = -1 ECHILD (No child processes)
)",
		 "Then it called dup(), wait4()."},
		{"a dup without names, a write, a wait",
		 R"(53 dup(4) = 5
53 write(2, "x\n", 2) = 2
53 wait4(-1, NULL, 0, NULL) = -1 ECHILD (No child processes)
)",
		 "Then it called dup(), wait4()."},
		{"a copy by fcntl, used",
		 R"(53 fcntl(4<pipe:[12]>, F_DUPFD_CLOEXEC, 10) = 10<pipe:[12]>
53 write(10<pipe:[12]>, "x", 1) = 1
53 wait4(-1, NULL, 0, NULL) = -1 ECHILD (No child processes)
)",
		 "Then it called fcntl(), wait4()."},
		{"perror's copy, then a wait",
		 R"(53 dup(2</dev/pts/0>) = 3</dev/pts/0>
53 fcntl(3</dev/pts/0>, F_GETFL) = 0x2 (flags O_RDWR)
53 close(3</dev/pts/0>) = 0
53 write(2</dev/pts/0>, "execl: No such file or directory\n", 33) = 33
53 wait4(-1, NULL, 0, NULL) = -1 ECHILD (No child processes)
)",
		 "Then it called wait4()."},
	};
	for (const auto &c : firsts) {
		Diagnosed f(
			std::string(
				"53 execve(\"./nosuch\", [\"./nosuch\"], []) = -1 ENOENT (No such file or "
				"directory)\n") +
			c.calls + "53 exit_group(0) = ?\n53 +++ exited with 0 +++\n");
		ASSERT_EQ(f.found.size(), 1u) << c.what;
		EXPECT_EQ(f.found[0].kind, Finding::Kind::exec_failed) << c.what;
		EXPECT_NE(f.words(0).find(c.then), std::string::npos) << c.what << "\n" << f.words(0);
	}
}

// Saying why and ending is the right handling, whatever is written where,
// and whatever the status: the message's own chores are no work.
TEST(Diagnosis, AFailedExecveReportedAndEndedIsNoFault)
{
	const struct {
		const char *what, *calls;
	} cases[] = {
		{"a search along PATH",
		 R"(60 execve("/usr/local/bin/cat", ["cat"], []) = -1 ENOENT (No such file or directory)
60 execve("/bin/cat", ["cat"], []) = 0
60 exit_group(0) = ?
)"},
		{"a write to 2 and an end",
		 R"(61 execve("./nosuch", ["./nosuch"], []) = -1 ENOENT (No such file or directory)
61 write(2</dev/pts/0>, "execv: No such file or directory\n", 33) = 33
61 exit_group(1) = ?
)"},
		// perror's copy of 2, then _exit(127).
		{"perror then _exit",
		 R"(62 execve("./nosuch", ["./nosuch"], []) = -1 ENOENT (No such file or directory)
62 dup(2</dev/pts/0>) = 3</dev/pts/0>
62 fcntl(3</dev/pts/0>, F_GETFL) = 0x2 (flags O_RDWR)
62 close(3</dev/pts/0>) = 0
62 write(2</dev/pts/0>, "execl: No such file or directory\n", 33) = 33
62 exit_group(127) = ?
)"},
		// Python's subprocess: the errno to its parent, over a pipe.
		{"Python's subprocess",
		 R"(63 execve("/usr/bin/nosuch", ["nosuch"], []) = -1 ENOENT (No such file or directory)
63 execve("/bin/nosuch", ["nosuch"], []) = -1 ENOENT (No such file or directory)
63 write(4<pipe:[12]>, "OSError:", 8) = 8
63 write(4<pipe:[12]>, "2", 1) = 1
63 write(4<pipe:[12]>, ":", 1) = 1
63 exit_group(255) = ?
)"},
		// fd-exec with exec-peer missing, written to its file and ended with 0.
		{"a message and status 0",
		 R"(64 execve("./exec-peer", ["./exec-peer"], []) = -1 ENOENT (No such file or directory)
64 write(1</w/f>, "no exec-peer\n", 13) = 13
64 exit_group(0) = ?
)"},
	};
	for (const auto &c : cases) {
		Diagnosed ok(c.calls);
		EXPECT_TRUE(ok.found.empty()) << c.what << "\n" << ok.words(0);
	}
}

struct Unwaited {
	const char *what;
	std::string parent_after;  // the parent's calls after its child ended
	bool found, lesson;
	std::string parent_before = {};  // the parent's calls before its fork
};

void PrintTo(const Unwaited &c, std::ostream *os) { *os << c.what; }

class Zombie : public testing::TestWithParam<Unwaited> {};

TEST_P(Zombie, AChildNeverWaitedForByAParentThatWentOn)
{
	const Unwaited &c = GetParam();
	Diagnosed d("70 execve(\"./parent\", [\"./parent\"], []) = 0\n" + c.parent_before +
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
		// In a read at the stop, as before its wait: it may yet wait.
		Unwaited{"in a read at the stop", "70 read(0</dev/pts/0>,  <unfinished ...>\n", false, false},
		Unwaited{"in a wait for another child at the stop", "70 wait4(72,  <unfinished ...>\n", false,
			 false},
		// Asleep, or busy between calls, it chose other work first.
		Unwaited{"asleep at the stop",
			 "70 clock_nanosleep(CLOCK_REALTIME, 0, {tv_sec=30, tv_nsec=0},  <unfinished ...>\n",
			 true, false},
		Unwaited{"busy at the stop", "70 write(1</dev/pts/0>, \"x\", 1) = 1\n", true, false},
		// SIGCHLD ignored: the kernel reaps the child, and no zombie stays;
		// SIG_IGN outlives an execve, SA_NOCLDWAIT and a handler do not.
		Unwaited{"SIG_IGN", "70 read(0</dev/pts/0>, \"x\", 10) = 1\n70 exit_group(0) = ?\n", false,
			 false,
			 "70 rt_sigaction(SIGCHLD, {sa_handler=SIG_IGN, sa_mask=[], sa_flags=SA_RESTORER, "
			 "sa_restorer=0x7f}, NULL, 8) = 0\n"},
		Unwaited{"SA_NOCLDWAIT", "70 read(0</dev/pts/0>, \"x\", 10) = 1\n70 exit_group(0) = ?\n",
			 false, false,
			 "70 rt_sigaction(SIGCHLD, {sa_handler=SIG_DFL, sa_mask=[], "
			 "sa_flags=SA_RESTORER|SA_NOCLDWAIT, sa_restorer=0x7f}, NULL, 8) = 0\n"},
		Unwaited{
			"SIG_IGN across an execve",
			"70 read(0</dev/pts/0>, \"x\", 10) = 1\n70 exit_group(0) = ?\n", false, false,
			"70 rt_sigaction(SIGCHLD, {sa_handler=SIG_IGN, sa_mask=[], sa_flags=SA_RESTORER, "
			"sa_restorer=0x7f}, NULL, 8) = 0\n70 execve(\"./parent\", [\"./parent\"], []) = 0\n"},
		Unwaited{"SA_NOCLDWAIT lost at an execve",
			 "70 read(0</dev/pts/0>, \"x\", 10) = 1\n70 exit_group(0) = ?\n", true, false,
			 "70 rt_sigaction(SIGCHLD, {sa_handler=SIG_DFL, sa_mask=[], "
			 "sa_flags=SA_RESTORER|SA_NOCLDWAIT, sa_restorer=0x7f}, NULL, 8) = 0\n"
			 "70 execve(\"./parent\", [\"./parent\"], []) = 0\n"},
		Unwaited{"a handler, and SIG_IGN set back to the default",
			 "70 read(0</dev/pts/0>, \"x\", 10) = 1\n70 exit_group(0) = ?\n", true, false,
			 "70 rt_sigaction(SIGCHLD, {sa_handler=SIG_IGN, sa_mask=[], sa_flags=SA_RESTORER, "
			 "sa_restorer=0x7f}, NULL, 8) = 0\n"
			 "70 rt_sigaction(SIGCHLD, {sa_handler=0x55f0, sa_mask=[], sa_flags=SA_RESTORER, "
			 "sa_restorer=0x7f}, {sa_handler=SIG_IGN, sa_mask=[], sa_flags=0}, 8) = 0\n"},
		Unwaited{"SIG_IGN asked for only",
			 "70 read(0</dev/pts/0>, \"x\", 10) = 1\n70 exit_group(0) = ?\n", true, false,
			 "70 rt_sigaction(SIGCHLD, NULL, {sa_handler=SIG_IGN, sa_mask=[], sa_flags=0}, 8) = "
			 "0\n"},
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

// A child never waited for is told in words made when they are read: the
// same however the model and the findings are moved or copied meanwhile.
TEST(Diagnosis, AZombiesWordsOutliveItsModelsMove)
{
	const std::string text = "70 execve(\"./parent\", [\"./parent\"], []) = 0\n"
				 "70 clone(child_stack=NULL, flags=SIGCHLD) = 71\n"
				 "71 execve(\"./single-letter\", [\"./single-letter\"], []) = 0\n"
				 "71 exit_group(0) = ?\n"
				 "71 +++ exited with 0 +++\n"
				 "70 read(0</dev/pts/0>, \"x\", 10) = 1\n"
				 "70 exit_group(0) = ?\n";
	Record record = read_record(text);
	auto made = std::make_unique<Model>(model(record, "/w"));
	std::vector<Finding> found = diagnose(*made, lessons);
	ASSERT_EQ(found.size(), 1u);
	const std::vector<std::string> words(found[0].lines.begin(), found[0].lines.end());
	ASSERT_EQ(words.size(), 2u);
	EXPECT_TRUE(words[0].starts_with("process 71 (./single-letter) ended, and its parent process 70 "
					 "(./parent) went on running"))
		<< words[0];
	Model moved = std::move(*made);
	made.reset();  // the model the findings were made of is gone; its processes are not
	std::vector<Finding> copied = found;
	found.clear();
	EXPECT_EQ(copied[0].lines, words);
	EXPECT_NE(view_text(moved, copied).find(words[0].substr(0, 40)), std::string::npos);
}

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

// The same record with `from` replaced by `to`.
std::string with(std::string text, std::string_view from, std::string_view to)
{
	std::size_t at = text.find(from);
	EXPECT_NE(at, std::string::npos) << from;
	if (at != std::string::npos)
		text.replace(at, from.size(), to);
	return text;
}

// A learner's own ls / | wc -l, made as join-two is made: the parent runs
// wc after its fork and never waits for ls.  No fault, and no lesson's.
TEST(Diagnosis, ALearnersOwnPipelineIsNoLesson)
{
	const std::string own = R"(90 execve("./my-pipe", ["./my-pipe"], []) = 0
90 pipe2([3<pipe:[4]>, 4<pipe:[4]>], 0) = 0
90 clone(child_stack=NULL, flags=SIGCHLD) = 91
91 close(3<pipe:[4]>) = 0
91 dup2(4<pipe:[4]>, 1</dev/pts/0>) = 1<pipe:[4]>
91 close(4<pipe:[4]>) = 0
91 execve("/bin/ls", ["ls", "/"], []) = 0
91 write(1<pipe:[4]>, "bin\nboot\n", 9) = 9
91 exit_group(0) = ?
91 +++ exited with 0 +++
90 close(4<pipe:[4]>) = 0
90 dup2(3<pipe:[4]>, 0</dev/pts/0>) = 0<pipe:[4]>
90 close(3<pipe:[4]>) = 0
90 execve("/usr/bin/wc", ["wc", "-l"], []) = 0
90 read(0<pipe:[4]>, "bin\nboot\n", 16384) = 9
90 read(0<pipe:[4]>, "", 16384) = 0
90 write(1</dev/pts/0>, "2\n", 2) = 2
90 exit_group(0) = ?
90 +++ exited with 0 +++
)";
	Diagnosed d(own);
	ASSERT_EQ(d.found.size(), 1u);
	EXPECT_EQ(d.found[0].kind, Finding::Kind::unwaited);
	EXPECT_TRUE(d.found[0].lesson);
	EXPECT_TRUE(d.found[0].note);
	EXPECT_EQ(d.words(0).find("lesson"), std::string::npos) << d.words(0);
	std::string v = view_text(d.m, d.found);
	EXPECT_EQ(v.find("lesson"), std::string::npos) << v;
	EXPECT_EQ(v.find("Diagnosis:"), std::string::npos) << v;

	// join-two's own calls, run from the suite's folder: the lesson's design.
	Diagnosed lesson_run(with(own, "./my-pipe\", [\"./my-pipe", "./join-two\", [\"./join-two"));
	ASSERT_EQ(lesson_run.found.size(), 1u);
	EXPECT_FALSE(lesson_run.found[0].note);
	EXPECT_NE(lesson_run.words(0).find("That is the lesson's design"), std::string::npos)
		<< lesson_run.words(0);
}

// sh -c 'sleep 3 | cat', stopped at 1 s: cat waits for sleep, which holds
// the write end alive and has not written yet.  No hang; but a holder that
// waits for the reader to end (the shell that kept the write end, in its
// wait4) or the reader itself, will never write.
const char *const sleep_cat = R"(40 execve("/bin/sh", ["sh", "-c", "sleep 3 | cat"], []) = 0
40 pipe2([3<pipe:[7]>, 4<pipe:[7]>], 0) = 0
40 clone(child_stack=NULL, flags=SIGCHLD) = 41
40 close(4<pipe:[7]>) = 0
40 clone(child_stack=NULL, flags=SIGCHLD) = 42
40 close(3<pipe:[7]>) = 0
40 wait4(-1,  <unfinished ...>
41 close(3<pipe:[7]>) = 0
41 dup2(4<pipe:[7]>, 1</dev/pts/0>) = 1<pipe:[7]>
41 close(4<pipe:[7]>) = 0
41 execve("/usr/bin/sleep", ["sleep", "3"], []) = 0
41 clock_nanosleep(CLOCK_REALTIME, 0, {tv_sec=3, tv_nsec=0},  <unfinished ...>
42 dup2(3<pipe:[7]>, 0</dev/pts/0>) = 0<pipe:[7]>
42 close(3<pipe:[7]>) = 0
42 execve("/usr/bin/cat", ["cat"], []) = 0
42 read(0<pipe:[7]>,  <unfinished ...>
)";

TEST(Diagnosis, AWriterThatHasNotWrittenYetIsNoHang)
{
	Diagnosed d(sleep_cat, time_limit);
	ASSERT_EQ(d.found.size(), 1u) << d.words(1);
	const Finding &f = d.found[0];
	EXPECT_EQ(f.kind, Finding::Kind::read_waits);
	EXPECT_EQ(d.pid(0), 42);
	EXPECT_TRUE(f.lesson);
	EXPECT_TRUE(f.note);
	std::string w = d.words(0);
	for (const char *part :
	     {"process 42 (/usr/bin/cat) waits in read(0<pipe:1>): pipe:1 is still open for writing, and its "
	      "writer has not written yet.",
	      "process 41 (/usr/bin/sleep) holds it as 1, copied from its 4 by dup2(), kept across its "
	      "execve "
	      "of /usr/bin/sleep; it is alive, waiting in clock_nanosleep(CLOCK_REALTIME).",
	      "that is no hang"})
		EXPECT_NE(w.find(part), std::string::npos) << part << " in\n" << w;
	// Told under cat's ending, with no heading of a fault.
	std::string v = view_text(d.m, d.found);
	EXPECT_EQ(v.find("Diagnosis:"), std::string::npos) << v;
	EXPECT_NE(v.find("waiting in read(0<pipe:1>)\n  … process 42"), std::string::npos) << v;

	// Waiting in poll, or between calls, the same.
	Diagnosed polls(with(sleep_cat, "clock_nanosleep(CLOCK_REALTIME, 0, {tv_sec=3, tv_nsec=0}, ",
			     "poll([{fd=0, events=POLLIN}], 1, -1"),
			time_limit);
	ASSERT_EQ(polls.found.size(), 1u);
	EXPECT_TRUE(polls.found[0].note);
	EXPECT_NE(polls.words(0).find("waiting in poll()"), std::string::npos) << polls.words(0);

	// A writer that wrote before its sleep is not said never to have
	// written; one that waits in pause(), which only a signal ends, with
	// its write end open, leaves the read waiting for ever.
	const std::string wrote = "41 write(1<pipe:[7]>, \"x\\n\", 2) = 2\n";
	Diagnosed slept(with(sleep_cat, "41 clock_nanosleep", wrote + "41 clock_nanosleep"), time_limit);
	ASSERT_EQ(slept.found.size(), 1u) << slept.words(1);
	EXPECT_TRUE(slept.found[0].note);
	EXPECT_NE(slept.words(0).find("its writer wrote to it before, and has not written since."),
		  std::string::npos)
		<< slept.words(0);
	Diagnosed paused(with(sleep_cat, "41 clock_nanosleep(CLOCK_REALTIME, 0, {tv_sec=3, tv_nsec=0}, ",
			      wrote + "41 pause("),
			 time_limit);
	ASSERT_EQ(paused.found.size(), 1u) << paused.words(1);
	EXPECT_FALSE(paused.found[0].note);
	EXPECT_FALSE(paused.found[0].lesson);
	EXPECT_NE(paused.words(0).find("process 41 (/usr/bin/sleep) waits in pause(), which only a signal "
				       "ends, and keeps its write end open meanwhile."),
		  std::string::npos)
		<< paused.words(0);

	// The shell kept its write end, and waits for cat: neither goes on.
	Diagnosed kept(with(sleep_cat, "40 close(4<pipe:[7]>) = 0\n", ""), time_limit);
	ASSERT_EQ(kept.found.size(), 1u) << kept.words(1);
	EXPECT_FALSE(kept.found[0].lesson);
	EXPECT_NE(kept.words(0).find("a write end of pipe:1 is still open."), std::string::npos);
	EXPECT_NE(kept.words(0).find("process 40 (/bin/sh) waits in wait4(-1) for its child to end, and the "
				     "child waits for it: neither goes on."),
		  std::string::npos)
		<< kept.words(0);
	std::string v2 = view_text(kept.m, kept.found);
	EXPECT_NE(v2.find("\nDiagnosis:\n"), std::string::npos) << v2;
}

// cat fifo, stopped at the time limit: its open waits for a writer.  The
// stop line keeps the path; with a process alive that may still open it,
// no hang is proven.
TEST(Diagnosis, AnOpenOfAFifoThatWaitsForItsOtherEnd)
{
	const char *alone = R"(50 execve("/usr/bin/cat", ["cat", "fifo"], []) = 0
50 openat(AT_FDCWD</w>, "fifo", O_RDONLY <unfinished ...>
)";
	Diagnosed d(alone, time_limit);
	ASSERT_EQ(d.found.size(), 1u);
	EXPECT_EQ(d.found[0].kind, Finding::Kind::open_waits);
	EXPECT_FALSE(d.found[0].lesson);
	std::string w = d.words(0);
	for (const char *part :
	     {"Why process 50 (/usr/bin/cat) waits in openat(\"fifo\"): fifo is a FIFO, and an open of it "
	      "for "
	      "reading waits until it is opened for writing too.",
	      "No other process of the command was left to open it for writing, so the open waits for ever."})
		EXPECT_NE(w.find(part), std::string::npos) << part << " in\n" << w;
	std::string v = view_text(d.m, d.found);
	EXPECT_NE(v.find("… still running, waiting in openat(AT_FDCWD, \"fifo\")"), std::string::npos) << v;
	// The same record read back with no stop: a record cut short may end
	// in any open, and only one the record made a FIFO for is one.
	EXPECT_TRUE(Diagnosed(alone).found.empty());
	Diagnosed made(std::string("50 mknodat(AT_FDCWD</w>, \"fifo\", S_IFIFO|0666) = 0\n") + alone);
	ASSERT_EQ(made.found.size(), 1u);
	EXPECT_EQ(made.found[0].kind, Finding::Kind::open_waits);

	// A writer still to come: its shell asleep before it opens the FIFO.
	Diagnosed later(R"(49 execve("/bin/sh", ["sh", "-c", "cat fifo & sleep 3; echo hi >fifo"], []) = 0
49 clone(child_stack=NULL, flags=SIGCHLD) = 50
50 execve("/usr/bin/cat", ["cat", "fifo"], []) = 0
50 openat(AT_FDCWD</w>, "fifo", O_RDONLY <unfinished ...>
49 clone(child_stack=NULL, flags=SIGCHLD) = 51
51 execve("/usr/bin/sleep", ["sleep", "3"], []) = 0
51 clock_nanosleep(CLOCK_REALTIME, 0, {tv_sec=3, tv_nsec=0},  <unfinished ...>
49 wait4(-1,  <unfinished ...>
)",
			time_limit);
	ASSERT_EQ(later.found.size(), 1u) << later.words(1);
	EXPECT_TRUE(later.found[0].note);
	EXPECT_NE(
		later.words(0).find("process 51 (/usr/bin/sleep) is alive and may still open it, waiting in "
				    "clock_nanosleep(CLOCK_REALTIME)."),
		std::string::npos)
		<< later.words(0);

	// Opened and read to its end: nothing to tell.
	Diagnosed done(R"(50 execve("/usr/bin/cat", ["cat", "fifo"], []) = 0
50 openat(AT_FDCWD</w>, "fifo", O_RDONLY) = 3</w/fifo>
50 read(3</w/fifo>, "hi\n", 131072) = 3
50 read(3</w/fifo>, "", 131072) = 0
50 exit_group(0) = ?
)");
	EXPECT_TRUE(done.found.empty()) << done.words(0);
}

// A FIFO's reader that opened it for writing too: it waits for its own
// descriptor, as a pipe's reader keeping a write end does.
TEST(Diagnosis, AFifoReaderWhoseWriterHoldsItOpen)
{
	const std::string reader = R"(60 execve("./reader", ["./reader"], []) = 0
60 openat(AT_FDCWD</w>, "fifo", O_RDONLY|O_NONBLOCK) = 3</w/fifo>
60 openat(AT_FDCWD</w>, "fifo", O_WRONLY) = 4</w/fifo>
60 read(3</w/fifo>, "hi\n", 4096) = 3
)";
	Diagnosed d(reader + "60 read(3</w/fifo>,  <unfinished ...>\n", time_limit);
	ASSERT_EQ(d.found.size(), 1u);
	EXPECT_EQ(d.found[0].kind, Finding::Kind::read_waits);
	EXPECT_FALSE(d.found[0].lesson);
	std::string w = d.words(0);
	for (const char *part :
	     {"Why process 60 (./reader) waits in read(3<fifo>): the FIFO fifo is still open for writing.",
	      "process 60 (./reader) holds it as 4, made by its openat().",
	      "The reader holds a write end itself", "every writer has closed it."})
		EXPECT_NE(w.find(part), std::string::npos) << part << " in\n" << w;

	// sh -c 'exec 3<>fifo; cat fifo': cat has the shell's 3, open to
	// write too, across its execve.
	Diagnosed shell(R"(61 execve("/bin/sh", ["sh", "-c", "exec 3<>fifo; cat fifo"], []) = 0
61 openat(AT_FDCWD</w>, "fifo", O_RDWR|O_CREAT, 0666) = 3</w/fifo>
61 clone(child_stack=NULL, flags=SIGCHLD) = 62
61 wait4(-1,  <unfinished ...>
62 execve("/bin/cat", ["cat", "fifo"], []) = 0
62 openat(AT_FDCWD</w>, "fifo", O_RDONLY) = 4</w/fifo>
62 read(4</w/fifo>,  <unfinished ...>
)",
			time_limit);
	ASSERT_EQ(shell.found.size(), 1u) << shell.words(1);
	EXPECT_FALSE(shell.found[0].lesson);
	for (const char *part : {"process 62 (/bin/cat) holds it as 3, inherited from process 61 (/bin/sh)",
				 "kept across its execve of /bin/cat (close-on-exec not set).",
				 "(open with O_CLOEXEC, or fcntl with FD_CLOEXEC)"})
		EXPECT_NE(shell.words(0).find(part), std::string::npos) << part << " in\n" << shell.words(0);

	// Its own write end closed first, the read gives end of input.
	Diagnosed right(
		reader +
		"60 close(4</w/fifo>) = 0\n60 read(3</w/fifo>, \"\", 4096) = 0\n60 exit_group(0) = ?\n");
	EXPECT_TRUE(right.found.empty()) << right.words(0);
}

// The full-pipe deadlock: the parent waits for its child before reading
// the child's output, and the child waits to write it.  Found however the
// trace stopped: the time limit, Ctrl-C, SIGTERM, and Python's Ctrl-C,
// which ends the parent with a status after its KeyboardInterrupt.
struct Deadlock {
	const char *what;
	std::string end;  // after the record's common start
	TraceEnd stop;
};

void PrintTo(const Deadlock &c, std::ostream *os) { *os << c.what; }

class FullPipe : public testing::TestWithParam<Deadlock> {};

const std::string full_pipe = R"(70 execve("./parent", ["./parent"], []) = 0
70 pipe2([3<pipe:[8]>, 4<pipe:[8]>], 0) = 0
70 clone(child_stack=NULL, flags=SIGCHLD) = 71
70 close(4<pipe:[8]>) = 0
70 wait4(71,  <unfinished ...>
71 close(3<pipe:[8]>) = 0
71 dup2(4<pipe:[8]>, 1</dev/pts/0>) = 1<pipe:[8]>
71 close(4<pipe:[8]>) = 0
71 execve("/usr/bin/yes", ["yes"], []) = 0
71 write(1<pipe:[8]>, "y\ny\n"..., 8192) = 8192
71 write(1<pipe:[8]>, "y\ny\n"..., 8192 <unfinished ...>
)";

const TraceEnd ctrl_c{.how = TraceEnd::How::signal, .signal = SIGINT};

TEST_P(FullPipe, IsFoundAfterAStopOfAnyKind)
{
	const Deadlock &c = GetParam();
	Diagnosed d(full_pipe + c.end, c.stop);
	auto f = std::ranges::find(d.found, Finding::Kind::write_waits, &Finding::kind);
	ASSERT_NE(f, d.found.end()) << view_text(d.m, d.found);
	EXPECT_FALSE(f->lesson);
	std::string w;
	for (const std::string &line : f->lines)
		w += line + "\n";
	for (const char *part :
	     {"Why process 71 (/usr/bin/yes) waits in write(1<pipe:1>): pipe:1 is full",
	      "process 70 (./parent) holds a read end as 3, waiting in wait4(71).",
	      "process 70 (./parent) waits in wait4(71) for its child to end before it reads",
	      "No holder of a read end is reading it"})
		EXPECT_NE(w.find(part), std::string::npos) << part << " in\n" << w;
}

INSTANTIATE_TEST_SUITE_P(
	Stops, FullPipe,
	testing::Values(
		Deadlock{"TimeLimit", "", time_limit},
		Deadlock{"CtrlC",
			 "71 <... write resumed>) = ? ERESTARTSYS (To be restarted if SA_RESTART is set)\n"
			 "71 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n"
			 "71 +++ killed by SIGINT +++\n"
			 "70 <... wait4 resumed>0x7ffd, 0, NULL) = ? ERESTARTSYS (To be restarted if "
			 "SA_RESTART is set)\n"
			 "70 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n"
			 "70 +++ killed by SIGINT +++\n",
			 ctrl_c},
		Deadlock{"Sigterm",
			 "71 <... write resumed>) = ? ERESTARTSYS (To be restarted if SA_RESTART is set)\n"
			 "71 --- SIGTERM {si_signo=SIGTERM, si_code=SI_USER, si_pid=29, si_uid=0} ---\n"
			 "71 +++ killed by SIGTERM +++\n"
			 "70 <... wait4 resumed>0x7ffd, 0, NULL) = ? ERESTARTSYS (To be restarted if "
			 "SA_RESTART is set)\n"
			 "70 --- SIGTERM {si_signo=SIGTERM, si_code=SI_USER, si_pid=29, si_uid=0} ---\n"
			 "70 +++ killed by SIGTERM +++\n",
			 {.how = TraceEnd::How::signal, .signal = SIGTERM}},
		// The parent's wait returned the child the stop ended, before the
		// signal reached the parent too.
		Deadlock{"WaitReturnedTheStoppedChild",
			 "71 <... write resumed>) = ? ERESTARTSYS (To be restarted if SA_RESTART is set)\n"
			 "71 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n"
			 "71 +++ killed by SIGINT +++\n"
			 "70 <... wait4 resumed>NULL, 0, NULL) = 71\n"
			 "70 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n"
			 "70 +++ killed by SIGINT +++\n",
			 ctrl_c},
		// Both catch the signal and go on to end (Python's
		// KeyboardInterrupt, dd's report): the stop found them in the
		// write and the wait.
		Deadlock{"BothCaughtTheSignalAndWentOnToEnd",
			 "71 <... write resumed>) = ? ERESTARTSYS (To be restarted if SA_RESTART is set)\n"
			 "71 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n"
			 "71 close(1<pipe:[8]>) = 0\n"
			 "71 write(2</dev/null>, \"stopped\\n\", 8) = 8\n"
			 "71 exit_group(1) = ?\n"
			 "71 +++ exited with 1 +++\n"
			 "70 <... wait4 resumed>0x7ffd, 0, NULL) = ? ERESTARTSYS (To be restarted if "
			 "SA_RESTART is set)\n"
			 "70 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n"
			 "70 wait4(71, [{WIFEXITED(s) && WEXITSTATUS(s) == 1}], WNOHANG, NULL) = 71\n"
			 "70 write(2</dev/pts/0>, \"KeyboardInterrupt\\n\", 18) = 18\n"
			 "70 kill(70, SIGINT) = 0\n"
			 "70 --- SIGINT {si_signo=SIGINT, si_code=SI_USER, si_pid=70, si_uid=0} ---\n"
			 "70 +++ killed by SIGINT +++\n",
			 ctrl_c},
		// The stop ended the reader first: the writer, waiting in its
		// write, died of SIGPIPE.
		Deadlock{"ReaderEndedFirst",
			 "70 <... wait4 resumed>0x7ffd, 0, NULL) = ? ERESTARTSYS (To be restarted if "
			 "SA_RESTART is set)\n"
			 "70 --- SIGTERM {si_signo=SIGTERM, si_code=SI_USER, si_pid=29, si_uid=0} ---\n"
			 "70 +++ killed by SIGTERM +++\n"
			 "71 <... write resumed>) = -1 EPIPE (Broken pipe)\n"
			 "71 --- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER, si_pid=71, si_uid=0} ---\n"
			 "71 +++ killed by SIGPIPE +++\n",
			 {.how = TraceEnd::How::signal, .signal = SIGTERM}},
		// A saved record, which tells of no stop: the parent ended with a status.
		Deadlock{"PythonsKeyboardInterrupt",
			 "71 <... write resumed>) = ? ERESTARTSYS (To be restarted if SA_RESTART is set)\n"
			 "71 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n"
			 "71 +++ killed by SIGINT +++\n"
			 "70 <... wait4 resumed>0x7ffd, 0, NULL) = -1 EINTR (Interrupted system call)\n"
			 "70 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n"
			 "70 write(2</dev/pts/0>, \"Traceback (most recent call last):\\n\", 35) = 35\n"
			 "70 exit_group(1) = ?\n"
			 "70 +++ exited with 1 +++\n",
			 {}},
		// Python's wait goes on a while after the interrupt, asleep between
		// looks, and its child is ended later: where each was is read
		// before the signal first came.
		Deadlock{"PythonsWaitAfterTheInterrupt",
			 "70 <... wait4 resumed>0x7ffd, 0, NULL) = ? ERESTARTSYS (To be restarted if "
			 "SA_RESTART is set)\n"
			 "70 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n"
			 "70 wait4(71, 0x7ffd, WNOHANG, NULL) = 0\n"
			 "70 clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, {tv_sec=1, tv_nsec=0},  "
			 "<unfinished ...>\n"
			 "71 <... write resumed>) = ? ERESTARTSYS (To be restarted if SA_RESTART is set)\n"
			 "71 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n"
			 "71 +++ killed by SIGINT +++\n"
			 "70 <... clock_nanosleep resumed>NULL) = 0\n"
			 "70 kill(70, SIGINT) = 0\n"
			 "70 --- SIGINT {si_signo=SIGINT, si_code=SI_USER, si_pid=70, si_uid=0} ---\n"
			 "70 +++ killed by SIGINT +++\n",
			 ctrl_c},
		Deadlock{"PythonsKeyboardInterruptLive",
			 "71 <... write resumed>) = ? ERESTARTSYS (To be restarted if SA_RESTART is set)\n"
			 "71 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n"
			 "71 +++ killed by SIGINT +++\n"
			 "70 <... wait4 resumed>0x7ffd, 0, NULL) = -1 EINTR (Interrupted system call)\n"
			 "70 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n"
			 "70 write(2</dev/pts/0>, \"Traceback (most recent call last):\\n\", 35) = 35\n"
			 "70 exit_group(1) = ?\n"
			 "70 +++ exited with 1 +++\n",
			 ctrl_c}),
	[](const auto &info) { return std::string(info.param.what); });

// Done right, the parent reads as the child writes: the pipe paces the
// writer, and no hang is told; a child its parent's kill ended was not
// stopped by the trace.
TEST(Diagnosis, AParentThatReadsBeforeItWaitsIsPacedNotDeadlocked)
{
	std::string reading = with(full_pipe, "70 wait4(71,  <unfinished ...>\n",
				   "70 read(3<pipe:[8]>, \"y\\ny\\n\"..., 65536) = 8192\n70 "
				   "read(3<pipe:[8]>,  <unfinished ...>\n");
	Diagnosed d(reading, time_limit);
	EXPECT_EQ(d.faults(), 0u) << d.words(0);

	Diagnosed killed(full_pipe +
			 "70 kill(71, SIGTERM) = 0\n"
			 "71 <... write resumed>) = ? ERESTARTSYS (To be restarted if SA_RESTART is set)\n"
			 "71 --- SIGTERM {si_signo=SIGTERM, si_code=SI_USER, si_pid=70, si_uid=0} ---\n"
			 "71 +++ killed by SIGTERM +++\n"
			 "70 wait4(71, [{WIFSIGNALED(s) && WTERMSIG(s) == SIGTERM}], 0, NULL) = 71\n"
			 "70 exit_group(0) = ?\n");
	EXPECT_TRUE(killed.found.empty()) << killed.words(0);
	// SIGKILL, which strace tells only by its end.
	Diagnosed kill9(full_pipe +
			"70 kill(71, SIGKILL) = 0\n"
			"71 <... write resumed>) = ?\n"
			"71 +++ killed by SIGKILL +++\n"
			"70 wait4(71, [{WIFSIGNALED(s) && WTERMSIG(s) == SIGKILL}], 0, NULL) = 71\n"
			"70 exit_group(0) = ?\n");
	EXPECT_TRUE(kill9.found.empty()) << kill9.words(0);
}

// A record strace saved, its command killed by a signal that stops a job
// (SIGHUP when its terminal went): read as stopped, the reader's wait
// told.  Killed by another signal, it was not stopped.
TEST(Diagnosis, ASavedRecordKilledByAStoppingSignalIsReadAsStopped)
{
	const std::string start = "10 execve(\"./r\", [\"./r\"], []) = 0\n"
				  "10 pipe2([3<pipe:[7]>, 4<pipe:[7]>], 0) = 0\n"
				  "10 dup2(3<pipe:[7]>, 0</dev/pts/1>) = 0<pipe:[7]>\n"
				  "10 read(0<pipe:[7]>, 0x55d0, 4096) = ? ERESTARTSYS (To be restarted)\n";
	for (const char *sig : {"SIGHUP", "SIGINT", "SIGQUIT", "SIGTERM", "SIGUSR1"}) {
		std::string text = start + "10 --- " + sig + " {si_signo=" + sig +
				   ", si_code=SI_USER, si_pid=1, si_uid=0} ---\n10 +++ killed by " + sig +
				   " +++\n";
		Record r = read_record(text);
		Diagnosed d(text, end_of(r));
		bool stops = std::string_view(sig) != "SIGUSR1";
		EXPECT_EQ(d.m.trace_end.cut_short(), stops) << sig;
		EXPECT_EQ(std::ranges::any_of(
				  d.found,
				  [](const Finding &f) { return f.kind == Finding::Kind::read_waits; }),
			  stops)
			<< sig << "\n"
			<< view_text(d.m, d.found);
	}
}

}  // namespace
