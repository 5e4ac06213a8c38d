// The hand-over launchers: descriptor 5 on "f", or a flushed standard
// output, passed to the next program across execv or through the shell.
#include "runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace suite;

namespace {

using Strings = std::vector<std::string>;

struct Launcher {
	const char *name;
	const char *next;  // the program it starts
	bool replaces;     // by execv, in its own process
};

void PrintTo(const Launcher &l, std::ostream *os) { *os << l.name; }

std::string name_of(const Launcher &l)
{
	std::string n = l.name;
	n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
	return n;
}

std::string name_of(Sink s) { return testing::PrintToString(s); }

template <class Case>
std::string name_of(const Case &c)
{
	return c.name;
}

// Test names for a table or for a product of two tables.
struct Names {
	template <class P>
	std::string operator()(const testing::TestParamInfo<P> &info) const
	{
		return name_of(info.param);
	}
	template <class A, class B>
	std::string operator()(const testing::TestParamInfo<std::tuple<A, B>> &info) const
	{
		return name_of(std::get<0>(info.param)) + "_" + name_of(std::get<1>(info.param));
	}
};

const Launcher fd_exec{"fd-exec", "exec-peer", true};
const Launcher fd_system{"fd-system", "shell-peer", false};
const Launcher flush_exec{"flush-exec", "exec-next", true};
const Launcher flush_system{"flush-system", "single-letter", false};

// A folder holding a launcher and, under the next program's name, the
// probe: it records what it found and writes "B" to descriptor 5.
struct LauncherFolder {
	TempDir dir;
	Launcher l;
	explicit LauncherFolder(const Launcher &launcher, bool with_next = true) : l(launcher)
	{
		dir.link(bin(l.name), l.name);
		if (with_next)
			dir.link(fixture("probe"), l.next);
	}
	Launch launch() const
	{
		return {.program = dir / l.name,
			.argv = {std::string("./") + l.name, "ignored"},
			.env = {"PROBE_WRITE=5:B", "PROBE_EXIT=4"},
			.cwd = dir.path()};
	}
	bool started() const { return fs::exists(dir / (std::string(l.next) + ".report")); }
	Report report() const { return read_report(dir / (std::string(l.next) + ".report")); }
	fs::path f() const { return dir / "f"; }
};

class FdLaunchers : public testing::TestWithParam<Launcher> {};

TEST_P(FdLaunchers, HandOverDescriptorFiveOnFAfterItsA)
{
	LauncherFolder folder(GetParam());
	Result r = run(folder.launch());
	EXPECT_TRUE(r.exited(4)) << r.err;  // the next program's status, through the shell too
	EXPECT_EQ(r.err, "");
	Report p = folder.report();
	const FdInfo *five = p.fd(5);
	ASSERT_TRUE(five);
	EXPECT_EQ(five->target, folder.f().string());
	EXPECT_EQ(five->flags & O_ACCMODE, O_WRONLY);
	EXPECT_EQ(five->flags & O_APPEND, 0);
	EXPECT_EQ(five->pos, 1);                                    // just after the A
	EXPECT_EQ(p.fd_numbers(), (std::vector<int>{0, 1, 2, 5}));  // "f" on 5 alone
	EXPECT_EQ(read_file(folder.f()), "AB");                     // the B landed after the A
	EXPECT_EQ(p.args, Strings{std::string("./") + folder.l.next});
	if (folder.l.replaces) {
		EXPECT_EQ(p.pid, r.pid);      // the launcher's own process,
		EXPECT_EQ(p.ppid, getpid());  // with the launcher's parent
		EXPECT_EQ(p.env, folder.launch().env);
	} else {
		EXPECT_NE(p.pid, r.pid);  // a descendant, under the shell
		EXPECT_NE(std::ranges::find(p.ancestors, r.pid), p.ancestors.end());
		for (auto &e : folder.launch().env)  // the shell may add its own, PWD say
			EXPECT_NE(std::ranges::find(p.env, e), p.env.end()) << e;
	}
}

TEST_P(FdLaunchers, WithZeroToFourTakenEndWithFiveAndAnEmptyF)
{
	LauncherFolder folder(GetParam());
	Fd three = open_fd("/dev/null", O_RDONLY), four = open_fd("/dev/null", O_RDONLY);
	Launch s = folder.launch();
	s.fds = {{3, three.get()}, {4, four.get()}};
	Result r = run(s);
	EXPECT_TRUE(r.exited(5));
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_TRUE(fs::exists(folder.f()));
	EXPECT_EQ(read_file(folder.f()), "");
	EXPECT_FALSE(folder.started());
}

TEST_P(FdLaunchers, ReplaceAnInheritedFiveAndLeaveItsFileAlone)
{
	LauncherFolder folder(GetParam());
	write_file(folder.dir / "other", "keep");
	Fd other = open_fd(folder.dir / "other", O_WRONLY);
	Launch s = folder.launch();
	s.fds = {{5, other.get()}};
	Result r = run(s);
	EXPECT_TRUE(r.exited(4));
	EXPECT_EQ(read_file(folder.dir / "other"), "keep");
	EXPECT_EQ(folder.report().fd(5)->target, folder.f().string());
	EXPECT_EQ(read_file(folder.f()), "AB");
}

TEST_P(FdLaunchers, EmptyAnExistingFAndKeepItsPermissions)
{
	LauncherFolder folder(GetParam());
	write_file(folder.f(), "old and longer content");
	fs::permissions(folder.f(), fs::perms(0640));
	Result r = run(folder.launch());
	EXPECT_TRUE(r.exited(4));
	EXPECT_EQ(read_file(folder.f()), "AB");
	EXPECT_EQ(fs::status(folder.f()).permissions(), fs::perms(0640));
}

TEST_P(FdLaunchers, CreateFForTheOwnerUnderTheCreationMask)
{
	for (auto [mask, perms] : {std::pair{0022, 0600}, std::pair{0077, 0600}, std::pair{0277, 0400}}) {
		LauncherFolder folder(GetParam());
		Launch s = folder.launch();
		s.umask = mask;
		Result r = run(s);
		EXPECT_TRUE(r.exited(4)) << r.err;
		EXPECT_EQ(fs::status(folder.f()).permissions(), fs::perms(perms)) << "umask " << mask;
	}
}

// Every step before the start is checked: a failure there is told, and
// nothing is written or started, not even into an inherited 5.
struct Broken {
	const char *name;
	const char *message;
	void (*prepare)(const LauncherFolder &, Launch &);
	const char *f = nullptr;  // what "f" holds after, where it is a file
};

void PrintTo(const Broken &b, std::ostream *os) { *os << b.name; }

const Broken broken_cases[] = {
	{"FIsAFolder", "open: Is a directory\n",
	 [](const LauncherFolder &folder, Launch &) { fs::create_directory(folder.f()); }},
	{"FLeadsNowhere", "open: No such file or directory\n",
	 [](const LauncherFolder &folder, Launch &) { fs::create_symlink("missing/f", folder.f()); }},
	{"NoRoomForFive", "dup2: Bad file descriptor\n",
	 [](const LauncherFolder &, Launch &s) { s.fd_limit = 5; }, ""},
	{"FIsAFullDevice", "write: No space left on device\n",
	 [](const LauncherFolder &folder, Launch &) { fs::create_symlink("/dev/full", folder.f()); }},
};

class FdLauncherFails : public testing::TestWithParam<std::tuple<Launcher, Broken>> {};

TEST_P(FdLauncherFails, WithAMessageAndStartNothing)
{
	auto [launcher, broken] = GetParam();
	if (wrapped() && std::string_view(broken.name) == "NoRoomForFive")
		GTEST_SKIP() << "the wrapper needs descriptors of its own above the limit";
	LauncherFolder folder(launcher);
	Fd other = open_fd(folder.dir / "other", O_WRONLY | O_CREAT, 0600);
	Launch s = folder.launch();
	s.fds = {{3, other.get()}, {4, other.get()}, {5, other.get()}};
	if (std::string_view(broken.name) == "NoRoomForFive")
		s.fds.clear();  // 5 must be free to be out of reach
	broken.prepare(folder, s);
	Result r = run(s);
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err, broken.message);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(read_file(folder.dir / "other"), "");
	if (broken.f) {
		EXPECT_EQ(read_file(folder.f()), broken.f);
	}
	EXPECT_FALSE(folder.started());
}

