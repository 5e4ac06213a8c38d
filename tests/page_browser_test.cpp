// The figure's page as a teacher opens it: each descriptor lesson traced
// for real and its page written, live and from the saved record, and the
// pages of big and hostile records; each opened in headless Chromium
// (tests/page-check.js, driven by playwright-core: one browser for every
// lesson's pages, one for the records'), a screenshot taken into the build's
// page-shots/, and checked from the page itself against the model of the
// same record: every process drawn once, every pipe, as many descriptor
// arrows as the figure's holdings, no text over another, nothing outside
// the drawing, no request, no console error.  Skipped, saying why, where
// Chromium, node or playwright-core is missing, or strace cannot trace.
#include "model.hpp"
#include "patterns.hpp"
#include "picture.hpp"
#include "record.hpp"
#include "runner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <sstream>

using namespace suite;

// bench/record.cpp: the loop record the benchmarks time the view on.
std::size_t write_loop_record(const fs::path &file, int programs);
std::size_t write_make_record(const fs::path &file, int files);

namespace {

using Strings = std::vector<std::string>;

const fs::path view_program = SUITE_TRACE_VIEW;
const fs::path driver = fs::path(SUITE_SOURCE) / "tests/page-check.js";
const fs::path shots = fs::path(SUITE_BUILD) / "page-shots";

// A program found on PATH (or the usual folders), or empty.
fs::path on_path(const std::vector<std::string> &names)
{
	const char *path = std::getenv("PATH");
	std::istringstream dirs(path ? std::string(path) + ":/usr/bin:/bin" : "/usr/bin:/bin");
	for (std::string dir; std::getline(dirs, dir, ':');)
		for (const std::string &name : names)
			if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0)
				return fs::path(dir) / name;
	return {};
}

// Where .ci/run installs playwright-core: the folder of node modules in
// the user's cache, or the one SUITE_NODE_MODULES names.
fs::path node_modules()
{
	if (const char *named = std::getenv("SUITE_NODE_MODULES"); named && *named)
		return named;
	const char *cache = std::getenv("XDG_CACHE_HOME");
	const char *home = std::getenv("HOME");
	fs::path base = cache && *cache ? fs::path(cache) : fs::path(home ? home : "/nonexistent") / ".cache";
	return base / "unix-process-lessons/node_modules";
}

struct Browser {
	fs::path chromium, node, modules;
	std::string why_not;  // empty where the pages can be opened
};

const Browser &browser()
{
	static const Browser b = [] {
		Browser found;
		found.chromium = on_path({"chromium", "chromium-browser"});
		found.node = on_path({"node", "nodejs"});
		found.modules = node_modules();
		if (found.chromium.empty())
			found.why_not = "no chromium here (on Debian: apt-get install chromium): the page "
					"tests are skipped";
		else if (found.node.empty())
			found.why_not = "no node here (on Debian: apt-get install nodejs): the page tests "
					"are skipped";
		else {
			// Found, not loaded: loading it takes half a second.
			Result r =
				run({.program = found.node,
				     .argv = {"node", "-e", "require.resolve('playwright-core')"},
				     .env = {"PATH=/usr/bin:/bin", "NODE_PATH=" + found.modules.string()}});
			if (!r.exited(0))
				found.why_not = "no playwright-core in " + found.modules.string() +
						" (.ci/run installs it, with npm install --prefix " +
						found.modules.parent_path().string() +
						" playwright-core): the page tests are skipped";
		}
		return found;
	}();
	return b;
}

// A page to open, and what the model of its record says it must draw.
struct Expected {
	fs::path page;
	std::string shot;           // the screenshot's name, in page-shots/
	std::vector<int> pids;      // each process, where the page is of this very record
	std::size_t processes = 0;  // else how many
	std::size_t pipes = 0, arrows = 0, brief = 0;
	bool compact = false;  // its bands close, no arrow across a band it could go round
};

Expected expected_of(const std::string &record_text, const fs::path &cwd)
{
	tools::Record record = tools::read_record(record_text);
	tools::Model model = tools::model(record, cwd.string());
	tools::Figure figure = tools::lay_out(model, {});
	Expected e;
	for (const tools::Process &p : model.processes)
		e.pids.push_back(p.pid);
	e.processes = model.processes.size();
	e.pipes = static_cast<std::size_t>(model.pipes);
	e.arrows = figure.arrows.size();
	e.brief = figure.brief;
	return e;
}

// What trace-view says it drew: "3 processes, 1 pipe, 17 descriptors".
std::string told(const Expected &e)
{
	auto counted = [](std::size_t n, const char *one, const char *more) {
		return std::to_string(n) + " " + (n == 1 ? one : more);
	};
	return counted(e.processes, "process", "processes") + ", " + counted(e.pipes, "pipe", "pipes") +
	       ", " + counted(e.arrows, "descriptor", "descriptors");
}

std::string json(const std::string &s)
{
	std::string out = "\"";
	for (char c : s) {
		if (c == '"' || c == '\\')
			out += '\\';
		out += c;
	}
	return out + "\"";
}

