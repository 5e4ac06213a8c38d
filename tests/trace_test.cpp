// The system calls each lesson rests on, traced for real: what the sources
// say they do is what the kernel sees them do, read by the suite's one
// reader of strace's record (tools/record, model, diagnosis, view) and
// shown by its one program, tools/trace-view, as tour/trace.sh starts it.
// Skipped, saying why, where strace is missing or may not trace.
#include "diagnosis.hpp"
#include "fit.hpp"
#include "model.hpp"
#include "patterns.hpp"
#include "probe_report.hpp"
#include "record.hpp"
#include "runner.hpp"
#include "sys.hpp"
#include "trace-run.hpp"
#include "view.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

using namespace suite;

namespace {

using Strings = std::vector<std::string>;

const fs::path view_program = SUITE_TRACE_VIEW;
// tour/trace.sh of the source tree, led to this build, wherever it is.
const std::string this_build = "LESSONS_BUILD=" SUITE_BUILD;

// A time limit for the view's -t, stretched as the runner's limits are.
std::string seconds(double s) { return std::to_string(s * time_scale()); }

// Why the traces cannot run here, or empty.
std::string cannot()
{
	if (sanitized)
		return "the sanitizers make system calls of their own";
	return cannot_trace();
}

// strace's record as the view took it (--raw), read into the model as the
// view reads it.
struct Traced {
	std::string text;
	tools::Record record;
	tools::Model model;
	Result run;

	Traced(std::string t, const fs::path &cwd, Result r)
	    : text(std::move(t)), record(tools::read_record(text)), model(tools::model(record, cwd.string())),
	      run(std::move(r))
	{
	}
	Traced(const Traced &) = delete;
	Traced &operator=(const Traced &) = delete;
};

// Runs a command in `dir` under the view, its record kept, environments
// in full; `options` go before the command (a time limit).
std::unique_ptr<Traced> traced(const TempDir &dir, Strings command, Launch base = {}, Strings options = {})
{
	TempDir records;
	fs::path file = records / "record";
	base.program = view_program;
	base.argv = {"trace-view", "--raw", "--env", "-o", file.string()};
	base.argv.insert(base.argv.end(), options.begin(), options.end());
	base.argv.emplace_back("--");
	base.argv.insert(base.argv.end(), command.begin(), command.end());
	base.cwd = dir.path();
	if (base.env.empty())
		base.env = {"PATH=/usr/bin:/bin"};
	Result r = run(base);
	EXPECT_FALSE(r.timed_out) << r.err;
	return std::make_unique<Traced>(read_file(file), dir.path(), std::move(r));
}

// A call as strace writes it without -yy: "3<f>" is 3.  Only the calls the
// view shows, so not the C library's start-up.
struct Call {
	std::string name, args, result;
};

std::string plain(std::string_view t)
{
	std::string out;
	for (std::size_t i = 0; i < t.size();) {
		if (t[i] == '"') {
			std::size_t end = tools::past_quote(t, i);
			out.append(t.substr(i, end - i));
			i = end;
		} else if (t[i] == '<' && i > 0 &&
			   (std::isdigit(static_cast<unsigned char>(t[i - 1])) ||
			    out.ends_with("AT_FDCWD"))) {
			i = tools::past_name(t, i);
		} else {
			out += t[i++];
		}
	}
	return out;
}

// One traced process: its calls and the images it ran.
struct Proc {
	pid_t pid = 0;
	int index = -1;  // in the model
	std::vector<Call> calls;
	Strings images;

