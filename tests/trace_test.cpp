// The system calls each lesson rests on, in the order strace records them:
// what the sources say they do is what the kernel sees them do.  Skipped,
// saying why, where strace is missing or may not trace.
#include "runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>

using namespace suite;

namespace {

using Strings = std::vector<std::string>;

struct Call {
	std::string name, args, result;
};

// One traced process: its calls, less those of the C library starting a
// program, and the images it ran.
struct Proc {
	pid_t pid = 0;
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
	std::ptrdiff_t index(std::string_view name, std::string_view args_start = "") const
	{
		auto it = std::ranges::find_if(calls, [&](const Call &c) {
			return c.name == name && c.args.starts_with(args_start);
		});
		return it == calls.end() ? -1 : it - calls.begin();
	}
};

const char *const traced = "execve,fork,vfork,clone,clone3,pipe,pipe2,dup,dup2,dup3,open,openat,close,write,"
			   "getpid,getppid,wait4,waitid,exit_group";

Proc read_proc(const fs::path &file)
{
	static const std::regex library(
		R"re(^"(/etc/ld\.so\.[^"]*|[^"]*\.so(\.[0-9]+)*|/usr/lib/locale/[^"]*|/usr/share/locale/[^"]*|[^"]*/gconv/[^"]*)")re");
	Proc p;
	p.pid = std::stoi(file.extension().string().substr(1));
	std::istringstream in(read_file(file));
	Strings hidden;  // descriptors the C library opened for itself
	static const std::regex call(R"(^(\w+)\((.*)\) +=  ?(.*)$)");
	for (std::string line; std::getline(in, line);) {
		std::smatch m;
		if (!std::regex_match(line, m, call))
			continue;  // how it ended: "+++ exited with 0 +++"
		Call c{m[1], m[2], m[3]};
		std::string path =
			c.args.substr(c.args.find('"') == std::string::npos ? 0 : c.args.find('"'));
		if ((c.name == "openat" || c.name == "open") && std::regex_search(path, library)) {
			hidden.push_back(c.result);
			continue;
		}
		if (c.name == "close" && std::ranges::find(hidden, c.args) != hidden.end()) {
			hidden.erase(std::ranges::find(hidden, c.args));
			continue;
		}
		if (c.name == "execve" && c.result == "0")
			p.images.push_back(c.args.substr(1, c.args.find('"', 1) - 1));
		p.calls.push_back(c);
	}
	return p;
}

// Runs a command in `dir` under strace; every process of it, by identifier.
std::vector<Proc> trace(const TempDir &dir, Strings command, Launch base = {})
{
	base.program = strace_path();
	base.argv = {"strace", "-ff",
		     "-q",     "-v",
		     "-s",     "64",
		     "-e",     "signal=none",
		     "-e",     std::string("trace=") + traced,
		     "-o",     (dir / "trace/p").string()};
	base.argv.insert(base.argv.end(), command.begin(), command.end());
	base.cwd = dir.path();
	if (base.env.empty())
		base.env = {"PATH=/usr/bin:/bin"};
	fs::create_directory(dir / "trace");
	Result r = run(base);
	EXPECT_FALSE(r.timed_out);
	std::vector<Proc> procs;
	for (auto &e : fs::directory_iterator(dir / "trace"))
		procs.push_back(read_proc(e.path()));
	std::ranges::sort(procs, {}, &Proc::pid);
	fs::remove_all(dir / "trace");
	return procs;
}

const Proc &running(const std::vector<Proc> &procs, std::string_view image)
{
	auto it = std::ranges::find_if(procs, [&](const Proc &p) { return p.ran(image); });
	if (it == procs.end())
		throw std::runtime_error("no process ran " + std::string(image));
	return *it;
}

// A folder holding every program, as the lessons are run.
struct Lessons : testing::Test {
	TempDir dir;
	void SetUp() override
	{
		if (sanitized)
			GTEST_SKIP() << "the sanitizers make system calls of their own";
		if (std::string why = cannot_trace(); !why.empty())
			GTEST_SKIP() << why;
		dir.link_programs();
	}
};

TEST_F(Lessons, TheReportsReadTheParentsIdentifierBeforeTheirOwn)
{
	for (const char *program : {"./self-report", "./exec-show"}) {
		auto procs = trace(dir, {program, "one"});
		const Proc &p = running(procs, program);
		std::ptrdiff_t ppid = p.index("getppid"), pid = p.index("getpid");
		EXPECT_NE(ppid, -1) << program;
		EXPECT_LT(ppid, pid) << program;
	}
}

TEST_F(Lessons, ExecShowHandsOverItsFixedListsAndIntoAPipeWritesNothingFirst)
{
	for (Sink out : {Sink::pipe, Sink::pty}) {
		auto procs = trace(dir, {"./exec-show", "one"}, {.env = {"A=1"}, .out = out});
		const Proc &p = running(procs, "./exec-show");
		std::ptrdiff_t exec = p.index("execve", "\"./self-report\"");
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
		auto procs = trace(dir, {h.launcher});
		const Proc &p = running(procs, h.launcher);
		Strings names = p.names_from("openat");
		ASSERT_GE(names.size(), 4u + h.after.size()) << h.launcher;
		std::size_t at = p.index("openat");
		EXPECT_EQ(p.calls[at].args, R"(AT_FDCWD, "f", O_WRONLY|O_CREAT|O_TRUNC, 0600)");
		EXPECT_EQ(p.calls[at].result, "3");
		EXPECT_EQ(p.calls[at + 1].name + "(" + p.calls[at + 1].args + ") = " + p.calls[at + 1].result,
			  "dup2(3, 5) = 5");
		EXPECT_EQ(p.calls[at + 2].name + "(" + p.calls[at + 2].args + ")", "close(3)");
		EXPECT_EQ(p.calls[at + 3].name + "(" + p.calls[at + 3].args + ") = " + p.calls[at + 3].result,
			  R"(write(5, "A", 1) = 1)");
		for (std::size_t i = 0; i < h.after.size(); ++i)
			EXPECT_TRUE(std::regex_match(names[4 + i], std::regex(h.after[i])))
				<< h.launcher << ": " << names[4 + i] << " for " << h.after[i];
		if (h.after.front() == "execve") {
			EXPECT_TRUE(p.calls[at + 4].args.starts_with("\"./exec-peer\", [\"./exec-peer\"]"));
		}
	}
}

TEST_F(Lessons, WithZeroToFourTakenOpenGivesFiveAndNothingFollows)
{
	Fd three = open_fd("/dev/null", O_RDONLY), four = open_fd("/dev/null", O_RDONLY);
	auto procs = trace(dir, {"./fd-exec"}, {.fds = {{3, three.get()}, {4, four.get()}}});
	const Proc &p = running(procs, "./fd-exec");
	EXPECT_EQ(p.names_from("openat"), (Strings{"openat", "exit_group"}));
	EXPECT_EQ(p.calls[p.index("openat")].result, "5");
	EXPECT_EQ(p.calls.back().args, "5");
}

TEST_F(Lessons, TheFlushLaunchersWriteTheirABeforeTheNextProgramExists)
{
	for (const char *launcher : {"./flush-exec", "./flush-system"}) {
		auto procs = trace(dir, {launcher});
		const Proc &p = running(procs, launcher);
		std::ptrdiff_t a = p.index("write", "1, \"A\", 1");
		std::ptrdiff_t next = std::max({p.index("execve", "\"./exec-next\""), p.index("clone3"),
						p.index("clone"), p.index("vfork")});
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
	auto procs = trace(dir, {"./join-two", "./single-letter", "/bin/cat"});
	const Proc &reader = running(procs, "./join-two"), &writer = running(procs, "./single-letter");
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
	auto procs = trace(dir, {"./single-letter"});
	const Proc &single = running(procs, "./single-letter");
	EXPECT_EQ(std::ranges::count(single.calls, std::string("write"), &Call::name), 1);
	EXPECT_EQ(single.calls[single.index("write")].args, R"(1, "B", 1)");

	procs = trace(dir, {"/bin/sh", "-c", "./endless-letter | head -c 50000 >/dev/null"});
	const Proc &endless = running(procs, "./endless-letter");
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
// start-up, descriptors named by what they are.
TEST_F(Lessons, TheTraceScriptShowsEachProcessesCalls)
{
	Result r = run({.program = "/bin/sh",
			.argv = {"sh", SUITE_TRACE, "--", "./fd-system"},
			.env = {"PATH=/usr/bin:/bin"},
			.cwd = dir.path()});
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_NE(r.out.find("./shell-peer: descriptor 5 is open write-only"),
		  std::string::npos);  // its own output
	const std::string five = "\n  openat(AT_FDCWD, \"f\", O_WRONLY|O_CREAT|O_TRUNC, 0600) = 3<f>\n"
				 "  dup2(3<f>, 5) = 5<f>\n  close(3<f>) = 0\n  write(5<f>, \"A\", 1) = 1\n";
	for (const char *part : {"process ", ": ./fd-system\n  execve(\"./fd-system\"", five.c_str(),
				 "vfork() = ", "(strace: clone3)", ", child of ", "then ./shell-peer\n",
				 "\n  write(5<f>, \"B\", 1) = 1\n", "  +++ exited with 0 +++\n"})
		EXPECT_NE(r.err.find(part), std::string::npos) << part << " in\n" << r.err;
	for (const char *hidden : {"ld.so", "libc.so", "mmap", "SIGCHLD"})
		EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden << " in\n" << r.err;
	std::istringstream lines(r.err);
	for (std::string line; std::getline(lines, line);)
		EXPECT_LE(line.size(), 80u) << line;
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
};

void PrintTo(const Script &s, std::ostream *os) { *os << s.name; }

void in_folder(Launch &l, const TempDir &t)
{
	fs::create_directory(t / "rel");
	l.env.push_back("TMPDIR=rel");
}

const Script scripts[] = {
	{"StatusIsTheCommands", {"--", "/bin/sh", "-c", "exit 3"}, {}, 3, {"+++ exited with 3 +++"}, {}},
	{"KilledBySignal",
	 {"--", "/bin/sh", "-c", "exec env kill -TERM $$"},
	 {},
	 143,
	 {"--- SIGTERM ---", "+++ killed by SIGTERM +++"},
	 {}},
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
	 "trace: cannot write no/such/calls\n"},
	{"ARelativeTmpdir", {"--", "./self-report"}, in_folder, 0, {"getppid() = "}, {}},
	{"OptionsBeforeTheCommandOnly",
	 {"-V"},
	 {},
	 2,
	 {},
	 {},
	 nullptr,
	 "trace: unknown option '-V' (the command comes after --)\n"},
	{"StraceMissing",
	 {"--", "./self-report"},
	 [](Launch &l, const TempDir &t) { l.env.push_back("STRACE=" + (t / "none").string()); },
	 2,
	 {},
	 {},
	 nullptr,
	 "trace: strace is not installed (on Debian and Ubuntu: apt-get install strace)\n"},
	{"StraceMayNotTrace",
	 {"--", "./self-report"},
	 [](Launch &l, const TempDir &t) {
		 write_file(t / "strace", "#!/bin/sh\nexit 1\n");
		 fs::permissions(t / "strace", fs::perms(0755));
		 l.env.push_back("STRACE=" + (t / "strace").string());
	 },
	 2,
	 {},
	 {},
	 nullptr,
	 "trace: strace may not trace here (ptrace is not permitted)\n"},
	// strace may tell of a vfork's return only after its child has ended,
	// and a PID may come again: a stand-in strace writes such a record.
	{"AChildThatEndedBeforeItsForkReturned",
	 {"--", "./fd-system"},
	 [](Launch &l, const TempDir &t) {
		 write_file(t / "record", "10 execve(\"./fd-system\", [\"./fd-system\"], []) = 0\n"
					  "10 vfork( <unfinished ...>\n"
					  "11 execve(\"./shell-peer\", [\"./shell-peer\"], []) = 0\n"
					  "11 exit_group(0) = ?\n"
					  "11 +++ exited with 0 +++\n"
					  "10 <... vfork resumed>) = 11\n"
					  "10 vfork() = 11\n"
					  "11 execve(\"./single-letter\", [\"./single-letter\"], []) = 0\n"
					  "11 +++ exited with 0 +++\n"
					  "10 +++ exited with 0 +++\n");
		 write_file(t / "strace",
			    "#!/bin/sh\n[ \"$1\" = -qq ] && exit 0\n"
			    "while [ \"$1\" != -o ]; do shift; done\ncp \"$0.d/record\" \"$2\"\n");
		 fs::create_directory(t / "strace.d");
		 fs::rename(t / "record", t / "strace.d/record");
		 fs::permissions(t / "strace", fs::perms(0755));
		 l.env.push_back("STRACE=" + (t / "strace").string());
	 },
	 0,
	 {"process 10: ./fd-system\n", "process 11, child of 10: a copy of ./fd-system, then ./shell-peer\n",
	  "process 11, child of 10: a copy of ./fd-system, then ./single-letter\n"},
	 {"process 11: "}},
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
	 {"mmap(", "ld.so.cache", "+++ exited with 0 +++"},
	 {}},
};

class TraceScript : public testing::TestWithParam<Script> {};

TEST_P(TraceScript, KeepsItsWord)
{
	if (sanitized)
		GTEST_SKIP() << "the sanitizers make system calls of their own";
	if (std::string why = cannot_trace(); !why.empty())
		GTEST_SKIP() << why;
	const Script &c = GetParam();
	TempDir dir, tmp;
	dir.link_programs();
	Strings argv = {"sh", SUITE_TRACE};
	argv.insert(argv.end(), c.args.begin(), c.args.end());
	Launch l{.program = "/bin/sh", .argv = argv, .env = {"PATH=/usr/bin:/bin"}, .cwd = dir.path()};
	if (c.setup)
		c.setup(l, dir);
	if (std::ranges::none_of(l.env, [](auto &e) { return e.starts_with("TMPDIR="); }))
		l.env.push_back("TMPDIR=" + tmp.path().string());
	Result r = run(l);
	EXPECT_TRUE(r.exited(c.status)) << r.status << " " << r.signal << "\n" << r.err;
	std::string calls = c.file ? read_file(dir / c.file) : r.err;
	for (const auto &part : c.shown)
		EXPECT_NE(calls.find(part), std::string::npos) << part << " in\n" << calls;
	for (const auto &part : c.hidden)
		EXPECT_EQ(calls.find(part), std::string::npos) << part << " in\n" << calls;
	if (c.err) {
		EXPECT_EQ(r.err, c.err);
	}
	// Its temporary folder is gone, wherever it was.
	EXPECT_EQ(fs::exists(dir / "rel") ? std::distance(fs::directory_iterator(dir / "rel"), {}) : 0, 0);
	EXPECT_TRUE(fs::is_empty(tmp.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceScript, testing::ValuesIn(scripts),
			 [](const auto &info) { return std::string(info.param.name); });

// Stopped, it still removes its temporary folder.
TEST_F(Lessons, TheTraceScriptCleansUpWhenStopped)
{
	TempDir tmp;
	Process p({.program = "/bin/sh",
		   .argv = {"sh", SUITE_TRACE, "--", "/bin/sh", "-c", "echo started; exec sleep 30"},
		   .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string()},
		   .cwd = dir.path()});
	ASSERT_TRUE(p.expect("started"));
	kill(p.pid(), SIGTERM);
	Result r = p.finish();
	EXPECT_TRUE(r.exited(143)) << r.status << " " << r.signal;
	EXPECT_TRUE(fs::is_empty(tmp.path()));
}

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
			.env = {"PATH=/usr/bin:/bin"},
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
	std::smatch m;
	const std::string joined = std::regex_replace(r.err, std::regex("\n {6}"), " ");  // unfolded
	ASSERT_TRUE(std::regex_search(
		joined, m,
		std::regex(R"(process (\d+), child of (\d+): a copy of \S*join-two, then ./self-report)")))
		<< r.err;
	EXPECT_LT(std::stoi(m[1]), std::stoi(m[2]));
	EXPECT_LT(joined.find("process " + m[2].str() + ": "), static_cast<std::size_t>(m.position(0)));
}

}  // namespace