// The pages opened in one browser, each known by its screenshot's name:
// each page's faults told apart under that name.
void open_in_browser(const std::vector<Expected> &pages, const fs::path &scratch)
{
	const Browser &b = browser();
	fs::create_directories(shots);
	std::string list = "[";
	for (const Expected &e : pages) {
		list += list.size() > 1 ? ",\n" : "\n";
		list += "{\"name\": " + json(e.shot) + ", \"page\": " + json(e.page.string()) +
			", \"shot\": " + json((shots / (e.shot + ".png")).string()) +
			", \"processes\": " + std::to_string(e.processes) +
			", \"pipes\": " + std::to_string(e.pipes) +
			", \"arrows\": " + std::to_string(e.arrows) +
			", \"brief\": " + std::to_string(e.brief) +
			", \"compact\": " + (e.compact ? "true" : "false");
		if (!e.pids.empty()) {
			list += ", \"pids\": [";
			for (std::size_t i = 0; i < e.pids.size(); ++i)
				list += (i ? "," : "") + std::to_string(e.pids[i]);
			list += "]";
		}
		list += "}";
	}
	list += "\n]\n";
	write_file(scratch / "pages.json", list);
	fs::create_directory(scratch / "home");
	Result r = run(
		{.program = b.node,
		 .argv = {"node", driver.string(), b.chromium.string(), (scratch / "pages.json").string()},
		 .env = {"PATH=/usr/bin:/bin", "NODE_PATH=" + b.modules.string(),
			 "HOME=" + (scratch / "home").string(), "TMPDIR=" + scratch.string()},
		 .cwd = scratch,
		 .limit = sec(100)});
	EXPECT_FALSE(r.timed_out);
	EXPECT_TRUE(r.exited(0)) << r.out << r.err;
	std::cout << r.out;
	// Each page's lines: the first says it was opened, each after it is a
	// fault.
	for (const Expected &e : pages) {
		std::istringstream lines(r.out);
		std::string opened, faults;
		for (std::string line; std::getline(lines, line);) {
			if (!line.starts_with(e.shot + ": "))
				continue;
			if (opened.empty())
				opened = line;
			else
				faults += line + "\n";
		}
		EXPECT_NE(opened, "") << e.shot << " was never opened";
		EXPECT_EQ(faults, "") << e.shot << " (" << e.page.string() << ")";
	}
}

// The lessons where descriptors are the point, as the tour runs them.
struct Lesson {
	const char *name;
	Strings command;
};

const Lesson lessons[] = {
	{"Pipeline", {"./join-two", "./self-report", "/bin/cat"}},
	{"FdExec", {"./fd-exec"}},
	{"FdSystem", {"./fd-system"}},
	{"FdTaken", {"/bin/sh", "-c", "./fd-exec 3</dev/null 4</dev/null"}},
	{"ExecShow", {"/bin/sh", "-c", "./exec-show one two | cat >/dev/null"}},
	// Not a lesson's: a pipeline of five, the shell's pipes between
	// neighbours.
	{"PipelineOfFive", {"/bin/sh", "-c", "./self-report | cat | cat | cat | cat >/dev/null"}},
};

// A lesson traced live into its page, and traced again into a record whose
// page is written from it: both to be drawn as the record's model says.
// The lesson runs in a folder of programs of its own, `dir`; its record and
// pages are written into `files`.
void lesson_pages(const Lesson &l, const fs::path &dir, const fs::path &files, std::vector<Expected> &pages)
{
	link_programs(dir);
	auto trace = [&](Strings options) {
		Strings argv = {"trace-view"};
		argv.insert(argv.end(), options.begin(), options.end());
		argv.emplace_back("--");
		argv.insert(argv.end(), l.command.begin(), l.command.end());
		Result r = run({.program = view_program,
				.argv = argv,
				.env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TMPDIR=" + files.string()},
				.cwd = dir});
		EXPECT_FALSE(r.timed_out) << r.err;
		return r;
	};
	fs::path record = files / "record", live = files / "live.html", saved = files / "saved.html";
	trace({"--raw", "-o", record.string()});
	Result s = run({.program = view_program,
			.argv = {"trace-view", "--page", saved.string(), "-r", record.string()},
			.env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"},
			.cwd = dir});
	EXPECT_TRUE(s.exited(0)) << s.err;
	Expected from_record = expected_of(read_file(record), dir);
	from_record.page = saved;
	from_record.shot = l.name;
	from_record.compact = true;
	EXPECT_EQ(s.err, "trace: wrote the figure's page into " + saved.string() + "\ntrace: it draws " +
				 told(from_record) + "\n");

	// A live trace's page: its model is its own run's, which knows what
	// the command was given (the test's pipes): what it says it drew, it
	// drew.
	Result r = trace({"--page", live.string()});
	Match said;
	ASSERT_TRUE(regex_search(
		r.err, said,
		Regex("trace: wrote the figure's page into " + live.string() +
		      "\ntrace: it draws ([0-9]+) process(es)?, ([0-9]+) pipes?, ([0-9]+) descriptors?\n")))
		<< r.err;
	Expected from_live{.page = live,
			   .shot = std::string(l.name) + "-live",
			   .processes = std::stoul(said[1]),
			   .pipes = std::stoul(said[3]),
			   .arrows = std::stoul(said[4]),
			   .compact = true};
	// Its pipes include those it was given, which a saved record knows
	// only where it uses them.
	EXPECT_EQ(from_live.processes, from_record.processes);
	EXPECT_GE(from_live.pipes, from_record.pipes);
	pages.push_back(from_record);
	pages.push_back(from_live);
}