	bool ran(std::string_view image) const { return std::ranges::find(images, image) != images.end(); }
	// The calls' names from the first call named `from` on.
	Strings names_from(std::string_view from) const
	{
		Strings v;
		for (const Call &c : calls)
			if (!v.empty() || c.name == from)
				v.push_back(c.name);
		return v;
	}
	std::ptrdiff_t index_of(std::string_view name, std::string_view args_start = "") const
	{
		auto it = std::ranges::find_if(calls, [&](const Call &c) {
			return c.name == name && c.args.starts_with(args_start);
		});
		return it == calls.end() ? -1 : it - calls.begin();
	}
};

std::vector<Proc> procs(const tools::Model &m)
{
	std::vector<Proc> v;
	for (std::size_t p = 0; p < m.processes.size(); ++p) {
		const tools::Process &x = m.processes[p];
		Proc proc{x.pid, static_cast<int>(p), {}, {}};
		for (std::size_t at : x.calls) {
			const tools::Event &e = m.event(at);
			if (e.kind != tools::Event::Kind::call || !e.finished || tools::shown(m, at).empty())
				continue;
			proc.calls.push_back({std::string(e.name), plain(e.args), plain(e.result)});
		}
		for (std::size_t at : x.execs)
			proc.images.emplace_back(tools::image(m.event(at)));
		v.push_back(std::move(proc));
	}
	return v;
}

const Proc &running(const std::vector<Proc> &all, std::string_view image)
{
	auto it = std::ranges::find_if(all, [&](const Proc &p) { return p.ran(image); });
	if (it == all.end())
		throw std::runtime_error("no process ran " + std::string(image));
	return *it;
}

// A folder holding every program, as the lessons are run.
struct Lessons : testing::Test {
	TempDir dir;
	void SetUp() override
	{
		if (std::string why = cannot(); !why.empty())
			GTEST_SKIP() << why;
		dir.link_programs();
	}
	std::vector<Proc> trace(Strings command, Launch base = {})
	{
		auto t = traced(dir, std::move(command), std::move(base));
		return procs(t->model);
	}
};

TEST_F(Lessons, TheReportsReadTheParentsIdentifierBeforeTheirOwn)
{
	for (const char *program : {"./self-report", "./exec-show"}) {
		auto all = trace({program, "one"});
		const Proc &p = running(all, program);
		std::ptrdiff_t ppid = p.index_of("getppid"), pid = p.index_of("getpid");
		EXPECT_NE(ppid, -1) << program;
		EXPECT_LT(ppid, pid) << program;
	}
}

TEST_F(Lessons, ExecShowHandsOverItsFixedListsAndIntoAPipeWritesNothingFirst)
{
	for (Sink out : {Sink::pipe, Sink::pty}) {
		auto all = trace({"./exec-show", "one"}, {.env = {"A=1"}, .out = out});
		const Proc &p = running(all, "./exec-show");
		std::ptrdiff_t exec = p.index_of("execve", "\"./self-report\"");
		ASSERT_NE(exec, -1);
		EXPECT_EQ(p.calls[exec].args, R"("./self-report", ["./self-report", "a", "b"], ["x=1"])");
		EXPECT_EQ(p.calls[exec].result, "0");
		std::ptrdiff_t writes = std::count_if(p.calls.begin(), p.calls.begin() + exec,
						      [](const Call &c) { return c.name == "write"; });
		// At a terminal each of its six lines leaves as it is printed.
		EXPECT_EQ(writes, out == Sink::pty ? 6 : 0) << testing::PrintToString(out);
	}
}

struct Hand {
	const char *launcher;
	Strings after;  // the calls after "f" is ready on 5
};

TEST_F(Lessons, TheDescriptorLaunchersPrepareFiveThenStartTheNextProgram)
{
	const Hand hands[] = {{"./fd-exec", {"execve"}},
			      {"./fd-system", {"clone3|clone|vfork", "wait4", "exit_group"}}};
	for (const Hand &h : hands) {
		auto all = trace({h.launcher});
		const Proc &p = running(all, h.launcher);
		Strings names = p.names_from("openat");
		ASSERT_GE(names.size(), 4u + h.after.size()) << h.launcher;
		std::size_t at = p.index_of("openat");
		EXPECT_EQ(p.calls[at].args, R"(AT_FDCWD, "f", O_WRONLY|O_CREAT|O_TRUNC, 0600)");
		EXPECT_EQ(p.calls[at].result, "3");
		EXPECT_EQ(p.calls[at + 1].name + "(" + p.calls[at + 1].args + ") = " + p.calls[at + 1].result,
			  "dup2(3, 5) = 5");
		EXPECT_EQ(p.calls[at + 2].name + "(" + p.calls[at + 2].args + ")", "close(3)");
		EXPECT_EQ(p.calls[at + 3].name + "(" + p.calls[at + 3].args + ") = " + p.calls[at + 3].result,
			  R"(write(5, "A", 1) = 1)");
		for (std::size_t i = 0; i < h.after.size(); ++i)
			EXPECT_TRUE(regex_match(names[4 + i], Regex(h.after[i])))
				<< h.launcher << ": " << names[4 + i] << " for " << h.after[i];
		if (h.after.front() == "execve") {
			EXPECT_TRUE(p.calls[at + 4].args.starts_with("\"./exec-peer\", [\"./exec-peer\"]"));
		}
	}
}

TEST_F(Lessons, WithZeroToFourTakenOpenGivesFiveAndNothingFollows)
{
	Fd three = open_fd("/dev/null", O_RDONLY), four = open_fd("/dev/null", O_RDONLY);
	auto all = trace({"./fd-exec"}, {.fds = {{3, three.get()}, {4, four.get()}}});
	const Proc &p = running(all, "./fd-exec");
	EXPECT_EQ(p.names_from("openat"), (Strings{"openat", "exit_group"}));
	EXPECT_EQ(p.calls[p.index_of("openat")].result, "5");
	EXPECT_EQ(p.calls.back().args, "5");
}

TEST_F(Lessons, TheFlushLaunchersWriteTheirABeforeTheNextProgramExists)
{
	for (const char *launcher : {"./flush-exec", "./flush-system"}) {
		auto all = trace({launcher});
		const Proc &p = running(all, launcher);
		std::ptrdiff_t a = p.index_of("write", "1, \"A\", 1");
		std::ptrdiff_t next = std::max({p.index_of("execve", "\"./exec-next\""), p.index_of("clone3"),
						p.index_of("clone"), p.index_of("vfork")});
		EXPECT_NE(a, -1) << launcher;
		EXPECT_LT(a, next) << launcher;
		EXPECT_EQ(std::count_if(p.calls.begin(), p.calls.begin() + next,
					[](const Call &c) { return c.name == "write"; }),
			  1)
			<< launcher;
	}
}

TEST_F(Lessons, JoinTwoPlacesThePipeOnEachSideAndWaitsForNeither)
{
	auto all = trace({"./join-two", "./single-letter", "/bin/cat"});
	const Proc &reader = running(all, "./join-two"), &writer = running(all, "./single-letter");
	ASSERT_NE(reader.pid, writer.pid);
	auto calls = [](const Proc &p) {
		Strings v;
		for (const Call &c : p.calls)
			if (c.name != "execve" || c.args.starts_with("\"./join-two\"") == false)
				v.push_back(c.name + "(" +
					    c.args.substr(0, c.args.find(',') == std::string::npos
								     ? c.args.size()
								     : c.args.find(',')) +
					    ")");
		return v;
	};
	Strings r = calls(reader), w = calls(writer);
	ASSERT_GE(r.size(), 6u);
	EXPECT_EQ(Strings(r.begin(), r.begin() + 6),
		  (Strings{"pipe2([3)", r[1], "close(4)", "dup2(3)", "close(3)", "execve(\"/bin/cat\")"}));
	EXPECT_TRUE(r[1].starts_with("clone")) << r[1];
	ASSERT_GE(w.size(), 4u);
	EXPECT_EQ(Strings(w.begin(), w.begin() + 4),
		  (Strings{"close(3)", "dup2(4)", "close(4)", "execve(\"./single-letter\")"}));
	for (const Proc *p : {&reader, &writer})
		for (const Call &c : p->calls)
			EXPECT_TRUE(c.name != "wait4" && c.name != "waitid") << p->pid << " waits";
}

TEST_F(Lessons, TheLetterPrintersWriteOneBOrWholeBuffers)
{
	auto all = trace({"./single-letter"});
	const Proc &single = running(all, "./single-letter");
	EXPECT_EQ(std::ranges::count(single.calls, std::string("write"), &Call::name), 1);
	EXPECT_EQ(single.calls[single.index_of("write")].args, R"(1, "B", 1)");

	all = trace({"/bin/sh", "-c", "./endless-letter | head -c 50000 >/dev/null"});
	const Proc &endless = running(all, "./endless-letter");
	int writes = 0;
	for (const Call &c : endless.calls)
		if (c.name == "write") {
			++writes;
			EXPECT_TRUE(c.args.ends_with(", 4096")) << c.args;
		}
	EXPECT_GE(writes, 50000 / 4096);
}

// By hand, tour/trace.sh shows the same calls a block a process, each
// headed by who it is and ended by how it ended, without the C library's
// start-up, descriptors named by what they are, and each process's table
// at its execve.
TEST_F(Lessons, TheTraceScriptShowsEachProcessesCalls)
{
	Result r = run({.program = "/bin/sh",
			.argv = {"sh", SUITE_TRACE, "--", "./fd-system"},
			.env = {"PATH=/usr/bin:/bin", this_build},
			.cwd = dir.path()});
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_NE(r.out.find("./shell-peer: descriptor 5 is open write-only"),
		  std::string::npos);  // its own output
	const std::string five = "\n  openat(AT_FDCWD, \"f\", O_WRONLY|O_CREAT|O_TRUNC, 0600) = 3<f>\n"
				 "  dup2(3<f>, 5) = 5<f>\n  close(3<f>) = 0\n  write(5<f>, \"A\", 1) = 1\n";
	// Unfolded: a heading's continuation is indented by four, a call's by six.
	const std::string shown = regex_replace(r.err, Regex("\n {4,}"), " ");
	for (const char *part :
	     {"process ", ": ./fd-system\n  execve(\"./fd-system\"", five.c_str(),
	      "vfork() = ", "(strace: clone3)", ", child of ", "then ./shell-peer\n",
	      "\n  write(5<f>, \"B\", 1) = 1\n", "  +++ exited with 0 +++\n", "descriptors:", "5 f"})
		EXPECT_NE(shown.find(part), std::string::npos) << part << " in\n" << r.err;
	for (const char *hidden : {"ld.so", "libc.so", "mmap", "SIGCHLD"})
		EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden << " in\n" << r.err;
	std::istringstream lines(r.err);
	for (std::string line; std::getline(lines, line);)
		EXPECT_LE(tools::columns(line), 80u) << line;
}

// What the script promises, whatever it is given.  (The shell that runs
// it adds PWD to the command's environment, and the test a TMPDIR.)
struct Script {
	const char *name;
	Strings args;                                          // after the script's path
	std::function<void(Launch &, const TempDir &)> setup;  // may be empty
	int status;
	Strings shown, hidden;  // in standard error, or in `file` where named
	const char *file = nullptr;
	const char *err = nullptr;  // all of standard error, where it matters
	std::string out = "\x01";   // all of standard output, where it matters
};

void PrintTo(const Script &s, std::ostream *os) { *os << s.name; }

void in_folder(Launch &l, const TempDir &t)
{
	fs::create_directory(t / "rel");
	l.env.push_back("TMPDIR=rel");
}

// strace may tell of a vfork's return only after its child has ended,
// and a PID may come again.
const char reused[] = "10 execve(\"./fd-system\", [\"./fd-system\"], []) = 0\n"
		      "10 vfork( <unfinished ...>\n"
		      "11 execve(\"./shell-peer\", [\"./shell-peer\"], []) = 0\n"
		      "11 exit_group(0) = ?\n"
		      "11 +++ exited with 0 +++\n"
		      "10 <... vfork resumed>) = 11\n"
		      "10 vfork() = 11\n"
		      "11 execve(\"./single-letter\", [\"./single-letter\"], []) = 0\n"
		      "11 +++ exited with 0 +++\n"
		      "10 +++ exited with 0 +++\n";

void stand_in_strace(Launch &l, const TempDir &t, const std::string &body)
{
	write_file(t / "strace", "#!/bin/sh\n" + body);
	fs::permissions(t / "strace", fs::perms(0755));
	l.env.push_back("STRACE=" + (t / "strace").string());
}

const Strings reused_shown = {"process 10: ./fd-system\n",
			      "process 11, child of 10: a copy of ./fd-system, then ./shell-peer\n",
			      "process 11, child of 10: a copy of ./fd-system, then ./single-letter\n"};

const Script scripts[] = {
	{"StatusIsTheCommands", {"--", "/bin/sh", "-c", "exit 3"}, {}, 3, {"+++ exited with 3 +++"}, {}},
	{"KilledBySignal",
	 {"--", "/bin/sh", "-c", "exec env kill -TERM $$"},
	 {},
	 143,
	 {"--- SIGTERM ---", "+++ killed by SIGTERM +++"},
	 {}},
	{"KilledBySigintItself",
	 {"--", "/bin/sh", "-c", "exec env kill -INT $$"},
	 {},
	 130,
	 {"+++ killed by SIGINT +++"},
	 {}},
	// A command that stops itself, with no terminal to continue it, is
	// ended and shown, never left stopped.
	{"StoppedByItself",
	 {"--", "/bin/sh", "-c", "kill -STOP $$; echo after"},
	 {},
	 128 + SIGSTOP,
	 {"SIGSTOP) = 0", "trace: the command stopped itself (SIGSTOP), with no terminal to continue it:\n"
			  "trace: it was ended, status 147 (128 + the signal"},
	 {"exited with"},
	 nullptr,
	 nullptr,
	 ""},
	{"NotFound", {"--", "nosuch"}, {}, 127, {}, {}, nullptr, "trace: nosuch: not found\n"},
	{"CannotRun",
	 {"--", "./notes"},
	 [](Launch &, const TempDir &t) { write_file(t / "notes", "echo hi\n"); },
	 126,
	 {},
	 {},
	 nullptr,
	 "trace: ./notes: Permission denied\n"},
	// Lesson 1's ending: the writer killed by the broken pipe, shown.
	{"TheBrokenPipe",
	 {"--", "./join-two", "./endless-letter", "/bin/true"},
	 {},
	 0,
	 {"pipe([3<pipe:1>, 4<pipe:1>]) = 0   (strace: pipe2)", "fork() = ", "(strace: clone)",
	  "dup2(3<pipe:1>, 0", "dup2(4<pipe:1>, 1", "-1 EPIPE (Broken pipe)\n  --- SIGPIPE ---\n",
	  "+++ killed by SIGPIPE +++"},
	 {"SIGCHLD", "CLONE_", "child_tidptr"}},
	{"ARelativeOutputFile",
	 {"-o", "calls.txt", "--", "./flush-exec"},
	 {},
	 0,
	 {"process ", "write(1", "\"A\", 1) = 1"},
	 {},
	 "calls.txt"},
	{"AnOutputItCannotWrite",
	 {"-o", "no/such/calls", "--", "./flush-exec"},
	 {},
	 1,
	 {},
	 {},
	 nullptr,
	 "trace: cannot write no/such/calls: No such file or directory\n"},
	{"AFullOutput",
	 {"-o", "/dev/full", "--", "./self-report"},
	 {},
	 1,
	 {},
	 {},
	 nullptr,
	 "trace: cannot write /dev/full: No space left on device\n"},
	// The figure's page in place of the calls: where it went, and what it
	// draws, in one line; one it cannot write, with why.
	{"APage",
	 {"--page", "page.html", "--", "./join-two", "./self-report", "/bin/cat"},
	 {},
	 0,
	 {"<!DOCTYPE html>", "data-pipe=\"1\"", "execve ./self-report", "pipe:1 → 0 (read end)"},
	 {"execve(", "trace: "},
	 "page.html"},
	{"APageSaysWhereItIs",
	 {"--page", "page.html", "--", "./flush-exec"},
	 {},
	 0,
	 {"trace: wrote the figure's page into page.html\ntrace: it draws 1 process, "},
	 {"execve("}},
	{"APageAndTheRawLines",
	 {"--page", "page.html", "--raw", "--", "true"},
	 {},
	 2,
	 {"trace: strace's own lines (--raw) or a page of their figure (--page), not both\nUsage: "},
	 {}},
	{"APageAndAPicture",
	 {"--page", "page.html", "--picture", "--", "true"},
	 {},
	 2,
	 {"trace: a picture here (--picture) or a page of it (--page), not both\nUsage: "},
	 {}},
	{"APageAndAnOutputFile",
	 {"-o", "calls", "--page", "page.html", "--", "true"},
	 {},
	 2,
	 {"trace: the calls into a file (-o) or a page of their figure (--page), one of them, once\nUsage: "},
	 {}},
	{"APageItCannotWrite",
	 {"--page", "no/such/page.html", "--", "./flush-exec"},
	 {},
	 1,
	 {},
	 {},
	 nullptr,
	 "trace: cannot write no/such/page.html: No such file or directory\n"},
	{"AClosedStandardError",
	 {"--", "./self-report"},
	 [](Launch &l, const TempDir &) { l.err = Sink::closed; },
	 1,
	 {},
	 {}},
	{"ARelativeTmpdir", {"--", "./self-report"}, in_folder, 0, {"getppid() = "}, {}},
	{"OptionsBeforeTheCommandOnly",
	 {"-V"},
	 {},
	 2,
	 {},
	 {},
	 nullptr,
	 "trace: unknown option '-V' (the command comes after --)\n"},
	{"ARecordOrACommandNotBoth", {"-r", "record", "--", "./self-report"}, {}, 2, {"Usage: trace.sh"}, {}},
	{"AWidthTooNarrow",
	 {"-w", "10", "--", "./self-report"},
	 {},
	 2,
	 {"trace: -w wants a whole number of columns, 20 at least, not '10'\nUsage: trace.sh"},
	 {}},
	// A limit that passes before strace wrote a line is still told.
	{"ALimitBeforeAnyCall",
	 {"-t", "0.2", "--", "./self-report"},
	 [](Launch &l, const TempDir &t) {
		 stand_in_strace(l, t,
				 "[ \"$1\" = -qq ] && { echo 'execve(\"/bin/sh\") = 0' >&2; exit 0; }\nexec "
				 "sleep 5\n");
	 },
	 124,
	 {},
	 {},
	 nullptr,
	 "trace: the time limit passed before strace recorded any call of the command\n"},
	{"StraceMissing",
	 {"--", "./self-report"},
	 [](Launch &l, const TempDir &) { l.env.push_back("STRACE=/nonexistent"); },
	 2,
	 {},
	 {},
	 nullptr,
	 "trace: STRACE names /nonexistent, which is not found\n"},
	{"StraceWithOptions",
	 {"--", "./self-report"},
	 [](Launch &l, const TempDir &) { l.env.push_back("STRACE=strace -v"); },
	 2,
	 {},
	 {},
	 nullptr,
	 "trace: STRACE names strace -v, which is not found (STRACE is a program's path or name alone, with "
	 "no options)\n"},
	// What strace says where ptrace is denied, and its status.
	{"StraceMayNotTrace",
	 {"--", "./self-report"},
	 [](Launch &l, const TempDir &t) {
		 stand_in_strace(
			 l, t,
			 "echo 'strace: test_ptrace_get_syscall_info: PTRACE_TRACEME: Operation not "
			 "permitted' >&2\n"
			 "echo 'strace: ptrace(PTRACE_TRACEME, ...): Operation not permitted' >&2\nexit 1\n");
	 },
	 2,
	 {},
	 {},
	 nullptr,
	 "trace: strace may not trace here (ptrace is not permitted)\n"},
	// Programs that run but trace nothing: failing, failing with words of
	// their own, or running the command untraced.
	{"StraceThatFails",
	 {"--", "./self-report"},
	 [](Launch &l, const TempDir &) { l.env.push_back("STRACE=/bin/false"); },
	 2,
	 {},
	 {},
	 nullptr,
	 "trace: STRACE names /bin/false, which does not answer as strace: it was to trace a shell, and told "
	 "none of its calls\n"},
	{"StraceThatIsCat",
	 {"--", "./self-report"},
	 [](Launch &l, const TempDir &) { l.env.push_back("STRACE=/bin/cat"); },
	 2,
	 {"trace: STRACE names /bin/cat, which does not answer as strace"},
	 {}},
	{"StraceThatRunsTheCommandUntraced",
	 {"--", "./self-report"},
	 [](Launch &l, const TempDir &t) {
		 stand_in_strace(
			 l, t,
			 "while [ \"$1\" != -- ] && [ \"$1\" != -c ]; do shift; done\nshift\nexec \"$@\"\n");
	 },
	 2,
	 {"trace: STRACE names ", "/strace, which does not answer as strace"},
	 {}},
	{"StraceThatNeverAnswers",
	 {"--", "./self-report"},
	 [](Launch &l, const TempDir &t) { stand_in_strace(l, t, "exec sleep 60\n"); },
	 2,
	 {"trace: strace did not answer: ",
	  "/strace was tried on a shell doing nothing and had not ended 3 seconds later\n"},
	 {}},
	{"ATemporaryFolderThatCannotBeUsed",
	 {"--", "./self-report"},
	 [](Launch &l, const TempDir &) { l.env.push_back("TMPDIR=/proc"); },
	 1,
	 {},
	 {},
	 nullptr,
	 "trace: the temporary folder /proc (TMPDIR) cannot be used: no folder for the record can be made in "
	 "it\n"},
	// A stand-in strace writes such a record.
	{"AChildThatEndedBeforeItsForkReturned",
	 {"--", "./fd-system"},
	 [](Launch &l, const TempDir &t) {
		 write_file(t / "record", reused);
		 stand_in_strace(l, t,
				 "[ \"$1\" = -qq ] && { echo 'execve(\"/bin/sh\") = 0' >&2; exit 0; }\n"
				 "while [ \"$1\" != -o ]; do shift; done\ncp \"" +
					 (t / "record").string() + "\" \"$2\"\n");
	 },
	 0,
	 reused_shown,
	 {"process 11: "}},
	// The same record sent by a learner to a teacher, who has no strace.
	{"ARecordSavedEarlier",
	 {"-r", "record"},
	 [](Launch &l, const TempDir &t) {
		 write_file(t / "record", reused);
		 l.env.push_back("STRACE=/nonexistent");
	 },
	 0,
	 reused_shown,
	 {"process 11: "},
	 nullptr,
	 nullptr,
	 ""},
	{"ARecordThatIsNotThere",
	 {"-r", "none"},
	 {},
	 1,
	 {},
	 {},
	 nullptr,
	 "trace: cannot read none: No such file or directory\n"},
	// An empty record is said to be one, shown or raw, and nothing is
	// written in place of the calls.
	{"AnEmptyRecord",
	 {"-o", "calls.txt", "-r", "record"},
	 [](Launch &, const TempDir &t) { write_file(t / "record", ""); },
	 1,
	 {},
	 {},
	 nullptr,
	 "trace: record is empty: it holds no calls to show\n"},
	{"AnEmptyRecordRaw",
	 {"--raw", "-r", "/dev/null"},
	 {},
	 1,
	 {},
	 {},
	 nullptr,
	 "trace: /dev/null is empty: it holds no calls to show\n"},
	{"AnEmptyRecordDrawn",
	 {"--picture", "-r", "record"},
	 [](Launch &, const TempDir &t) { write_file(t / "record", ""); },
	 1,
	 {},
	 {},
	 nullptr,
	 "trace: record is empty: it holds no calls to show\n"},
	// The calls are written only once the record could be read, and never
	// over the record.
	{"ARecordThatOpensButCannotBeRead",
	 {"-o", "calls.txt", "-r", "/proc/self/mem"},
	 [](Launch &, const TempDir &t) { write_file(t / "calls.txt", "kept\n"); },
	 1,
	 {"kept\n"},
	 {},
	 "calls.txt",
	 "trace: cannot read /proc/self/mem: Input/output error\n"},
	{"TheRecordAsItsOwnOutput",
	 {"-o", "./record", "-r", "record"},
	 [](Launch &, const TempDir &t) { write_file(t / "record", reused); },
	 2,
	 {reused},
	 {},
	 "record",
	 "trace: -o ./record is the record itself, which it would overwrite\n"},
	{"APageOfARecord",
	 {"--page", "page.html", "-r", "record"},
	 [](Launch &, const TempDir &t) { write_file(t / "record", reused); },
	 0,
	 {"data-pid=\"10\"", "data-pid=\"11\"", "fork → 11"},
	 {},
	 "page.html"},
	{"APageOverItsRecord",
	 {"--page", "./record", "-r", "record"},
	 [](Launch &, const TempDir &t) { write_file(t / "record", reused); },
	 2,
	 {"10 execve("},
	 {},
	 "record",
	 "trace: --page ./record is the record itself, which it would overwrite\n"},
	// A record of no newline, as /dev/zero gives: read as far as the
	// longest line strace could write, the rest passed over, and told.
	{"ARecordOfNoNewline",
	 {"-o", "/dev/null", "-r", "record"},
	 [](Launch &, const TempDir &t) { write_file(t / "record", std::string((16 << 20) + 4096, '\0')); },
	 0,
	 {},
	 {},
	 nullptr,
	 "trace: line 1 of the record is longer than 16 MB: only its first 16 MB were read\n"},
	{"NoPathAtAll",
	 {"--", "./self-report"},
	 [](Launch &l, const TempDir &) { l.env.clear(); },
	 0,
	 {"execve(\"./self-report\", [\"./self-report\"], [", "getppid() = "},
	 {}},
	// A program's own files are its own, whatever their names; the C
	// library's locale files are not, whatever the locale.
	{"AProgramsOwnFileThatLooksLikeALibrary",
	 {"--", "/bin/sh", "-c", "echo hi >notes.so"},
	 {},
	 0,
	 {"openat(AT_FDCWD, \"notes.so\", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 3<notes.so>"},
	 {"libc"}},
	{"ALocaleThatLoadsFiles",
	 {"--", "/bin/cat", "/etc/ld.so.conf"},
	 [](Launch &l, const TempDir &) { l.env.push_back("LANG=C.UTF-8"); },
	 0,
	 {"openat(AT_FDCWD, \"/etc/ld.so.conf\", O_RDONLY) = 3</etc/ld.so.conf>",
	  "close(3</etc/ld.so.conf>)"},
	 {"locale", "gconv", "libc.so", "ld.so.cache"}},
	{"ALargeEnvironmentCounted",
	 {"--", "./self-report"},
	 [](Launch &l, const TempDir &) { l.env = {"A=1", "B=2", "C=3", "D=4", "E=5", "F=6"}; },
	 0,
	 {"execve(\"./self-report\", [\"./self-report\"], [", " variables]) = 0"},
	 {"\"A=1\""}},
	{"InFullWhenAsked",
	 {"--env", "--", "./self-report"},
	 [](Launch &l, const TempDir &) { l.env = {"A=1", "B=2", "C=3", "D=4", "E=5", "F=6"}; },
	 0,
	 {"\"A=1\"", "\"F=6\""},
	 {"variables]"}},
	{"RawLinesWhenAsked",
	 {"--raw", "--", "./self-report"},
	 {},
	 0,
	 {"mmap(", "ld.so.cache", "+++ exited with 0 +++", "<pipe:["},
	 {"<pipe:1>"}},
	// strace's own lines are a record a learner may send: the environment
	// is only counted, unless asked for.
	{
		"RawLinesKeepTheEnvironmentOut",
		{"--raw", "--", "./self-report"},
		[](Launch &l, const TempDir &) {
			l.env = {"A=secret", "B=2"};
		},
		0,
		{"vars */) = 0"},
		{"secret"}},
	{"RawLinesWithTheEnvironmentWhenAsked",
	 {"--raw", "--env", "--", "./self-report"},
	 [](Launch &l, const TempDir &) {
		 l.env = {"A=secret", "B=2"};
	 },
	 0,
	 {"\"A=secret\""},
	 {"vars */"}},
	// Standard input is the caller's, whatever the shell.
	{"StandardInputReachesTheCommand",
	 {"--", "/bin/cat"},
	 {},
	 0,
	 {"read(0<pipe:1>, \"hello\\n\""},
	 {},
	 nullptr,
	 nullptr,
	 "hello\n"},
	// The time limit stops the command; what it did until then is shown,
	// and where each process waited, marked in ASCII where the locale's
	// characters are not UTF-8.
	{"TheTimeLimit",
	 {"-t", "1", "--", "./join-two", "./endless-letter", "./slow-echo"},
	 {},
	 124,
	 {"\n  ... still running, waiting in write(1<pipe:", "descriptors at the stop:"},
	 {"\u2026"}},
	{"TheTimeLimitInAUtf8Locale",
	 {"-t", "1", "--", "./join-two", "./endless-letter", "./slow-echo"},
	 [](Launch &l, const TempDir &) { l.env.push_back("LANG=C.UTF-8"); },
	 124,
	 {"\n  \u2026 still running, waiting in write(1<pipe:"},
	 {"  ... "}},
};

// A value the options cannot take is named, in one line before the usage;
// a time limit is plain decimal seconds.
// A page's title is the command as a shell would take it back.
TEST(TraceOptions, TheCommandIsNamedAsAShellWouldTakeIt)
{
	const std::pair<Strings, const char *> cases[] = {
		{{"./join-two", "./self-report", "/bin/cat"}, "./join-two ./self-report /bin/cat"},
		{{"sh", "-c", "ls | wc -l"}, "sh -c 'ls | wc -l'"},
		{{"echo", "it's", ""}, "echo 'it'\\''s' ''"},
		{{"printf", "%s\n", "a=b"}, "printf '%s\n' a=b"},
	};
	for (const auto &[command, said] : cases)
		EXPECT_EQ(tools::shell_words(command), said);
}

TEST(TraceOptions, ABadValueSaysWhy)
{
	const Strings bad[] = {{"-w", "5"},   {"-w", "19"},    {"-w", "x"},  {"-t", "0"},
			       {"-t", "nan"}, {"-t", "1e308"}, {"-t", "x"},  {"-t", "0x10"},
			       {"-t", " 1"},  {"-t", "1 "},    {"-t", "-1"}, {"-t", "86401"}};
	for (const Strings &b : bad) {
		Result r = run({.program = "/bin/sh",
				.argv = {"sh", SUITE_TRACE, b[0], b[1], "--", "true"},
				.env = {this_build}});
		EXPECT_TRUE(r.exited(2)) << b[0] << " '" << b[1] << "'";
		std::string first = r.err.substr(0, r.err.find('\n'));
		EXPECT_TRUE(first.starts_with("trace: " + b[0] + " wants ")) << r.err;
		EXPECT_NE(first.find("'" + b[1] + "'"), std::string::npos) << r.err;
		EXPECT_NE(r.err.find("\nUsage: trace.sh"), std::string::npos) << r.err;
	}
}

// strace's own lines, or the picture drawn of them: one, said before anything runs.
TEST(TraceOptions, RawOrPictureNotBoth)
{
	Result r = run({.program = "/bin/sh",
			.argv = {"sh", SUITE_TRACE, "--raw", "--picture", "-r", "/dev/null"},
			.env = {this_build}});
	EXPECT_TRUE(r.exited(2)) << r.err;
	EXPECT_TRUE(r.err.starts_with(
		"trace: strace's own lines (--raw) or a picture of them (--picture), not both\n"))
		<< r.err;
}

// The help fits 80 columns.
TEST(TraceOptions, TheHelpFitsEightyColumns)
{
	Result r = run({.program = "/bin/sh", .argv = {"sh", SUITE_TRACE, "--help"}, .env = {this_build}});
	EXPECT_TRUE(r.exited(0));
	EXPECT_TRUE(r.out.starts_with("Usage: trace.sh ")) << r.out;
	EXPECT_NE(r.out.find("-t SECONDS"), std::string::npos);
	std::istringstream lines(r.out);
	for (std::string line; std::getline(lines, line);)
		EXPECT_LE(tools::columns(line), 80u) << line;
}

class TraceScript : public testing::TestWithParam<Script> {};

TEST_P(TraceScript, KeepsItsWord)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	const Script &c = GetParam();
	TempDir dir, tmp;
	dir.link_programs();
	Strings argv = {"sh", SUITE_TRACE};
	argv.insert(argv.end(), c.args.begin(), c.args.end());
	Launch l{.program = "/bin/sh",
		 .argv = argv,
		 .env = {"PATH=/usr/bin:/bin"},
		 .cwd = dir.path(),
		 .input = "hello\n"};
	if (c.setup)
		c.setup(l, dir);
	if (std::ranges::none_of(l.env, [](auto &e) { return e.starts_with("TMPDIR="); }))
		l.env.push_back("TMPDIR=" + tmp.path().string());
	l.env.push_back(this_build);
	Result r = run(l);
	EXPECT_TRUE(r.exited(c.status)) << r.status << " " << r.signal << "\n" << r.err;
	EXPECT_FALSE(r.timed_out);
	std::string calls = c.file ? read_file(dir / c.file) : r.err;
	// Unfolded: where a call's line folds depends on the lengths of the
	// paths in it (the build's, the scratch folders').
	const std::string unfolded = regex_replace(calls, Regex("\n {4,}"), " ");
	for (const auto &part : c.shown)
		EXPECT_NE(unfolded.find(part), std::string::npos) << part << " in\n" << calls;
	for (const auto &part : c.hidden)
		EXPECT_EQ(calls.find(part), std::string::npos) << part << " in\n" << calls;
	if (c.err) {
		EXPECT_EQ(r.err, c.err);
	}
	if (c.out != "\x01") {
		EXPECT_EQ(r.out, c.out);
	}
	// Its temporary folder is gone, wherever it was, and nothing it
	// started is left running.
	EXPECT_EQ(fs::exists(dir / "rel") ? std::distance(fs::directory_iterator(dir / "rel"), {}) : 0, 0);
	EXPECT_TRUE(fs::is_empty(tmp.path()));
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceScript, testing::ValuesIn(scripts),
			 [](const auto &info) { return std::string(info.param.name); });

