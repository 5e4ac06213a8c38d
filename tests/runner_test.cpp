// The runner itself: every run in a session of its own, with no terminal
// but the one it asks for; a program that cannot start said so; the
// memcheck log of a run judged on the test side.
#include "runner.hpp"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <system_error>

using namespace suite;

namespace {

// What /proc/PID/stat says of a process's session and terminal.
struct Session {
	pid_t pgrp = 0, sid = 0, tpgid = 0;
	int tty = 0;
};

Session session_in(const std::string &stat)
{
	std::istringstream in(stat.substr(stat.rfind(") ") + 2));
	std::string state;
	pid_t ppid;
	Session s;
	in >> state >> ppid >> s.pgrp >> s.sid >> s.tty >> s.tpgid;
	return s;
}

// A shell that shows its own stat, then whether it can open /dev/tty.
const std::string shows_session = "cat /proc/$$/stat; (: </dev/tty) 2>/dev/null && echo tty || echo none";

struct Case {
	const char *name;
	Sink out;
	bool terminal;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Sessions : public testing::TestWithParam<Case> {};

TEST_P(Sessions, EveryRunIsASessionWithTheTerminalItAsksForAlone)
{
	const Case &c = GetParam();
	Result r = run({.program = "/bin/sh",
			.argv = {"sh", "-c", shows_session},
			.out = c.out,
			.terminal = c.terminal});
	ASSERT_TRUE(r.exited(0)) << r.status << " " << r.signal << " " << r.err;
	Session s = session_in(r.out.substr(0, r.out.find('\n')));
	EXPECT_EQ(s.sid, r.pid);
	EXPECT_EQ(s.pgrp, r.pid);
	if (c.terminal) {
		EXPECT_NE(s.tty, 0);
		EXPECT_EQ(s.tpgid, r.pid) << "not the terminal's foreground group";
		EXPECT_TRUE(r.out.ends_with("\ntty\n")) << r.out;
	} else {
		EXPECT_EQ(s.tty, 0);
		EXPECT_TRUE(r.out.ends_with("\nnone\n")) << r.out;
	}
}

INSTANTIATE_TEST_SUITE_P(Outputs, Sessions,
			 testing::Values(Case{"Pipe", Sink::pipe, false}, Case{"File", Sink::file, false},
					 Case{"PtyNotItsOwn", Sink::pty, false},
					 Case{"ItsOwnPty", Sink::pty, true}),
			 [](const auto &info) { return std::string(info.param.name); });

// ctest gives each test the terminal it was typed at as standard input.
TEST(Runner, NeverHandsOnTheTestsTerminal)
{
	int master, slave;
	ASSERT_NE(openpty(&master, &slave, nullptr, nullptr, nullptr), -1);
	Fd m(master), s(slave), saved(dup(0));
	ASSERT_NE(dup2(slave, 0), -1);
	Result r = run(
		{.program = "/bin/readlink", .argv = {"readlink", "/proc/self/fd/0"}, .in = Source::inherit});
	dup2(saved.get(), 0);
	EXPECT_EQ(r.out, "/dev/null\n");
}

TEST(Runner, SaysWhatCannotBeStarted)
{
	TempDir dir;
	write_file(dir / "data", "not a program\n");
	const Launch cases[] = {
		{.program = dir / "missing", .argv = {"missing"}},
		{.program = dir / "data", .argv = {"data"}},
		{.program = "/bin/true", .argv = {"true"}, .cwd = dir / "no-such-folder"},
	};
	for (const Launch &l : cases) {
		try {
			run(l);
			ADD_FAILURE() << l.program << " started";
		} catch (const std::system_error &e) {
			EXPECT_NE(std::string(e.what()).find("cannot start " + l.program.string()),
				  std::string::npos)
				<< e.what();
		}
	}
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

// A stand-in for valgrind that writes a summary to the run's log and then
// starts the program.
class StandInWrapper {
public:
	explicit StandInWrapper(const std::string &summary)
	{
		if (const char *w = std::getenv("SUITE_WRAPPER"))
			saved_ = w;
		write_file(dir_ / "wrapper",
			   "#!/bin/sh\necho '==1== " + summary +
				   "' >>\"/proc/$$/fd/${1#--log-fd=}\"\nshift\nexec \"$@\"\n");
		fs::permissions(dir_ / "wrapper", fs::perms(0755));
		setenv("SUITE_WRAPPER", ((dir_ / "wrapper").string() + " --log-fd=%L").c_str(), 1);
	}
	StandInWrapper(const StandInWrapper &) = delete;
	StandInWrapper &operator=(const StandInWrapper &) = delete;
	~StandInWrapper()
	{
		if (saved_.empty())
			unsetenv("SUITE_WRAPPER");
		else
			setenv("SUITE_WRAPPER", saved_.c_str(), 1);
	}

private:
	TempDir dir_;
	std::string saved_;
};

TEST(Runner, AnErrorMemcheckFoundFailsTheTest)
{
	const Launch letter{.program = bin("single-letter"), .argv = {"./single-letter"}};
	{
		StandInWrapper w("ERROR SUMMARY: 0 errors from 0 contexts");
		Result r = run(letter);
		EXPECT_EQ(r.out, "B");
		EXPECT_EQ(r.wrapper_errors, "");
	}
	StandInWrapper w("ERROR SUMMARY: 2 errors from 1 contexts");
	Result r;
	EXPECT_NONFATAL_FAILURE(r = run(letter), "memcheck found errors in a run of");
	EXPECT_EQ(r.out, "B");
	EXPECT_NE(r.wrapper_errors.find("ERROR SUMMARY: 2 errors"), std::string::npos) << r.wrapper_errors;
	// A run not waited for is judged too.
	EXPECT_NONFATAL_FAILURE(
		{
			Process p(letter);
			EXPECT_TRUE(p.expect("B"));
		},
		"memcheck found errors");
}

// Where the tests are told strace traces, the view traces: they ask the
// tooling's one finder, so a program on PATH named strace that is not one
// skips them with the view's own reason instead of failing them.
TEST(RunnerStrace, TracesWhereTheViewTraces)
{
	if (std::string why = cannot_trace(); !why.empty())
		GTEST_SKIP() << why;
	const char *path = std::getenv("PATH");
	Result r = run({.program = SUITE_TRACE_VIEW,
			.argv = {"trace-view", "--", "/bin/true"},
			.env = {std::string("PATH=") + (path ? path : "/usr/bin:/bin")}});
	EXPECT_TRUE(r.exited(0)) << r.status << " " << r.err;
}

TEST(RunnerStrace, AStraceOnPathThatIsNotOneSkipsTheTraces)
{
	TempDir dir;
	write_file(dir / "strace", "#!/bin/sh\nexit 0\n");
	fs::permissions(dir / "strace", fs::perms(0755));
	Result r = run({.program = fs::read_symlink("/proc/self/exe"),
			.argv = {"runner_test", "--gtest_filter=RunnerStrace.TracesWhereTheViewTraces"},
			.env = {"PATH=" + dir.path().string() + ":/usr/bin:/bin"},
			.limit = sec(60)});
	EXPECT_TRUE(r.exited(0)) << r.out << r.err;
	EXPECT_NE(r.out.find("does not answer as strace"), std::string::npos) << r.out;
}

}  // namespace
