// The tour: it runs every lesson into a pipe and at a terminal, shows each
// lesson's commands and the results it saw, waits for keys at a terminal,
// fits 80 columns, and however it ends leaves no process and no scratch
// folder behind.
#include "runner.hpp"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

using namespace suite;

namespace {

using Strings = std::vector<std::string>;

Strings listing(const fs::path &dir)
{
	Strings names;
	for (auto &e : fs::directory_iterator(dir))
		names.push_back(e.path().filename());
	std::ranges::sort(names);
	return names;
}

// The tour on the suite's programs, with its scratch folder under `tmp`.
Launch tour(const TempDir &tmp, Strings args, Sink out = Sink::pipe)
{
	args.insert(args.begin(), {"sh", SUITE_TOUR});
	return {.program = "/bin/sh",
		.argv = std::move(args),
		.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string(), "TERM=xterm"},
		.out = out,
		.limit = sec(90)};
}

// Each lesson's commands, as the tour shows them, and what it must have
// seen them print.
struct Shown {
	const char *lesson;
	Strings lines;
};

const Shown shown[] = {
	{"usage", {"$ ./join-two ./endless-letter\nNr. gresit de argumente.\n[exit status 1]\n"}},
	{"streams",
	 {"$ ./single-letter | od -c\n0000000   B\n0000001\n",
	  "$ printf 'ab\\n' | ./slow-echo | od -c\n0000000   a  \\n   b  \\n  \\n  \\n",
	  "$ printf 'ab' | ./slow-echo\n"}},
	{"pipeline",
	 {"$ ./join-two ./endless-letter ./slow-echo\n", "exit status 143]", "writer ended: yes"}},
	{"writer", {"$ ./join-two ./self-report /bin/cat\n", "Argumente:\n  ./self-report\nEnvironment:\n"}},
	{"self-report", {"$ ./self-report one 'two words' '%d'\n", "  two words\n  %d\n"}},
	{"exec-show", {"$ ./exec-show one two   (at a terminal)", "$ ./exec-show one two | cat"}},
	{"arg-dump", {"$ ./arg-dump one 'two words'\nProgram arg-dump:\n"}},
	{"fd-exec", {"$ ./fd-exec\n./exec-peer: process ", "$ od -c f\n0000000   A   B\n0000002\n"}},
	{"fd-system", {"$ ./fd-system\n./shell-peer: process ", "$ od -c f\n0000000   A   B\n0000002\n"}},
	{"fd-taken", {"$ ./fd-exec 3</dev/null 4</dev/null\n[exit status 5]\n$ od -c f\n0000000\n"}},
	{"flush",
	 {"$ ./flush-exec | od -c\n0000000   A   B\n0000002\n",
	  "$ ./flush-system | od -c\n0000000   A   B\n0000002\n",
	  "flush-exec wrote AB, flush-system wrote AB,"}},
	{"envlist",
	 {"$ env -i HOME=/home/ana LANG=C.UTF-8 X=1 ./envlist-param-index\nHOME=/home/ana\n",
	  "[all eight listings are identical]", "*environ++"}},
};

// What a person sees of the output: escapes gone, and of a line redrawn
// after a carriage return only the last drawing.
Strings screen_lines(const std::string &out)
{
	static const std::regex escape("\033\\[[0-9;]*[A-Za-z]");
	std::string plain = std::regex_replace(out, escape, "");
	Strings lines;
	std::istringstream in(plain);
	for (std::string line; std::getline(in, line);)
		lines.push_back(
			line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1));
	return lines;
}

class Tour : public testing::TestWithParam<Sink> {};

// A learner's folder of programs, holding files of the learner's own.
struct Learner {
	TempDir dir;
	const Strings files = {"f", "out", "notes.txt"};
	Learner()
	{
		dir.link_programs();
		for (const auto &name : files)
			write_file(dir / name, "the learner's " + name + "\n");
	}
	void expect_untouched() const
	{
		for (const auto &name : files)
			EXPECT_EQ(read_file(dir / name), "the learner's " + name + "\n") << name;
	}
};