// In a checkout not built yet, the script says how to build the view, with
// commands that work there.
TEST(TraceScriptUnbuilt, SaysHowToBuildTheView)
{
	TempDir checkout;
	fs::create_directory(checkout / "tour");
	fs::copy_file(SUITE_TRACE, checkout / "tour/trace.sh");
	fs::copy_file(fs::path(SUITE_TRACE).parent_path() / "find-build.sh", checkout / "tour/find-build.sh");
	Result r = run({.program = "/bin/sh",
			.argv = {"sh", (checkout / "tour/trace.sh").string(), "--", "/bin/true"},
			.env = {"PATH=/usr/bin:/bin"},
			.cwd = checkout.path()});
	EXPECT_TRUE(r.exited(2)) << r.status << " " << r.err;
	EXPECT_EQ(r.err, "trace: the view is not built yet: build the suite first: "
			 "cmake --workflow --preset tour\n");
}

// No line wider than asked, however narrow.
TEST_F(Lessons, NoLineWiderThanAsked)
{
	for (const char *width : {"20", "40", "60"}) {
		Result r = run(
			{.program = view_program,
			 .argv = {"trace-view", "-w", width, "--", "./join-two", "./self-report", "/bin/cat"},
			 .env = {"PATH=/usr/bin:/bin", "LANG=C"},
			 .cwd = dir.path()});
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_NE(r.err.find("descriptors:"), std::string::npos) << r.err;
		std::istringstream lines(r.err);
		for (std::string line; std::getline(lines, line);)
			EXPECT_LE(tools::columns(line), std::stoul(width)) << line;
	}
}

