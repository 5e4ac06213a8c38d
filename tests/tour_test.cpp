// The tour: it runs every lesson into a pipe and at a terminal, shows each
// lesson's commands and the results it saw, waits for keys at a terminal,
// fits the screen, holds on Ctrl-Z, and however it ends leaves no process,
// no scratch folder and the terminal as it found it.
#include "patterns.hpp"
#include "runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>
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

const std::string driver = SUITE_TOUR_DRIVER;
// The tour.sh of the source tree, led to this build, wherever it is.
const std::string this_build = "LESSONS_BUILD=" SUITE_BUILD;

// The tour on the suite's programs, with its scratch folder under `tmp`;
// its driver is this build's.
Launch tour(const TempDir &tmp, Strings args, Sink out = Sink::pipe)
{
	args.insert(args.begin(), {"sh", SUITE_TOUR});
	return {.program = "/bin/sh",
		.argv = std::move(args),
		.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string(), "TERM=xterm", this_build},
		.out = out,
		.limit = sec(90)};
}

void doctor(const TempDir &dir, const char *name, const std::string &body)
{
	fs::remove(dir / name);
	write_file(dir / name, "#!/bin/sh\n" + body + "\n");
	fs::permissions(dir / name, fs::perms(0755));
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
	 {"$ ./join-two ./endless-letter ./slow-echo\n", "with SIGTERM: killed by SIGTERM]",
	  "writer ended: yes", "endless-letter, state S"}},
	{"writer", {"$ ./join-two ./self-report /bin/cat\n", "Argumente:\n  ./self-report\nEnvironment:\n"}},
	{"self-report", {"$ ./self-report one 'two words' '%d'\n", "  two words\n  %d\n"}},
	{"exec-show", {"$ ./exec-show one two | cat"}},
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

// Whether the tour said it, however its lines were folded or emphasised.
bool said(const std::string &out, const std::string &text)
{
	static const Regex escape("\033\\[[0-9;]*m"), space(R"(\s+)");
	std::string plain = regex_replace(regex_replace(out, escape, ""), space, " ");
	return plain.find(regex_replace(text, space, " ")) != std::string::npos;
}

// Whether the output holds `word` (a path, say), which the tour may have
// cut across lines to fit: spaces and folds taken out of both.
bool said_whole(const std::string &out, const std::string &word)
{
	static const Regex escape("\033\\[[0-9;]*m"), space(R"(\s+)");
	std::string plain = regex_replace(regex_replace(out, escape, ""), space, "");
	return plain.find(regex_replace(word, space, "")) != std::string::npos;
}

// Columns that UTF-8 text takes: one a character.
std::size_t columns(const std::string &s)
{
	return static_cast<std::size_t>(std::ranges::count_if(s, [](char c) { return (c & 0xC0) != 0x80; }));
}

// What a person sees of the output: escapes gone, and of a line redrawn
// after a carriage return what each drawing left, the later over the
// earlier, as a terminal shows it.
Strings screen_lines(const std::string &out)
{
	static const Regex escape("\033\\[[0-9;]*[A-Za-z]");
	std::string plain = regex_replace(out, escape, "");
	Strings lines;
	std::istringstream in(plain);
	for (std::string line; std::getline(in, line);) {
		std::vector<std::string> cells;  // a character a column
		std::size_t at = 0;
		for (char c : line) {
			if (c == '\r') {
				at = 0;
				continue;
			}
			if ((c & 0xC0) == 0x80 && at > 0) {  // goes on the character before it
				cells[at - 1] += c;
				continue;
			}
			if (at == cells.size())
				cells.emplace_back();
			cells[at++] = std::string(1, c);
		}
		std::string drawn;
		for (const auto &c : cells)
			drawn += c;
		while (!drawn.empty() && drawn.back() == ' ')
			drawn.pop_back();
		lines.push_back(drawn);
	}
	return lines;
}

// No line wider than the screen, and no value left alone on a line of its
// own, folded off the line it belongs to.
void fits(const std::string &out, std::size_t width)
{
	static const Regex lone(R"(^ {4,}\S{1,8}$)"), marked_lone("^(\u21aa|>) \\S{1,3}$");
	for (const auto &line : screen_lines(out)) {
		EXPECT_LE(columns(line), width) << line;
		EXPECT_FALSE(regex_match(line, lone)) << "a value folded off its line: " << line;
		EXPECT_FALSE(regex_match(line, marked_lone)) << "a value folded off its line: " << line;
	}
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
	std::string plain = regex_replace(r.out, Regex("\033\\[[0-9;]*m"), "");
	for (const Shown &s : shown)
		for (const auto &line : s.lines)
			EXPECT_NE(plain.find(line), std::string::npos) << s.lesson << " shows no\n" << line;
	// exec-show at a terminal: the same identity line twice in a row of
	// the first view, where the process became self-report.
	std::size_t show = plain.find("== exec-show:");
	Match m;
	ASSERT_TRUE(
		regex_search(std::string_view(plain).substr(show), m, Regex(R"(Proces PID=\d+, PPID=\d+)")));
	std::size_t first = show + m.position(0);
	std::string again(1, '\n');
	again.append(m.str(0)).append(1, '\n');
	EXPECT_NE(plain.find(again, first + 1), std::string::npos) << m.str(0);
	// Its first column's title: "(at a terminal)" beside the command, or
	// on the line below where a long TMPDIR widens the column.
	EXPECT_TRUE(regex_search(plain, Regex(R"(\$ \./exec-show one two( +|\s.*\n)\(at a terminal\))")))
		<< plain;
	// The small environment, all of it said: the shell adds PWD.
	EXPECT_TRUE(said(plain, "PATH=/usr/bin:/bin, LANG=C and TMPDIR, and the PWD that the shell adds"));
	if (GetParam() == Sink::pty) {
		EXPECT_NE(plain.find("A\nA\nA\n"), std::string::npos);  // slow-echo, a line a second
		// No note ends on a line of a word or two (a note's lines are dim,
		// after two spaces).
		std::istringstream printed(r.out);
		Strings note;
		for (std::string line; std::getline(printed, line);) {
			if (line.starts_with("  \033[2m")) {
				note.push_back(screen_lines(line).front());
				continue;
			}
			if (note.size() > 1) {
				EXPECT_GE(std::ranges::count(note.back().substr(2), ' '), 2)
					<< "a note ends short:\n"
					<< note.back();
			}
			note.clear();
		}
	} else
		EXPECT_NE(plain.find("not a terminal"), std::string::npos);
	// The calls behind the lessons, where strace can trace here, headed by
	// the command whose calls they are.
	if (!sanitized && plain.find("(strace ") == std::string::npos) {
		for (const char *part :
		     {"(tour/trace.sh -- ./join-two ./self-report /bin/cat), its 1", "\n  dup2(4<pipe:1>, 1",
		      "(tour/trace.sh -- ./exec-show one two | cat >/dev/null), its 2",
		      "\n  execve(\"./self-report\", [\"./self-report\", \"a\", \"b\"], [\"x=1\"]) = 0\n",
		      "(tour/trace.sh -- ./fd-exec), its 1 and 2 on /dev/null:\n",
		      "\n  dup2(3<f>, 5) = 5<f>\n",
		      "(tour/trace.sh -- ./fd-exec 3</dev/null 4</dev/null), its 1", "then /bin/sh",
		      "(tour/trace.sh -- ./flush-system | cat >/dev/null), its 2",
		      "\n  write(1<pipe:1>, \"A\", 1) = 1\n"})
			EXPECT_NE(plain.find(part), std::string::npos) << part;
		EXPECT_EQ(plain.find("ld.so.cache"), std::string::npos);
		EXPECT_EQ(plain.find("showed no calls"), std::string::npos);
		// Each descriptor lesson ends with its figure: the pipeline's
		// two ends as arrows, labelled with the way the bytes go.
		Regex figure("The same calls drawn as the figure");
		EXPECT_EQ(regex_all(plain, figure).size(), 5u) << plain;
		for (const char *part : {"-> pipe:1 (write end)", "pipe:1 -> 0 (read end)"})
			EXPECT_NE(plain.find(part), std::string::npos) << part;
	}
	// Colour only for a terminal.
	EXPECT_EQ(r.out.find('\033') != std::string::npos, GetParam() == Sink::pty);
	fits(r.out, 80);
	// What the lessons say is what they saw: no wording of a claim without
	// its evidence, nor a pipe "both read".
	EXPECT_EQ(plain.find("both read"), std::string::npos);
	EXPECT_EQ(plain.find("which then runs two processes"), std::string::npos);

	EXPECT_EQ(listing(tmp.path()), Strings{});  // scratch folder gone
	EXPECT_EQ(listing(learner.dir.path()), before);
	learner.expect_untouched();
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Outputs, Tour, testing::Values(Sink::pipe, Sink::pty),
			 testing::PrintToStringParamName());

// At its own terminal the tour waits after each lesson: Enter or space
// for the next, q to quit.  The prompt goes once it is answered.
const std::string prompt = "-- Enter or space: next lesson, q: quit --";

// Answers every prompt with `key` until the tour ends; what it showed.
Result answering(Process &p, const char *key)
{
	while (p.expect("q: quit --", sec(30))) {
		std::this_thread::sleep_for(ms(100));
		p.send(key);
	}
	return p.finish();
}

Launch at_terminal(const TempDir &tmp, Strings args, unsigned short columns = 80)
{
	Launch s = tour(tmp, std::move(args), Sink::pty);
	s.terminal = true;
	s.columns = columns;
	return s;
}