// Every lesson's two pages, opened in one browser: starting one costs
// more than the pages it opens.
TEST(LessonPageInChromium, EachDrawsEveryProcessPipeAndDescriptorOnce)
{
	if (!browser().why_not.empty())
		GTEST_SKIP() << browser().why_not;
	if (sanitized)
		GTEST_SKIP() << "the sanitizers make system calls of their own";
	if (std::string why = cannot_trace(); !why.empty())
		GTEST_SKIP() << why;
	// Each lesson in scratch folders of its own, as a learner's: the
	// pages name their paths.
	std::deque<TempDir> folders;
	std::vector<Expected> pages;
	for (const Lesson &l : lessons) {
		SCOPED_TRACE(l.name);
		const TempDir &dir = folders.emplace_back();
		const TempDir &files = folders.emplace_back();
		lesson_pages(l, dir.path(), files.path(), pages);
	}
	open_in_browser(pages, folders.emplace_back().path());
}

// Pages written from saved records, opened in one browser.
class RecordPageInChromium : public testing::Test {
protected:
	void SetUp() override
	{
		if (!browser().why_not.empty())
			GTEST_SKIP() << browser().why_not;
	}
	// The page trace-view writes from `record`, into `page`.
	static void write_page(const fs::path &record, const fs::path &page, const fs::path &cwd)
	{
		Result r = run({.program = view_program,
				.argv = {"trace-view", "--page", page.string(), "-r", record.string()},
				.env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"},
				.cwd = cwd,
				.limit = sec(60)});
		ASSERT_TRUE(r.exited(0)) << r.err;
	}
	TempDir scratch;
};

// The 2,000 programs of a shell loop, and a make -j8's 600: the first
// processes in full, every other by its head and end, and the page still
// opens at once.  Beside them, a record whose paths hold markup, quotes,
// wide characters and a control character: drawn as text, each in its own
// room, and nothing of it run.
TEST_F(RecordPageInChromium, ABigOneOpensWithEveryProcessDrawnOnceAndAHostileOneAsText)
{
	fs::path record = scratch / "loop.record", page = scratch / "loop.html";
	write_loop_record(record, 2000);
	ASSERT_NO_FATAL_FAILURE(write_page(record, page, scratch.path()));
	Expected e = expected_of(read_file(record), "/home/ana/lessons/build/bin");
	EXPECT_GT(e.brief, 1000u);
	e.page = page;
	e.shot = "loop-record";
	// And a make -j8's: eight at a time, each of many descriptors.
	fs::path made = scratch / "make.record", made_page = scratch / "make.html";
	write_make_record(made, 300);
	ASSERT_NO_FATAL_FAILURE(write_page(made, made_page, scratch.path()));
	Expected em = expected_of(read_file(made), "/home/ana/lessons/build");
	EXPECT_GT(em.arrows, 1000u);
	em.page = made_page;
	em.shot = "make-record";

	fs::path hostile = scratch / "hostile.record", hostile_page = scratch / "hostile.html";
	const std::string text =
		"10 execve(\"./we<ir>d&\\\"q'\", [\"./we<ir>d\"], 0x7ffd /* 3 vars */) = 0\n"
		"10 openat(AT_FDCWD</home/ana>, \"</text><script>console.error(1)</script>\", O_RDONLY) = "
		"3</home/ana/</text><script>console.error(1)</script>>\n"
		"10 openat(AT_FDCWD</home/ana>, \"日本語\\x07\", O_WRONLY) = 4</home/ana/日本語\\x07>\n"
		"10 pipe2([5<pipe:[100]>, 6<pipe:[100]>], 0) = 0\n"
		"10 clone(child_stack=NULL, flags=SIGCHLD) = 11\n"
		"11 dup2(6<pipe:[100]>, 1</dev/pts/1>) = 1<pipe:[100]>\n"
		"11 execve(\"/bin/😀\", [\"x\"], 0x7ffd /* 3 vars */) = 0\n"
		"11 +++ exited with 0 +++\n"
		"10 exit_group(0) = ?\n"
		"10 +++ exited with 0 +++\n";
	write_file(hostile, text);
	ASSERT_NO_FATAL_FAILURE(write_page(hostile, hostile_page, scratch.path()));
	EXPECT_EQ(read_file(hostile_page).find("<script>console"), std::string::npos);
	Expected eh = expected_of(text, "/home/ana");
	eh.page = hostile_page;
	eh.shot = "hostile-record";
	open_in_browser({e, em, eh}, scratch.path());
}

}  // namespace