// Standard input reaches the command whichever shell runs the script:
// slow-echo puts each character it reads on a line of its own.
class UnderEachShell : public testing::TestWithParam<const char *> {};

TEST_P(UnderEachShell, StandardInputReachesTheCommand)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	Strings shell = {GetParam()};
	if (shell[0] == std::string("busybox"))
		shell = {"/bin/busybox", "sh"};
	else
		shell[0] = "/bin/" + shell[0];
	if (!fs::exists(shell[0]))
		GTEST_SKIP() << shell[0] << " is not installed";
	TempDir dir;
	dir.link_programs();
	Strings argv = shell;
	argv.insert(argv.end(), {SUITE_TRACE, "--", "./slow-echo"});
	Result r = run({.program = shell[0],
			.argv = argv,
			.env = {"PATH=/usr/bin:/bin", this_build},
			.cwd = dir.path(),
			.input = "ab\n"});
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.out, "a\nb\n\n\n");
	EXPECT_NE(r.err.find("read(0<pipe:"), std::string::npos) << r.err;
	// Its whole table, though it never touches its standard error.
	EXPECT_NE(r.err.find("descriptors: 0 pipe:1 read end, 1 pipe:2 write end, 2 pipe:3 write end"),
		  std::string::npos)
		<< r.err;
}

INSTANTIATE_TEST_SUITE_P(Shells, UnderEachShell, testing::Values("dash", "bash", "busybox", "mksh"),
			 [](const auto &info) { return std::string(info.param); });

// Stopped at a moment of its own, the command shows what it did until
// then: each process killed where it waited, its descriptors then, and
// nothing left running.  The view then ends by the signal itself, as the
// job did: a shell's status for it is 128 and the signal.
struct Stop {
	const char *name;
	const char *key;  // typed at its terminal, or nullptr
	int signal;       // sent to the view, or 0
	int status;
};

void PrintTo(const Stop &s, std::ostream *os) { *os << s.name; }

// Runs `command` under the view (through sh, in `dir`), and once its
// `writer` waits in its write on a full pipe, stops the trace as `s` does.
Result stopped(const Stop &s, const TempDir &dir, const TempDir &tmp, const std::string &command,
	       const char *writer)
{
	Launch l{.program = "/bin/sh",
		 // At a terminal the view's standard input is the terminal too, as
		 // where a learner types, so that the job gets the terminal.
		 .argv = {"sh", "-c",
			  std::string(s.key ? "exec 0<&1; " : "") + "exec \"$0\" -- /bin/sh -c \"$1\"",
			  view_program.string(), "echo started; " + command},
		 .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string()},
		 .cwd = dir.path(),
		 .out = s.key ? Sink::pty : Sink::pipe,
		 .terminal = s.key != nullptr};
	Process p(l);
	EXPECT_TRUE(p.expect("started"));
	// A writer fills its pipe at once, then waits in its write: waited
	// for, where this kernel tells where a process waits, and given a
	// moment besides.
	EXPECT_TRUE(blocked_below(p.pid(), writer, "pipe_write", sec(20) * time_scale())) << writer;
	std::this_thread::sleep_for(ms(300) * time_scale());
	if (s.key)
		p.send(s.key);
	else
		kill(p.pid(), s.signal);
	return p.finish();
}

class Stopped : public testing::TestWithParam<Stop> {};

TEST_P(Stopped, ShowsWhereEachProcessWaited)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	const Stop &s = GetParam();
	TempDir dir, tmp;
	dir.link_programs();
	Result r = stopped(s, dir, tmp, "exec ./join-two ./endless-letter ./slow-echo", "endless-letter");
	EXPECT_TRUE(r.killed(s.status - 128)) << r.status << " " << r.signal << "\n" << r.err;
	// The signal reaches both at once, but the writer may find its reader
	// gone before the signal ends it, and die of SIGPIPE as the lesson
	// tells: one of the two, at least, was killed where it waited.
	for (const char *part : {"process ", "./endless-letter", "./slow-echo",
				 "descriptors at the stop:", "killed while waiting in "})
		EXPECT_NE(r.err.find(part), std::string::npos) << part << " in\n" << r.err;
	EXPECT_TRUE(fs::is_empty(tmp.path()));
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

const Stop stops[] = {
	{"Sigint", nullptr, SIGINT, 130},  {"Sigterm", nullptr, SIGTERM, 143},
	{"Sighup", nullptr, SIGHUP, 129},  {"CtrlC", "\x03", 0, 130},
	{"CtrlBackslash", "\x1c", 0, 131},
};

INSTANTIATE_TEST_SUITE_P(Signals, Stopped, testing::ValuesIn(stops),
			 [](const auto &info) { return std::string(info.param.name); });

