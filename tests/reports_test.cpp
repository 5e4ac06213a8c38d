// The process reports: self-report, exec-show becoming self-report in one
// process, and arg-dump.
#include "runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace suite;

namespace {

using Strings = std::vector<std::string>;

// "{pid}" and "{ppid}" in an expected text stand for the run's identifiers.
std::string with_ids(std::string text, pid_t pid, pid_t ppid)
{
	for (auto [key, value] : {std::pair{"{pid}", pid}, std::pair{"{ppid}", ppid}})
		for (std::size_t at; (at = text.find(key)) != std::string::npos;)
			text.replace(at, std::string_view(key).size(), std::to_string(value));
	return text;
}

// What self-report writes once exec-show has replaced itself with it.
const std::string second_report =
	"Proces PID={pid}, PPID={ppid}\nArgumente:\n  ./self-report\n  a\n  b\nEnvironment:\n  x=1\n";

struct Listing {
	const char *name;
	const char *program;
	Strings argv, env;
	std::string expected;
};

void PrintTo(const Listing &l, std::ostream *os) { *os << l.name; }

class Listings : public testing::TestWithParam<Listing> {};

TEST_P(Listings, AreWrittenByteForByte)
{
	const Listing &l = GetParam();
	TempDir dir;  // the program under the name its argument 0 gives it
	std::string name = fs::path(l.argv[0]).filename();
	dir.link(bin(l.program), name);
	Result r = run({.program = dir / name, .argv = l.argv, .env = l.env, .cwd = dir.path()});
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out, with_ids(l.expected, r.pid, getpid()));
	EXPECT_EQ(r.err, "");
}

const Strings crafted_args = {"./x", "%d", "%s%n", "a b\tc", "two\nlines", ""};
const Strings crafted_env = {"PATH=/bin", "no equals sign", "p=100%", "", "PATH=/usr/bin", "\xc3\xa9=\xff"};

INSTANTIATE_TEST_SUITE_P(
	Programs, Listings,
	testing::Values(Listing{"SelfReportCrafted", "self-report", crafted_args, crafted_env,
				"Proces PID={pid}, PPID={ppid}\nArgumente:\n  ./x\n  %d\n  %s%n\n  a b\tc\n  "
				"two\nlines\n  \n"
				"Environment:\n  PATH=/bin\n  no equals sign\n  p=100%\n  \n  "
				"PATH=/usr/bin\n  \xc3\xa9=\xff\n"},
			Listing{"SelfReportNoEnvironment",
				"self-report",
				{"./self-report"},
				{},
				"Proces PID={pid}, PPID={ppid}\nArgumente:\n  ./self-report\nEnvironment:\n"},
			Listing{"ArgDumpCrafted", "arg-dump", crafted_args, crafted_env,
				"Program arg-dump:\n\nArgumente:\n./x\n%d\n%s%n\na b\tc\ntwo\nlines\n\n"
				"\nEnvironment:\nPATH=/bin\nno equals "
				"sign\np=100%\n\nPATH=/usr/bin\n\xc3\xa9=\xff\n"},
			Listing{"ArgDumpNoEnvironment",
				"arg-dump",
				{"./renamed"},
				{},
				"Program arg-dump:\n\nArgumente:\n./renamed\n\nEnvironment:\n"}),
	[](const auto &info) { return std::string(info.param.name); });

TEST(Reports, AnEmptyArgumentVectorIsListedAsTheSystemPassesIt)
{
	// Linux hands a program started with no arguments at all a single
	// empty one; whatever it passes is what the reports list.
	if (wrapped())
		GTEST_SKIP() << "the wrapper passes the program's path as argument 0";
	TempDir dir;
	dir.link(fixture("probe"), "probe");
	run({.program = dir / "probe", .argv = {}, .cwd = dir.path()});
	Strings args = read_report(dir / "probe.report").args;
	std::string self, dump;
	for (const auto &a : args) {
		self += "  " + a + "\n";
		dump += a + "\n";
	}
	Result r = run({.program = bin("self-report"), .argv = {}});
	EXPECT_EQ(r.out, with_ids("Proces PID={pid}, PPID={ppid}\nArgumente:\n" + self + "Environment:\n",
				  r.pid, getpid()));
	r = run({.program = bin("arg-dump"), .argv = {}});
	EXPECT_EQ(r.out, "Program arg-dump:\n\nArgumente:\n" + dump + "\nEnvironment:\n");
}

