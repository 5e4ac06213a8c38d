// Every console sample of the README is true: each command, run in a
// folder of programs as a reader's would be, prints the output shown, once
// identifiers, process names and the folder's own path are masked.  A
// sample marked "tty" runs at a pseudo-terminal.
#include "patterns.hpp"
#include "runner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <functional>
#include <sstream>

using namespace suite;

namespace {

struct Step {
	std::string command, expected;
};

struct Sample {
	int line = 0;  // where its block starts in the README
	bool tty = false;
	std::vector<Step> steps;
};

void PrintTo(const Sample &s, std::ostream *os) { *os << "README line " << s.line; }

std::vector<Sample> samples()
{
	std::istringstream in(read_file(SUITE_README));
	std::vector<Sample> all;
	Sample *open = nullptr;
	int n = 0;
	for (std::string line; std::getline(in, line);) {
		++n;
		if (!open && line.starts_with("```console")) {
			all.push_back({n, line.find(" tty") != std::string::npos, {}});
			open = &all.back();
		} else if (open && line == "```") {
			open = nullptr;
		} else if (open && line.starts_with("$ ")) {
			open->steps.push_back({line.substr(2), ""});
		} else if (open && !open->steps.empty()) {
			open->steps.back().expected += line + "\n";
		}
	}
	return all;
}

// What varies from run to run, from reader to reader, or from shell to shell.
std::string masked(std::string text, const std::string &folder)
{
	for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
		text.replace(at, folder.size(), "/home/ana/lessons");
	// A call folded to 80 columns folds elsewhere for a longer folder.
	text = regex_replace(text, Regex("\n {6}"), " ");
	// The words after the calls fold where the processes' identifiers, of
	// more or fewer digits, leave room: each finding is read as one line.
	for (const char *after : {"\nDiagnosis:\n", "\nThe lesson, as the calls show it:\n"})
		if (std::size_t at = text.find(after); at != std::string::npos)
			text.replace(at, std::string::npos,
				     regex_replace(text.substr(at), Regex("\n {4,}"), " "));
	static const std::pair<Regex, const char *> masks[] = {
		{Regex(R"(/proc/\d+/)"), "/proc/N/"},
		{Regex(R"((write|read)\((\d+<[^>]*>), "[^"]*"\.\.\., (\d+)\) = \d+)"),
		 "$1($2, \"...\", N) = N"},
		// The shell that runs tour/trace.sh may add entries of its own.
		{Regex(R"((execve\("[^"]*", \[[^\]]*\]), \[[^\]]*\]\))"), "$1, [...])"},
		{Regex(R"((PID|PPID)=\d+)"), "$1=N"},
		{Regex(R"((process|parent|child of) \d+)"), "$1 N"},
		{Regex(R"((parent N) \([^)]*\))"), "$1 (NAME)"},
		{Regex(R"((getpid|getppid)\(\) = \d+)"), "$1() = N"},
		{Regex(R"((fork|vfork)\(\) = \d+)"), "$1() = N"},
	};
	for (const auto &[pattern, with] : masks)
		text = regex_replace(text, pattern, with);
	return text;
}

// ~/lessons as a learner has it: a build with the programs in build/bin
// and its tools in build/tools (this build's), and the tour beside it.
struct Checkout {
	TempDir home;
	fs::path lessons = home / "lessons", folder = lessons / "build/bin";
	Checkout()
	{
		fs::create_directories(folder);
		write_file(lessons / "build/CMakeCache.txt", "");
		fs::create_directory_symlink(fs::path(SUITE_TRACE_VIEW).parent_path(),
					     lessons / "build/tools");
		fs::create_directory_symlink(fs::path(SUITE_SOURCE) / "tour", lessons / "tour");
		link_programs(folder);
	}
	Result type(const std::string &command, Sink out = Sink::pipe, ms limit = sec(10)) const
	{
		return run({.program = "/bin/sh",
			    .argv = {"sh", "-c", command},
			    .env = {"PATH=/usr/bin:/bin", "HOME=/home/ana", "LANG=C"},
			    .cwd = folder,
			    .out = out,
			    .limit = limit,
			    .stop_signal = SIGINT});
	}
};

