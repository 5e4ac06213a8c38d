// The stream programs: single-letter, endless-letter and slow-echo, and the
// pair that join-two was made for.
#include "runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

using namespace suite;

namespace {

Launch program(std::string_view name, std::string input = "")
{
	return {.program = bin(name),
		.argv = {"./" + std::string(name)},
		.env = {"LANG=C"},
		.input = std::move(input)};
}

// A pipe whose reading end is already closed.
struct BrokenPipe {
	Fd write;
	BrokenPipe()
	{
		int p[2];
		if (pipe2(p, O_CLOEXEC) == -1)
			throw std::runtime_error("pipe");
		close(p[0]);
		write = Fd(p[1]);
	}
	// Extra descriptors are placed last, so this replaces standard output.
	void as_output(Launch &s) const
	{
		s.out = Sink::null;
		s.fds = {{1, write.get()}};
	}
};

class SingleLetter : public testing::TestWithParam<Sink> {};

TEST_P(SingleLetter, WritesOneBAndSucceeds)
{
	Launch s = program("single-letter");
	s.out = GetParam();
	s.argv.push_back("ignored");
	Result r = run(s);
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out, "B");
	EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Outputs, SingleLetter, testing::Values(Sink::pipe, Sink::file, Sink::pty),
			 testing::PrintToStringParamName());

// A letter that cannot be written is a failure, said on standard error.
struct Unwritable {
	const char *name;
	const char *program;
	std::string input;
	Sink out;
	const char *message;
};

void PrintTo(const Unwritable &u, std::ostream *os) { *os << u.name; }

class CannotWrite : public testing::TestWithParam<Unwritable> {};

TEST_P(CannotWrite, EndsWithAMessageAndStatusOne)
{
	const Unwritable &u = GetParam();
	Launch s = program(u.program, u.input);
	s.out = u.out;
	s.ignore_sigpipe = true;
	BrokenPipe broken;
	if (u.out == Sink::inherit)  // stands for the broken pipe
		broken.as_output(s);
	Result r = run(s);
	EXPECT_FALSE(r.timed_out);
	EXPECT_TRUE(r.exited(1)) << r.status << " " << r.signal;
	EXPECT_EQ(r.err, u.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, CannotWrite,
			 testing::Values(Unwritable{"SingleLetterFull", "single-letter", "", Sink::full,
						    "fflush: No space left on device\n"},
					 Unwritable{"SingleLetterClosed", "single-letter", "", Sink::closed,
						    "fflush: Bad file descriptor\n"},
					 Unwritable{"EndlessLetterFull", "endless-letter", "", Sink::full,
						    "printf: No space left on device\n"},
					 Unwritable{"EndlessLetterNoReader", "endless-letter", "",
						    Sink::inherit, "printf: Broken pipe\n"},
					 Unwritable{"SlowEchoFull", "slow-echo", "ab", Sink::full,
						    "fflush: No space left on device\n"},
					 Unwritable{"SlowEchoNoReader", "slow-echo", "a", Sink::inherit,
						    "fflush: Broken pipe\n"}),
			 [](const auto &info) { return std::string(info.param.name); });

// Where each line leaves at once (line-buffered, as at a terminal), the
// first line that cannot be written ends slow-echo there, with a message.
TEST(SlowEcho, AFailedLineEndsItAtOnce)
{
	Launch s = program("slow-echo", "abc");
	s.program = "/usr/bin/stdbuf";
	s.argv = {"stdbuf", "-oL", bin("slow-echo").string()};
	// stdbuf works by preloading a library, which a sanitizer would rather come after.
	s.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
	s.out = Sink::full;
	s.limit = ms(900);  // before its first second has passed
	Result r = run(s);
	EXPECT_FALSE(r.timed_out);
	EXPECT_TRUE(r.exited(1)) << r.status << " " << r.signal;
	EXPECT_EQ(r.err, "printf: No space left on device\n");
}

TEST(BrokenPipe, AtItsDefaultTheSignalStillEndsTheWriters)
{
	for (const char *name : {"endless-letter", "slow-echo"}) {
		Launch s = program(name, "a");
		BrokenPipe broken;
		broken.as_output(s);
		Result r = run(s);
		EXPECT_TRUE(r.killed(SIGPIPE)) << name;
		EXPECT_EQ(r.err, "") << name;
	}
}

// Waits, within a few seconds, until `done` holds.
bool wait_until(const std::function<bool()> &done)
{
	auto give_up = std::chrono::steady_clock::now() + sec(10) * time_scale();
	while (!done()) {
		if (std::chrono::steady_clock::now() > give_up)
			return false;
		std::this_thread::sleep_for(ms(1));
	}
	return true;
}

// Stopped by a signal at any moment once it has written, endless-letter has
// written whole buffers and nothing else: what was still buffered is lost.
TEST(EndlessLetter, StoppedIntoAPipeItHasWrittenWholeBlocksOfAs)
{
	int p[2];
	ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
	Fd read_end(p[0]), write_end(p[1]);
	Launch s = program("endless-letter");
	s.out = Sink::null;
	s.fds = {{1, write_end.get()}};  // a pipe that nobody reads yet
	Process run(s);
	write_end = Fd();
	EXPECT_TRUE(wait_until([&] {
		int n = 0;
		return ioctl(read_end.get(), FIONREAD, &n) == 0 && n > 0;
	}));
	kill(run.pid(), SIGTERM);
	Result r = run.finish();
	EXPECT_TRUE(r.killed(SIGTERM));
	std::string text;
	char buf[65536];
	for (ssize_t n; (n = read(read_end.get(), buf, sizeof buf)) > 0;)
		text.append(buf, n);
	ASSERT_FALSE(text.empty());
	EXPECT_EQ(text.find_first_not_of('A'), std::string::npos);
	EXPECT_EQ(text.size() % 4096, 0u) << text.size();  // a pipe's block size
}

TEST(EndlessLetter, StoppedIntoAFileItHasWrittenWholeBlocksOfAs)
{
	TempDir dir;
	fs::path file = dir / "out";
	Fd out = open_fd(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
	struct stat st;
	ASSERT_EQ(fstat(out.get(), &st), 0);
	Launch s = program("endless-letter");
	s.out = Sink::null;
	s.fds = {{1, out.get()}};
	Process run(s);
	EXPECT_TRUE(wait_until([&] { return fs::file_size(file) > 0; }));
	kill(run.pid(), SIGINT);
	Result r = run.finish();
	EXPECT_TRUE(r.killed(SIGINT));
	std::string text = read_file(file);
	ASSERT_FALSE(text.empty());
	EXPECT_EQ(text.find_first_not_of('A'), std::string::npos);
	EXPECT_EQ(text.size() % st.st_blksize, 0u) << text.size() << " in blocks of " << st.st_blksize;
}

TEST(SlowEcho, PutsEachCharacterOnALineAndEndsWithItsInput)
{
	// The newline read is echoed too, then followed by the one each pass adds.
	Launch s = program("slow-echo", "ab\n");
	s.argv.push_back("-n");  // arguments change nothing
	Result r = run(s);
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out, "a\nb\n\n\n");
	EXPECT_EQ(r.err, "");
	// Into a pipe the lines are collected and leave in one block at the end.
	EXPECT_EQ(r.out_chunks.size(), 1u);
	EXPECT_GE(r.out_chunks.back().at, ms(2900));
}

TEST(SlowEcho, EveryByteComesOutUnchanged)
{
	using namespace std::string_literals;
	Result r = run(program("slow-echo", " \t\0\xff\x80"s));
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out, " \n\t\n\0\n\xff\n\x80\n"s);
}

