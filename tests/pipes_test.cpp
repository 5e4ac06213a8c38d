// join-two: two programs joined by a pipe, the writer in a new child, the
// reader in the process that was started as join-two.
#include "runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace suite;

namespace {

const std::string usage = "Nr. gresit de argumente.\n";

// A folder holding join-two and two probes, "w" and "r", to join.
struct JoinFolder {
	TempDir dir;
	JoinFolder()
	{
		dir.link(bin("join-two"), "join-two");
		dir.link(bin("endless-letter"), "endless-letter");
		dir.link(fixture("probe"), "w");
		dir.link(fixture("probe"), "r");
	}
	Launch join(std::vector<std::string> args, std::vector<std::string> env = {"PROBE_EXIT=3"}) const
	{
		args.insert(args.begin(), "./join-two");
		return {.program = dir / "join-two",
			.argv = std::move(args),
			.env = std::move(env),
			.cwd = dir.path()};
	}
	bool started(std::string_view name) const
	{
		return fs::exists(dir / (std::string(name) + ".report"));
	}
	Report report(std::string_view name) const
	{
		return read_report(dir / (std::string(name) + ".report"));
	}
};

class WrongCount : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(WrongCount, PrintsTheUsageAndStartsNothing)
{
	JoinFolder folder;
	Result r = run(folder.join(GetParam()));
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.out, usage);
	EXPECT_EQ(r.err, "");
	EXPECT_FALSE(folder.started("w"));
	EXPECT_FALSE(folder.started("r"));
}

INSTANTIATE_TEST_SUITE_P(Counts, WrongCount,
			 testing::Values(std::vector<std::string>{}, std::vector<std::string>{"./w"},
					 std::vector<std::string>{"./w", "./r", "./w"},
					 std::vector<std::string>{"./w", "./r", "", ""}),
			 [](const auto &info) { return "Args" + std::to_string(info.param.size()); });

TEST(JoinTwo, UsageWithNoArgumentVectorAtAll)
{
	JoinFolder folder;
	Result r = run({.program = folder.dir / "join-two", .argv = {}, .cwd = folder.dir.path()});
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.out, usage);
}

TEST(JoinTwo, DataCrossesThePipeAndTheReadersStatusIsJoinTwos)
{
	JoinFolder folder;
	Launch s = folder.join({"./w", "./r"});
	s.input = std::string(200000, 'x') + "end";  // more than a pipe holds
	Result r = run(s);
	EXPECT_TRUE(r.exited(3));
	EXPECT_EQ(r.out, s.input);
	EXPECT_EQ(r.err, "");
	// The reader runs in the process started as join-two; the writer in its child.
	Report w = folder.report("w"), rd = folder.report("r");
	EXPECT_EQ(rd.pid, r.pid);
	EXPECT_EQ(w.ppid, r.pid);
}

TEST(JoinTwo, EachSideGetsItsPathAloneAndJoinTwosEnvironment)
{
	JoinFolder folder;
	std::vector<std::string> env = {"PROBE_EXIT=0", "A=1", "no equals sign", "", "%s%n", "A=2"};
	// "r", with no slash, names a file in the current folder; valgrind
	// would look it up on PATH instead.
	std::string reader = wrapped() ? "./r" : "r";
	Result r = run(folder.join({"./w", reader}, env));
	ASSERT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(folder.report("w").args, std::vector<std::string>{"./w"});
	EXPECT_EQ(folder.report("r").args, std::vector<std::string>{reader});
	EXPECT_EQ(folder.report("w").env, env);
	EXPECT_EQ(folder.report("r").env, env);
}

// Started with any of 0 and 1 closed, the pipe still ends up on the
// writer's 1 and the reader's 0, and on no other descriptor of either.
struct Layout {
	const char *name;
	Source in;
	Sink out;
};

void PrintTo(const Layout &l, std::ostream *os) { *os << l.name; }

class Descriptors : public testing::TestWithParam<Layout> {};