TEST_P(Tour, ShowsEveryLessonAndCleansUp)
{
	TempDir tmp;
	Learner learner;
	auto before = listing(learner.dir.path());
	// At a terminal that is not its own it cannot read keys from: no pause.
	Result r = run(tour(tmp, {"--no-pause", learner.dir.path().string()}, GetParam()));
	ASSERT_TRUE(r.exited(0)) << r.status << " " << r.signal << "\n" << r.err << r.out;
	EXPECT_EQ(r.err, "");
	std::string plain = std::regex_replace(r.out, std::regex("\033\\[[0-9;]*m"), "");
	for (const Shown &s : shown)
		for (const auto &line : s.lines)
			EXPECT_NE(plain.find(line), std::string::npos) << s.lesson << " shows no\n" << line;
	// exec-show at a terminal: the same identity line twice in a row of
	// the first view, where the process became self-report.
	std::size_t show = plain.find("== exec-show:");
	std::smatch m;
	ASSERT_TRUE(std::regex_search(plain.cbegin() + static_cast<std::ptrdiff_t>(show), plain.cend(), m,
				      std::regex(R"(Proces PID=\d+, PPID=\d+)")));
	std::size_t first = show + m.position(0);
	std::string again(1, '\n');
	again.append(m.str(0)).append(1, '\n');
	EXPECT_NE(plain.find(again, first + 1), std::string::npos) << m.str(0);
	if (GetParam() == Sink::pty)
		EXPECT_NE(plain.find("A\nA\nA\n"), std::string::npos);  // slow-echo, a line a second
	else
		EXPECT_NE(plain.find("not a terminal"), std::string::npos);
	// The calls behind the lessons, where strace can trace here.
	if (!sanitized && plain.find("(strace ") == std::string::npos) {
		for (const char *part :
		     {"Its system calls (tour/trace.sh ./join-two ./self-report /bin/cat):\n",
		      "\n  dup2(4<pipe:1>, 1",
		      "Its system calls (tour/trace.sh ./exec-show one two | cat):\n",
		      "\n  execve(\"./self-report\", [\"./self-report\", \"a\", \"b\"], [\"x=1\"]) = 0\n",
		      "Its system calls (tour/trace.sh ./fd-exec):\n", "\n  dup2(3<f>, 5) = 5<f>\n",
		      "then /bin/sh", "Its system calls (tour/trace.sh ./flush-system | cat):\n",
		      "\n  write(1<pipe:1>, \"A\", 1) = 1\n"})
			EXPECT_NE(plain.find(part), std::string::npos) << part;
		EXPECT_EQ(plain.find("ld.so.cache"), std::string::npos);
	}
	// Colour only for a terminal.
	EXPECT_EQ(r.out.find('\033') != std::string::npos, GetParam() == Sink::pty);
	static const std::regex folded_off(R"(^ {4,}\S{1,8}$)");  // a value folded off its line
	for (const auto &line : screen_lines(r.out)) {
		EXPECT_LE(line.size(), 80u) << line;
		EXPECT_FALSE(std::regex_match(line, folded_off)) << line;
	}

	EXPECT_EQ(listing(tmp.path()), Strings{});  // scratch folder gone
	EXPECT_EQ(listing(learner.dir.path()), before);
	learner.expect_untouched();
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Outputs, Tour, testing::Values(Sink::pipe, Sink::pty),
			 testing::PrintToStringParamName());

// At its own terminal the tour waits after each lesson: Enter or space
// for the next, q to stop.  The prompt goes once it is answered.
const std::string prompt = "-- Enter or space: next lesson, q: stop --";

// Answers every prompt with `key` until the tour ends; what it showed.
Result answering(Process &p, const char *key)
{
	while (p.expect("q: stop --", sec(30))) {
		std::this_thread::sleep_for(ms(100));
		p.send(key);
	}
	return p.finish();
}