bool says(const std::string &words, const std::string &part) { return words.find(part) != std::string::npos; }

// Ctrl-C during a trace stops a script that runs it in a loop, as it stops
// one around any program: the key reached only the traced job, and the
// view, once it has shown the calls and given everything back, ends by
// the signal with its whole group, the script's shell in it.
TEST(Trace, CtrlCStopsTheScriptThatRanTheTrace)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	for (const char *shell : {"dash", "bash", "mksh"}) {
		auto found = sys::find_program(shell, "/usr/bin:/bin");
		if (!found)
			continue;
		SCOPED_TRACE(shell);
		TempDir dir, tmp;
		dir.link_programs();
		Launch l{.program = *found,
			 .argv = {shell, "-c",
				  "for i in 1 2 3; do echo ITER $i; \"$0\" -- ./join-two ./endless-letter "
				  "./slow-echo 2>/dev/null; done; echo LOOP ENDED",
				  SUITE_TRACE},
			 .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string(),
				 "LESSONS_BUILD=" SUITE_BUILD},
			 .cwd = dir.path(),
			 .out = Sink::pty,
			 .terminal = true};
		Process p(l);
		ASSERT_TRUE(p.expect("ITER 1"));
		std::this_thread::sleep_for(ms(700) * time_scale());
		p.send("\x03");
		Result r = p.finish();
		EXPECT_TRUE(r.killed(SIGINT)) << r.status << " " << r.signal << "\n" << r.out;
		EXPECT_FALSE(says(r.out, "ITER 2")) << r.out;
		EXPECT_FALSE(says(r.out, "LOOP ENDED")) << r.out;
		EXPECT_TRUE(fs::is_empty(tmp.path()));
		EXPECT_EQ(strays(), std::vector<pid_t>{});
	}
}

// The full-pipe deadlock, stopped however a learner stops it: found each
// time, the parent waiting for its child before it reads.
class StoppedDeadlock : public testing::TestWithParam<Stop> {};

TEST_P(StoppedDeadlock, IsFound)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	const Stop &s = GetParam();
	TempDir dir, tmp;
	dir.link(fixture("full-pipe"), "full-pipe");
	Result r = stopped(s, dir, tmp, "exec ./full-pipe", "full-pipe");
	EXPECT_TRUE(r.killed(s.status - 128)) << r.status << " " << r.signal << "\n" << r.err;
	std::string said = regex_replace(r.err, Regex(R"(\n\s+)"), " ");
	// bash execs ./full-pipe by its whole path, dash as it is written.
	for (const char *part :
	     {"Diagnosis:", "full-pipe) waits in write(", "is full", "for its child to end before it reads"})
		EXPECT_TRUE(says(said, part)) << part << " in\n" << r.err;
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedDeadlock, testing::ValuesIn(stops),
			 [](const auto &info) { return std::string(info.param.name); });

// The classic faults, each in a small program of its own, traced for real
// and stopped by the time limit where it hangs: the diagnosis names the
// process, the descriptor and the pipe.
struct Fault {
	const char *name;
	const char *fixture;
	bool hangs;
	tools::Finding::Kind kind;
	int status;
	// Who the finding is about, and what its words must name.
	std::function<void(const std::vector<Proc> &, const tools::Finding &, const std::string &words)>
		names;
	Strings args = {};  // the fixture's
};

void unwaited_names(const std::vector<Proc> &all, const tools::Finding &f, const std::string &words)
{
	const Proc &parent = all.front(), &child = all.at(1);
	EXPECT_TRUE(f.process == parent.index || f.process == child.index) << f.process;
	EXPECT_FALSE(f.lesson);
	for (const std::string &part :
	     {"process " + std::to_string(parent.pid), "process " + std::to_string(child.pid)})
		EXPECT_TRUE(says(words, part)) << part << " in\n" << words;
}

void PrintTo(const Fault &f, std::ostream *os) { *os << f.name; }

const Fault faults[] = {
	{"AReaderThatKeepsAWriteEnd", "kept-write-end", true, tools::Finding::Kind::read_waits, 124,
	 [](const std::vector<Proc> &all, const tools::Finding &f, const std::string &words) {
		 const Proc &cat = running(all, "/bin/cat");
		 EXPECT_EQ(f.process, cat.index);
		 EXPECT_EQ(f.pipe, 1);
		 for (const std::string &part :
		      {"process " + std::to_string(cat.pid), std::string("pipe:1"), std::string("4")})
			 EXPECT_TRUE(says(words, part)) << part << " in\n" << words;
	 }},
	{"AWriterWithNoReaderLeft", "broken-pipe", false, tools::Finding::Kind::broken_pipe, 141,
	 [](const std::vector<Proc> &all, const tools::Finding &f, const std::string &words) {
		 const Proc &writer = all.front(), &reader = all.at(1);
		 EXPECT_EQ(f.process, writer.index);
		 EXPECT_EQ(f.pipe, 1);
		 EXPECT_FALSE(f.lesson);
		 for (const std::string &part :
		      {"process " + std::to_string(writer.pid), "process " + std::to_string(reader.pid),
		       std::string("pipe:1")})
			 EXPECT_TRUE(says(words, part)) << part << " in\n" << words;
	 }},
	{"AnExecveThatFailed", "failed-exec", false, tools::Finding::Kind::exec_failed, 0,
	 [](const std::vector<Proc> &all, const tools::Finding &f, const std::string &words) {
		 const Proc &child = all.at(1);
		 EXPECT_EQ(f.process, child.index);
		 for (const std::string &part :
		      {"process " + std::to_string(child.pid), std::string("./no-such-program")})
			 EXPECT_TRUE(says(words, part)) << part << " in\n" << words;
	 }},
	{"AChildNeverWaitedFor", "unwaited-child", true, tools::Finding::Kind::unwaited, 124, unwaited_names},
	// The parent waits for its child before reading its output; the child
	// waits to write the rest.
	{"AParentWaitingBeforeItReads", "full-pipe", true, tools::Finding::Kind::write_waits, 124,
	 [](const std::vector<Proc> &all, const tools::Finding &f, const std::string &words) {
		 const Proc &parent = all.front(), &child = all.at(1);
		 EXPECT_EQ(f.process, child.index);
		 EXPECT_FALSE(f.lesson);
		 for (const std::string &part :
		      {"process " + std::to_string(parent.pid) + " (./full-pipe) waits in wait4(" +
			       std::to_string(child.pid) + ") for its child to end before it reads",
		       std::string("No holder of a read end is reading it")})
			 EXPECT_TRUE(says(words, part)) << part << " in\n" << words;
	 }},
	// An open of a FIFO that no process will open to write.
	{"AFifoOpenedWithNoWriter", "fifo-open", true, tools::Finding::Kind::open_waits, 124,
	 [](const std::vector<Proc> &all, const tools::Finding &f, const std::string &words) {
		 EXPECT_EQ(f.process, all.front().index);
		 EXPECT_FALSE(f.lesson);
		 for (const std::string &part : {std::string("waits in openat(\"fifo\"): fifo is a FIFO"),
						 std::string("No other process of the command was left")})
			 EXPECT_TRUE(says(words, part)) << part << " in\n" << words;
	 }},
	// Its parent sleeps on past the child's end, and then ends: the sleep
	// the child's SIGCHLD cut short goes on in restart_syscall, which the
	// live trace must record as the full one does.
	{"AChildNeverWaitedForByAParentThatEnds",
	 "unwaited-child",
	 false,
	 tools::Finding::Kind::unwaited,
	 0,
	 unwaited_names,
	 {"1"}},
};

class Diagnosis : public testing::TestWithParam<Fault> {};

TEST_P(Diagnosis, NamesTheProcessTheDescriptorAndThePipe)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	const Fault &c = GetParam();
	TempDir dir;
	dir.link(fixture(c.fixture), c.fixture);
	Strings command = {std::string("./") + c.fixture};
	command.insert(command.end(), c.args.begin(), c.args.end());
	auto t = traced(dir, command, {}, c.hangs ? Strings{"-t", seconds(1)} : Strings{});
	EXPECT_TRUE(t->run.exited(c.status)) << t->run.status << " " << t->run.signal << "\n" << t->run.err;
	auto all = procs(t->model);
	std::vector<tools::Finding> findings = tools::diagnose(t->model);
	auto f = std::ranges::find(findings, c.kind, &tools::Finding::kind);
	ASSERT_NE(f, findings.end()) << tools::view_text(t->model, findings);
	std::string words;
	for (const std::string &line : f->lines)
		words += line + "\n";
	c.names(all, *f, words);
	// The view ends with it: the record shown again, as a teacher would.
	fs::path record = dir / "record";
	write_file(record, t->text);
	Result shown = run(
		{.program = view_program, .argv = {"trace-view", "-r", record.string()}, .cwd = dir.path()});
	EXPECT_TRUE(shown.exited(0)) << shown.err;
	auto unfolded = [](const std::string &text) { return regex_replace(text, Regex(R"(\s+)"), " "); };
	EXPECT_NE(unfolded(shown.err).find(unfolded(words)), std::string::npos) << shown.err;
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, Diagnosis, testing::ValuesIn(faults),
			 [](const auto &info) { return std::string(info.param.name); });

// Every command of the tour's lessons, traced as the tour does: nothing
// said as a fault where the lesson shows what it means to.
struct LessonCommand {
	const char *name;
	Strings command;
	bool hangs = false;
};

void PrintTo(const LessonCommand &l, std::ostream *os) { *os << l.name; }

const LessonCommand lesson_commands[] = {
	{"Writer", {"./join-two", "./self-report", "/bin/cat"}},
	// Lesson 1's writer waits on the full pipe while slow-echo sleeps: the
	// pipe pacing it, said as the lesson's point.
	{"Pipeline", {"./join-two", "./endless-letter", "./slow-echo"}, true},
	{"BrokenPipe", {"./join-two", "./endless-letter", "/bin/true"}},
	{"SelfReport", {"./self-report", "one"}},
	{"ExecShow", {"/bin/sh", "-c", "./exec-show one two | cat >/dev/null"}},
	{"FdExec", {"./fd-exec"}},
	{"FdSystem", {"./fd-system"}},
	{"FdTaken", {"/bin/sh", "-c", "./fd-exec 3</dev/null 4</dev/null"}},
	{"FlushSystem", {"/bin/sh", "-c", "./flush-system | cat >/dev/null"}},
	{"FlushExec", {"./flush-exec"}},
	{"Envlist", {"./envlist-param-index"}},
	{"Streams", {"/bin/sh", "-c", "printf 'ab' | ./slow-echo"}},
};

// What the view writes after the calls: a heading for findings.
bool headed(const std::string &view)
{
	return says(view, "\nDiagnosis:\n") || says(view, "\nThe lesson, as the calls show it:\n");
}

// The same faults' programs done right, traced for real: no finding.
struct Right {
	const char *name;
	const char *fixture;
	Strings args;
	bool hangs = false;
};

void PrintTo(const Right &r, std::ostream *os) { *os << r.name; }

