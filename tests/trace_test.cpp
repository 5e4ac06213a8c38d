// The system calls each lesson rests on, in the order strace records them:
// what the sources say they do is what the kernel sees them do.  Skipped,
// saying why, where strace is missing or may not trace.
#include "runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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
		for (auto &e : fs::directory_iterator(bin("")))
			dir.link(e.path(), e.path().filename().string());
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
// headed by who it is, without the C library's start-up.
TEST_F(Lessons, TheTraceScriptShowsEachProcessesCalls)
{
	Result r = run({.program = "/bin/sh",
			.argv = {"sh", SUITE_TRACE, "./fd-system"},
			.env = {"PATH=/usr/bin:/bin"},
			.cwd = dir.path()});
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_NE(r.out.find("./shell-peer: descriptor 5 is open write-only"),
		  std::string::npos);  // its own output
	for (const char *part : {"process ", ": ./fd-system\n  execve(\"./fd-system\"",
				 "\n  dup2(3, 5) = 5\n  close(3) = 0\n", "\n  write(5, \"A\", 1) = 1\n",
				 ", child of ", "then ./shell-peer\n", "\n  write(5, \"B\", 1) = 1\n"})
		EXPECT_NE(r.err.find(part), std::string::npos) << part << " in\n" << r.err;
	EXPECT_EQ(r.err.find("ld.so"), std::string::npos) << r.err;
	EXPECT_EQ(r.err.find("libc.so"), std::string::npos) << r.err;
}

}  // namespace