TEST(Tour, AtATerminalWaitsForAKeyAfterEachLesson)
{
	TempDir tmp;
	Process p(at_terminal(tmp, {bin("").string(), "usage", "self-report", "fd-taken"}));
	for (const char *key : {"\r", " "}) {
		ASSERT_TRUE(p.expect("q: quit --")) << "no prompt";
		std::this_thread::sleep_for(ms(200));
		p.send(key);
	}
	Result r = answering(p, " ");
	EXPECT_TRUE(r.exited(0)) << r.status << " " << r.out;
	EXPECT_NE(r.out.find(prompt), std::string::npos);
	EXPECT_NE(r.out.find("[exit status 5]"), std::string::npos);  // the last lesson ran
	for (const auto &line : screen_lines(r.out)) {
		// Cleared to its last column, so that nothing of it is left.
		EXPECT_EQ(line.find("quit --"), std::string::npos) << "a prompt left on the screen";
		// The -- of a traced command is the learner's, and a picture's
		// arrows are drawn with dashes, not the prompt's (the sanitizers'
		// own calls read memory maps: "r--p").
		std::string rest = regex_replace(line, Regex(R"(trace\.sh -- |[<#+|]-{2,}|-{2,}[>#+|])"), "");
		if (!sanitized) {
			EXPECT_EQ(rest.find("--"), std::string::npos) << line;
		}
		EXPECT_LE(columns(line), 80u) << line;
	}
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

// Nothing scrolls off before the pause: between two prompts, at most a
// screen less the prompt's own line; no screen holds only a heading; the
// exec-show comparison is whole on one screen.
class TourScreens : public testing::TestWithParam<unsigned short> {};

TEST_P(TourScreens, EachStepFitsTheScreen)
{
	TempDir tmp;
	Launch s = at_terminal(tmp, {bin("").string()}, GetParam());
	s.limit = sec(120);
	// The comparison shows TMPDIR and a folder under it in a column of
	// half the width: a long TMPDIR folds them over more lines, and the
	// screen is as much taller as a learner's would have to be.
	s.rows = static_cast<unsigned short>(s.rows + 2 * (tmp.path().string().size() / (GetParam() / 2u)));
	Process p(s);
	Result r = answering(p, " ");
	EXPECT_TRUE(r.exited(0)) << r.status << " " << r.out;
	std::size_t steps = 0, from = 0;
	bool comparison = false;
	static const Regex heading(R"(^== .* ==$)");
	for (std::size_t at; (at = r.out.find("q: quit --", from)) != std::string::npos; from = at + 1) {
		std::string screen = r.out.substr(from, at - from);
		EXPECT_LE(std::ranges::count(screen, '\n'), s.rows - 1) << screen;
		bool only_heading = true;
		for (const auto &line : screen_lines(screen))
			if (!line.empty() && !line.starts_with("-- Enter") && !regex_match(line, heading))
				only_heading = false;
		EXPECT_FALSE(only_heading) << "a screen of a heading alone:\n" << screen;
		if (screen.find("(at a terminal)") != std::string::npos) {
			comparison = true;
			// Both of the terminal's reports and the pipe's one.
			std::ptrdiff_t reports = 0;
			for (std::size_t i = 0; (i = screen.find("Proces PID=", i)) != std::string::npos; ++i)
				++reports;
			EXPECT_EQ(reports, 3) << screen;
			EXPECT_NE(screen.find("x=1"), std::string::npos) << screen;
		}
		++steps;
	}
	EXPECT_TRUE(comparison) << "no screen showed the comparison";
	EXPECT_GT(steps, 11u) << "a step a prompt, and more than one a lesson where it is long";
	EXPECT_NE(r.out.find("-- Enter or space: go on, q: quit --"), std::string::npos);
	fits(r.out, GetParam());
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

// --list and --help fit the terminal too, folded under their own lines,
// each row whole as a pipe gets it.
TEST_P(TourScreens, ListAndHelpFitTheScreen)
{
	TempDir tmp;
	Result piped = run(tour(tmp, {"--list"}));
	ASSERT_TRUE(piped.exited(0));
	Result list = run(at_terminal(tmp, {"--list"}, GetParam()));
	Result help = run(at_terminal(tmp, {"--help"}, GetParam()));
	for (const Result *r : {&list, &help}) {
		EXPECT_TRUE(r->exited(0)) << r->status;
		fits(r->out, GetParam());
	}
	std::istringstream rows(piped.out);
	for (std::string row; std::getline(rows, row);)
		EXPECT_TRUE(said(list.out, row)) << row << " in\n" << list.out;
	EXPECT_TRUE(said(help.out, "those typed before it shows are thrown away, and q while a step runs "
				   "does nothing."))
		<< help.out;
}

INSTANTIATE_TEST_SUITE_P(Columns, TourScreens, testing::Values(80, 60), testing::PrintToStringParamName());

TEST(Tour, AtATerminalNoPauseGoesStraightThrough)
{
	TempDir tmp;
	Result r = run(at_terminal(tmp, {"--no-pause", bin("").string(), "usage", "self-report"}));
	EXPECT_TRUE(r.exited(0)) << r.status;
	EXPECT_FALSE(r.timed_out) << "waited for a key";
	EXPECT_EQ(r.out.find("q: quit --"), std::string::npos);
	EXPECT_NE(r.out.find("getppid"), std::string::npos);
}

// What /proc tells of a process, or nothing once it has gone.
std::string proc_file(pid_t pid, const char *name)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/" + name);
	return std::string(std::istreambuf_iterator<char>(f), {});
}

// The tour's state: "T" when stopped, empty once it has gone.
std::string state(pid_t pid)
{
	std::string stat = proc_file(pid, "stat");
	return stat.empty() ? "" : stat.substr(stat.rfind(") ") + 2, 1);
}

bool becomes(pid_t pid, const std::string &want)
{
	for (int i = 0; i < 150 && state(pid) != want; ++i)
		std::this_thread::sleep_for(ms(20));
	return state(pid) == want;
}

// The processes the tour started and has not reaped: its children.
std::vector<pid_t> children_of(pid_t pid)
{
	std::istringstream in(proc_file(pid, ("task/" + std::to_string(pid) + "/children").c_str()));
	std::vector<pid_t> out;
	for (pid_t c; in >> c;)
		out.push_back(c);
	return out;
}

// Ctrl-C at the prompt ends the tour and gives the terminal back as it was,
// the prompt taken away; Ctrl-Z gives it back while stopped, and takes it
// again on continuing, with the prompt shown again.
TEST(Tour, AtATerminalCtrlCAndCtrlZGiveTheTerminalBack)
{
	TempDir tmp;
	Process p(at_terminal(tmp, {bin("").string(), "usage", "arg-dump"}));
	unsigned before = p.terminal_modes_at_start();
	ASSERT_TRUE(before & ICANON);
	ASSERT_TRUE(p.expect(prompt));
	std::this_thread::sleep_for(ms(200));
	EXPECT_FALSE(p.terminal_modes() & (ICANON | ECHO)) << "keys are taken one at a time";
	p.send("\x1a");
	ASSERT_TRUE(becomes(p.pid(), "T")) << "Ctrl-Z did not stop it";
	EXPECT_EQ(p.terminal_modes(), before) << "stopped with the terminal still taken";
	kill(p.pid(), SIGCONT);
	EXPECT_TRUE(p.expect(prompt)) << "no prompt once continued";
	for (int i = 0; i < 100 && (p.terminal_modes() & ICANON); ++i)
		std::this_thread::sleep_for(ms(20));
	EXPECT_FALSE(p.terminal_modes() & ICANON) << "not taken again on continuing";
	p.send("\x03");
	Result r = p.finish();
	EXPECT_TRUE(r.killed(SIGINT)) << r.status << " " << r.signal;
	EXPECT_EQ(p.terminal_modes(), before);
	EXPECT_EQ(screen_lines(r.out).back(), "") << "the prompt is left on the screen";
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

// Ctrl-\ at the prompt ends the tour as Ctrl-C does, the terminal's modes
// given back.
TEST(Tour, AtATerminalCtrlBackslashAtThePromptGivesTheTerminalBack)
{
	TempDir tmp;
	Process p(at_terminal(tmp, {bin("").string(), "usage", "arg-dump"}));
	unsigned before = p.terminal_modes_at_start();
	ASSERT_TRUE(p.expect(prompt));
	std::this_thread::sleep_for(ms(200));
	p.send("\x1c");
	Result r = p.finish();
	EXPECT_TRUE(r.killed(SIGQUIT)) << r.status << " " << r.signal;
	EXPECT_EQ(p.terminal_modes(), before);
	EXPECT_EQ(screen_lines(r.out).back(), "") << "the prompt is left on the screen";
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

// Ctrl-Z while a step runs stops the step's processes and the tour
// together, the terminal given back; continued, both go on, and the
// prompt comes.
TEST(Tour, AtATerminalCtrlZWhileAStepRunsHoldsBoth)
{
	TempDir tmp;
	Process p(at_terminal(tmp, {"--no-pause", bin("").string(), "streams", "usage"}));
	unsigned before = p.terminal_modes_at_start();
	ASSERT_TRUE(p.expect("$ printf 'ab' | ./slow-echo"));
	std::this_thread::sleep_for(ms(300));
	auto job = children_of(p.pid());
	ASSERT_FALSE(job.empty());
	p.send("\x1a");
	ASSERT_TRUE(becomes(p.pid(), "T")) << "the tour went on";
	// Each process of the step is stopped as the kernel reaches it.
	EXPECT_TRUE(becomes(job.front(), "T")) << "the step went on: " << state(job.front());
	EXPECT_EQ(p.terminal_modes(), before);
	std::this_thread::sleep_for(ms(1500));  // slow-echo holds still meanwhile
	EXPECT_EQ(p.expect("\nb\n", ms(10)), false);
	kill(p.pid(), SIGCONT);
	EXPECT_TRUE(p.expect("\nb\n", sec(5))) << "the step was not continued";
	EXPECT_TRUE(p.expect("join-two counts its arguments", sec(10))) << "the tour was not continued";
	Result r = p.finish();
	EXPECT_TRUE(r.exited(0)) << r.status << " " << r.signal;
	EXPECT_EQ(p.terminal_modes(), before);
	EXPECT_EQ(listing(tmp.path()), Strings{});
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

// Keys typed while a step runs are neither shown in its output nor taken
// for the answer to the next prompt.
TEST(Tour, AtATerminalKeysTypedAheadAreThrownAway)
{
	TempDir tmp;
	Process p(at_terminal(tmp, {bin("").string(), "streams", "usage"}));
	ASSERT_TRUE(p.expect("$ printf 'ab\\n' | ./slow-echo | od -c"));
	p.send("hello\r \r");
	ASSERT_TRUE(p.expect("q: quit --", sec(20)));
	std::this_thread::sleep_for(ms(600));
	EXPECT_FALSE(p.expect("$ printf 'ab' | ./slow-echo", ms(10))) << "a key typed ahead went on";
	p.send("q");
	Result r = p.finish();
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out.find("hello"), std::string::npos) << "typed keys echoed into the lesson";
	EXPECT_EQ(r.out.find("join-two counts"), std::string::npos);
}

// Keys typed with the q that stops it are thrown away too: none reaches
// the shell it was started from.
TEST(Tour, KeysTypedWithItsStopAreThrownAway)
{
	TempDir tmp;
	Launch l = at_terminal(tmp, {bin("").string()});
	l.argv.insert(l.argv.begin() + 1, {"-c", "sh \"$0\" \"$@\"; read x </dev/tty; echo \"left:$x.\""});
	Process p(l);
	ASSERT_TRUE(p.expect(prompt));
	p.send("qq");
	std::this_thread::sleep_for(ms(500));
	p.send("z\n");
	Result r = p.finish();
	EXPECT_NE(r.out.find("left:z."), std::string::npos) << r.out;
}

// q and Q stop it, with status 0.
class TourQuits : public testing::TestWithParam<const char *> {};

TEST_P(TourQuits, AtTheirKey)
{
	TempDir tmp;
	Process p(at_terminal(tmp, {bin("").string()}));
	ASSERT_TRUE(p.expect(prompt));
	p.send(GetParam());
	Result r = p.finish();
	EXPECT_TRUE(r.exited(0)) << r.status;
	EXPECT_NE(r.out.find("join-two counts its arguments"), std::string::npos);
	EXPECT_EQ(r.out.find("single-letter and slow-echo"), std::string::npos) << "went on after q";
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

INSTANTIATE_TEST_SUITE_P(Keys, TourQuits, testing::Values("q", "Q"),
			 [](const auto &info) { return std::string(info.param) == "q" ? "q" : "Q"; });

// Keys of the terminal while a step runs reach the step's processes, in the
// terminal's foreground, as at a shell; the tour ends with their status,
// the terminal as it was, and nothing left.
struct Key {
	const char *name;
	const char *lesson;
	const char *running;
	const char *key;
	int status;
};

void PrintTo(const Key &k, std::ostream *os) { *os << k.name; }

class TourKeys : public testing::TestWithParam<Key> {};

TEST_P(TourKeys, ReachTheStepAndEndTheTour)
{
	const Key &k = GetParam();
	TempDir tmp;
	Launch s = at_terminal(tmp, {bin("").string(), k.lesson});
	s.limit = sec(20);
	Process p(s);
	unsigned before = p.terminal_modes_at_start();
	ASSERT_TRUE(p.expect(k.running));
	std::this_thread::sleep_for(ms(700));
	p.send(k.key);
	Result r = p.finish();
	EXPECT_FALSE(r.timed_out);
	EXPECT_TRUE(r.killed(k.status - 128)) << r.status << " " << r.signal;
	EXPECT_EQ(p.terminal_modes(), before);
	EXPECT_TRUE(r.out.ends_with("\n") || screen_lines(r.out).back().empty())
		<< "the shell's prompt would not start its own line";
	EXPECT_EQ(listing(tmp.path()), Strings{});
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Typed, TourKeys,
			 testing::Values(Key{"CtrlCInThePipeline", "pipeline", "$ ./join-two", "\x03", 130},
					 Key{"CtrlBackslashInThePipeline", "pipeline", "$ ./join-two", "\x1c",
					     131},
					 Key{"CtrlBackslashInTheStreams", "streams",
					     "$ printf 'ab\\n' | ./slow-echo", "\x1c", 131}),
			 [](const auto &info) { return std::string(info.param.name); });

// SIGKILL of a lesson's process: the lesson says what it saw, the rest of
// the job is ended, and the terminal is given back.
TEST(Tour, AtATerminalALessonsProcessKilled)
{
	TempDir tmp;
	Process p(at_terminal(tmp, {"--no-pause", bin("").string(), "pipeline"}));
	unsigned before = p.terminal_modes_at_start();
	ASSERT_TRUE(p.expect("$ ./join-two"));
	// Once join-two's process has become slow-echo, its writer started.
	std::vector<pid_t> job;
	auto reader = [&] {
		job = children_of(p.pid());
		return job.size() == 1 &&
		       read_file("/proc/" + std::to_string(job.front()) + "/comm") == "slow-echo\n" &&
		       !children_of(job.front()).empty();
	};
	for (int i = 0; i < 150 && !reader(); ++i)
		std::this_thread::sleep_for(ms(20));
	ASSERT_TRUE(reader());
	kill(job.front(), SIGKILL);
	Result r = p.finish();
	EXPECT_TRUE(r.exited(1)) << r.status << " " << r.signal;  // the lesson failed
	// Killed by a signal, it neither ended of itself nor gave an exit status.
	EXPECT_TRUE(said(r.out, "[killed by SIGKILL after ")) << r.out;
	EXPECT_TRUE(said(r.out, "here it ended first, with status 137 (killed by SIGKILL).")) << r.out;
	for (const char *unsaid : {"exit status 137", "of itself"})
		EXPECT_EQ(r.out.find(unsaid), std::string::npos) << unsaid << " in\n" << r.out;
	EXPECT_EQ(r.out.find("writer ended"), std::string::npos) << "a claim without its evidence";
	EXPECT_EQ(p.terminal_modes(), before);
	EXPECT_EQ(listing(tmp.path()), Strings{});
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

// Stopped at any moment, the tour ends every process it started (the
// runner waits for the whole process group, so one left behind would hold
// it to its limit) and removes its scratch folder; and at once, the
// command it ran cut short, never seen to its end.
struct Stop {
	const char *name;
	const char *lesson;
	const char *running;  // the command that is running when it comes
	int signal;
	bool to_group;  // as the terminal sends Ctrl-C; else to the tour alone
	int status;
	// What the lesson shows once the command has run to its end, which a
	// tour ended at once never shows.
	const char *unfinished;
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
	Result r = p.finish();
	EXPECT_FALSE(r.timed_out) << "something it started was left running";
	EXPECT_TRUE(r.killed(c.status - 128)) << r.status << " " << r.signal;
	EXPECT_EQ(r.out.find(c.unfinished), std::string::npos) << "not at once: " << r.out;
	EXPECT_EQ(r.out.find("[stopped after"), std::string::npos);
	EXPECT_EQ(listing(tmp.path()), Strings{});
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, TourStopped,
			 testing::Values(
				 // The pipeline runs until the tour stops it, 3.5 s on, and what
				 // it ran into is told just before.  Into a pipe, the streams'
				 // steps are shown once each has run: their od's shows as the
				 // last step starts, a line a second, shown once it has ended;
				 // the calls of the writer are shown once the trace has ended.
				 Stop{"CtrlCInThePipeline", "pipeline",
				      "$ ./join-two ./endless-letter ./slow-echo", SIGINT, true, 130,
				      "[before the stop:"},
				 Stop{"CtrlCInTheStreams", "streams", "$ printf 'ab\\n' | ./slow-echo",
				      SIGINT, true, 130, "$ printf 'ab' | ./slow-echo\n", ms(200)},
				 Stop{"QuitInThePipeline", "pipeline", "$ ./join-two", SIGQUIT, true, 131,
				      "[before the stop:"},
				 Stop{"HangUpInTheStreams", "streams", "$ printf 'ab\\n' | ./slow-echo",
				      SIGHUP, false, 129, "$ printf 'ab' | ./slow-echo\n", ms(200)},
				 Stop{"TerminatedInThePipeline", "pipeline", "$ ./join-two", SIGTERM, false,
				      143, "[before the stop:"},
				 // Early, while strace is tracing the command just shown.
				 Stop{"CtrlCWhileTracing", "writer", "$ ./join-two ./self-report /bin/cat",
				      SIGINT, true, 130, "Its system calls", ms(0)}),
			 [](const auto &info) { return std::string(info.param.name); });

// A stop gives the job its signal first, and its grace, before SIGKILL: a
// handler that takes a moment (here none, and 100 ms) finishes its work.
TEST(Tour, AStopGivesTheJobItsSignalFirst)
{
	for (const char *takes : {"", "sleep 0.1; "}) {
		TempDir tmp, doctored;
		doctored.link_programs();
		doctor(doctored, "slow-echo",
		       std::string("trap '") + takes + "echo cleaned up >" + (doctored / "log").string() +
			       "; exit 0' TERM\nwhile :; do sleep 0.1; done");
		Process p(tour(tmp, {doctored.path().string(), "pipeline"}));
		ASSERT_TRUE(p.expect("$ ./join-two"));
		std::this_thread::sleep_for(ms(700));
		kill(p.pid(), SIGTERM);
		Result r = p.finish();
		EXPECT_TRUE(r.killed(SIGTERM)) << takes << r.status << " " << r.signal;
		EXPECT_TRUE(fs::exists(doctored / "log")) << takes << "cut short";
		if (fs::exists(doctored / "log")) {
			EXPECT_EQ(read_file(doctored / "log"), "cleaned up\n") << takes;
		}
		EXPECT_EQ(strays(), std::vector<pid_t>{});
	}
}

// A reader that goes away ends the tour at once: it never reaches a later
// lesson, whose program (here one that leaves a mark) would run.
TEST(Tour, AReaderThatGoesAwayEndsIt)
{
	TempDir tmp, doctored;
	doctored.link_programs();
	doctor(doctored, "self-report", "touch " + (doctored / "reached").string());
	std::string tour_line = this_build + " sh " + SUITE_TOUR + " " + doctored.path().string();
	Result r = run({.program = "/bin/sh",
			.argv = {"sh", "-c", "{ " + tour_line + "; echo \"tour: $?\" >&2; } | head -3"},
			.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string()},
			.limit = sec(30)});
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(std::ranges::count(r.out, '\n'), 3);
	EXPECT_EQ(r.err, "tour: 141\n");  // quietly, as the broken-pipe signal ends a program
	EXPECT_FALSE(fs::exists(doctored / "reached")) << "went on without a reader";
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

// The results the tour states are the ones it saw: given programs that
// behave otherwise, it says so, and a lesson whose point did not show
// fails the tour.
TEST(Tour, StatesWhatItSawNotWhatItExpected)
{
	TempDir tmp, doctored;
	doctored.link_programs();
	doctor(doctored, "flush-system", "printf BA");
	doctor(doctored, "endless-letter", "exec sleep 60");  // a writer that never meets the broken pipe
	doctor(doctored, "fd-exec", "exit 3");
	doctor(doctored, "envlist-global-cursor", "echo X=2");
	Result r = run(tour(tmp, {doctored.path().string(), "flush", "pipeline", "fd-taken", "envlist"}));
	EXPECT_TRUE(r.exited(1)) << r.status << r.err;  // the listings differ
	for (const char *text :
	     {"flush-system wrote BA,", "writer ended: no, still running", "[exit status 3]",
	      "here it ended with status 3 instead", "[the eight listings differ!]"})
		EXPECT_TRUE(said(r.out, text)) << text << " in\n" << r.out;
	for (const char *unsaid : {"ended at once with status 5", "listings are identical", "The same bytes"})
		EXPECT_EQ(r.out.find(unsaid), std::string::npos) << unsaid;
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(listing(tmp.path()), Strings{});
	EXPECT_EQ(strays(), std::vector<pid_t>{});

	// Each failure fails the tour alone: fd-taken's other status, and one
	// lister's other listing.
	for (const char *lesson : {"fd-taken", "envlist"}) {
		Result one = run(tour(tmp, {doctored.path().string(), lesson}));
		EXPECT_TRUE(one.exited(1)) << lesson << " " << one.status;
	}
	Result fine = run(tour(tmp, {bin("").string(), "fd-taken", "envlist"}));
	EXPECT_TRUE(fine.exited(0)) << fine.status;
}

// A job that ends before the tour would stop it is never signalled: its
// identifier, once reaped, may be another's.  Where the next identifier
// can be set, a bystander is given that very one.
TEST(Tour, AJobThatEndsEarlyLeavesAReusedIdentifierAlone)
{
	TempDir tmp, doctored;
	doctored.link_programs();
	fs::path pidfile = doctored / "pid";
	doctor(doctored, "join-two",
	       "echo $$ >" + pidfile.string() + ".new && mv " + pidfile.string() + ".new " +
		       pidfile.string() + "; exit 0");
	Process p(tour(tmp, {doctored.path().string(), "pipeline"}));
	pid_t ended = 0;
	for (int i = 0; i < 250 && !ended; ++i) {
		std::this_thread::sleep_for(ms(20));
		if (fs::exists(pidfile))
			ended = std::stoi(read_file(pidfile));
	}
	ASSERT_GT(ended, 0);
	for (int i = 0; i < 250 && fs::exists("/proc/" + std::to_string(ended)); ++i)
		std::this_thread::sleep_for(ms(20));
	// A bystander, on the reused identifier where it can be had.
	pid_t bystander = 0;
	bool reused = false;
	for (int tries = 0; tries < 20 && !reused; ++tries) {
		if (bystander > 0) {
			kill(bystander, SIGKILL);
			waitpid(bystander, nullptr, 0);
		}
		if (FILE *f = fopen("/proc/sys/kernel/ns_last_pid", "w")) {
			fprintf(f, "%d", ended - 1);
			fclose(f);
		}
		bystander = fork();
		if (bystander == 0) {
			pause();
			_exit(0);
		}
		reused = bystander == ended;
	}
	Result r = p.finish();
	EXPECT_TRUE(r.exited(1)) << r.status;  // the lesson did not show its point
	EXPECT_TRUE(said(r.out, "here it ended first, with status 0")) << r.out;
	int status = 0;
	EXPECT_EQ(waitpid(bystander, &status, WNOHANG), 0)
		<< "the bystander was signalled (reused: " << reused << ")";
	kill(bystander, SIGKILL);
	waitpid(bystander, nullptr, 0);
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

void without(Launch &l, const std::string &name)
{
	std::erase_if(l.env, [&](const std::string &e) { return e.starts_with(name + "="); });
}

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
		 EXPECT_TRUE(said_whole(r.out, (t / "relbin").string() + ",")) << r.out;
	 }},
	// Plain: no escapes, and a continued line marked without one.
	{"DumbTerminal",
	 {"usage", "fd-exec"},
	 [](Launch &l, const TempDir &) { l.env[2] = "TERM=dumb"; },
	 0,
	 "",
	 [](const Result &r, const TempDir &t) {
		 no_escapes(r, t);
		 EXPECT_NE(r.out.find("\n> "), std::string::npos) << r.out;
	 }},
	// Where the locale's characters are not UTF-8, every mark is ASCII: a
	// continued line's, the calls' and the picture's; where they are, the
	// marks are their own characters.
	{"CLocale",
	 {"fd-exec", "writer"},
	 [](Launch &l, const TempDir &) {
		 l.env[2] = "TERM=dumb";  // the marks without escapes around them
		 l.env.push_back("LANG=C");
	 },
	 0,
	 "",
	 [](const Result &r, const TempDir &) {
		 EXPECT_NE(r.out.find("\n> "), std::string::npos) << r.out;
		 EXPECT_TRUE(std::ranges::all_of(r.out, [](char c) {
			 return static_cast<unsigned char>(c) < 0x80;
		 })) << r.out;
	 }},
	{"Utf8Locale",
	 {"fd-exec"},
	 [](Launch &l, const TempDir &) {
		 l.env[2] = "TERM=dumb";  // the marks without escapes around them
		 l.env.push_back("LANG=C.UTF-8");
	 },
	 0,
	 "",
	 [](const Result &r, const TempDir &) {
		 EXPECT_NE(r.out.find("\n\u21aa "), std::string::npos) << r.out;
		 EXPECT_EQ(r.out.find("\n> "), std::string::npos) << r.out;
	 }},
	{"NoTerm", {"usage"}, [](Launch &l, const TempDir &) { without(l, "TERM"); }, 0, "", no_escapes},
	{"NoColor",
	 {"usage", "fd-exec"},
	 [](Launch &l, const TempDir &) { l.env.push_back("NO_COLOR=1"); },
	 0,
	 "",
	 no_escapes},
	{"NarrowTerminal",
	 {"fd-exec", "exec-show", "envlist"},
	 [](Launch &l, const TempDir &) { l.columns = 6; },
	 0,
	 "",
	 [](const Result &r, const TempDir &) {
		 EXPECT_FALSE(r.timed_out);
		 for (const auto &line : screen_lines(r.out))
			 EXPECT_LE(columns(line), 20u) << line;
	 }},
	// Folded at spaces: no value left alone on a line of its own, nothing
	// wider than the terminal; a line of a program's continued, marked.
	{"SixtyColumns",
	 {"writer", "exec-show", "fd-exec", "fd-system", "flush"},
	 [](Launch &l, const TempDir &) { l.columns = 60; },
	 0,
	 "",
	 [](const Result &r, const TempDir &) {
		 fits(r.out, 60);
		 EXPECT_NE(r.out.find("position 1\n"), std::string::npos);
		 EXPECT_NE(r.out.find("\n> "), std::string::npos);
	 }},
	// Too narrow for both: one above the other, folded.
	{"FortyColumns",
	 {"exec-show"},
	 [](Launch &l, const TempDir &) { l.columns = 40; },
	 0,
	 "",
	 [](const Result &r, const TempDir &) {
		 fits(r.out, 40);
		 EXPECT_TRUE(said(r.out, "$ ./exec-show one two (at a terminal)")) << r.out;
		 EXPECT_TRUE(said(r.out, "x=1 $ ./exec-show one two | cat")) << r.out;
	 }},
	// Beside each other where the columns hold them, folded in them.
	{"FiftyFiveColumns",
	 {"exec-show"},
	 [](Launch &l, const TempDir &) { l.columns = 55; },
	 0,
	 "",
	 [](const Result &r, const TempDir &) {
		 fits(r.out, 55);
		 std::string plain = regex_replace(r.out, Regex("\033\\[[0-9;]*m"), "");
		 EXPECT_TRUE(regex_search(plain, Regex(R"(\nProces PID=\d+,( PPID=\d+)? +Proces PID=\d+,)")))
			 << plain;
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
	// A reader that ignores SIGTERM: killed after a grace, not waited for
	// for ever, and its writer then meets the broken pipe.
	{"TermIgnored",
	 {"pipeline"},
	 [](Launch &l, const TempDir &t) {
		 fs::create_directory(t / "doctored");
		 link_programs(t / "doctored");
		 fs::remove(t / "doctored/slow-echo");
		 write_file(t / "doctored/slow-echo",
			    "#!/bin/sh\ntrap '' TERM\nexec " + bin("slow-echo").string() + "\n");
		 fs::permissions(t / "doctored/slow-echo", fs::perms(0755));
		 l.argv[2] = (t / "doctored").string();
	 },
	 0,
	 "",
	 [](const Result &r, const TempDir &) {
		 EXPECT_NE(r.out.find("with SIGTERM, ignored, then SIGKILL: killed by SIGKILL]"),
			   std::string::npos)
			 << r.out;
		 EXPECT_NE(r.out.find("writer ended: yes"), std::string::npos);
	 }},
	// The tour started with SIGTERM ignored still starts its commands with
	// it at its default.
	{"StartedWithTermIgnored",
	 {"pipeline"},
	 [](Launch &l, const TempDir &) {
		 l.argv = {
			 "sh",      "-c", "trap '' TERM; exec sh \"$0\" \"$@\"", SUITE_TOUR, bin("").string(),
			 "pipeline"};
	 },
	 0,
	 "",
	 [](const Result &r, const TempDir &) {
		 EXPECT_NE(r.out.find("[stopped after 3.5 s with SIGTERM: killed by SIGTERM]"),
			   std::string::npos)
			 << r.out;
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
	// A terminal smaller than the tour lays out for: it lays out at its
	// smallest, and goes through.
	{"TinyTerminal",
	 {"--no-pause", "usage", "exec-show"},
	 [](Launch &l, const TempDir &) {
		 l.rows = 5;
		 l.columns = 10;
		 l.argv.insert(l.argv.begin() + 3, bin("").string());
	 },
	 0,
	 "",
	 [](const Result &r, const TempDir &) { EXPECT_FALSE(r.timed_out); }},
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

// At a terminal of 5 rows and 10 columns, pausing: it never loops, and a
// key a screen takes it through.
TEST(Tour, AtATinyTerminalItNeverLoops)
{
	TempDir tmp;
	Launch s = at_terminal(tmp, {bin("").string(), "usage", "arg-dump"}, 10);
	s.rows = 5;
	s.limit = sec(30);
	Process p(s);
	Result r = answering(p, " ");
	EXPECT_TRUE(r.exited(0)) << r.status;
	EXPECT_FALSE(r.timed_out);
	EXPECT_NE(r.out.find("PWD"), std::string::npos);
}

// With SIGPIPE ignored, as some tools start their children, the first
// write that fails ends the tour, with one message.
TEST(Tour, WithSigpipeIgnoredAReaderThatGoesAwayEndsIt)
{
	TempDir tmp;
	std::string tour_line = this_build + " sh " + SUITE_TOUR + " " + bin("").string();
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
	doctor(doctored, "endless-letter", "trap '' PIPE TERM\nexec sleep 60");
	Process p(tour(tmp, {doctored.path().string(), "pipeline"}));
	ASSERT_TRUE(p.expect("$ ./join-two"));
	std::this_thread::sleep_for(ms(3650));
	kill(p.pid(), SIGTERM);
	Result r = p.finish();
	EXPECT_TRUE(r.killed(SIGTERM)) << r.status << " " << r.signal;
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(strays(), std::vector<pid_t>{});
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

// Without strace the tour says so once, and goes on.  strace is found as
// the view finds it: STRACE, then PATH, then the usual folders; a STRACE
// that names nothing is said to be so.
TEST(Tour, WithoutStraceSaysSoOnceAndGoesOn)
{
	TempDir tmp;
	Launch s = tour(tmp, {bin("").string(), "fd-exec", "flush"});
	s.env.push_back("STRACE=" + (tmp / "nosuch").string());
	Result r = run(s);
	EXPECT_TRUE(r.exited(0)) << r.err;
	std::string note = "STRACE names " + (tmp / "nosuch").string() + ", which is not found";
	EXPECT_NE(r.out.find(note), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find(note), r.out.rfind(note));
	EXPECT_EQ(r.out.find("Its system calls"), std::string::npos);
	EXPECT_NE(r.out.find("$ ./flush-system | od -c\n0000000   A   B\n"), std::string::npos);
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

// A STRACE that is no strace (it ends well and tells no call) is said to
// be none, by the tour and by the view alike, and nothing is shown as
// traced: the view fails, rather than showing no calls of a command that
// never ran.
TEST(Tour, AStraceThatIsNotStraceIsSaidToBeNone)
{
	TempDir tmp;
	// cppcheck-suppress shadowFunction
	const std::string said = "STRACE names /bin/true, which does not answer as strace";
	Launch s = tour(tmp, {bin("").string(), "fd-exec"});
	s.env.push_back("STRACE=/bin/true");
	Result r = run(s);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_TRUE(::said(r.out, said)) << r.out;
	EXPECT_EQ(r.out.find("Its system calls"), std::string::npos);

	Result view =
		run({.program = SUITE_BUILD "/tools/trace-view",
		     .argv = {"trace-view", "--", "/bin/echo", "hi"},
		     .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string(), "STRACE=/bin/true"}});
	EXPECT_TRUE(view.exited(2)) << view.status << " " << view.err;
	EXPECT_NE(view.err.find(said), std::string::npos) << view.err;
	EXPECT_EQ(view.out, "");  // the command never ran
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

// The bridge to the README: --list names each lesson's README lesson, and
// a README lesson's number runs all of its lessons.
TEST(Tour, ListsHelpsAndRunsChosenLessons)
{
	TempDir tmp;
	Result list = run(tour(tmp, {"fd-taken", "--list"}));  // --list in any place
	EXPECT_TRUE(list.exited(0));
	EXPECT_NE(list.out.find("fd-taken     fd-exec with descriptors 3 and 4 already taken\n"),
		  std::string::npos);
	for (const char *row :
	     {"1  usage ", "1  pipeline ", "2  exec-show ", "3  fd-taken ", "4  flush ", "5  envlist "})
		EXPECT_NE(("\n" + list.out).find(std::string("\n") + row), std::string::npos) << row << "\n"
											      << list.out;
	EXPECT_EQ(std::ranges::count(list.out, '\n'), 12);
	Result help = run(tour(tmp, {"--help"}));
	EXPECT_TRUE(help.exited(0));
	EXPECT_NE(help.out.find("Usage: tour.sh [--no-pause] [BIN_DIR] [LESSON...]"), std::string::npos);
	EXPECT_NE(help.out.find("--no-pause"), std::string::npos);
	EXPECT_NE(help.out.find("README lesson"), std::string::npos);
	EXPECT_TRUE(said(help.out, "the number of a README lesson (1 to 5)")) << help.out;  // as accepted
	Result one = run(tour(tmp, {bin("").string(), "fd-taken"}));
	EXPECT_TRUE(one.exited(0));
	EXPECT_NE(one.out.find("[exit status 5]"), std::string::npos);
	EXPECT_EQ(one.out.find("join-two"), std::string::npos);
	Result three = run(tour(tmp, {bin("").string(), "3"}));
	EXPECT_TRUE(three.exited(0)) << three.err;
	for (const char *lesson :
	     {"== fd-exec: descriptor 5 kept", "== fd-system:", "== fd-exec with descriptors"})
		EXPECT_NE(three.out.find(lesson), std::string::npos) << lesson;
	for (const char *other : {"== join-two counts", "== exec-show", "== flush-exec", "== The eight"})
		EXPECT_EQ(three.out.find(other), std::string::npos) << other;
}

// Each lesson of the README names the tour's lessons that show it, as the
// tour lists them.
TEST(Tour, EachReadmeLessonNamesItsTourLessons)
{
	TempDir tmp;
	Result list = run(tour(tmp, {"--list"}));
	ASSERT_TRUE(list.exited(0));
	const std::string readme = read_file(SUITE_SOURCE "/README.md");
	std::istringstream rows(list.out);
	for (std::string number, name; rows >> number >> name;) {
		std::string rest;
		std::getline(rows, rest);
		std::size_t section = readme.find("\n## Lesson " + number + ":");
		ASSERT_NE(section, std::string::npos) << number;
		std::size_t end = readme.find("\n## ", section + 1);
		std::size_t bridge = readme.find("In the tour: ", section);
		ASSERT_LT(bridge, end) << "README lesson " << number << " names no tour lessons";
		std::string line = readme.substr(bridge, readme.find('\n', bridge) - bridge);
		EXPECT_NE(line.find("`" + name + "`"), std::string::npos) << line << " lacks " << name;
		EXPECT_NE(line.find("`../../tour/tour.sh " + number + "`"), std::string::npos) << line;
	}
}

// Reached through a link, as from a folder of the learner's own, the tour
// finds its lessons, and the driver of the build whose programs are typed
// where it is started.
TEST(Tour, RunsThroughASymbolicLink)
{
	TempDir tmp, links;
	fs::create_symlink(SUITE_TOUR, links / "tour");
	Launch l = tour(tmp, {"--list"});
	without(l, "LESSONS_BUILD");
	l.cwd = bin("");
	l.argv[1] = (links / "tour").string();
	Result list = run(l);
	EXPECT_TRUE(list.exited(0)) << list.err;
	EXPECT_NE(list.out.find("fd-taken "), std::string::npos) << list.out;
	l.argv = {"sh", (links / "tour").string(), bin("").string(), "usage"};
	Result one = run(l);
	EXPECT_TRUE(one.exited(0)) << one.err;
	EXPECT_NE(one.out.find("Nr. gresit de argumente."), std::string::npos);
}

TEST(Tour, TellsWhatIsWrongWithItsArguments)
{
	TempDir tmp, missing;
	missing.link_programs();
	fs::remove(missing / "fd-exec");
	const std::pair<Strings, std::string> cases[] = {
		{{bin("").string(), "fd-tkaen"}, "tour: no lesson 'fd-tkaen' (see --list for the lessons)\n"},
		{{bin("").string(), "9"}, "tour: no lesson '9' (see --list for the lessons)\n"},
		{{bin("").string(), "6"},
		 "tour: no lesson '6' (see --list for the lessons)\n"},  // just past 5
		{{(tmp / "no/such").string()},
		 "tour: " + (tmp / "no/such").string() + ": no such folder of programs\n"},
		{{"--fast"}, "tour: unknown option '--fast' (see --help)\n"},
		{{tmp.path().string()},
		 "tour: " + tmp.path().string() +
			 " holds no suite: build the suite first: cmake --workflow --preset tour\n"},
		{{missing.path().string(), "usage"},
		 "tour: " + (missing / "fd-exec").string() +
			 " is missing: build the suite first: cmake --workflow --preset tour\n"},
	};
	for (const auto &[args, message] : cases) {
		Result r = run(tour(tmp, args));
		EXPECT_TRUE(r.exited(2)) << message;
		EXPECT_EQ(r.err, message);
		EXPECT_EQ(r.out, "");
	}
	// A lesson that names a README lesson the README does not have is
	// refused, by its file and line, not listed as one that cannot be run.
	TempDir lessons;
	write_file(lessons / "01-extra.lesson", "title: t\nreadme: 1\nreadme: 99\nrun: ./a\n");
	Result bad =
		run({.program = driver,
		     .argv = {driver, "--entry", "tour.sh", "--lessons", lessons.path().string(), "--source",
			      SUITE_SOURCE, "--default-bin", bin("").string(), "--", "--list"},
		     .env = {"PATH=/usr/bin:/bin"}});
	EXPECT_TRUE(bad.exited(2)) << bad.status;
	EXPECT_EQ(bad.err,
		  "tour: " + (lessons / "01-extra.lesson").string() +
			  ": line 3: a second readme: line; a lesson belongs to one README lesson\n");
	EXPECT_EQ(bad.out, "");
	// A driver not built is named, with how to build it.
	Launch l = tour(tmp, {"--list"});
	without(l, "LESSONS_BUILD");
	l.env.push_back("LESSONS_BUILD=" + (tmp / "none").string());
	Result r = run(l);
	EXPECT_TRUE(r.exited(2));
	EXPECT_EQ(r.err, "tour: " + (tmp / "none/tools/tour-driver").string() +
				 " is not built yet: build the suite first: cmake --build " +
				 (tmp / "none").string() + "\n");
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

namespace {

std::size_t count_of(const std::string &text, const std::string &part)
{
	std::size_t n = 0;
	for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		++n;
	return n;
}

// A lesson named twice, or named and in a README lesson named too, runs
// twice, each time afresh.
TEST(Tour, ALessonNamedTwiceRunsTwice)
{
	TempDir tmp;
	const std::pair<Strings, std::string> cases[] = {
		{{"3", "fd-exec"}, "== fd-exec: descriptor 5 kept"},
		{{"envlist", "envlist"}, "== The eight"},
	};
	for (const auto &[names, heading] : cases) {
		Strings args = names;
		args.insert(args.begin(), bin("").string());
		Result r = run(tour(tmp, args));
		EXPECT_TRUE(r.exited(0)) << names[0] << ": " << r.status << " " << r.signal << " " << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(count_of(r.out, heading), 2u) << r.out;
		EXPECT_EQ(listing(tmp.path()), Strings{});
	}
}

// A temporary folder with no room: a small filesystem filled up where this
// test may mount one, else a folder this user may not write in.  With
// `room`, a small filesystem of that many kilobytes left empty, to fill
// up as it is used (none where none can be mounted).
class NoRoom {
public:
	explicit NoRoom(int room = 0) : dir_(tmp_ / "full")
	{
		fs::create_directory(dir_);
		if (geteuid() == 0) {
			std::string mount = "mount -t tmpfs -o size=" + std::to_string(room ? room : 64) +
					    "k tmpfs '" + dir_.string() + "' 2>/dev/null";
			if (std::system(mount.c_str()) == 0) {
				mounted_ = true;
				std::string fill = "dd if=/dev/zero of='" + (dir_ / "filler").string() +
						   "' bs=4k 2>/dev/null";
				if (room == 0)
					(void)std::system(fill.c_str());
				why_ = "No space left on device";
			}
			return;
		}
		if (room != 0)
			return;
		fs::permissions(dir_, fs::perms(0555));
		why_ = "Permission denied";
	}
	NoRoom(const NoRoom &) = delete;
	NoRoom &operator=(const NoRoom &) = delete;
	~NoRoom()
	{
		if (mounted_)
			(void)std::system(("umount -l '" + dir_.string() + "'").c_str());
		std::error_code ec;
		fs::permissions(dir_, fs::perms::owner_all, ec);
	}
	const fs::path &dir() const { return dir_; }
	// Empty where neither can be had here.
	const std::string &why() const { return why_; }
	Strings left() const
	{
		Strings names = listing(dir_);
		std::erase(names, "filler");
		return names;
	}

private:
	TempDir tmp_;
	fs::path dir_;
	bool mounted_ = false;
	std::string why_;
};

// With no room in TMPDIR the tour and the view say so and fail, where a
// full one gave empty outputs, notes of results never seen and status 0.
TEST(Tour, ATemporaryFolderWithNoRoomIsSaidAndFails)
{
	NoRoom full;
	if (full.why().empty())
		GTEST_SKIP() << "as root without mount, no folder here lacks room";
	const std::string message =
		"the temporary folder " + full.dir().string() + " (TMPDIR) cannot be used: ";
	TempDir tmp;
	Launch l = tour(tmp, {bin("").string(), "fd-exec"});
	l.env[1] = "TMPDIR=" + full.dir().string();
	Result r = run(l);
	EXPECT_TRUE(r.exited(1)) << r.status << " " << r.signal << " " << r.err;
	EXPECT_EQ(r.err, "tour: " + message + full.why() + "\n");
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(full.left(), Strings{});

	Result view = run({.program = SUITE_BUILD "/tools/trace-view",
			   .argv = {"trace-view", "--", "/bin/echo", "hi"},
			   .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + full.dir().string()}});
	EXPECT_TRUE(view.exited(1)) << view.status << " " << view.signal << " " << view.err;
	if (cannot_trace().empty()) {
		EXPECT_EQ(view.err, "trace: " + message + full.why() + "\n");
	}
	EXPECT_EQ(view.out, "");  // the command never ran
	EXPECT_EQ(full.left(), Strings{});
}

// A temporary folder that fills up while the view traces is said in one
// line, once the trace has been ended: strace itself never meets the full
// folder, which it would tell at every call of the record.
TEST(Tour, AFolderThatFillsUpWhileTheViewTracesIsSaidInOneLine)
{
	if (!cannot_trace().empty())
		GTEST_SKIP() << "strace cannot trace here";
	NoRoom small(256);
	if (small.why().empty())
		GTEST_SKIP() << "no small filesystem can be mounted here";
	Result view =
		run({.program = SUITE_BUILD "/tools/trace-view",
		     .argv = {"trace-view", "--", "sh", "-c",
			      "i=0; while [ $i -lt 3000 ]; do exec 3</dev/null; exec 3<&-; i=$((i+1)); done"},
		     .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + small.dir().string()},
		     .limit = sec(30)});
	EXPECT_TRUE(view.exited(1)) << view.status << " " << view.signal;
	EXPECT_EQ(view.err, "trace: the temporary folder " + small.dir().string() +
				    " (TMPDIR) cannot be used: No space left on device: strace's record of "
				    "the calls was cut short, and the command ended\n");
	EXPECT_EQ(view.out, "");
	EXPECT_EQ(small.left(), Strings{});
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

// Descriptors given to the tour never reach the lessons' commands: there
// 3 and 4 are the command line's own, and 5 is free for fd-exec.
TEST(Tour, DescriptorsGivenToItNeverReachTheLessons)
{
	TempDir tmp;
	int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
	// cppcheck-suppress resourceLeak
	ASSERT_GE(null, 0);
	Launch l = tour(tmp, {"--no-pause", bin("").string(), "fd-taken"});
	l.fds = {{5, null}, {9, null}};
	Result r = run(l);
	close(null);
	EXPECT_TRUE(r.exited(0)) << r.status << " " << r.err << r.out;
	EXPECT_NE(r.out.find("[exit status 5]"), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("instead"), std::string::npos) << r.out;
}

// The tour's system-call steps show what tour/trace.sh shows for the
// command its heading names, typed in a folder of the programs with 1 and
// 2 where the heading says they were: the same
// processes, calls and descriptors, line for line.  Process identifiers
// differ, and so does the traced command's environment, which the shell
// starting trace.sh adds to.
TEST(Tour, ItsCallsAreThoseTraceShShows)
{
	if (!cannot_trace().empty())
		GTEST_SKIP() << "strace cannot trace here";
	if (sanitized)
		GTEST_SKIP() << "the sanitizers' own calls, at addresses of their own, differ run to run";
	struct Case {
		const char *lesson, *heading;
		Strings command;
		bool given, pipe;  // 3 and 4 on /dev/null; into a pipe
		int status;
	};
	const Case cases[] = {
		{"fd-taken", "./fd-exec 3</dev/null 4</dev/null", {"./fd-exec"}, true, false, 5},
		{"exec-show",
		 "./exec-show one two | cat >/dev/null",
		 {"./exec-show", "one", "two"},
		 false,
		 true,
		 0},
	};
	// The calls with every identifier (three digits or more) and the
	// first execve's environment left out.
	auto calls = [](const std::string &text) {
		std::string plain = regex_replace(text, Regex("[0-9]{3,}"), "N");
		Strings lines;
		std::istringstream in(plain);
		bool environment = false;
		for (std::string line; std::getline(in, line);) {
			if (line.starts_with("  execve(") && !environment)
				environment = true;
			else if (environment && line.starts_with("  descriptors:"))
				environment = false;
			if (!environment)
				lines.push_back(line);
		}
		return lines;
	};
	for (const Case &c : cases) {
		TempDir tmp, here;
		here.link_programs();
		Result tour_run = run(tour(tmp, {"--no-pause", bin("").string(), c.lesson}));
		ASSERT_TRUE(tour_run.exited(0)) << tour_run.status << " " << tour_run.err;
		// The heading says where the command's 1 and 2 were, as the run
		// of trace.sh below has them.
		std::string heading = std::string("Its system calls (tour/trace.sh -- ") + c.heading + ")";
		std::size_t from = tour_run.out.find(heading);
		ASSERT_NE(from, std::string::npos) << tour_run.out;
		std::size_t end = tour_run.out.find(":\n", from);
		ASSERT_NE(end, std::string::npos) << tour_run.out;
		EXPECT_EQ(regex_replace(tour_run.out.substr(from, end - from), Regex("\n +"), " "),
			  heading + (c.pipe ? ", its 2 on /dev/null" : ", its 1 and 2 on /dev/null"));
		from = end + 2;
		std::string shown = tour_run.out.substr(from, tour_run.out.find("\n\n", from) + 1 - from);

		int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
		// cppcheck-suppress resourceLeak
		ASSERT_GE(null, 0);
		Strings argv = {"sh", SUITE_TRACE, "-w", "80", "-o", (tmp / "calls").string(), "--"};
		argv.insert(argv.end(), c.command.begin(), c.command.end());
		Launch l = {
			.program = "/bin/sh",
			.argv = argv,
			.env = {"PATH=/usr/bin:/bin", "LANG=C", "TMPDIR=" + tmp.path().string(), this_build},
			.cwd = here.path(),
			.out = c.pipe ? Sink::pipe : Sink::null,
			.err = Sink::null};
		if (c.given)
			l.fds = {{3, null}, {4, null}};
		Result script = run(l);
		close(null);
		ASSERT_TRUE(script.exited(c.status)) << script.status << " " << script.err;
		EXPECT_EQ(calls(shown), calls(read_file(tmp / "calls"))) << c.lesson;
	}
}

// At a terminal, each prompt leaves the tour's descriptors as it found
// them: none is left open by a key's wait.
TEST(Tour, AtATerminalPromptsLeakNoDescriptor)
{
	TempDir tmp;
	Process p(at_terminal(tmp, {bin("").string(), "usage", "arg-dump", "self-report", "usage"}));
	auto open_now = [&] {
		std::size_t n = 0;
		std::error_code ec;
		for (fs::directory_iterator i("/proc/" + std::to_string(p.pid()) + "/fd", ec), end;
		     !ec && i != end; i.increment(ec))
			++n;
		return n;
	};
	std::vector<std::size_t> counts;
	while (p.expect("q: quit --", sec(30))) {
		std::this_thread::sleep_for(ms(100));
		counts.push_back(open_now());
		p.send(" ");
	}
	Result r = p.finish();
	EXPECT_TRUE(r.exited(0)) << r.status;
	ASSERT_GE(counts.size(), 3u);
	EXPECT_EQ(counts.front(), counts.back()) << "descriptors grew from prompt to prompt";
}

// A pipe of the least room the kernel gives (a page), and a shell loop
// whose calls, as the view shows them, fill that room three times over:
// under any shell each turn shows 80 bytes at least.
struct SmallPipe {
	sys::Pipe ends;
	std::string loop;
	SmallPipe() : ends(opened())
	{
		fcntl(ends.write.get(), F_SETPIPE_SZ, 4096);
		int room = fcntl(ends.write.get(), F_GETPIPE_SZ);
		int turns = std::max(200, 3 * room / 80);
		loop = "i=0; while [ $i -lt " + std::to_string(turns) +
		       " ]; do exec 3</dev/null; exec 3<&-; i=$((i+1)); done";
	}
	static sys::Pipe opened()
	{
		std::error_code ec;
		sys::Pipe p = sys::pipe(ec);
		if (ec)
			throw std::system_error(ec, "pipe");
		return p;
	}
};

// A signal that ends the view while it prints (its reader has stopped
// reading) removes its record first, then ends it by that signal.
TEST(Tour, TheViewEndedWhilePrintingLeavesNothing)
{
	if (!cannot_trace().empty())
		GTEST_SKIP() << "strace cannot trace here";
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		TempDir tmp;
		SmallPipe unread;
		Launch l = {.program = SUITE_BUILD "/tools/trace-view",
			    .argv = {"trace-view", "--", "sh", "-c", unread.loop},
			    .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string()},
			    .out = Sink::null,
			    .err = Sink::null,
			    .fds = {{2, unread.ends.write.get()}},
			    .limit = sec(60)};
		Process p(l);
		unread.ends.write.reset();
		// Printing: strace is gone, the record is there, and the view
		// holds still on a pipe that nobody reads.
		// A busy machine traces the loop slowly: waited for well within
		// the run's own limit.
		bool printing = false;
		for (auto until = std::chrono::steady_clock::now() + sec(25) * time_scale();
		     !printing && std::chrono::steady_clock::now() < until;) {
			std::this_thread::sleep_for(ms(20));
			printing = children_of(p.pid()).empty() && !listing(tmp.path()).empty() &&
				   state(p.pid()) == "S";
		}
		ASSERT_TRUE(printing) << strsignal(sig);
		std::this_thread::sleep_for(ms(100));
		kill(p.pid(), sig);
		Result r = p.finish();
		EXPECT_TRUE(r.killed(sig)) << strsignal(sig) << ": " << r.status << " " << r.signal;
		EXPECT_EQ(listing(tmp.path()), Strings{}) << strsignal(sig);
	}
}

// One rule for a reader that goes away, the tour's and the view's: 141 as
// a shell gives it; with SIGPIPE ignored where they were started, 1.  The
// reader, this test, takes the first line and goes; the view has three
// times the pipe's room still to write.
TEST(Tour, TheViewsReaderGoingAwayIsTheShellsStatus)
{
	if (!cannot_trace().empty())
		GTEST_SKIP() << "strace cannot trace here";
	TempDir tmp;
	for (bool ignored : {false, true}) {
		SmallPipe reader;
		std::string view =
			std::string(SUITE_BUILD "/tools/trace-view") + " -- sh -c '" + reader.loop + "'";
		Process p({.program = "/bin/sh",
			   .argv = {"sh", "-c",
				    "{ " + view + " 2>&1 >/dev/null; echo \"view: $?\" >&3; } 3>&2"},
			   .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string()},
			   .out = Sink::null,
			   .fds = {{1, reader.ends.write.get()}},
			   .limit = sec(30),
			   .ignore_sigpipe = ignored});
		reader.ends.write.reset();
		std::string first;
		for (char c = 0; c != '\n' && ::read(reader.ends.read.get(), &c, 1) == 1;)
			first += c;
		reader.ends.read.reset();
		Result r = p.finish();
		EXPECT_NE(first, "") << ignored;
		EXPECT_NE(r.err.find(ignored ? "view: 1\n" : "view: 141\n"), std::string::npos)
			<< ignored << ": " << r.err;
		EXPECT_EQ(listing(tmp.path()), Strings{});
	}
}

// Started with SIGCHLD ignored, as some supervisors start programs, the
// view and the tour still see their jobs end, and do not spin.
TEST(Tour, StartedWithSigchldIgnoredTheToolsStillWork)
{
	TempDir tmp;
	Result view = run({.program = SUITE_BUILD "/tools/trace-view",
			   .argv = {"trace-view", "--", "sh", "-c", "exit 3"},
			   .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string()},
			   .limit = sec(20),
			   .ignore_sigchld = true});
	EXPECT_FALSE(view.timed_out);
	if (cannot_trace().empty()) {
		EXPECT_TRUE(view.exited(3)) << view.status << " " << view.signal << " " << view.err;
	}
	Launch l = tour(tmp, {bin("").string(), "fd-exec"});
	l.ignore_sigchld = true;
	l.limit = sec(30);
	Result r = run(l);
	EXPECT_FALSE(r.timed_out);
	EXPECT_TRUE(r.exited(0)) << r.status << " " << r.err;
	EXPECT_NE(r.out.find("0000000   A   B\n"), std::string::npos) << r.out;
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

}  // namespace

namespace {

// Ctrl-C or Ctrl-\ at the terminal while a system-call step runs ends the
// tour, at whichever instant of the step it comes: while strace starts,
// traces, or the view prints.
TEST(Tour, AtATerminalCtrlCOrCtrlBackslashDuringTheCallsEndsIt)
{
	if (!cannot_trace().empty())
		GTEST_SKIP() << "strace cannot trace here";
	for (auto [key, status] : {std::pair{"\x03", 130}, std::pair{"\x1c", 131}}) {
		for (int after : {0, 40, 80, 150, 300}) {
			TempDir tmp;
			Process p(at_terminal(tmp, {"--no-pause", bin("").string(), "writer", "pipeline"}));
			ASSERT_TRUE(p.expect("Environment:"));
			std::this_thread::sleep_for(ms(after));
			p.send(key);
			Result r = p.finish();
			EXPECT_TRUE(r.killed(status - 128))
				<< status << " after " << after << " ms: " << r.status << " " << r.signal;
			EXPECT_EQ(r.out.find("== join-two counts"), std::string::npos) << "went on";
			EXPECT_EQ(listing(tmp.path()), Strings{});
		}
	}
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

// A closed standard descriptor stays closed in the traced command: the
// view's own stand-in for it never reaches the command.
TEST(Tour, UnderTheViewAClosedStandardDescriptorStaysClosed)
{
	if (!cannot_trace().empty())
		GTEST_SKIP() << "strace cannot trace here";
	TempDir tmp;
	Result r = run({.program = SUITE_BUILD "/tools/trace-view",
			.argv = {"trace-view", "-o", (tmp / "calls").string(), "--", "sh", "-c",
				 "[ -e /proc/self/fd/0 ] && echo open || echo closed"},
			.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string()},
			.in = Source::closed});
	EXPECT_TRUE(r.exited(0)) << r.status << " " << r.err;
	EXPECT_EQ(r.out, "closed\n");
}

}  // namespace

namespace {

// The first process below `root` named `name`, or 0.
pid_t named_below(pid_t root, const std::string &name)
{
	for (pid_t c : children_of(root)) {
		if (proc_file(c, "comm") == name + "\n")
			return c;
		if (pid_t below = named_below(c, name))
			return below;
	}
	return 0;
}

// The tour stopped at its prompt (Ctrl-Z) at an interactive shell, and what
// the shell does with it then.  "kill %1" sends SIGTERM, then SIGCONT: the
// tour acts on the signal that continued it and ends, with 143.  Continued
// in the background ("bg"), it never touches the terminal from there: it
// stops again until it is in the foreground, where "fg" has it show its
// prompt again, and "kill %1" ends it all the same.
struct Continued {
	const char *name;
	Strings shell;    // as started at the terminal
	Strings typed;    // after the stop, each a line
	bool foreground;  // the last of them gives it the terminal again
};

void PrintTo(const Continued &c, std::ostream *os) { *os << c.name; }

class AtAShell : public testing::TestWithParam<Continued> {};

TEST_P(AtAShell, TheStoppedTourContinuedActsOnTheSignalAndLeavesTheTerminalAlone)
{
	const Continued &c = GetParam();
	if (access(("/bin/" + c.shell.front()).c_str(), X_OK) != 0)
		GTEST_SKIP() << c.shell.front() << " is not installed";
	TempDir tmp;
	// Its keys from the terminal, as a shell at a terminal reads them.  Its
	// prompt is given by env: bash as sh drops PS1 from what it passes on.
	// mksh takes its prompt from the file ENV names alone.
	std::ofstream(tmp / "shellrc") << "PS1='ready$ '\n";
	std::string started = "exec env 'PS1=ready$ ' ENV=" + (tmp / "shellrc").string();
	for (const std::string &w : c.shell)
		started += " " + w;
	Launch l = {.program = "/bin/sh",
		    .argv = {"sh", "-c", started + " </dev/tty 2>&1"},
		    .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string(), "TERM=dumb", this_build},
		    .out = Sink::pty,
		    .limit = sec(30),
		    .terminal = true};
	Process p(l);
	if (!p.expect("ready$ ")) {
		Result r = p.finish();
		FAIL() << "no prompt: " << r.status << " " << r.signal << "\n" << r.out << r.err;
	}
	p.send("sh " SUITE_TOUR " " + bin("").string() + " usage arg-dump\n");
	ASSERT_TRUE(p.expect("q: quit --", sec(15)));
	pid_t tour = named_below(p.pid(), "tour-driver");
	ASSERT_NE(tour, 0);
	std::this_thread::sleep_for(ms(200));
	p.send("\x1a");
	ASSERT_TRUE(becomes(tour, "T")) << "Ctrl-Z did not stop it";
	std::this_thread::sleep_for(ms(200));
	std::size_t stopped = p.so_far().size();
	for (const std::string &line : c.typed) {
		p.send(line + "\n");
		std::this_thread::sleep_for(ms(500));
		// In the background it stays stopped, its prompt not shown.
		if (line == "bg") {
			EXPECT_FALSE(p.expect("q: quit --", ms(300)))
				<< "the prompt written from the background:\n"
				<< p.so_far().substr(stopped);
			EXPECT_TRUE(becomes(tour, "T")) << "not stopped in the background: " << state(tour);
		}
	}
	if (c.foreground) {
		// In the foreground again: its prompt, and its key.
		EXPECT_TRUE(p.expect("q: quit --", sec(5)));
		p.send("q");
	}
	for (int i = 0; i < 250 && !state(tour).empty(); ++i)
		std::this_thread::sleep_for(ms(20));
	EXPECT_EQ(state(tour), "") << "the tour did not end: " << state(tour);
	p.send("jobs; echo listed-$((1+1))\n");  // its echo is not its output
	ASSERT_TRUE(p.expect("listed-2", sec(5)));
	std::this_thread::sleep_for(ms(300));
	p.send("exit\n");
	Result r = p.finish();
	std::size_t listed = r.out.rfind("jobs; echo listed-");
	ASSERT_NE(listed, std::string::npos);
	if (!c.foreground) {
		std::size_t killed = r.out.rfind("kill %1");
		ASSERT_NE(killed, std::string::npos);
		// Ended by the signal itself ("Terminated"), or with its status.
		std::string after = r.out.substr(killed);
		EXPECT_TRUE(after.find("Terminated") != std::string::npos ||
			    after.find("143") != std::string::npos)
			<< "not ended by the signal:\n"
			<< after;
	}
	fs::remove(tmp / "shellrc");
	EXPECT_EQ(listing(tmp.path()), Strings{});
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

const Strings bash = {"bash", "--norc", "--noprofile", "-i"};
const Strings mksh = {"mksh", "-i"};

INSTANTIATE_TEST_SUITE_P(Ways, AtAShell,
			 testing::Values(Continued{"bash_kill", bash, {"kill %1"}, false},
					 Continued{"bash_bg_then_kill", bash, {"bg", "kill %1"}, false},
					 Continued{"bash_bg_then_fg", bash, {"bg", "fg"}, true},
					 Continued{"mksh_kill", mksh, {"kill %1"}, false},
					 Continued{"mksh_bg_then_kill", mksh, {"bg", "kill %1"}, false},
					 Continued{"mksh_bg_then_fg", mksh, {"bg", "fg"}, true}),
			 testing::PrintToStringParamName());

}  // namespace

namespace {

// A signal that ends the tour ends it while its reader has stopped reading
// (a pipe that is full, a terminal held by Ctrl-S): nothing left behind.
TEST(Tour, ASignalEndsItWhileItsOutputIsHeldUp)
{
	for (int sig : {SIGTERM, SIGHUP}) {
		TempDir tmp;
		int held[2];
		ASSERT_EQ(pipe2(held, O_CLOEXEC), 0);
		fcntl(held[1], F_SETPIPE_SZ, 4096);
		Launch l = tour(tmp, {"--no-pause", bin("").string(), "usage", "self-report", "arg-dump"});
		l.out = Sink::null;
		l.fds = {{1, held[1]}};
		Process p(l);
		close(held[1]);
		// Held up: what waits in the pipe, which nobody reads, stays the
		// same while the tour lives.
		bool full = false;
		for (int i = 0, before = -1; i < 50 && !full; ++i) {
			std::this_thread::sleep_for(ms(200));
			int queued = 0;
			ioctl(held[0], FIONREAD, &queued);
			full = queued > 0 && queued == before && !state(p.pid()).empty();
			before = queued;
		}
		ASSERT_TRUE(full) << "the tour's output never filled the pipe";
		kill(p.pid(), sig);
		auto sent = std::chrono::steady_clock::now();
		Result r = p.finish();
		close(held[0]);
		EXPECT_TRUE(r.killed(sig)) << strsignal(sig) << ": " << r.status << " " << r.signal;
		EXPECT_LT(std::chrono::steady_clock::now() - sent, sec(5) * time_scale())
			<< "held up for ever";
		EXPECT_EQ(listing(tmp.path()), Strings{});
	}
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

}  // namespace

namespace {

// Ctrl-Z at whichever instant of a run of short jobs, the instant between
// a job's fork and its exec among them: the tour and its job stop, and once
// continued go on to the end; the tour never waits for ever on a job that
// is stopped before it began.
TEST(Tour, AtATerminalCtrlZAtAnyInstantOfItsJobsHoldsAndGoesOn)
{
	for (int after : {0, 5, 15, 30, 60}) {
		TempDir tmp;
		Launch l = at_terminal(tmp, {"--no-pause", bin("").string(), "envlist"});
		l.limit = sec(30);
		Process p(l);
		ASSERT_TRUE(p.expect("$ env -i HOME=/home/ana"));
		std::this_thread::sleep_for(ms(after));
		p.send("\x1a");
		// Stopped, unless every job had ended by then.
		if (becomes(p.pid(), "T")) {
			std::this_thread::sleep_for(ms(100));
			kill(p.pid(), SIGCONT);
		}
		Result r = p.finish();
		EXPECT_FALSE(r.timed_out) << "held for ever, Ctrl-Z " << after << " ms in";
		EXPECT_TRUE(r.exited(0)) << after << " ms: " << r.status << " " << r.signal;
		EXPECT_NE(r.out.find("[all eight listings are identical]"), std::string::npos) << after;
		EXPECT_EQ(listing(tmp.path()), Strings{});
	}
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

// A step whose shell waits for a child that stopped before its exec, its
// parent waiting on it in the kernel after a vfork (as dash starts a
// command, in the instant Ctrl-Z reaches it), the step holding the
// terminal: no wait tells of a stop, yet the tour stops as for Ctrl-Z, and
// once continued continues the step to its end.
TEST(Tour, AtATerminalAStepStoppedUnderAVforkHoldsTheTourAndGoesOn)
{
	TempDir lessons, tmp;
	write_file(lessons / "01-vfork.lesson", "title: a child stopped before its exec\nreadme: 1\nrun: " +
							fixture("vfork-stop").string() +
							" true; echo ran through\n");
	// The terminal on standard input too, as a shell at a terminal gives
	// it: the step has the terminal's foreground.
	Launch l = at_terminal(tmp, {});
	l.program = "/bin/sh";
	l.argv = {"sh",
		  "-c",
		  "exec \"$0\" \"$@\" </dev/tty",
		  driver,
		  "--entry",
		  "tour.sh",
		  "--lessons",
		  lessons.path().string(),
		  "--source",
		  SUITE_SOURCE,
		  "--default-bin",
		  bin("").string(),
		  "--",
		  "--no-pause"};
	l.limit = sec(15);
	Process p(l);
	ASSERT_TRUE(becomes(p.pid(), "T")) << "the tour never stopped with its step";
	std::this_thread::sleep_for(ms(100));
	kill(p.pid(), SIGCONT);
	Result r = p.finish();
	EXPECT_FALSE(r.timed_out) << "held for ever";
	EXPECT_TRUE(r.exited(0)) << r.status << " " << r.signal;
	EXPECT_NE(r.out.find("ran through"), std::string::npos) << r.out;
	EXPECT_EQ(listing(tmp.path()), Strings{});
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

}  // namespace

namespace {

// A terminal resized while the tour waits at a prompt is followed from the
// next screen on; going straight through, from the next lesson on.
void resize(pid_t tour, unsigned short columns)
{
	// The tour's own terminal, through its standard output.
	int tty = open(("/proc/" + std::to_string(tour) + "/fd/1").c_str(), O_RDWR | O_NOCTTY);
	// cppcheck-suppress resourceLeak
	ASSERT_GE(tty, 0);
	winsize w{};
	w.ws_row = 24;
	w.ws_col = columns;
	// cppcheck-suppress resourceLeak
	ASSERT_EQ(ioctl(tty, TIOCSWINSZ, &w), 0);
	close(tty);
}

// What a person sees from the first line at or after `from` on.
Strings seen_from(const std::string &out, std::size_t from)
{
	std::size_t line = out.rfind('\n', from);
	return screen_lines(out.substr(line == std::string::npos ? 0 : line + 1));
}

// Going straight through, the step after the resize is at the new width
// (here the pipeline's, resized while its command writes), and so are the
// next lesson's.
TEST(Tour, AtATerminalGoingStraightThroughAResizeIsFollowedAtTheNextStep)
{
	TempDir tmp;
	Process p(at_terminal(tmp, {"--no-pause", bin("").string(), "pipeline", "fd-exec"}, 100));
	ASSERT_TRUE(p.expect("$ ./join-two ./endless-letter"));
	resize(p.pid(), 50);
	Result r = p.finish();
	EXPECT_TRUE(r.exited(0)) << r.status;
	std::size_t after = r.out.find("[before the stop");
	ASSERT_NE(after, std::string::npos) << r.out;
	ASSERT_NE(r.out.find("== fd-exec", after), std::string::npos) << r.out;
	for (const auto &line : seen_from(r.out, after))
		EXPECT_LE(columns(line), 50u) << line;
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

// Resized at a prompt while a lesson's calls are paged, or between them and
// its picture: the rest of the calls are folded to the new width, and the
// picture is drawn to it, the child below its parent where the two do not
// fit side by side.  Before the resize, the calls used the old width.
TEST(Tour, AtATerminalAResizeWhileTheCallsArePagedIsFollowedAtTheNextPage)
{
	for (int prompts = 0;; ++prompts) {
		SCOPED_TRACE(prompts);
		TempDir tmp;
		Process p(at_terminal(tmp, {bin("").string(), "writer"}, 120));
		// The prompts answered up to the one `prompts` screens after the
		// calls began.
		for (int after_calls = -1;;) {
			ASSERT_TRUE(p.expect("q: quit --"));
			if (after_calls >= 0 || p.so_far().find("Its system calls") != std::string::npos)
				++after_calls;
			if (after_calls == prompts)
				break;
			std::this_thread::sleep_for(ms(100));
			p.send(" ");
		}
		std::this_thread::sleep_for(ms(100));
		resize(p.pid(), 50);
		std::this_thread::sleep_for(ms(100));
		p.send(" ");
		Result r = answering(p, " ");
		EXPECT_TRUE(r.exited(0)) << r.status;
		std::size_t calls = r.out.find("Its system calls");
		ASSERT_NE(calls, std::string::npos) << r.out;
		std::size_t at = calls;
		for (int i = 0; i <= prompts; ++i)
			at = r.out.find("q: quit --", at + 1);
		ASSERT_NE(at, std::string::npos) << r.out;
		bool wide = false;
		for (const auto &line : seen_from(r.out.substr(0, at), calls))
			wide = wide || columns(line) > 50;
		EXPECT_TRUE(wide) << "the calls were never wider than the new width";
		Strings after = seen_from(r.out, at + 1);
		for (const auto &line : after)
			EXPECT_LE(columns(line), 50u) << line;
		std::size_t picture = r.out.find("drawn as the figure", calls);
		ASSERT_NE(picture, std::string::npos) << r.out;
		if (picture < at) {
			// Resized once the picture was shown: the tour is done.
			EXPECT_GT(prompts, 0);
			break;
		}
		// The picture whole, after the resize: both processes drawn.
		std::string drawn;
		for (const auto &line : seen_from(r.out, picture))
			drawn += line + "\n";
		EXPECT_NE(drawn.find("./self-report"), std::string::npos) << drawn;
		EXPECT_NE(drawn.find("/bin/cat"), std::string::npos) << drawn;
		// The child beside its parent takes more than 50 columns: it is
		// drawn below, and the tour's advice is a wider window, not an
		// option the tour cannot be given.
		std::string flat = regex_replace(drawn, Regex(R"(\s+)"), " ");
		EXPECT_NE(flat.find("columns: it is drawn below, as a block. A window "), std::string::npos)
			<< drawn;
		EXPECT_EQ(flat.find("-w "), std::string::npos) << drawn;
		EXPECT_EQ(listing(tmp.path()), Strings{});
		// No prompt after the picture began: there is none to resize at.
		if (r.out.find("q: quit --", picture) == std::string::npos)
			break;
	}
}

TEST(Tour, AtATerminalGoingStraightThroughAResizeIsFollowedAtTheNextLesson)
{
	TempDir tmp;
	Process p(at_terminal(tmp, {"--no-pause", bin("").string(), "pipeline", "fd-exec"}, 100));
	ASSERT_TRUE(p.expect("$ ./join-two ./endless-letter"));
	resize(p.pid(), 50);
	Result r = p.finish();
	EXPECT_TRUE(r.exited(0)) << r.status;
	std::size_t after = r.out.find("== fd-exec");
	ASSERT_NE(after, std::string::npos) << r.out;
	for (const auto &line : screen_lines(r.out.substr(after)))
		EXPECT_LE(columns(line), 50u) << line;
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

TEST(Tour, AtATerminalAResizeIsFollowedAtTheNextScreen)
{
	TempDir tmp;
	Process p(at_terminal(tmp, {bin("").string(), "usage", "fd-exec"}, 100));
	ASSERT_TRUE(p.expect(prompt));
	resize(p.pid(), 50);
	std::this_thread::sleep_for(ms(100));
	p.send(" ");
	Result r = answering(p, " ");
	EXPECT_TRUE(r.exited(0)) << r.status;
	std::size_t after = r.out.find("== fd-exec");
	ASSERT_NE(after, std::string::npos) << r.out;
	for (const auto &line : screen_lines(r.out.substr(after)))
		EXPECT_LE(columns(line), 50u) << line;
	EXPECT_EQ(listing(tmp.path()), Strings{});
}

}  // namespace
