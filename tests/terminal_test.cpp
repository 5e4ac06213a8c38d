// The tooling's terminal, at a pseudo-terminal, through terminal-keys, a
// fixture that asks for keys as the tour does: one key at a time only while
// a key is read, typed-ahead keys thrown away, echo off while a lesson runs,
// and the person's modes back on every way out, Ctrl-Z and Ctrl-C too.
#include "runner.hpp"

#include <gtest/gtest.h>
#include <termios.h>

#include <thread>

using namespace suite;

namespace {

using Strings = std::vector<std::string>;

// The fixture at a terminal of its own; under job-run, as a job in the
// terminal's foreground, where a stop must be seen by its starter.
Launch keys(Strings steps, bool as_job = false)
{
	Strings argv = {"terminal-keys"};
	if (as_job)
		argv = {"job-run", "-i", "--", fixture("terminal-keys").string()};
	argv.insert(argv.end(), steps.begin(), steps.end());
	return {.program = fixture(as_job ? "job-run" : "terminal-keys"),
		.argv = argv,
		.env = {"PATH=/usr/bin:/bin"},
		.out = Sink::pty,
		.limit = sec(20),
		.terminal = true};
}

constexpr unsigned cooked = ICANON | ECHO;

// Waits until the terminal's local modes hold `want` of `mask`.
bool modes_become(const Process &p, unsigned mask, unsigned want)
{
	for (int i = 0; i < 400; ++i) {
		if ((p.terminal_modes() & mask) == want)
			return true;
		std::this_thread::sleep_for(ms(5));
	}
	return false;
}

TEST(Terminal, OneKeyAtATimeOnlyWhileAKeyIsRead)
{
	Process p(keys({"key", "line"}));
	ASSERT_TRUE(p.expect("key?"));
	EXPECT_TRUE(modes_become(p, cooked, 0)) << std::hex << p.terminal_modes();
	p.send("x");
	ASSERT_TRUE(p.expect("key: 78"));
	ASSERT_TRUE(p.expect("line?"));
	EXPECT_EQ(p.terminal_modes() & cooked, cooked);
	p.send("ab\n");
	EXPECT_TRUE(p.expect("line: ab"));
	Result r = p.finish();
	EXPECT_TRUE(r.exited(0)) << r.err;
}

TEST(Terminal, KeysTypedAheadAreThrownAwayWhenAPromptShows)
{
	Process p(keys({"nap", "discard", "key"}));
	ASSERT_TRUE(p.expect("nap"));
	p.send("abc");
	ASSERT_TRUE(p.expect("key?"));
	ASSERT_TRUE(modes_become(p, cooked, 0));
	p.send("z");
	EXPECT_TRUE(p.expect("key: 7a"));
	Result r = p.finish();
	EXPECT_TRUE(r.exited(0)) << r.err;
}

TEST(Terminal, EchoOffWhileALessonRunsAndBackAtTheEnd)
{
	Process p(keys({"quiet", "line"}));
	ASSERT_TRUE(p.expect("line?"));
	EXPECT_EQ(p.terminal_modes() & cooked, unsigned(ICANON));
	p.send("secret\n");
	EXPECT_TRUE(p.expect("line: secret"));
	Result r = p.finish();
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.out.find("secret"), r.out.rfind("secret")) << "echoed: " << r.out;
	EXPECT_EQ(p.terminal_modes() & cooked, cooked);
}

TEST(Terminal, CtrlCAtAPromptEndsWithTheModesGivenBack)
{
	Process p(keys({"quiet", "key"}));
	ASSERT_TRUE(p.expect("key?"));
	ASSERT_TRUE(modes_become(p, cooked, 0));
	p.send("\x03");
	Result r = p.finish();
	EXPECT_TRUE(r.exited(130)) << r.status << " " << r.signal << " " << r.err;
	EXPECT_EQ(p.terminal_modes() & cooked, cooked);
}

TEST(Terminal, CtrlZAtAPromptGivesTheModesBackAndThePromptComesAgain)
{
	Process p(keys({"key", "key"}, true));
	ASSERT_TRUE(p.expect("key?"));
	ASSERT_TRUE(modes_become(p, cooked, 0));
	p.send("\x1a");
	ASSERT_TRUE(p.expect("stopped by signal " + std::to_string(SIGTSTP)));
	EXPECT_EQ(p.terminal_modes() & cooked, cooked);  // while it is stopped
	p.send("\n");                                    // fg
	ASSERT_TRUE(p.expect("key: 1a"));
	ASSERT_TRUE(p.expect("key?"));
	ASSERT_TRUE(modes_become(p, cooked, 0));
	p.send("y");
	EXPECT_TRUE(p.expect("key: 79"));
	Result r = p.finish();
	EXPECT_TRUE(r.exited(0)) << r.status << " " << r.err;
	EXPECT_EQ(p.terminal_modes() & cooked, cooked);
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

TEST(Terminal, ModesThatAJobLeftAreUndoneAtTheEnd)
{
	Process p(keys({"stty"}, true));
	Result r = p.finish();
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.out, "changed\n");
	EXPECT_EQ(p.terminal_modes() & cooked, cooked);
}

TEST(Terminal, ItsSizeAndNoneWithoutOne)
{
	Launch l = keys({"size"});
	l.rows = 30;
	l.columns = 100;
	Result r = run(l);
	EXPECT_EQ(r.out, "size: 30 100\n");

	l.terminal = false;
	l.out = Sink::pipe;
	l.in = Source::null;
	r = run(l);
	EXPECT_TRUE(r.exited(3));
	EXPECT_EQ(r.out, "no terminal\n");
}

}  // namespace