TEST(Tour, AtATerminalWaitsForAKeyAfterEachLesson)
{
	TempDir tmp;
	Launch s = tour(tmp, {bin("").string(), "usage", "self-report", "fd-taken"}, Sink::pty);
	s.terminal = true;
	Process p(s);
	for (const char *key : {"\r", " "}) {
		ASSERT_TRUE(p.expect("q: stop --")) << "no prompt";
		std::this_thread::sleep_for(ms(200));
		p.send(key);
	}
	Result r = answering(p, " ");
	EXPECT_TRUE(r.exited(0)) << r.status << " " << r.out;
	EXPECT_NE(r.out.find(prompt), std::string::npos);
	EXPECT_NE(r.out.find("[exit status 5]"), std::string::npos);  // the last lesson ran
	for (const auto &line : screen_lines(r.out)) {
		EXPECT_EQ(line.find("q: stop --"), std::string::npos) << "a prompt left on the screen";
		EXPECT_LE(line.size(), 80u) << line;
	}
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

// At 24 rows nothing scrolls off before the pause: between two prompts, at
// most a screen less the prompt's own line.
TEST(Tour, AtATerminalEachStepFitsTheScreen)
{
	TempDir tmp;
	Launch s = tour(tmp, {bin("").string()}, Sink::pty);
	s.terminal = true;
	s.limit = sec(120);
	Process p(s);
	Result r = answering(p, " ");
	EXPECT_TRUE(r.exited(0)) << r.status << " " << r.out;
	std::size_t steps = 0, from = 0;
	for (std::size_t at; (at = r.out.find("q: stop --", from)) != std::string::npos; from = at + 1) {
		std::string screen = r.out.substr(from, at - from);
		EXPECT_LE(std::ranges::count(screen, '\n'), 23) << screen;
		++steps;
	}
	EXPECT_GT(steps, 11u) << "a step a prompt, and more than one a lesson where it is long";
	EXPECT_NE(r.out.find("-- Enter or space: go on, q: stop --"), std::string::npos);
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

TEST(Tour, AtATerminalNoPauseGoesStraightThrough)
{
	TempDir tmp;
	Launch s = tour(tmp, {"--no-pause", bin("").string(), "usage", "self-report"}, Sink::pty);
	s.terminal = true;
	Result r = run(s);
	EXPECT_TRUE(r.exited(0)) << r.status;
	EXPECT_FALSE(r.timed_out) << "waited for a key";
	EXPECT_EQ(r.out.find("q: stop --"), std::string::npos);
	EXPECT_NE(r.out.find("getppid"), std::string::npos);
}

// Ctrl-C at the prompt ends the tour and gives the terminal back as it was,
// the prompt taken away; Ctrl-Z gives it back while stopped, and takes it
// again on continuing.
TEST(Tour, AtATerminalCtrlCAndCtrlZGiveTheTerminalBack)
{
	TempDir tmp;
	Launch s = tour(tmp, {bin("").string(), "usage", "arg-dump"}, Sink::pty);
	s.terminal = true;
	Process p(s);
	unsigned before = p.terminal_modes();
	ASSERT_TRUE(before & ICANON);
	ASSERT_TRUE(p.expect(prompt));
	std::this_thread::sleep_for(ms(200));
	EXPECT_FALSE(p.terminal_modes() & (ICANON | ECHO)) << "keys are taken one at a time";
	p.send("\x1a");
	auto state = [&] {
		std::string stat = read_file("/proc/" + std::to_string(p.pid()) + "/stat");
		return stat.substr(stat.rfind(") ") + 2, 1);
	};
	for (int i = 0; i < 100 && state() != "T"; ++i)
		std::this_thread::sleep_for(ms(20));
	ASSERT_EQ(state(), "T") << "Ctrl-Z did not stop it";
	EXPECT_EQ(p.terminal_modes(), before) << "stopped with the terminal still taken";
	kill(p.pid(), SIGCONT);
	for (int i = 0; i < 100 && (p.terminal_modes() & ICANON); ++i)
		std::this_thread::sleep_for(ms(20));
	EXPECT_FALSE(p.terminal_modes() & ICANON) << "not taken again on continuing";
	p.send("\x03");
	Result r = p.finish();
	EXPECT_TRUE(r.exited(130)) << r.status << " " << r.signal;
	EXPECT_EQ(p.terminal_modes(), before);
	EXPECT_EQ(screen_lines(r.out).back(), "") << "the prompt is left on the screen";
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

TEST(Tour, AtATerminalQStopsIt)
{
	TempDir tmp;
	Launch s = tour(tmp, {bin("").string()}, Sink::pty);
	s.terminal = true;
	Process p(s);
	ASSERT_TRUE(p.expect(prompt));
	p.send("q");
	Result r = p.finish();
	EXPECT_TRUE(r.exited(0)) << r.status;
	EXPECT_NE(r.out.find("join-two counts its arguments"), std::string::npos);
	EXPECT_EQ(r.out.find("single-letter and slow-echo"), std::string::npos) << "went on after q";
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

// Stopped at any moment, the tour ends every process it started (the
// runner waits for the whole process group, so one left behind would hold
// it to its limit) and removes its scratch folder.
struct Stop {
	const char *name;
	const char *lesson;
	const char *running;  // the command that is running when it comes
	int signal;
	bool to_group;  // as the terminal sends Ctrl-C; else to the tour alone
	int status;
	ms after = ms(700);  // from the moment the command shows
};

void PrintTo(const Stop &s, std::ostream *os) { *os << s.name; }

class TourStopped : public testing::TestWithParam<Stop> {};

TEST_P(TourStopped, EndsEverythingItStarted)
{
	const Stop &c = GetParam();
	TempDir tmp;
	Launch s = tour(tmp, {bin("").string(), c.lesson});
	s.limit = sec(20);
	Process p(s);
	ASSERT_TRUE(p.expect(c.running));
	std::this_thread::sleep_for(c.after);
	kill(c.to_group ? -p.pid() : p.pid(), c.signal);
	auto sent = std::chrono::steady_clock::now();
	Result r = p.finish();
	EXPECT_FALSE(r.timed_out) << "something it started was left running";
	EXPECT_TRUE(r.exited(c.status)) << r.status << " " << r.signal;
	EXPECT_LT(std::chrono::steady_clock::now() - sent, sec(2) * time_scale()) << "not at once";
	EXPECT_EQ(r.out.find("[stopped after"), std::string::npos);
	EXPECT_EQ(listing(tmp.path()), Strings{});
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(
	Signals, TourStopped,
	testing::Values(
		Stop{"CtrlCInThePipeline", "pipeline", "$ ./join-two ./endless-letter ./slow-echo", SIGINT,
		     true, 130},
		Stop{"CtrlCInTheStreams", "streams", "$ printf 'ab\\n' | ./slow-echo", SIGINT, true, 130},
		Stop{"HangUpInTheStreams", "streams", "$ printf 'ab\\n' | ./slow-echo", SIGHUP, false, 129},
		Stop{"TerminatedInThePipeline", "pipeline", "$ ./join-two", SIGTERM, false, 143},
		// Early, while strace is tracing the command just shown.
		Stop{"CtrlCWhileTracing", "writer", "$ ./join-two ./self-report /bin/cat", SIGINT, true, 130,
		     ms(0)}),
	[](const auto &info) { return std::string(info.param.name); });

TEST(Tour, AReaderThatGoesAwayEndsIt)
{
	TempDir tmp;
	std::string tour_line = std::string("sh ") + SUITE_TOUR + " " + bin("").string();
	auto start = std::chrono::steady_clock::now();
	Result r = run({.program = "/bin/sh",
			.argv = {"sh", "-c", "{ " + tour_line + "; echo \"tour: $?\" >&2; } | head -3"},
			.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string()},
			.limit = sec(30)});
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(std::ranges::count(r.out, '\n'), 3);
	EXPECT_EQ(r.err, "tour: 141\n");  // quietly
	EXPECT_LT(std::chrono::steady_clock::now() - start, sec(5) * time_scale())
		<< "went on without a reader";
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

// The results the tour states are the ones it saw: given programs that
// behave otherwise, it says so.
TEST(Tour, StatesWhatItSawNotWhatItExpected)
{
	TempDir tmp, doctored;
	doctored.link_programs();
	auto script = [&](const char *name, const std::string &body) {
		fs::remove(doctored / name);
		write_file(doctored / name, "#!/bin/sh\n" + body + "\n");
		fs::permissions(doctored / name, fs::perms(0755));
	};
	script("flush-system", "printf BA");
	script("endless-letter", "exec sleep 60");  // a writer that never meets the broken pipe
	script("fd-exec", "exit 3");
	script("envlist-global-cursor", "echo X=2");
	Result r = run(tour(tmp, {doctored.path().string(), "flush", "pipeline", "fd-taken", "envlist"}));
	EXPECT_TRUE(r.exited(1)) << r.status << r.err;  // the listings differ
	for (const char *said :
	     {"flush-system wrote BA,", "writer ended: no, still running", "[exit status 3]",
	      "here it ended with status 3 instead", "[the eight listings differ!]"})
		EXPECT_NE(r.out.find(said), std::string::npos) << said << " in\n" << r.out;
	for (const char *unsaid : {"ended at once with status 5", "listings are identical"})
		EXPECT_EQ(r.out.find(unsaid), std::string::npos) << unsaid;
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(listing(tmp.path()), Strings{});
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

// However it is started, it does its job, ends with a status that tells
// the truth and one message at most, and leaves nothing behind.
struct Hostile {
	const char *name;
	Strings args;
	std::function<void(Launch &, const TempDir &)> setup;
	int status;
	std::string err;
	std::function<void(const Result &, const TempDir &)> check;
};

void PrintTo(const Hostile &h, std::ostream *os) { *os << h.name; }

void no_escapes(const Result &r, const TempDir &) { EXPECT_EQ(r.out.find('\033'), std::string::npos); }

const std::string cannot_write = "tour: cannot write its output\n";

const Hostile hostile[] = {
	{"RelativeTmpdir",
	 {"fd-exec"},
	 [](Launch &l, const TempDir &t) {
		 fs::create_directory(t / "rel");
		 l.cwd = t.path();
		 l.env[1] = "TMPDIR=rel";
	 },
	 0,
	 "",
	 [](const Result &r, const TempDir &t) {
		 EXPECT_NE(r.out.find("0000000   A   B\n"), std::string::npos) << r.out;
		 EXPECT_EQ(listing(t / "rel"), Strings{});
	 }},
	{"ExportedCdpathAndARelativeBinDir",
	 {"--no-pause", "relbin", "usage"},
	 [](Launch &l, const TempDir &t) {
		 fs::create_directory(t / "relbin");
		 link_programs(t / "relbin");
		 l.cwd = t.path();
		 l.env.push_back("CDPATH=/:/tmp");
	 },
	 0,
	 "",
	 [](const Result &r, const TempDir &t) {
		 EXPECT_NE(r.out.find((t / "relbin").string() + ","), std::string::npos) << r.out;
	 }},
	{"DumbTerminal",
	 {"usage"},
	 [](Launch &l, const TempDir &) { l.env[2] = "TERM=dumb"; },
	 0,
	 "",
	 no_escapes},
	{"NoTerm", {"usage"}, [](Launch &l, const TempDir &) { l.env.pop_back(); }, 0, "", no_escapes},
	{"NarrowTerminal",
	 {"fd-exec", "envlist"},
	 [](Launch &l, const TempDir &) { l.columns = 6; },
	 0,
	 "",
	 [](const Result &r, const TempDir &) {
		 EXPECT_FALSE(r.timed_out);
		 for (const auto &line : screen_lines(r.out))
			 EXPECT_LE(line.size(), 20u) << line;
	 }},
	// Folded at spaces: no value left alone on a line of its own, nothing
	// wider than the terminal; notes at a readable width however wide it is.
	{"SixtyColumns",
	 {"writer", "exec-show", "fd-exec", "fd-system", "flush"},
	 [](Launch &l, const TempDir &) { l.columns = 60; },
	 0,
	 "",
	 [](const Result &r, const TempDir &) {
		 static const std::regex lone(R"(^ {4,}\S{1,8}$)");
		 for (const auto &line : screen_lines(r.out)) {
			 EXPECT_LE(line.size(), 60u) << line;
			 EXPECT_FALSE(std::regex_match(line, lone)) << "a value cut off: " << line;
		 }
		 EXPECT_NE(r.out.find("position 1\n"), std::string::npos);
	 }},
	{"WideTerminal",
	 {"fd-system"},
	 [](Launch &l, const TempDir &) { l.columns = 200; },
	 0,
	 "",
	 [](const Result &r, const TempDir &) {
		 std::istringstream raw(r.out);
		 for (std::string line; std::getline(raw, line);)
			 if (line.starts_with("  \033[2m")) {  // a note's line
				 EXPECT_LE(screen_lines(line).front().size(), 100u) << line;
			 }
	 }},
	{"FullOutput",
	 {"usage"},
	 [](Launch &l, const TempDir &) { l.out = Sink::full; },
	 1,
	 cannot_write,
	 {}},
	{"ClosedOutput",
	 {"usage"},
	 [](Launch &l, const TempDir &) { l.out = Sink::closed; },
	 1,
	 cannot_write,
	 {}},
	{"ListIntoAFullDisk",
	 {"--list"},
	 [](Launch &l, const TempDir &) { l.out = Sink::full; },
	 1,
	 cannot_write,
	 {}},
	{"HelpIntoAFullDisk",
	 {"--help"},
	 [](Launch &l, const TempDir &) { l.out = Sink::full; },
	 1,
	 cannot_write,
	 {}},
	// A writer that never meets the broken pipe, and a stop that ignores
	// SIGTERM: killed after a grace, not waited for for ever.
	{"TermIgnored",
	 {"pipeline"},
	 [](Launch &l, const TempDir &) {
		 l.argv = {
			 "sh",      "-c", "trap '' TERM; exec sh \"$0\" \"$@\"", SUITE_TOUR, bin("").string(),
			 "pipeline"};
	 },
	 0,
	 "",
	 [](const Result &r, const TempDir &) {
		 EXPECT_NE(r.out.find("with SIGTERM, ignored, then SIGKILL: exit status 137]"),
			   std::string::npos)
			 << r.out;
		 EXPECT_NE(r.out.find("writer ended: yes"), std::string::npos);
	 }},
	// A process of the shell that became the tour, not started by it.
	{"NotItsOwnProcesses",
	 {},
	 [](Launch &l, const TempDir &t) {
		 l.program = "/bin/bash";
		 l.argv = {"bash", "-c",
			   "(trap 'echo got TERM >>" + (t / "log").string() +
				   "' TERM; for i in $(seq 40); do sleep .1; done) & exec sh " + SUITE_TOUR +
				   " --no-pause " + bin("").string() + " usage pipeline"};
	 },
	 0,
	 "",
	 [](const Result &, const TempDir &t) { EXPECT_FALSE(fs::exists(t / "log")); }},
};

class TourHostile : public testing::TestWithParam<Hostile> {};

TEST_P(TourHostile, DoesItsJobAndLeavesNothingBehind)
{
	const Hostile &h = GetParam();
	TempDir tmp, scratch;
	Strings args = h.args;
	if (args.empty() || args.front() != "--no-pause")
		args.insert(args.begin(), bin("").string());
	Launch l = tour(scratch, args, Sink::pty);
	l.limit = sec(30);
	h.setup(l, tmp);
	Result r = run(l);
	EXPECT_TRUE(r.exited(h.status)) << r.status << " " << r.signal << "\n" << r.err;
	EXPECT_EQ(r.err, h.err);
	if (h.check)
		h.check(r, tmp);
	EXPECT_EQ(listing(scratch.path()), Strings{});
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Conditions, TourHostile, testing::ValuesIn(hostile),
			 [](const auto &info) { return std::string(info.param.name); });

// With SIGPIPE ignored, as some tools start their children, the first
// write that fails ends the tour, with one message.
TEST(Tour, WithSigpipeIgnoredAReaderThatGoesAwayEndsIt)
{
	TempDir tmp;
	std::string tour_line = std::string("sh ") + SUITE_TOUR + " " + bin("").string();
	Result r = run({.program = "/bin/sh",
			.argv = {"sh", "-c", "{ " + tour_line + "; echo \"tour: $?\" >&2; } | head -3"},
			.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string()},
			.limit = sec(30),
			.ignore_sigpipe = true});
	EXPECT_EQ(r.err, cannot_write + "tour: 1\n");
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

// Its writer orphaned once slow-echo is stopped, a signal that comes late
// in the lesson still ends it.
TEST(Tour, ALateSignalEndsTheOrphanedWriterToo)
{
	TempDir tmp, doctored;
	doctored.link_programs();
	fs::remove(doctored / "endless-letter");
	write_file(doctored / "endless-letter", "#!/bin/sh\ntrap '' PIPE TERM\nexec sleep 60\n");
	fs::permissions(doctored / "endless-letter", fs::perms(0755));
	Process p(tour(tmp, {doctored.path().string(), "pipeline"}));
	ASSERT_TRUE(p.expect("$ ./join-two"));
	std::this_thread::sleep_for(ms(3650));
	kill(p.pid(), SIGTERM);
	Result r = p.finish();
	EXPECT_TRUE(r.exited(143)) << r.status << " " << r.signal;
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(strays(), std::vector<pid_t>{});
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

// Without strace the tour says so once, with how to get it, and goes on.
TEST(Tour, WithoutStraceSaysSoOnceAndGoesOn)
{
	TempDir tmp, path;
	for (auto &e : fs::directory_iterator("/usr/bin"))
		if (e.path().filename() != "strace")
			path.link(e.path(), e.path().filename().string());
	Launch s = tour(tmp, {bin("").string(), "fd-exec", "flush"});
	s.env[0] = "PATH=" + path.path().string();
	Result r = run(s);
	EXPECT_TRUE(r.exited(0)) << r.err;
	std::string note = "strace is not installed";
	EXPECT_NE(r.out.find(note), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find(note), r.out.rfind(note));
	EXPECT_NE(r.out.find("apt-get install strace"), std::string::npos);
	EXPECT_EQ(r.out.find("Its system calls"), std::string::npos);
	EXPECT_NE(r.out.find("$ ./flush-system | od -c\n0000000   A   B\n"), std::string::npos);
}

TEST(Tour, ListsHelpsAndRunsChosenLessons)
{
	TempDir tmp;
	Result list = run(tour(tmp, {"fd-taken", "--list"}));  // --list in any place
	EXPECT_TRUE(list.exited(0));
	EXPECT_NE(list.out.find("fd-taken     fd-exec with descriptors 3 and 4 already taken\n"),
		  std::string::npos);
	Result help = run(tour(tmp, {"--help"}));
	EXPECT_TRUE(help.exited(0));
	EXPECT_NE(help.out.find("Usage: tour.sh"), std::string::npos);
	EXPECT_NE(help.out.find("--no-pause"), std::string::npos);
	Result one = run(tour(tmp, {bin("").string(), "fd-taken"}));
	EXPECT_TRUE(one.exited(0));
	EXPECT_NE(one.out.find("[exit status 5]"), std::string::npos);
	EXPECT_EQ(one.out.find("join-two"), std::string::npos);
}

TEST(Tour, TellsWhatIsWrongWithItsArguments)
{
	TempDir tmp;
	const std::pair<Strings, std::string> cases[] = {
		{{bin("").string(), "fd-tkaen"}, "tour: no lesson 'fd-tkaen' (see --list for the lessons)\n"},
		{{(tmp / "no/such").string()},
		 "tour: " + (tmp / "no/such").string() + ": no such folder of programs\n"},
		{{"--fast"}, "tour: unknown option '--fast' (see --help)\n"},
		{{tmp.path().string()},
		 "tour: " + tmp.path().string() +
			 " holds no suite: build the suite first: cmake --workflow --preset tour\n"},
	};
	for (const auto &[args, message] : cases) {
		Result r = run(tour(tmp, args));
		EXPECT_TRUE(r.exited(2)) << message;
		EXPECT_EQ(r.err, message);
		EXPECT_EQ(r.out, "");
	}
}

TEST(Tour, NoColorTurnsEmphasisOffOnlyWhenNotEmpty)
{
	TempDir tmp;
	for (auto [value, colour] : {std::pair{"NO_COLOR=1", false}, std::pair{"NO_COLOR=", true}}) {
		Launch s = tour(tmp, {"--no-pause", bin("").string(), "usage"}, Sink::pty);
		s.env.push_back(value);
		Result r = run(s);
		EXPECT_TRUE(r.exited(0));
		EXPECT_EQ(r.out.find("\033[1m") != std::string::npos, colour) << value;
	}
}

}  // namespace