class Readme : public testing::TestWithParam<Sample> {};

TEST_P(Readme, SampleIsWhatTheCommandsPrint)
{
	const Sample &s = GetParam();
	bool traces = false;
	for (const Step &step : s.steps)
		traces = traces || step.command.find("trace.sh") != std::string::npos;
	if (traces && sanitized)
		GTEST_SKIP() << "the sanitizers make system calls of their own";
	if (traces && !cannot_trace().empty())
		GTEST_SKIP() << cannot_trace();
	Checkout c;
	for (const Step &step : s.steps) {
		// At a terminal, as a learner's: standard input is the terminal too.
		Result r = c.type(std::string(s.tty ? "exec 0<&1 2>&1; " : "exec 2>&1; ") + step.command,
				  s.tty ? Sink::pty : Sink::pipe);
		EXPECT_EQ(masked(r.out, c.lessons.string()), masked(step.expected, c.lessons.string()))
			<< "$ " << step.command;
	}
}

INSTANTIATE_TEST_SUITE_P(Samples, Readme, testing::ValuesIn(samples()),
			 [](const auto &info) { return "Line" + std::to_string(info.param.line); });

TEST(Readme, HasSamples) { EXPECT_GE(samples().size(), 8u); }

// Whether the README says it, however its lines are folded.
bool says(const std::string &text)
{
	static const Regex space(R"(\s+)");
	static const std::string readme = regex_replace(read_file(SUITE_README), space, " ");
	return readme.find(regex_replace(text, space, " ")) != std::string::npos;
}

// Every "Try it" that is a run: the README says it as written here, and
// typed in build/bin it comes true.
struct Typed {
	const char *exercise;
	std::string said;     // as the README has it
	std::string command;  // as typed
	std::function<void(const Result &)> holds;
	Sink out = Sink::pipe;
};

void PrintTo(const Typed &r, std::ostream *os) { *os << r.exercise; }

const std::string ps =
	R"sh(ps -o pid,ppid,stat,wchan:20,cmd -p "$(pgrep -d, -u "$(id -u)" -x 'endless-letter|slow-echo')")sh";
const std::string big = R"sh(env -i A=$(head -c 5000 /dev/zero | tr '\0' x) ./exec-show | wc -c)sh";