const Right rights[] = {
	{"AReaderThatClosesItsWriteEnd", "kept-write-end", {"right"}},
	{"AFailedExecveReportedAndEnded", "failed-exec", {"right"}},
	{"AChildReapedWhereSigchldIsIgnored", "unwaited-child", {"1", "ignore"}},
	{"AChildReapedWithSaNocldwait", "unwaited-child", {"1", "nocldwait"}},
	{"AChildReapedAtTheStop", "unwaited-child", {"30", "ignore"}, true},
	{"AParentReadingBeforeItWaits", "full-pipe", {"right"}},
	{"AFifoWithItsWriter", "fifo-open", {"right"}},
};

// The view of a command, traced live as a learner traces it: stopped at
// `limit` seconds where one is given (scaled, as every limit here is).
Result viewed(const TempDir &dir, const Strings &command, double limit, Strings env)
{
	Strings argv = {"trace-view"};
	if (limit > 0)
		argv.insert(argv.end(), {"-t", seconds(limit)});
	argv.emplace_back("--");
	argv.insert(argv.end(), command.begin(), command.end());
	return run({.program = view_program, .argv = argv, .env = std::move(env), .cwd = dir.path()});
}

class DoneRight : public testing::TestWithParam<Right> {};

TEST_P(DoneRight, GetsNoFinding)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	const Right &c = GetParam();
	TempDir dir;
	dir.link(fixture(c.fixture), c.fixture);
	Strings command = {std::string("./") + c.fixture};
	command.insert(command.end(), c.args.begin(), c.args.end());
	Result r = viewed(dir, command, c.hangs ? 1 : 0, {"PATH=/usr/bin:/bin"});
	EXPECT_TRUE(r.exited(c.hangs ? 124 : 0)) << r.status << " " << r.signal << "\n" << r.err;
	EXPECT_FALSE(headed(r.err)) << r.err;
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DoneRight, testing::ValuesIn(rights),
			 [](const auto &info) { return std::string(info.param.name); });

// A program run from a descriptor open on it (fexecve), or by execveat
// from the working folder: the live trace records the call, and the view
// names the program and counts its environment, as it does for execve.
TEST(Trace, AProgramRunByExecveatIsNamedAndItsEnvironmentCounted)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	TempDir dir;
	dir.link(fixture("run-from-descriptor"), "run-from-descriptor");
	const std::string echo = fs::canonical("/bin/echo").string();
	const struct {
		Strings command;
		std::string call;
	} cases[] = {
		{{"./run-from-descriptor", "/bin/echo"},
		 "execveat(3<" + echo + ">, \"\", [\"/bin/echo\"], [6 variables],"},
		{{"./run-from-descriptor", "/bin/echo", "at"},
		 "execveat(AT_FDCWD, \"/bin/echo\", [\"/bin/echo\"], [6 variables], 0)"},
	};
	const Strings env = {"PATH=/usr/bin:/bin", "A=1", "B=2", "C=3", "D=4", "E=5"};
	for (const auto &c : cases) {
		Result r = viewed(dir, c.command, 0, env);
		EXPECT_TRUE(r.exited(0)) << r.status << " " << r.signal << "\n" << r.err;
		std::string one = c.command.size() > 2 ? "/bin/echo" : echo;
		EXPECT_TRUE(says(r.err, ": ./run-from-descriptor, then " + one + "\n")) << r.err;
		EXPECT_TRUE(says(r.err, c.call)) << r.err;
		EXPECT_FALSE(says(r.err, "\"A=1\"")) << r.err;
	}
}

// Everyday programs, none of them the suite's, as a learner traces them:
// no finding, and no word of a lesson.  Where a writer ends by SIGPIPE, or
// has not written yet at the stop, that is told where it ended.
struct Everyday {
	const char *name;
	Strings command;
	const char *needs = nullptr;  // a program it runs, skipped where absent
	double limit = 0;             // seconds, else none
	const char *told = nullptr;   // words said where a process ended
};

void PrintTo(const Everyday &e, std::ostream *os) { *os << e.name; }

const Everyday everyday[] = {
	{"YesHead", {"/bin/sh", "-c", "yes | head -1"}, "/usr/bin/yes", 0, "that is how a pipeline ends"},
	// Its sleep outlasts the time limit however the limit is scaled.
	{"SleepCatStopped", {"/bin/sh", "-c", "sleep 60 | cat"}, "/bin/sleep", 1, "has not written yet"},
	{"LsWc", {"/bin/sh", "-c", "ls / | wc -l"}, "/usr/bin/wc"},
	{"PythonSubprocess",
	 {"python3", "-c", "import subprocess; subprocess.run(['ls'])"},
	 "/usr/bin/python3"},
	{"PythonMissingProgram",
	 {"python3", "-c",
	  "import subprocess\ntry:\n  subprocess.run(['no-such-program'])\nexcept OSError as e:\n  print(e)"},
	 "/usr/bin/python3"},
	{"PythonIgnoringSigchld",
	 {"python3", "-c",
	  "import signal, subprocess, time\nsignal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
	  "subprocess.Popen(['true'])\ntime.sleep(0.3)"},
	 "/usr/bin/python3"},
	{"PipelineIntoAFifo",
	 {"/bin/sh", "-c", "mkfifo f && { cat f & echo hi >f; wait; }"},
	 "/usr/bin/mkfifo"},
};

class EverydayPrograms : public testing::TestWithParam<Everyday> {};

TEST_P(EverydayPrograms, GetNoFinding)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	const Everyday &c = GetParam();
	if (c.needs && !fs::exists(c.needs))
		GTEST_SKIP() << "no " << c.needs << " here";
	TempDir dir;
	Result r = viewed(dir, c.command, c.limit, {"PATH=/usr/bin:/bin", "LANG=C"});
	EXPECT_TRUE(r.exited(c.limit > 0 ? 124 : 0)) << r.status << " " << r.signal << "\n" << r.err;
	EXPECT_FALSE(headed(r.err)) << r.err;
	EXPECT_FALSE(says(r.err, "lesson")) << r.err;
	if (c.told) {
		EXPECT_TRUE(says(regex_replace(r.err, Regex(R"(\n\s+)"), " "), c.told)) << r.err;
	}
}

INSTANTIATE_TEST_SUITE_P(Corpus, EverydayPrograms, testing::ValuesIn(everyday),
			 [](const auto &info) { return std::string(info.param.name); });

// Lesson 1 run from the suite's folder (here, through links to it) is the
// lesson's point; the same programs copied elsewhere are a learner's own,
// and end as a pipeline ends, with no word of a lesson.
TEST(SuitePrograms, AreALessonOnlyWhereTheyAreTheSuitesOwn)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	TempDir linked, copied;
	linked.link_programs();
	for (const char *name : {"join-two", "endless-letter"})
		fs::copy_file(bin(name), copied / name);
	for (const TempDir *dir : {&linked, &copied}) {
		Result r = viewed(*dir, {"./join-two", "./endless-letter", "/bin/true"}, 0,
				  {"PATH=/usr/bin:/bin"});
		EXPECT_TRUE(r.exited(0)) << r.err;
		bool suite = dir == &linked;
		EXPECT_EQ(says(r.err, "\nThe lesson, as the calls show it:\n"), suite) << r.err;
		EXPECT_EQ(says(r.err, "lesson"), suite) << r.err;
		EXPECT_FALSE(says(r.err, "\nDiagnosis:\n")) << r.err;
	}
}

// Python's subprocess, its child never waited for: a zombie told, unless
// SIGCHLD is ignored, and then the kernel reaps it.
TEST(PythonTraced, AChildNeverWaitedForIsAZombieUnlessSigchldIsIgnored)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	if (!fs::exists("/usr/bin/python3"))
		GTEST_SKIP() << "no /usr/bin/python3 here";
	TempDir dir;
	for (bool ignore : {false, true}) {
		// The parent looks until the child has ended (a zombie, or gone
		// where the kernel reaped it), and then ends without a wait: by
		// os._exit, for at its end Python would poll the child itself.
		std::string script =
			std::string("import os, signal, subprocess, time\n") +
			(ignore ? "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n" : "") +
			"p = subprocess.Popen(['true'])\n"
			"for _ in range(3000):\n"
			"  try:\n"
			"    if open('/proc/%d/stat' % p.pid).read().rsplit(')', 1)[1].split()[0] == 'Z':\n"
			"      break\n"
			"  except OSError:\n"
			"    break\n"
			"  time.sleep(0.01)\n"
			"os._exit(0)\n";
		Result r = viewed(dir, {"python3", "-c", script}, 0, {"PATH=/usr/bin:/bin"});
		EXPECT_TRUE(r.exited(0)) << r.err;
		std::string said = regex_replace(r.err, Regex(R"(\n\s+)"), " ");
		EXPECT_EQ(says(said, "stayed a zombie"), !ignore) << r.err;
		EXPECT_EQ(headed(r.err), !ignore) << r.err;
	}
}

// Python's full-pipe deadlock, stopped by SIGINT as Ctrl-C stops it: the
// parent's wait ends in a KeyboardInterrupt, and the deadlock is still
// found.
TEST(PythonTraced, TheFullPipeDeadlockIsFoundAfterCtrlC)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	if (!fs::exists("/usr/bin/python3") || !fs::exists("/usr/bin/yes"))
		GTEST_SKIP() << "no /usr/bin/python3 or /usr/bin/yes here";
	TempDir dir, tmp;
	const std::string script = "import subprocess\n"
				   "p = subprocess.Popen(['yes'], stdout=subprocess.PIPE)\n"
				   "print('started', flush=True)\n"
				   "p.wait()\n"
				   "p.stdout.read()\n";
	Process p({.program = view_program,
		   .argv = {"trace-view", "--", "python3", "-c", script},
		   .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string()},
		   .cwd = dir.path(),
		   .out = Sink::pipe});
	ASSERT_TRUE(p.expect("started"));
	// The deadlock is there once yes has filled the pipe and waits.
	EXPECT_TRUE(blocked_below(p.pid(), "yes", "pipe_write", ms(10000) * time_scale()));
	std::this_thread::sleep_for(ms(300) * time_scale());
	kill(p.pid(), SIGINT);
	Result r = p.finish();
	std::string said = regex_replace(r.err, Regex(R"(\n\s+)"), " ");
	EXPECT_TRUE(says(r.err, "\nDiagnosis:\n")) << r.err;
	// Python's own pipes come first: the child's output is not pipe:1.
	for (const char *part :
	     {"(/usr/bin/yes) waits in write(1<pipe:", "is full", "for its child to end before it reads"})
		EXPECT_TRUE(says(said, part)) << part << " in\n" << r.err;
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

class TourLessons : public testing::TestWithParam<LessonCommand> {};

TEST_P(TourLessons, GetNoFalseDiagnosis)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	const LessonCommand &c = GetParam();
	TempDir dir;
	dir.link_programs();
	auto t = traced(dir, c.command, {.env = {"PATH=/usr/bin:/bin", "LANG=C"}},
			c.hangs ? Strings{"-t", seconds(2)} : Strings{});
	for (const tools::Finding &f : tools::diagnose(t->model))
		EXPECT_TRUE(f.lesson) << tools::view_text(t->model, {f});
}