INSTANTIATE_TEST_SUITE_P(Launchers, FdLauncherFails,
			 testing::Combine(testing::Values(fd_exec, fd_system),
					  testing::ValuesIn(broken_cases)),
			 Names());

INSTANTIATE_TEST_SUITE_P(Launchers, FdLaunchers, testing::Values(fd_exec, fd_system), Names());

// The flush launchers: the next program is the probe, which copies its
// standard input ("B") to the standard output that it shares.
class FlushLaunchers : public testing::TestWithParam<std::tuple<Launcher, Sink>> {};

TEST_P(FlushLaunchers, PutTheirAFirst)
{
	auto [launcher, sink] = GetParam();
	LauncherFolder folder(launcher);
	Launch s = folder.launch();
	s.out = sink;
	s.input = "B";
	Result r = run(s);
	EXPECT_TRUE(r.exited(4)) << r.err;
	EXPECT_EQ(r.out, "AB");
	EXPECT_EQ(r.err, "");
	Report p = folder.report();
	if (launcher.replaces) {
		EXPECT_EQ(p.pid, r.pid);
	} else {
		EXPECT_NE(std::ranges::find(p.ancestors, r.pid), p.ancestors.end());
	}
	EXPECT_EQ(p.fd_numbers(), (std::vector<int>{0, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Launchers, FlushLaunchers,
			 testing::Combine(testing::Values(flush_exec, flush_system),
					  testing::Values(Sink::pipe, Sink::file, Sink::pty)),
			 Names());

TEST(FlushSystem, WithSingleLetterLeavesExactlyAB)
{
	for (Sink sink : {Sink::pipe, Sink::file, Sink::pty}) {
		TempDir dir;
		dir.link(bin("flush-system"), "flush-system");
		dir.link(bin("single-letter"), "single-letter");
		Result r = run({.program = dir / "flush-system",
				.argv = {"./flush-system"},
				.cwd = dir.path(),
				.out = sink});
		EXPECT_TRUE(r.exited(0));
		EXPECT_EQ(r.out, "AB");
		EXPECT_EQ(r.err, "");
	}
}

TEST(FlushLaunchers, IntoAFullDeviceEndWithAMessageAndStartNothing)
{
	for (const Launcher &l : {flush_exec, flush_system}) {
		LauncherFolder folder(l);
		Launch s = folder.launch();
		s.out = Sink::full;
		Result r = run(s);
		EXPECT_TRUE(r.exited(1)) << l.name;
		EXPECT_EQ(r.err, "fflush: No space left on device\n");
		EXPECT_FALSE(folder.started());
	}
}

TEST(ExecLaunchers, WithoutTheNextProgramSayExecvFailed)
{
	for (const Launcher &l : {fd_exec, flush_exec}) {
		LauncherFolder folder(l, false);
		Result r = run(folder.launch());
		EXPECT_TRUE(r.exited(1)) << l.name;
		EXPECT_EQ(r.err, "execv: No such file or directory\n");
		EXPECT_EQ(r.out, l.name == flush_exec.name ? "A" : "");
	}
	LauncherFolder folder(fd_exec, false);
	run(folder.launch());
	EXPECT_EQ(read_file(folder.f()), "A");
}

// The shell's outcome is the launcher's: its status, or 128 and the
// signal, as a shell tells it.  The next program here is a script, absent,
// or present but not to be run; every shell says which command failed, each
// in its own words.
// Ends, with SIGTERM, the process that system waits for: the shell that
// runs "./next", or this script where that shell became it by exec.
const char *const end_the_shell =
	"if [ \"$(readlink /proc/$PPID/exe)\" = \"$(readlink -f /bin/sh)\" ]; then kill -TERM $PPID; "
	"else kill -TERM $$; fi";

struct Outcome {
	const char *name;
	const char *script;  // nullptr: no next program at all
	int status;
	fs::perms mode = fs::perms(0755);
};

void PrintTo(const Outcome &o, std::ostream *os) { *os << o.name; }

class ShellLaunchers : public testing::TestWithParam<std::tuple<Launcher, Outcome>> {};

TEST_P(ShellLaunchers, EndAsTheShellEnded)
{
	auto [launcher, outcome] = GetParam();
	LauncherFolder folder(launcher, false);
	if (outcome.script) {
		write_file(folder.dir / launcher.next, std::string("#!/bin/sh\n") + outcome.script + "\n");
		fs::permissions(folder.dir / launcher.next, outcome.mode);
	}
	Launch s = folder.launch();
	s.env.push_back("PATH=/usr/bin:/bin");
	Result r = run(s);
	EXPECT_TRUE(r.exited(outcome.status)) << r.status << " " << r.signal << " " << r.err;
	if (outcome.status == 126 || outcome.status == 127) {
		EXPECT_NE(r.err.find(launcher.next), std::string::npos) << r.err;
	}
}

INSTANTIATE_TEST_SUITE_P(
	Launchers, ShellLaunchers,
	testing::Combine(testing::Values(fd_system, flush_system),
			 testing::Values(Outcome{"Succeeds", "exit 0", 0}, Outcome{"Fails", "exit 3", 3},
					 Outcome{"IsMissing", nullptr, 127},
					 Outcome{"MayNotBeRun", "exit 0", 126, fs::perms(0644)},
					 Outcome{"IsKilled", "kill -KILL $$", 128 + SIGKILL},
					 Outcome{"ShellIsKilled", end_the_shell, 128 + SIGTERM})),
	Names());

// Started with SIGCHLD ignored, as some supervisors start programs, the
// shell launchers still collect their shell and end as it ended.
TEST(ShellLaunchers, WithSigchldIgnoredStillEndAsTheShellEnded)
{
	for (const Launcher &l : {fd_system, flush_system}) {
		LauncherFolder folder(l);
		Launch s = folder.launch();
		s.ignore_sigchld = true;
		Result r = run(s);
		EXPECT_TRUE(r.exited(4)) << l.name << ": " << r.status << " " << r.err;
		EXPECT_EQ(r.err, "") << l.name;
		EXPECT_TRUE(folder.started()) << l.name;
	}
}

// A shell that cannot be started at all is a failed system call, not a
// command that the shell did not find.  In a mount namespace of the run's
// own, /dev/null stands over /bin/sh, which then cannot be run.
TEST(ShellLaunchers, WhenTheShellCannotBeStartedSaySystemFailed)
{
	std::vector<std::string> unshare = {"unshare", getuid() == 0 ? "-m" : "-rm"};
	auto under = [&](const std::string &command, const Launch &base) {
		Launch s = base;
		s.program = "/usr/bin/unshare";
		s.argv = unshare;
		s.argv.insert(s.argv.end(),
			      {"sh", "-c", "mount --bind /dev/null /bin/sh && exec " + command});
		s.env.push_back("PATH=/usr/bin:/bin");
		return s;
	};
	if (!fs::exists("/usr/bin/unshare") || !run(under("true", {})).exited(0))
		GTEST_SKIP() << "no mount namespace of its own may be made here";
	for (const Launcher &l : {fd_system, flush_system}) {
		LauncherFolder folder(l);
		Result r = run(under(std::string("./") + l.name, folder.launch()));
		EXPECT_TRUE(r.exited(1)) << l.name << ": " << r.status << " " << r.err;
		EXPECT_EQ(r.err, "system: Permission denied\n") << l.name;
		EXPECT_EQ(r.out, l.name == flush_system.name ? "A" : "") << l.name;
		EXPECT_FALSE(folder.started()) << l.name;
	}
}

// What system leaves in errno is read only where it means a failed start:
// an errno left set before system by something else, a wait that failed,
// and a wait that was interrupted and tried again, in a folder without the
// next program (the shell ends with 127, and says so).
struct Errno {
	const char *name;
	std::vector<std::string> before;  // runs the launcher; empty: as it is
	std::vector<std::string> env;
	int status;
	std::string says;  // on standard error; for 127, the shell names the command
	bool traces = false;
};

void PrintTo(const Errno &e, std::ostream *os) { *os << e.name; }

const char *const stdbuf = "/usr/libexec/coreutils/libstdbuf.so";

class ShellLaunchersErrno : public testing::TestWithParam<std::tuple<Launcher, Errno>> {};

TEST_P(ShellLaunchersErrno, TellOnlyAFailedStart)
{
	auto [launcher, e] = GetParam();
	if (e.traces && sanitized)
		GTEST_SKIP() << "the sanitizers make system calls of their own";
	if (e.traces && !cannot_trace().empty())
		GTEST_SKIP() << cannot_trace();
	if (!e.traces && (!fs::exists(stdbuf) || wrapped() || sanitized))
		GTEST_SKIP() << "no stdbuf preload to leave errno set here";
	LauncherFolder folder(launcher, false);
	Launch s = folder.launch();
	s.env.insert(s.env.end(), e.env.begin(), e.env.end());
	s.env.push_back("PATH=/usr/bin:/bin");
	if (!e.before.empty()) {
		s.program = strace_path();
		s.argv = e.before;
		s.argv.push_back(std::string("./") + launcher.name);
	}
	Result r = run(s);
	EXPECT_TRUE(r.exited(e.status)) << r.status << " " << r.signal << " " << r.err;
	if (e.status == 127) {  // the shell's own words, which name the command
		EXPECT_NE(r.err.find(launcher.next), std::string::npos) << r.err;
		EXPECT_EQ(r.err.find("system:"), std::string::npos) << r.err;
	} else {
		EXPECT_NE(r.err.find(e.says), std::string::npos) << r.err;
	}
}

INSTANTIATE_TEST_SUITE_P(
	Launchers, ShellLaunchersErrno,
	testing::Combine(
		testing::Values(fd_system, flush_system),
		testing::Values(Errno{"ErrnoLeftSetBefore",
				      {},
				      {std::string("LD_PRELOAD=") + stdbuf, "_STDBUF_O=99999999999999999999"},
				      127,
				      ""},
				Errno{"AFailedWait",
				      {"strace", "-o", "/dev/null", "-e", "inject=wait4:error=ECHILD"},
				      {},
				      1,
				      "system: No child processes\n",
				      true},
				Errno{"AnInterruptedWait",
				      {"strace", "-o", "/dev/null", "-e", "inject=wait4:error=EINTR:when=1"},
				      {},
				      127,
				      "",
				      true})),
	Names());

// The shipped peers, each on its own: what they tell and what "f" becomes.
TEST(Peers, TellWhatTheyFoundAndWriteB)
{
	for (const Launcher &l : {fd_exec, fd_system}) {
		TempDir dir;
		dir.link(bin(l.name), l.name);
		dir.link(bin(l.next), l.next);
		Result r = run(
			{.program = dir / l.name, .argv = {std::string("./") + l.name}, .cwd = dir.path()});
		EXPECT_TRUE(r.exited(0)) << r.err;
		std::string next = std::string("./") + l.next;
		std::string where = next + ": descriptor 5 is open write-only on " + (dir / "f").string() +
				    " at position 1\n";
		std::string first = r.out.substr(0, r.out.find('\n') + 1);
		if (l.replaces) {  // in fd-exec's process, whose parent is this test
			EXPECT_TRUE(first.starts_with(next + ": process " + std::to_string(r.pid) +
						      ", parent " + std::to_string(getpid()) +
						      " (handover_test), its parent "))
				<< first;
		} else {  // under fd-system's shell, or fd-system itself
			EXPECT_TRUE(first.starts_with(next + ": process ")) << first;
			if (!wrapped()) {  // under valgrind the command name is valgrind's
				EXPECT_NE(first.find(" " + std::to_string(r.pid) + " (fd-system)"),
					  std::string::npos)
					<< first;
			}
		}
		EXPECT_EQ(r.out.substr(first.size()), where);
		EXPECT_EQ(read_file(dir / "f"), "AB");
	}
}

// Handed a 5 that is not at the end of its file, or not write-only, the
// peers tell what they find, and their B lands where 5 points.
struct Five {
	const char *name;
	int flags;
	off_t at;
	const char *told;  // how the peer names the open mode
	const char *after;
};

void PrintTo(const Five &f, std::ostream *os) { *os << f.name; }

class PeersGivenAnotherFive : public testing::TestWithParam<Five> {};

TEST_P(PeersGivenAnotherFive, TellWhereItIsAndWriteThere)
{
	const Five &c = GetParam();
	for (const char *peer : {"exec-peer", "shell-peer"}) {
		TempDir dir;
		write_file(dir / "four", "abcd");
		Fd five = open_fd(dir / "four", c.flags);
		ASSERT_EQ(lseek(five.get(), c.at, SEEK_SET), c.at);
		Result r = run({.program = bin(peer), .argv = {peer}, .fds = {{5, five.get()}}});
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_TRUE(r.out.ends_with(std::string(peer) + ": descriptor 5 is open " + c.told + " on " +
					    (dir / "four").string() + " at position " + std::to_string(c.at) +
					    "\n"))
			<< r.out;
		EXPECT_EQ(read_file(dir / "four"), c.after) << peer;
	}
}

INSTANTIATE_TEST_SUITE_P(Peers, PeersGivenAnotherFive,
			 testing::Values(Five{"ReadWriteAtTheStart", O_RDWR, 0, "read-write", "Bbcd"},
					 Five{"WriteOnlyInTheMiddle", O_WRONLY, 2, "write-only", "abBd"},
					 Five{"AppendingFromOne", O_WRONLY | O_APPEND, 1, "write-only",
					      "abcdB"}),
			 Names());

TEST(Peers, TellWhenFiveIsNotOpen)
{
	Result r = run({.program = bin("exec-peer"), .argv = {"exec-peer"}});
	EXPECT_TRUE(r.exited(0));
	EXPECT_TRUE(r.out.ends_with("exec-peer: descriptor 5 is not open\n")) << r.out;
	if (wrapped())
		GTEST_SKIP() << "the wrapper passes the program's path as argument 0";
	r = run({.program = bin("exec-peer"), .argv = {""}});  // a name to go by all the same
	EXPECT_TRUE(r.out.starts_with("peer: process ")) << r.out;
}

TEST(Peers, IntoAFullDeviceALineLongerThanTheBufferIsTold)
{
	// The name starts every line: one longer than the buffer is written
	// past it, and only the stream's error flag still holds the failure.
	Result r = run({.program = bin("exec-peer"), .argv = {std::string(5000, 'x')}, .out = Sink::full});
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err, "fflush: No space left on device\n");
}

TEST(Peers, ExecNextMakesFlushExecEndInAB)
{
	TempDir dir;
	dir.link(bin("flush-exec"), "flush-exec");
	dir.link(bin("exec-next"), "exec-next");
	Result r = run({.program = dir / "flush-exec", .argv = {"./flush-exec"}, .cwd = dir.path()});
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out, "AB");
}

}  // namespace