const Typed runs[] = {
	{"TheToursHelp", "`../../tour/tour.sh --help`", "../../tour/tour.sh --help",
	 [](const Result &r) { EXPECT_TRUE(r.out.starts_with("Usage: tour.sh")) << r.out; }},
	{"TheToursList", "`../../tour/tour.sh --list`", "../../tour/tour.sh --list",
	 [](const Result &r) { EXPECT_NE(r.out.find("fd-exec "), std::string::npos) << r.out + r.err; }},
	{"TheWriterAndTheReaderAsProcesses", "`" + ps + "`",
	 "./join-two ./endless-letter ./slow-echo >/dev/null & sleep 1.5; " + ps + "; kill $!",
	 [](const Result &r) {
		 EXPECT_NE(r.out.find("./endless-letter"), std::string::npos) << r.out << r.err;
		 EXPECT_NE(r.out.find("./slow-echo"), std::string::npos) << r.out;
		 EXPECT_TRUE(regex_search(r.out, Regex(R"( S +\S*pipe\S* +./endless-letter)"))) << r.out;
	 }},
	{"TrueEndsTheWriter", "`./join-two ./endless-letter /bin/true; echo $?`",
	 "./join-two ./endless-letter /bin/true; echo $?", [](const Result &r) { EXPECT_EQ(r.out, "0\n"); }},
	{"TheWriterKilledByTheBrokenPipe", "`../../tour/trace.sh -- ./join-two ./endless-letter /bin/true`",
	 "../../tour/trace.sh -- ./join-two ./endless-letter /bin/true 2>&1",
	 [](const Result &r) {
		 if (!cannot_trace().empty() || sanitized)
			 return;
		 EXPECT_NE(
			 r.out.find("EPIPE (Broken pipe)\n  --- SIGPIPE ---\n  +++ killed by SIGPIPE +++\n"),
			 std::string::npos)
			 << r.out;
	 }},
	{"AnEnvironmentLargerThanTheBuffer", "`" + big + "`", big,
	 [](const Result &r) {
		 int n = std::stoi(r.out);
		 EXPECT_GT(n, 4096);
		 EXPECT_LT(n, 4096 + 200);
	 }},
	{"AFileIsBlockBufferedToo", "`./exec-show > out; cat out`", "./exec-show > out; cat out",
	 [](const Result &r) {
		 EXPECT_NE(r.out.find("  ./self-report\n  a\n  b\n"), std::string::npos) << r.out;
		 EXPECT_EQ(r.out.find("./exec-show"), std::string::npos) << r.out;
	 }},
	{"ThreeTaken", "`./fd-exec 3</dev/null; cat f`", "./fd-exec 3</dev/null; cat f",
	 [](const Result &r) { EXPECT_TRUE(r.out.ends_with("at position 1\nAB")) << r.out; }},
	{"AnInheritedFive", "`./fd-exec 5>other; cat other f`", "./fd-exec 5>other; cat other f",
	 [](const Result &r) { EXPECT_TRUE(r.out.ends_with("at position 1\nAB")) << r.out; }},
	{"TheShellsCompared", "`sh -c ./shell-peer 5>f` and `bash -c ./shell-peer 5>f`",
	 "sh -c ./shell-peer 5>f; bash -c ./shell-peer 5>f",
	 [](const Result &r) {
		 EXPECT_EQ(std::ranges::count(r.out, '\n'), 4) << r.out;
		 EXPECT_NE(r.out.find("./shell-peer: descriptor 5 is open write-only on"), std::string::npos);
	 }},
	{"WhetherTheShellForked", "`../../tour/trace.sh -- ./fd-system`",
	 "../../tour/trace.sh -- ./fd-system 2>&1",
	 [](const Result &r) {
		 if (!cannot_trace().empty() || sanitized)
			 return;
		 // A long heading folds: its continuation is indented by four.
		 std::string unfolded = regex_replace(r.out, Regex("\n {4,}"), " ");
		 EXPECT_NE(unfolded.find("then ./shell-peer\n"), std::string::npos) << r.out;
	 }},
	{"ANewlineInAnEntry", "  env -i 'A=two\n  lines' B=2 ./envlist-param-index\n",
	 "env -i 'A=two\nlines' B=2 ./envlist-param-index",
	 [](const Result &r) { EXPECT_EQ(r.out, "A=two\nlines\nB=2\n"); }},
	{"AnEmptyList", "`env -i ./envlist-param-index`", "env -i ./envlist-param-index",
	 [](const Result &r) {
		 EXPECT_EQ(r.out, "");
		 EXPECT_TRUE(r.exited(0));
	 }},
};

class TryIt : public testing::TestWithParam<Typed> {};

TEST_P(TryIt, ComesTrueWhereTheReadmeSays)
{
	const Typed &t = GetParam();
	EXPECT_TRUE(says(t.said)) << "the README no longer says " << t.said;
	Checkout c;
	Result r = c.type(t.command, t.out);
	EXPECT_FALSE(r.timed_out) << r.out << r.err;
	t.holds(r);
}

INSTANTIATE_TEST_SUITE_P(Runs, TryIt, testing::ValuesIn(runs),
			 [](const auto &info) { return std::string(info.param.exercise); });

// Every "Try it" that edits a source: the edit applied to a copy of the
// source as the README words it, that one program built, and the claim
// checked as the README states it.
struct Edit {
	const char *exercise;
	const char *source, *program;
	std::vector<std::pair<std::string, std::string>> changes;  // text found, put instead
	std::vector<std::string> said;                             // in the README
	std::function<void(const Checkout &)> holds;
};

void PrintTo(const Edit &e, std::ostream *os) { *os << e.exercise; }

const std::string fflush_block =
	"\t/* No newline: the A stays buffered, at a terminal too, until this. */\n"
	"\tif (fflush(stdout) == EOF) {\n\t\tperror(\"fflush\");\n\t\treturn 1;\n\t}\n";
const std::string getenv_line = "printf(\"%s\\n\", getenv(\"HOME\") ? getenv(\"HOME\") : \"(none)\");";