INSTANTIATE_TEST_SUITE_P(Commands, TourLessons, testing::ValuesIn(lesson_commands),
			 [](const auto &info) { return std::string(info.param.name); });

// In a PID namespace the identifiers can be made to wrap, and to be used
// twice: the blocks still follow who started whom, and none is lost.
TEST_F(Lessons, TheTraceScriptOrdersByWhoStartedWhomWhateverThePids)
{
	const std::string script = std::string(SUITE_TRACE);
	const std::string inner =
		"echo 1000 >/proc/sys/kernel/ns_last_pid && exec sh " + script +
		" -- /bin/sh -c 'echo 100 >/proc/sys/kernel/ns_last_pid; /bin/true; "
		"echo 100 >/proc/sys/kernel/ns_last_pid; /bin/true; exec ./join-two ./self-report /bin/cat'";
	Strings unshare = {"unshare", "-pf", "--mount-proc"};
	if (geteuid() != 0)
		unshare.insert(unshare.begin() + 1, "-r");
	unshare.insert(unshare.end(), {"/bin/sh", "-c", inner});
	Result r = run({.program = "/usr/bin/unshare",
			.argv = unshare,
			.env = {"PATH=/usr/bin:/bin", this_build},
			.cwd = dir.path()});
	if (!r.exited(0) && r.err.find("process ") == std::string::npos)
		GTEST_SKIP() << "no PID namespace here: " << r.err;
	EXPECT_TRUE(r.exited(0)) << r.err;
	// Each /bin/true was process 101, and each has its block.
	std::size_t first = r.err.find("process 101, child of "),
		    again = r.err.rfind("process 101, child of ");
	EXPECT_NE(first, std::string::npos) << r.err;
	EXPECT_NE(first, again) << r.err;
	// join-two's child (102, say) comes after join-two's own block (the
	// shell's process, above 1000), and is headed as its child.
	Match m;
	const std::string joined = regex_replace(r.err, Regex("\n {4,}"), " ");  // unfolded
	ASSERT_TRUE(regex_search(
		joined, m,
		Regex(R"(process (\d+), child of (\d+): a copy of \S*join-two, then ./self-report)")))
		<< r.err;
	EXPECT_LT(std::stoi(m[1]), std::stoi(m[2]));
	EXPECT_LT(joined.find("process " + m[2].str() + ": "), static_cast<std::size_t>(m.position(0)));
}

// The descriptors of process `pid`'s table just after its execve of
// `image`, in the view's words, unfolded: "  descriptors: 0 terminal, 3
// f (made here), ..." is 0 and 3.
std::vector<int> table_at_execve(const std::string &view, pid_t pid, std::string_view image)
{
	const std::string unfolded = regex_replace(view, Regex("\n {6}"), " ");
	std::string head = "process " + std::to_string(pid);
	std::size_t at = 0;
	while ((at = unfolded.find(head, at)) != std::string::npos &&
	       !((at == 0 || unfolded[at - 1] == '\n') &&
		 (unfolded[at + head.size()] == ':' || unfolded[at + head.size()] == ',')))
		at += head.size();
	if (at == std::string::npos)
		return {};
	std::size_t exec = unfolded.find("\n  execve(\"" + std::string(image) + "\"", at);
	std::size_t next = unfolded.find("\nprocess ", at);
	if (exec == std::string::npos || exec > next)
		return {};
	std::size_t line = unfolded.find('\n', exec + 1);
	std::string table = unfolded.substr(line + 1, unfolded.find('\n', line + 1) - line - 1);
	if (!table.starts_with("  descriptors: "))
		return {};
	std::vector<int> fds;
	Regex number(R"((?:: |, )(\d+) )");
	for (const Match &m : regex_all(table, number))
		fds.push_back(std::stoi(m[1]));
	return fds;
}

// Every call that makes a descriptor, marks it close-on-exec or brings it
// in, as a live trace shows the tables: at each execve, each table is what
// the process found in its own /proc/self/fd there, the descriptors the
// command was given (3 and 4 here) among them.
TEST(Tables, AtEachExecveAreWhatTheProcessHeldThere)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	TempDir dir;
	dir.link(fixture("descriptor-calls"), "descriptor-calls");
	dir.link(fixture("probe"), "probe");
	Fd three = open_fd("/dev/null", O_RDONLY), four = open_fd("/dev/null", O_RDONLY);
	Result r = run({.program = view_program,
			.argv = {"trace-view", "-w", "100000", "--", "./descriptor-calls", "./probe"},
			.env = {"PATH=/usr/bin:/bin"},
			.cwd = dir.path(),
			.fds = {{3, three.get()}, {4, four.get()}}});
	ASSERT_TRUE(r.exited(0)) << r.err;
	for (const char *who : {"child", "parent"}) {
		Report report = read_report(dir / (std::string(who) + ".report"));
		std::vector<int> held = report.fd_numbers();
		std::ranges::sort(held);
		EXPECT_EQ(table_at_execve(r.err, report.pid, "./probe"), held) << who << "\n" << r.err;
		EXPECT_TRUE(std::ranges::find(held, 4) != held.end()) << who;
	}
	// The view shows none of the calls it did not show before.
	for (const char *unshown : {"socket(", "eventfd2(", "ioctl(", "recvmsg(", "memfd_create("})
		EXPECT_EQ(r.err.find(unshown), std::string::npos) << unshown << "\n" << r.err;
}

// A table shared by clone's CLONE_FILES: each process's change is the
// other's, until an execve gives one a table of its own.
TEST(Tables, SharedByCloneAreOneUntilAnExecve)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	TempDir dir;
	dir.link(fixture("shared-table"), "shared-table");
	dir.link(fixture("probe"), "probe");
	Result r = run({.program = view_program,
			.argv = {"trace-view", "-w", "100000", "--", "./shared-table", "./probe"},
			.env = {"PATH=/usr/bin:/bin"},
			.cwd = dir.path()});
	ASSERT_TRUE(r.exited(0)) << r.err;
	for (const char *who : {"child", "parent"}) {
		Report report = read_report(dir / (std::string(who) + ".report"));
		std::vector<int> held = report.fd_numbers();
		std::ranges::sort(held);
		EXPECT_EQ(table_at_execve(r.err, report.pid, "./probe"), held) << who << "\n" << r.err;
	}
}

// Python's os.set_inheritable clears and sets close-on-exec by ioctl
// (FIONCLEX, FIOCLEX), not fcntl: the table at its execve is the probe's.
TEST(Tables, PythonsSetInheritableIsFollowed)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	const fs::path python = "/usr/bin/python3";
	if (access(python.c_str(), X_OK) != 0)
		GTEST_SKIP() << "python3 is not installed";
	TempDir dir;
	dir.link(fixture("probe"), "probe");
	Result r = run({.program = view_program,
			.argv = {"trace-view", "-w", "100000", "--", python.string(), "-c",
				 "import os\n"
				 "r, w = os.pipe()\n"
				 "os.dup2(w, 9, inheritable=False)\n"
				 "kept = os.open('/dev/null', os.O_RDONLY)\n"
				 "os.set_inheritable(9, True)\n"
				 "os.set_inheritable(kept, True)\n"
				 "os.set_inheritable(kept, False)\n"
				 "os.execv('./probe', ['probe'])\n"},
			.env = {"PATH=/usr/bin:/bin"},
			.cwd = dir.path()});
	ASSERT_TRUE(r.exited(0)) << r.err;
	Report report = read_report(dir / "probe.report");
	std::vector<int> held = report.fd_numbers();
	std::ranges::sort(held);
	EXPECT_EQ(table_at_execve(r.err, report.pid, "./probe"), held) << r.err;
	EXPECT_NE(std::ranges::find(held, 9), held.end());
}

// The fd-taken lesson's point: with 0 to 4 all taken, its open gives 5.
TEST_F(Lessons, ALiveTraceShowsEveryDescriptorTheCommandWasGiven)
{
	Fd three = open_fd("/dev/null", O_RDONLY), four = open_fd("/dev/null", O_RDONLY);
	Result r = run({.program = "/bin/sh",
			.argv = {"sh", SUITE_TRACE, "-w", "100000", "--", "./fd-exec"},
			.env = {"PATH=/usr/bin:/bin", this_build},
			.cwd = dir.path(),
			.fds = {{3, three.get()}, {4, four.get()}}});
	EXPECT_TRUE(r.exited(5)) << r.err;
	EXPECT_NE(r.err.find(
			  ", 3 /dev/null (open before the trace began), 4 /dev/null (open before the "
			  "trace began)\n  openat(AT_FDCWD, \"f\", O_WRONLY|O_CREAT|O_TRUNC, 0600) = 5<f>\n"),
		  std::string::npos)
		<< r.err;
	std::string first = r.err.substr(r.err.find("  descriptors: "));
	if (std::size_t nl = first.find('\n'); nl != std::string::npos)
		first.resize(nl);
	for (int fd = 0; fd <= 4; ++fd)
		EXPECT_NE(first.find((fd ? ", " : ": ") + std::to_string(fd) + " "), std::string::npos)
			<< fd << " in " << first;
}

// The pipeline's picture, as trace.sh --picture draws it under LANG=C:
// its two lanes side by side within 80 columns, in ASCII, with the pipe
// between them and each end's holder drawn to it.
TEST_F(Lessons, ThePictureOfThePipelineFitsEightyColumnsInAscii)
{
	for (const char *lang : {"LANG=C", "LANG=C.UTF-8"}) {
		Result r = run({.program = "/bin/sh",
				.argv = {"sh", SUITE_TRACE, "--picture", "--", "./join-two", "./self-report",
					 "/bin/cat"},
				.env = {"PATH=/usr/bin:/bin", this_build, lang},
				.cwd = dir.path()});
		EXPECT_TRUE(r.exited(0)) << r.err;
		bool ascii = std::string_view(lang) == "LANG=C";
		Strings all;
		std::istringstream in(r.err);
		for (std::string line; std::getline(in, line);)
			all.push_back(line);
		ASSERT_FALSE(all.empty()) << r.err;
		EXPECT_NE(all[0].find(" ./join-two,"), std::string::npos) << r.err;
		for (const std::string &line : all) {
			EXPECT_LE(tools::columns(line), 80u) << line;
			if (ascii) {
				EXPECT_TRUE(std::ranges::all_of(line, [](char c) {
					return static_cast<unsigned char>(c) < 0x80;
				})) << line;
			}
		}
		const std::string arrow = ascii ? "->" : "→", tube = ascii ? "#" : "┃";
		// The child's head beside the parent's fork, and the pipe between them.
		auto fork = std::ranges::find_if(
			all, [&](const std::string &l) { return l.find(" fork ") != l.npos; });
		ASSERT_NE(fork, all.end()) << r.err;
		EXPECT_NE(fork->find(" ./join-two,"), std::string::npos) << r.err;
		EXPECT_NE(r.err.find("./self-report\n"), std::string::npos) << r.err;
		for (const std::string &end : {"pipe:1 " + arrow + " 0", "1 " + arrow + " pipe:1"}) {
			auto it = std::ranges::find_if(
				all, [&](const std::string &l) { return l.find(end) != l.npos; });
			ASSERT_NE(it, all.end()) << end << " in\n" << r.err;
			EXPECT_NE(it->find(tube), std::string::npos) << *it;
		}
		EXPECT_EQ(r.err.find("more process"), std::string::npos) << r.err;
	}
}

}  // namespace