// A folder holding exec-show and self-report, since exec-show starts
// "./self-report" from its current folder.
struct ShowFolder {
	TempDir dir;
	explicit ShowFolder(bool with_self_report = true)
	{
		dir.link(bin("exec-show"), "exec-show");
		if (with_self_report)
			dir.link(bin("self-report"), "self-report");
	}
	Launch show(Strings env = {"HOME=/nowhere", "TERM=dumb"}) const
	{
		return {.program = dir / "exec-show",
			.argv = {"./exec-show", "one", "%s"},
			.env = std::move(env),
			.cwd = dir.path()};
	}
};

std::string first_report(const Strings &env)
{
	std::string s =
		"Proces PID={pid}, PPID={ppid}\nArgumente:\n  ./exec-show\n  one\n  %s\nEnvironment:\n";
	for (const auto &e : env)
		s += "  " + e + "\n";
	return s;
}

TEST(ExecShow, AtATerminalOneProcessReportsTwice)
{
	ShowFolder folder;
	Launch s = folder.show();
	s.out = Sink::pty;
	Result r = run(s);
	EXPECT_TRUE(r.exited(0));
	// The same identity line twice: the same process, the same parent.
	EXPECT_EQ(r.out, with_ids(first_report(s.env) + second_report, r.pid, getpid()));
	EXPECT_EQ(r.err, "");
}

class ExecShowBuffered : public testing::TestWithParam<Sink> {};

TEST_P(ExecShowBuffered, LosesItsOwnReportWithTheOldImage)
{
	ShowFolder folder;
	Launch s = folder.show();
	s.out = GetParam();
	Result r = run(s);
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out, with_ids(second_report, r.pid, getpid()));
}

TEST_P(ExecShowBuffered, KeepsOnlyTheFullBuffersOfALongReport)
{
	ShowFolder folder;
	Strings env;
	for (int i = 0; i < 100; ++i)
		env.push_back(std::string("V").append(std::to_string(i)).append("=").append(97, 'v'));
	Launch s = folder.show(env);
	s.out = GetParam();
	Result r = run(s);
	EXPECT_TRUE(r.exited(0));
	std::string first = with_ids(first_report(env), r.pid, getpid());
	std::string second = with_ids(second_report, r.pid, getpid());
	ASSERT_GT(r.out.size(), second.size());
	std::size_t kept = r.out.size() - second.size();
	EXPECT_EQ(kept % 4096, 0u) << kept;  // whole buffers, no more
	EXPECT_LT(kept, first.size());
	EXPECT_EQ(r.out, first.substr(0, kept) + second);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ExecShowBuffered, testing::Values(Sink::pipe, Sink::file),
			 testing::PrintToStringParamName());

TEST(ExecShow, WithoutSelfReportItWritesItsReportAndFails)
{
	ShowFolder folder(false);
	Launch s = folder.show();
	Result r = run(s);
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.out, with_ids(first_report(s.env), r.pid, getpid()));
	EXPECT_EQ(r.err, "execve: No such file or directory\n");
}

struct Full {
	const char *name;
	const char *program;
	bool with_self_report;
	const char *message;
	// An argument longer than the buffer: written past the buffer at once,
	// its failure is held by the stream's error flag alone, and a later
	// fflush with nothing left to write no longer reports it.
	bool long_line = false;
};

void PrintTo(const Full &f, std::ostream *os) { *os << f.name; }

class IntoAFullDevice : public testing::TestWithParam<Full> {};