TEST_P(Descriptors, ThePipeIsOnTheWritersOneAndTheReadersZeroAlone)
{
	JoinFolder folder;
	Fd extra = open_fd("/dev/null", O_RDONLY);
	Launch s = folder.join({"./w", "./r"});
	s.in = GetParam().in;
	s.out = GetParam().out;
	s.fds = {{7, extra.get()}};
	Result r = run(s);
	ASSERT_TRUE(r.exited(3)) << r.err;
	Report w = folder.report("w"), rd = folder.report("r");

	ASSERT_TRUE(w.fd(1) && rd.fd(0));
	std::string pipe = w.fd(1)->target;
	EXPECT_EQ(pipe.rfind("pipe:", 0), 0u) << pipe;
	EXPECT_EQ(rd.fd(0)->target, pipe);
	EXPECT_EQ(w.fd(1)->flags & O_ACCMODE, O_WRONLY);
	EXPECT_EQ(rd.fd(0)->flags & O_ACCMODE, O_RDONLY);
	auto holders = [&](const Report &p) {
		return std::ranges::count_if(p.fds, [&](const auto &fd) { return fd.second.target == pipe; });
	};
	EXPECT_EQ(holders(w), 1);
	EXPECT_EQ(holders(rd), 1);

	// What join-two was started with passes on: closed stays closed, the
	// extra descriptor stays open in both.
	bool in_open = s.in != Source::closed, out_open = s.out != Sink::closed;
	std::vector<int> writer = {1, 2, 7}, reader = {0, 2, 7};
	if (in_open)
		writer.insert(writer.begin(), 0);
	if (out_open)
		reader.insert(reader.begin() + 1, 1);
	EXPECT_EQ(w.fd_numbers(), writer);
	EXPECT_EQ(rd.fd_numbers(), reader);
	EXPECT_EQ(w.fd(7)->target, "/dev/null");
	EXPECT_EQ(rd.fd(7)->target, "/dev/null");
}

INSTANTIATE_TEST_SUITE_P(Starts, Descriptors,
			 testing::Values(Layout{"AllOpen", Source::bytes, Sink::pipe},
					 Layout{"InputClosed", Source::closed, Sink::pipe},
					 Layout{"OutputClosed", Source::bytes, Sink::closed},
					 Layout{"BothClosed", Source::closed, Sink::closed}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(JoinTwo, APipeThatCannotBeMadeIsToldAsPipe)
{
	if (wrapped())
		GTEST_SKIP() << "the wrapper needs descriptors of its own above the limit";
	JoinFolder folder;
	Launch s = folder.join({"./w", "./r"});
	s.fd_limit = 4;  // room for the loader's one file at a time, not for two ends
	Result r = run(s);
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err, "pipe: Too many open files\n");
	EXPECT_EQ(r.out, "");
	EXPECT_FALSE(folder.started("w"));
	EXPECT_FALSE(folder.started("r"));
}

TEST(JoinTwo, AMissingWriterGivesTheReaderEndOfInputAtOnce)
{
	JoinFolder folder;
	Launch s = folder.join({"./nowhere", "./r"});
	s.input = "never read by anyone";
	Result r = run(s);
	EXPECT_TRUE(r.exited(3));  // the reader's status
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "execv: No such file or directory\n");
	ASSERT_EQ(r.others.size(), 1u);  // the failed writer, collected as an orphan
	EXPECT_TRUE(r.others[0].exited(1));
}

TEST(JoinTwo, AMissingReaderEndsJoinTwoWithStatusOne)
{
	JoinFolder folder;
	Result r = run(folder.join({"./w", "./nowhere"}));
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err, "execv: No such file or directory\n");
	EXPECT_TRUE(folder.started("w"));
}

TEST(JoinTwo, BothMissingGiveTwoLines)
{
	JoinFolder folder;
	Result r = run(folder.join({"./nowhere", "./neither"}));
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err, "execv: No such file or directory\nexecv: No such file or directory\n");
}

TEST(JoinTwo, AWriterOutlivingItsReaderIsEndedByTheBrokenPipe)
{
	JoinFolder folder;
	Result r = run(folder.join({"./endless-letter", "/bin/true"}));
	EXPECT_TRUE(r.exited(0));
	EXPECT_FALSE(r.timed_out);
	ASSERT_EQ(r.others.size(), 1u);
	EXPECT_TRUE(r.others[0].killed(SIGPIPE));
}

}  // namespace