const Edit edits[] = {
	{"JoinTwoWithoutTheReadersClose",
	 "pipes/join-two.cpp",
	 "join-two",
	 {{"/* The reader; the process that was started as join-two. */\n\tclose(d[1]);\n",
	   "/* The reader; the process that was started as join-two. */\n"}},
	 {"remove the reader's `close(d[1]);`", "`./join-two /bin/true ./slow-echo` hangs until Ctrl-C"},
	 [](const Checkout &c) {
		 Result r = c.type("./join-two /bin/true ./slow-echo", Sink::pipe, sec(2));
		 EXPECT_TRUE(r.timed_out) << "ended at once: " << r.out;
		 // Traced with a time limit at a terminal, as "When your own program
		 // hangs" shows it: the diagnosis after the calls is the README's.
		 if (sanitized || !cannot_trace().empty())
			 return;
		 const std::string hang = "../../tour/trace.sh -t 2 -- ./join-two /bin/true ./slow-echo";
		 Result t = c.type("exec 0<&1 2>&1; " + hang, Sink::pty, sec(20));
		 EXPECT_TRUE(t.exited(124)) << t.status << "\n" << t.out;
		 std::string readme = read_file(SUITE_README);
		 std::size_t at = readme.find("$ " + hang + "\n");
		 ASSERT_NE(at, std::string::npos) << "the README no longer shows " << hang;
		 std::string shown = readme.substr(at, readme.find("\n```", at) - at);
		 // The words after the calls, however a longer identifier folds them.
		 auto words = [&](const std::string &text) {
			 std::string m = masked(text, c.lessons.string());
			 std::size_t after = m.find("\n\n");
			 return regex_replace(after == std::string::npos ? "" : m.substr(after),
					      Regex(R"(\s+)"), " ");
		 };
		 EXPECT_NE(words(shown), " ");
		 EXPECT_EQ(words(t.out), words(shown + "\n"));
	 }},
	{"ExecShowFlushedBeforeExecve",
	 "reports/exec-show.cpp",
	 "exec-show",
	 {{"\texecve(", "\tfflush(stdout);\n\texecve("}},
	 {"Add `fflush(stdout);` on the line before the `execve`", "`./exec-show | cat` shows"},
	 [](const Checkout &c) {
		 Result r = c.type("./exec-show | cat");
		 EXPECT_NE(r.out.find("  ./exec-show\n"), std::string::npos) << r.out;
		 EXPECT_NE(r.out.find("  ./self-report\n"), std::string::npos) << r.out;
	 }},
	{"FdExecOpenedCloseOnExec",
	 "handover/fd-exec.cpp",
	 "fd-exec",
	 {{"O_WRONLY | O_CREAT | O_TRUNC", "O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC"}},
	 {"`O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC`", "`./fd-exec` still works"},
	 [](const Checkout &c) {
		 Result r = c.type("./fd-exec; cat f");
		 EXPECT_TRUE(r.out.ends_with("at position 1\nAB")) << r.out;
	 }},
	{"FdExecDuplicatedCloseOnExec",
	 "handover/fd-exec.cpp",
	 "fd-exec",
	 {{"O_WRONLY | O_CREAT | O_TRUNC", "O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC"},
	  {"dup2(fd, 5)", "fcntl(fd, F_DUPFD_CLOEXEC, 5)"}},
	 {"replace `dup2(fd, 5)` with `fcntl(fd, F_DUPFD_CLOEXEC, 5)`", "\"descriptor 5 is not open\""},
	 [](const Checkout &c) {
		 Result r = c.type("./fd-exec");
		 EXPECT_NE(r.out.find("./exec-peer: descriptor 5 is not open\n"), std::string::npos) << r.out;
	 }},
	{"FlushSystemWithoutTheFlush",
	 "handover/flush-system.cpp",
	 "flush-system",
	 {{fflush_block, ""}},
	 {"remove the `fflush`", "`./flush-system | od -c` shows `B A`"},
	 [](const Checkout &c) {
		 EXPECT_EQ(c.type("./flush-system | od -c").out, "0000000   B   A\n0000002\n");
	 }},
	{"FlushExecWithoutTheFlush",
	 "handover/flush-exec.cpp",
	 "flush-exec",
	 {{fflush_block, ""}},
	 {"Do the same in\n  `handover/flush-exec.cpp`, and\n  `./flush-exec | od -c` shows the B alone."},
	 [](const Checkout &c) { EXPECT_EQ(c.type("./flush-exec | od -c").out, "0000000   B\n0000001\n"); }},
	{"FlushSystemWithANewlineInstead",
	 "handover/flush-system.cpp",
	 "flush-system",
	 {{fflush_block, ""}, {"printf(\"A\");", "printf(\"A\\n\");"}},
	 {"end the A with a newline (`printf(\"A\\n\");`)", "(`./flush-system | od -c`) it does not"},
	 [](const Checkout &c) {
		 EXPECT_EQ(c.type("./flush-system", Sink::pty).out, "A\nB");
		 EXPECT_EQ(c.type("./flush-system | od -c").out, "0000000   B   A  \\n\n0000003\n");
	 }},
	{"GetenvAfterEnvironMoved",
	 "environment/envlist-global-postinc.cpp",
	 "envlist-global-postinc",
	 {{"#include <cstdio>\n", "#include <cstdio>\n#include <cstdlib>\n"},
	  {"*environ++);\n", "*environ++);\n\t" + getenv_line + "\n"}},
	 {"add `#include <cstdlib>`", "`" + getenv_line + "`", "prints \"(none)\" last"},
	 [](const Checkout &c) {
		 EXPECT_TRUE(c.type("./envlist-global-postinc").out.ends_with("\n(none)\n"));
	 }},
	{"GetenvAfterEnvpMoved",
	 "environment/envlist-param-postinc.cpp",
	 "envlist-param-postinc",
	 {{"#include <cstdio>\n", "#include <cstdio>\n#include <cstdlib>\n"},
	  {"*envp++);\n", "*envp++);\n\t" + getenv_line + "\n"}},
	 {"The same two edits in\n  `envlist-param-postinc.cpp` print the home folder last."},
	 [](const Checkout &c) {
		 EXPECT_TRUE(c.type("./envlist-param-postinc").out.ends_with("\n/home/ana\n"));
	 }},
};