TEST_P(IntoAFullDevice, EndsWithAMessageAndStatusOne)
{
	const Full &f = GetParam();
	ShowFolder folder(f.with_self_report);
	folder.dir.link(bin("arg-dump"), "arg-dump");
	Launch s = folder.show();
	s.program = folder.dir / f.program;
	s.out = Sink::full;
	if (f.long_line)
		s.argv.push_back(std::string(5000, 'x'));
	Result r = run(s);
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err, f.message);
}

INSTANTIATE_TEST_SUITE_P(
	Programs, IntoAFullDevice,
	testing::Values(
		Full{"SelfReport", "self-report", true, "fflush: No space left on device\n"},
		Full{"ArgDump", "arg-dump", true, "fflush: No space left on device\n"},
		Full{"ExecShowThenSelfReport", "exec-show", true, "fflush: No space left on device\n"},
		Full{"ExecShowAlone", "exec-show", false,
		     "execve: No such file or directory\nfflush: No space left on device\n"},
		Full{"SelfReportLongLine", "self-report", true, "fflush: No space left on device\n", true},
		Full{"ArgDumpLongLine", "arg-dump", true, "fflush: No space left on device\n", true},
		// Told before execve: self-report is not started.
		Full{"ExecShowLongLine", "exec-show", true, "printf: No space left on device\n", true}),
	[](const auto &info) { return std::string(info.param.name); });

// A full block of exec-show's report that could not be written is a
// failure, told before execve, and self-report is not started: into a pipe
// whose reader has gone (SIGPIPE ignored), or a full pipe that does not block.
TEST(ExecShow, ABlockThatCouldNotBeWrittenIsToldAndNothingIsStarted)
{
	Strings env;  // a report of some 10 KiB, more than one buffer
	for (int i = 0; i < 100; ++i)
		env.push_back(std::string("V").append(std::to_string(i)).append("=").append(97, 'v'));
	for (bool reader_gone : {true, false}) {
		ShowFolder folder(false);
		folder.dir.link(fixture("probe"), "self-report");
		int p[2];
		ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
		Fd read_end(p[0]), write_end(p[1]);
		if (reader_gone) {
			read_end = Fd();
		} else {  // room for one buffer, then EAGAIN
			ASSERT_NE(fcntl(p[1], F_SETPIPE_SZ, 4096), -1);
			ASSERT_NE(fcntl(p[1], F_SETFL, O_NONBLOCK), -1);
		}
		Launch s = folder.show(env);
		s.out = Sink::null;
		s.fds = {{1, write_end.get()}};
		s.ignore_sigpipe = true;
		Result r = run(s);
		EXPECT_TRUE(r.exited(1)) << r.status << " " << r.signal;
		EXPECT_EQ(r.err, reader_gone ? "printf: Broken pipe\n"
					     : "printf: Resource temporarily unavailable\n");
		EXPECT_FALSE(fs::exists(folder.dir / "self-report.report"));
	}
}

TEST(Reports, ThroughJoinTwoEachSideListsItsPathAlone)
{
	TempDir dir;
	for (const char *name : {"join-two", "self-report", "arg-dump"})
		dir.link(bin(name), name);
	Strings env = {"A=1", "B=%d"};
	Result r = run({.program = dir / "join-two",
			.argv = {"./join-two", "./arg-dump", "/bin/cat"},
			.env = env,
			.cwd = dir.path()});
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out, "Program arg-dump:\n\nArgumente:\n./arg-dump\n\nEnvironment:\nA=1\nB=%d\n");
	// With no slash, the path names a file in the current folder; valgrind
	// would look it up on PATH instead.
	std::string reader = wrapped() ? "./self-report" : "self-report";
	r = run({.program = dir / "join-two",
		 .argv = {"./join-two", "/bin/true", reader},
		 .env = env,
		 .cwd = dir.path()});
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out, with_ids("Proces PID={pid}, PPID={ppid}\nArgumente:\n  " + reader +
					  "\nEnvironment:\n  A=1\n  B=%d\n",
				  r.pid, getpid()));
}

}  // namespace