namespace {

// A page or a file of calls is written whole or not at all: a signal
// while it is written leaves the file that was there as it was, and no
// part of the new one.
TEST(ViewSignals, WhileAPageIsWrittenLeaveTheOldOneWhole)
{
	TempDir tmp;
	std::string r = "100 execve(\"./a\", [\"./a\"], []) = 0\n";
	for (int i = 0; i < 100000; ++i)
		r += "100 clone(child_stack=NULL, flags=SIGCHLD) = " + std::to_string(1000 + i) + "\n" +
		     std::to_string(1000 + i) + " +++ exited with 0 +++\n";
	fs::path record = tmp / "record", page = tmp / "page.html";
	write_file(record, r);
	for (int sig : {SIGTERM, SIGINT}) {
		write_file(page, "OLD");
		Process p({.program = view_program,
			   .argv = {"trace-view", "-r", record.string(), "--page", page.string()},
			   .env = {"PATH=/usr/bin:/bin"},
			   .limit = sec(60)});
		// The new page, hidden beside the old, is being written.
		bool writing = false;
		for (auto until = std::chrono::steady_clock::now() + sec(30) * time_scale();
		     !writing && std::chrono::steady_clock::now() < until;) {
			std::this_thread::sleep_for(ms(1));
			for (const auto &e : fs::directory_iterator(tmp.path()))
				writing = writing || e.path().filename().string().starts_with(".page.html.");
		}
		ASSERT_TRUE(writing) << strsignal(sig);
		kill(p.pid(), sig);
		Result cut = p.finish();
		EXPECT_TRUE(cut.killed(sig)) << strsignal(sig) << ": " << cut.status << " " << cut.signal;
		EXPECT_EQ(read_file(page), "OLD") << strsignal(sig);
		EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
	}
	// Written to its end, it takes the old one's place, and its mode.
	fs::permissions(page, fs::perms::owner_read | fs::perms::owner_write);
	Result whole = run({.program = view_program,
			    .argv = {"trace-view", "-r", record.string(), "--page", page.string()},
			    .env = {"PATH=/usr/bin:/bin"},
			    .limit = sec(60)});
	EXPECT_TRUE(whole.exited(0)) << whole.err;
	EXPECT_TRUE(read_file(page).starts_with("<!DOCTYPE html>"));
	EXPECT_EQ(fs::status(page).permissions(), fs::perms::owner_read | fs::perms::owner_write);
	EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
}

// A record on a FIFO waits for its writer, and a signal ends it there.
TEST(ViewSignals, WhileARecordsWriterIsAwaitedEndTheView)
{
	TempDir tmp;
	fs::path fifo = tmp / "fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	for (bool writer : {false, true}) {
		Process p({.program = view_program,
			   .argv = {"trace-view", "-r", fifo.string(), "--picture"},
			   .env = {"PATH=/usr/bin:/bin"},
			   .limit = sec(30)});
		int held = -1;
		if (writer)
			held = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // and never written
		std::this_thread::sleep_for(ms(200));
		kill(p.pid(), SIGTERM);
		Result r = p.finish();
		if (held >= 0)
			close(held);
		EXPECT_TRUE(r.killed(SIGTERM)) << writer << ": " << r.status << " " << r.signal;
	}
}

// A reader of the calls that goes away ends the view quietly, 141, as the
// broken-pipe signal ends a program; started with SIGPIPE ignored, it is a
// write that failed, said in one line, 1.
TEST(ViewSignals, AReaderThatGoesAwayIsTheShellsStatusOrSaid)
{
	TempDir tmp;
	std::string r = "100 execve(\"./a\", [\"./a\"], []) = 0\n";
	for (int i = 0; i < 20000; ++i)
		r += "100 getpid() = 100\n";
	write_file(tmp / "record", r);
	std::string view = "\"" + view_program.string() + "\" -o /dev/stdout -r record";
	for (bool ignored : {false, true}) {
		Result got = run({.program = "/bin/sh",
				  .argv = {"sh", "-c",
					   "{ " + view + "; echo \"view: $?\" >&2; } | head -1 >/dev/null"},
				  .env = {"PATH=/usr/bin:/bin"},
				  .cwd = tmp.path(),
				  .limit = sec(30),
				  .ignore_sigpipe = ignored});
		EXPECT_EQ(got.err, ignored ? "trace: cannot write /dev/stdout: Broken pipe\nview: 1\n"
					   : "view: 141\n");
	}
}

// The processor time a process has had so far, as /proc tells it; and
// that of this process's children reaped so far.  Neither depends on how
// busy the machine is, where the time of day does.
std::chrono::microseconds cpu_of(pid_t pid)
{
	std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
	std::size_t close = stat.rfind(')');
	if (close == std::string::npos)
		return {};
	std::istringstream fields(stat.substr(close + 2));
	std::string skip;
	for (int field = 3; field < 14; ++field)
		fields >> skip;
	long long user = 0, system = 0;
	fields >> user >> system;
	return std::chrono::microseconds((user + system) * 1000000 / sysconf(_SC_CLK_TCK));
}

std::chrono::microseconds children_cpu()
{
	rusage u{};
	getrusage(RUSAGE_CHILDREN, &u);
	return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
	       std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// A signal that comes while the view works on a big record it has read
// (its model, its findings, its lines) is acted on then, not once that
// work is done: the view ends by the signal, having written nothing, and
// having worked less than half of what the whole takes.  The work is
// measured in the view's processor time, first on the whole run of the
// same record, and the signal sent a quarter of the way through it.
TEST(ViewSignals, WhileABigRecordIsWorkedOnEndTheViewAtOnce)
{
	TempDir tmp;
	std::string r = "100 execve(\"./a\", [\"./a\"], []) = 0\n"
			"100 pipe2([3<pipe:[5]>, 4<pipe:[5]>], 0) = 0\n";
	for (int i = 0; i < 300000; ++i)
		r += "100 dup2(3<pipe:[5]>, 5) = 5<pipe:[5]>\n100 close(5<pipe:[5]>) = 0\n";
	fs::path record = tmp / "record", out = tmp / "calls";
	write_file(record, r);
	using std::chrono::microseconds;
	// The view's processor time in all; a signal sent once it has had
	// `after` of it.
	auto working = [&](int sig, microseconds after, Result &result) {
		fs::remove(out);
		microseconds before = children_cpu();
		Process p({.program = view_program,
			   .argv = {"trace-view", "-r", record.string(), "-o", out.string()},
			   .env = {"PATH=/usr/bin:/bin"},
			   .limit = sec(60)});
		if (sig != 0) {
			// Let run a slice at a time and stopped between, the view is
			// never further on than this test has seen, however busy the
			// machine.
			auto state = [&] {
				std::string stat = read_file("/proc/" + std::to_string(p.pid()) + "/stat");
				std::size_t close = stat.rfind(") ");
				return close == std::string::npos ? 'Z' : stat[close + 2];
			};
			while (state() != 'Z' && cpu_of(p.pid()) < after) {
				kill(p.pid(), SIGCONT);
				std::this_thread::sleep_for(ms(10));
				kill(p.pid(), SIGSTOP);
				while (state() != 'T' && state() != 'Z')
					std::this_thread::sleep_for(std::chrono::microseconds(200));
			}
			kill(p.pid(), sig);
			kill(p.pid(), SIGCONT);
		}
		result = p.finish();
		return children_cpu() - before;
	};
	Result whole;
	auto work = working(0, {}, whole);
	ASSERT_TRUE(whole.exited(0)) << whole.status << " " << whole.err;
	ASSERT_GT(fs::file_size(out), 0u);
	for (int sig : {SIGINT, SIGTERM}) {
		Result cut;
		auto taken = working(sig, work / 4, cut);
		EXPECT_TRUE(cut.killed(sig)) << strsignal(sig) << ": " << cut.status << " " << cut.signal;
		EXPECT_LT(taken, work / 2)
			<< strsignal(sig) << ": ended after " << std::chrono::duration_cast<ms>(taken).count()
			<< " ms of its work, of " << std::chrono::duration_cast<ms>(work).count() << " ms";
		EXPECT_FALSE(fs::exists(out)) << strsignal(sig);
	}
	EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

}  // namespace

namespace {

// Whether a process is there and not on its way out: the kernel marks it
// exiting (PF_EXITING, in the flags after its state) before it closes its
// descriptors, and a signal sent after that mark is never acted on.
bool running(pid_t pid)
{
	std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
	std::size_t close = stat.rfind(')');
	if (close == std::string::npos)
		return false;
	std::istringstream fields(stat.substr(close + 1));
	std::string state, skip;
	unsigned long flags = 0;
	fields >> state >> skip >> skip >> skip >> skip >> skip >> flags;
	constexpr unsigned long exiting = 0x4;
	return fields && state != "Z" && state != "X" && (flags & exiting) == 0;
}

// Ctrl-C at the terminal ends the trace, whatever the instant: while strace
// is tried and started, before it runs the command, as the command ends,
// and while the view takes the terminal back.  A loop over the instants
// that matter, from the view's start and around the command's end.
TEST(ViewSignals, CtrlCAtAnyInstantOfATraceEndsIt)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	struct Case {
		const char *sleep;
		std::vector<int> instants;  // ms after the view started
	};
	const Case cases[] = {{"0.2", {0, 1, 2, 3, 5, 8, 12, 20}},
			      {"0.1", {90, 100, 106, 112, 118, 124, 130, 140, 150}}};
	for (const Case &c : cases)
		for (int at : c.instants) {
			TempDir tmp;
			Process p({.program = "/bin/sh",
				   .argv = {"sh", "-c", "exec 0<&1; exec \"$0\" -- /bin/sleep \"$1\"",
					    view_program.string(), c.sleep},
				   .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string()},
				   .out = Sink::pty,
				   .terminal = true});
			std::error_code ec;
			for (int i = 0;
			     i < 5000 && fs::read_symlink("/proc/" + std::to_string(p.pid()) + "/exe", ec) !=
						 view_program;
			     ++i)
				std::this_thread::sleep_for(std::chrono::microseconds(200));
			std::this_thread::sleep_for(ms(at));
			p.send("\x03");
			// The terminal echoes the key once it has sent SIGINT: the
			// view, alive after that, must end by it.  One that ended
			// first, or was already ending, had nothing left to cut.
			bool alive = p.expect("^C", sec(5)) && running(p.pid());
			Result r = p.finish();
			if (alive) {
				EXPECT_TRUE(r.killed(SIGINT) || r.exited(130))
					<< at << " ms in, sleeping " << c.sleep << " s: " << r.status << " "
					<< r.signal << "\n"
					<< r.err;
			}
			EXPECT_TRUE(fs::is_empty(tmp.path())) << at;
		}
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

}  // namespace