class Exercise : public testing::TestWithParam<Edit> {};

TEST_P(Exercise, ComesTrueAsTheReadmeWordsIt)
{
	const Edit &e = GetParam();
	for (const auto &text : e.said)
		EXPECT_TRUE(says(text)) << "the README no longer says " << text;
	std::string source = read_file(fs::path(SUITE_SOURCE) / e.source);
	for (const auto &[from, to] : e.changes) {
		std::size_t at = source.find(from);
		ASSERT_NE(at, std::string::npos) << e.source << " no longer has\n" << from;
		source.replace(at, from.size(), to);
	}
	Checkout c;
	fs::path copy = c.home.path() / fs::path(e.source).filename();
	write_file(copy, source);
	fs::remove(c.folder / e.program);
	Result built = run({.program = SUITE_CXX,
			    .argv = {SUITE_CXX, "-std=c++20", "-O2", "-o", (c.folder / e.program).string(),
				     copy.string()},
			    .env = {"PATH=/usr/bin:/bin"},
			    .limit = sec(60)});
	ASSERT_TRUE(built.exited(0)) << built.err;
	e.holds(c);
}

INSTANTIATE_TEST_SUITE_P(Edits, Exercise, testing::ValuesIn(edits),
			 [](const auto &info) { return std::string(info.param.exercise); });

// The picture the README shows is the one the view draws of that record,
// held by the picture's own tests: the two cannot drift apart.
TEST(Picture, TheReadmesIsTheOneTheViewDraws)
{
	const std::string readme = read_file(SUITE_README);
	const std::string drawn = read_file(fs::path(SUITE_SOURCE) / "tests/golden/pipeline.unicode.txt");
	std::size_t at = readme.find("### The picture\n");
	ASSERT_NE(at, std::string::npos) << "the README has no picture";
	at = readme.find("```text\n", at);
	ASSERT_NE(at, std::string::npos);
	at += 8;
	EXPECT_EQ(readme.substr(at, readme.find("```\n", at) - at), drawn);
}

}  // namespace