TEST(SlowEchoTiming, EmptyInputGivesNothingAtOnce)
{
	if (wrapped())
		GTEST_SKIP() << "timing: the wrapper slows every start";
	Launch s = program("slow-echo");
	s.limit = ms(900);
	Result r = run(s);
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out, "");
}

TEST(SlowEchoTiming, AtATerminalOneLineShowsEachSecond)
{
	if (wrapped())
		GTEST_SKIP() << "timing: the wrapper slows every start";
	Launch s = program("slow-echo", "xyz");
	s.out = Sink::pty;
	Result r = run(s);
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out, "x\ny\nz\n");
	// Line-buffered at a terminal: each line arrives on its own, a second apart.
	std::vector<std::chrono::steady_clock::duration> at;
	std::string seen;
	for (auto &c : r.out_chunks)
		for (char ch : c.bytes)
			if ((seen += ch).back() == '\n')
				at.push_back(c.at);
	ASSERT_EQ(at.size(), 3u);
	EXPECT_LT(at[0], ms(500));
	EXPECT_GE(at[1] - at[0], ms(900));
	EXPECT_GE(at[2] - at[1], ms(900));
}

TEST(SlowEcho, AReadErrorEndsItWithAMessage)
{
	TempDir dir;
	Fd folder = open_fd(dir.path(), O_RDONLY | O_DIRECTORY);
	Launch closed = program("slow-echo");
	closed.in = Source::closed;
	Launch directory = program("slow-echo");
	directory.in = Source::null;
	directory.fds = {{0, folder.get()}};
	for (auto &[s, message] : {std::pair{closed, "scanf: Bad file descriptor\n"},
				   std::pair{directory, "scanf: Is a directory\n"}}) {
		Result r = run(s);
		EXPECT_TRUE(r.exited(1));
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, message);
	}
}

// The writer of the pair, found as the only child of join-two's process.
pid_t only_child(pid_t pid)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
	pid_t child = 0;
	f >> child;
	return child;
}

// State letter and CPU time in clock ticks, from /proc/PID/stat.
std::pair<char, long> state_and_cpu(pid_t pid)
{
	std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
	std::istringstream rest(stat.substr(stat.rfind(')') + 2));
	char state;
	std::string skip;
	long utime, stime;
	rest >> state;
	for (int field = 4; field <= 13; ++field)
		rest >> skip;
	rest >> utime >> stime;
	return {state, utime + stime};
}

TEST(PairTiming, EndlessLetterIntoSlowEchoGivesOneALineASecondWhileTheWriterWaits)
{
	if (wrapped())
		GTEST_SKIP() << "timing: the wrapper slows every start";
	TempDir dir;
	for (const char *name : {"join-two", "endless-letter", "slow-echo"})
		dir.link(bin(name), name);
	Launch s{.program = dir / "join-two",
		 .argv = {"./join-two", "./endless-letter", "./slow-echo"},
		 .env = {"LANG=C"},
		 .cwd = dir.path(),
		 .out = Sink::pty,
		 .limit = ms(2500),
		 .stop_signal = SIGINT};
	Process p(s);
	std::this_thread::sleep_for(ms(1500));
	pid_t writer = only_child(p.pid());
	ASSERT_GT(writer, 0);
	auto [state, cpu] = state_and_cpu(writer);
	EXPECT_EQ(state, 'S');                                 // asleep on the full pipe,
	EXPECT_LT(cpu, sysconf(_SC_CLK_TCK) / 10) << "ticks";  // not spinning
	Result r = p.finish();
	EXPECT_TRUE(r.killed(SIGINT));  // the terminal's interrupt ends both
	EXPECT_EQ(r.out, "A\nA\nA\n");
	ASSERT_EQ(r.others.size(), 1u);
	EXPECT_TRUE(r.others[0].killed(SIGINT));
}

}  // namespace
