// The tooling's jobs: a command started as a shell starts a foreground job,
// through job-run, a fixture that starts its arguments as the tour and the
// system-call view do.  Standard input reaches the command under every
// shell, Ctrl-C, Ctrl-\ and the starter's own signals reach the whole job,
// statuses are the shell's, and nothing of a job is left running, stopped,
// or signalled once it is gone.
#include "job.hpp"
#include "proc.hpp"
#include "runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

using namespace suite;

namespace {

using Strings = std::vector<std::string>;

Launch job_run(Strings args)
{
	args.insert(args.begin(), "job-run");
	return {.program = fixture("job-run"),
		.argv = std::move(args),
		.env = {"PATH=/usr/bin:/bin"},
		.limit = sec(20)};
}

bool installed(const std::string &program)
{
	return access(("/usr/bin/" + program).c_str(), X_OK) == 0 ||
	       access(("/bin/" + program).c_str(), X_OK) == 0;
}

using clock = std::chrono::steady_clock;

// A job whose first process prints "ready" once it is waiting, its signals
// at their defaults (a shell that catches SIGINT itself may take a Ctrl-C
// typed before it has started its command for its own), and a process the
// shell started in the background with SIGINT and SIGQUIT ignored.
struct Ready {
	TempDir tmp;
	Ready() { std::ofstream(tmp / "ready") << "ready\n"; }
	std::string script() const { return "sleep 30 & exec tail -f " + (tmp / "ready").string(); }
};

// Each shell a learner's /bin/sh may be; busybox's through its own name.
struct Shell {
	const char *name;
	Strings argv;
};

void PrintTo(const Shell &s, std::ostream *os) { *os << s.name; }

class UnderEachShell : public testing::TestWithParam<Shell> {};

// Why a shell cannot be tried here, or nothing.
std::string unavailable(const Shell &shell)
{
	if (!installed(shell.argv.front()))
		return shell.argv.front() + " is not installed";
	Strings plain = shell.argv;
	plain.insert(plain.end(), {"-c", "exit 0"});
	if (!run({.program = "/bin/" + plain.front(), .argv = plain}).exited(0))
		return std::string(shell.name) + " does not run here (another shell bound over it?)";
	return "";
}

TEST_P(UnderEachShell, StandardInputReachesTheCommand)
{
	const Shell &shell = GetParam();
	if (std::string why = unavailable(shell); !why.empty())
		GTEST_SKIP() << why;
	for (const char *script : {"cat", "read line; echo \"got $line\"; cat"}) {
		Strings args = {"--"};
		args.insert(args.end(), shell.argv.begin(), shell.argv.end());
		args.insert(args.end(), {"-c", script});
		Launch l = job_run(args);
		l.input = "ab\ncd\n";
		Result r = run(l);
		EXPECT_TRUE(r.exited(0)) << script << ": " << r.err;
		EXPECT_EQ(r.out, std::string(script) == "cat" ? "ab\ncd\n" : "got ab\ncd\n") << script;
	}
}

// Ctrl-Z at whichever instant of a script of commands that are not its
// last: dash starts each by vfork, and in the instant before the child's
// exec the child stops and the shell, waiting for it, cannot.  The job is
// stopped all the same, never held for ever, and once continued runs to
// its end.
TEST_P(UnderEachShell, CtrlZAtAnyInstantOfAScriptStopsItAndItGoesOn)
{
	const Shell &shell = GetParam();
	if (std::string why = unavailable(shell); !why.empty())
		GTEST_SKIP() << why;
	std::string program = access("/bin/true", X_OK) == 0 ? "/bin/true" : "/usr/bin/true";
	std::string script;
	for (int i = 0; i < 8; ++i)
		script += program + "; ";
	script += "exit 5";
	Strings argv = shell.argv;
	argv.front() = "/bin/" + argv.front();
	argv.insert(argv.end(), {"-c", script});
	for (int after = 0; after <= 6000; after += 200) {
		tools::Job job({.argv = argv, .name = "job"});
		std::this_thread::sleep_for(std::chrono::microseconds(after));
		killpg(job.pid(), SIGTSTP);
		tools::Ending e = job.wait(ms(5000));
		ASSERT_NE(e.how, tools::Ending::How::timed_out) << "held for ever " << after << " us in";
		if (e.how == tools::Ending::How::stopped) {
			job.resume();
			e = job.wait(ms(5000));
		}
		EXPECT_TRUE(e.how == tools::Ending::How::exited && e.status == 5)
			<< after << " us in: " << static_cast<int>(e.how) << " " << e.status;
	}
	EXPECT_EQ(tools::children(getpid()), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Shells, UnderEachShell,
			 testing::Values(Shell{"dash", {"dash"}}, Shell{"bash", {"bash"}},
					 Shell{"busybox", {"busybox", "sh"}}, Shell{"mksh", {"mksh"}}));

// The status as a shell gives it, and its kind of message where the command
// cannot be found or run.
struct Status {
	const char *what;
	Strings command;  // "@" is the scratch folder
	int status;
	std::string message;
	bool ignore_sigpipe = false;
};

void PrintTo(const Status &s, std::ostream *os) { *os << s.what; }

class Statuses : public testing::TestWithParam<Status> {};

TEST_P(Statuses, AreTheShells)
{
	const Status &c = GetParam();
	TempDir tmp;
	std::ofstream(tmp / "plain") << "echo hi\n";
	std::ofstream(tmp / "garbage") << "\x7f"
					  "ELF\x01\x02 not a program";
	fs::permissions(tmp / "garbage", fs::perms::owner_all);
	fs::create_directory(tmp / "folder");
	fs::permissions(tmp / "folder", fs::perms::owner_all);
	Strings args = {"-n", "trace", "--"};
	for (const std::string &word : c.command)
		args.push_back(word.starts_with("@") ? (tmp.path() / word.substr(1)).string() : word);
	Launch l = job_run(args);
	l.env.push_back("PATH=/usr/bin:/bin:" + (tmp / "folder").string());
	l.ignore_sigpipe = c.ignore_sigpipe;
	Result r = run(l);
	EXPECT_TRUE(r.exited(c.status)) << r.status << " " << r.signal << " " << r.err;
	if (c.message.empty()) {
		EXPECT_EQ(r.err, "");
	} else {
		std::string word = c.command.front().starts_with("@")
					   ? (tmp.path() / c.command.front().substr(1)).string()
					   : c.command.front();
		EXPECT_EQ(r.err, "trace: " + word + ": " + c.message + "\n");
	}
}

INSTANTIATE_TEST_SUITE_P(
	Cases, Statuses,
	testing::Values(Status{"own", {"sh", "-c", "exit 7"}, 7, ""},
			Status{"interrupted", {"sh", "-c", "kill -INT $$"}, 130, ""},
			// bash and busybox sh ignore SIGQUIT themselves, whatever they were given.
			Status{"quit", {"perl", "-e", "kill 'QUIT', $$"}, 131, ""},
			Status{"terminated", {"sh", "-c", "kill -TERM $$"}, 143, ""},
			// Ignored where the starter was started: at its default in the job.
			Status{"broken pipe at its default", {"sh", "-c", "kill -PIPE $$"}, 141, "", true},
			Status{"not on the search path", {"nosuch-command"}, 127, "not found"},
			Status{"not there", {"@nosuch"}, 127, "not found"},
			Status{"not executable", {"@plain"}, 126, "Permission denied"},
			Status{"a folder", {"@folder"}, 126, "Is a directory"},
			Status{"not a program", {"@garbage"}, 126, "Exec format error"}));

// Keys at a terminal: each reaches the whole job, also a process that a
// shell started in the background with SIGINT and SIGQUIT ignored.
struct Key {
	const char *what;
	std::string key;
	int status;
};

void PrintTo(const Key &k, std::ostream *os) { *os << k.what; }

class AtATerminal : public testing::TestWithParam<Key> {};

TEST_P(AtATerminal, AKeyEndsTheWholeJobAndNothingIsLeft)
{
	const Key &k = GetParam();
	Ready ready;
	Launch l = job_run({"-i", "--", "sh", "-c", ready.script()});
	l.terminal = true;
	l.out = Sink::pty;
	auto start = clock::now();
	Process p(l);
	ASSERT_TRUE(p.expect("ready"));
	p.send(k.key);
	Result r = p.finish();
	EXPECT_TRUE(r.exited(k.status)) << r.status << " " << r.signal << " " << r.err;
	EXPECT_LT(clock::now() - start, sec(10));
	EXPECT_EQ(r.others.size(), 0u);
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Keys, AtATerminal,
			 testing::Values(Key{"Ctrl-C", "\x03", 130}, Key{"Ctrl-backslash", "\x1c", 131}));

TEST(Job, CtrlZStopsTheJobAndItGoesOnWhenResumed)
{
	Launch l = job_run({"-i", "--", "sh", "-c", "echo ready; read line; echo \"got $line\""});
	l.terminal = true;
	l.out = Sink::pty;
	Process p(l);
	ASSERT_TRUE(p.expect("ready"));
	p.send("\x1a");
	ASSERT_TRUE(p.expect("stopped by signal " + std::to_string(SIGTSTP)));
	p.send("\n");  // fg
	p.send("on\n");
	EXPECT_TRUE(p.expect("got on"));
	Result r = p.finish();
	EXPECT_TRUE(r.exited(0)) << r.status << " " << r.err;
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

// Signals that reach the starter itself, with no terminal: passed on to
// the job; a job that ignores one is killed a grace later.
struct Sent {
	int sig;
	const char *script;  // none: sleep 30 in the background, tail in front
	int status;
};

class ToTheStarter : public testing::TestWithParam<Sent> {};

TEST_P(ToTheStarter, ReachesTheWholeJob)
{
	const Sent &c = GetParam();
	Ready ready;
	Launch l = job_run({"--", "sh", "-c", c.script ? c.script : ready.script()});
	auto start = clock::now();
	Process p(l);
	ASSERT_TRUE(p.expect("ready"));
	kill(p.pid(), c.sig);
	Result r = p.finish();
	EXPECT_TRUE(r.exited(c.status))
		<< strsignal(c.sig) << ": " << r.status << " " << r.signal << " " << r.err;
	EXPECT_LT(clock::now() - start, sec(10));
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, ToTheStarter,
			 testing::Values(Sent{SIGINT, nullptr, 130}, Sent{SIGQUIT, nullptr, 131},
					 Sent{SIGTERM, nullptr, 143}, Sent{SIGHUP, nullptr, 129},
					 Sent{SIGTERM, "trap '' TERM; echo ready; sleep 30", 128 + SIGKILL}));

// Whatever of a job outlives its first process is ended: left in its group,
// stopped, or escaped from the group into a session of its own.
struct Leftover {
	const char *what;
	const char *script;
	int status;
};

void PrintTo(const Leftover &c, std::ostream *os) { *os << c.what; }

class Leftovers : public testing::TestWithParam<Leftover> {};

TEST_P(Leftovers, AreEndedWithTheJob)
{
	const Leftover &c = GetParam();
	if (std::string(c.script).find("setsid") != std::string::npos && !installed("setsid"))
		GTEST_SKIP() << "setsid is not installed";
	auto start = clock::now();
	Result r = run(job_run({"--", "sh", "-c", c.script}));
	EXPECT_TRUE(r.exited(c.status)) << r.status << " " << r.signal << " " << r.err;
	EXPECT_LT(clock::now() - start, sec(10));
	EXPECT_EQ(r.others.size(), 0u);
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, Leftovers,
			 testing::Values(Leftover{"in the group", "sleep 30 & exit 3", 3},
					 Leftover{"stopped", "sleep 30 & kill -STOP $!; exit 4", 4},
					 Leftover{"escaped", "setsid sleep 30 & sleep 0.2; exit 5", 5},
					 Leftover{"escaped, its parent still in the group",
						  "sh -c 'setsid sleep 30 & sleep 30' & sleep 0.2; exit 6",
						  6}));

TEST(JobTiming, WhatEndsWithinTheGraceIsNotKilled)
{
	Result r = run(job_run({"--", "sh", "-c", "(sleep 0.05; echo late) & exit 0"}));
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.out, "late\n");
}

// A job that ended and was reaped: its identifier may be another process's
// by now, and nothing may reach that one.
TEST(Job, AnEndedJobSignalsNoProcessThatTookItsIdentifier)
{
	if (!installed("unshare"))
		GTEST_SKIP() << "unshare is not installed";
	Launch l = {.program = "/usr/bin/unshare",
		    .argv = {"unshare", "-Urpf", "--mount-proc", fixture("job-run").string(), "--reuse", "--",
			     "true"},
		    .env = {"PATH=/usr/bin:/bin"}};
	if (!fs::exists(l.program))
		l.program = "/bin/unshare";
	Result r = run(l);
	if (r.out.find("spared") == std::string::npos && r.out.find("signalled") == std::string::npos)
		GTEST_SKIP() << "no PID namespace here to reuse an identifier in: " << r.out << r.err;
	EXPECT_EQ(r.out, "spared\n");
}

// In this process: the state of a job's process as /proc tells it, for
// the tour's "sleeping on the full pipe", and a job that is stopped.
TEST(Job, AWriterOnAFullPipeSleepsInPipeWrite)
{
	tools::Job job({.argv = {"sh", "-c", "yes | sleep 30"}});
	ASSERT_EQ(job.wait(ms(300)).how, tools::Ending::How::timed_out);
	std::vector<pid_t> kids = tools::children(job.pid());
	ASSERT_EQ(kids.size(), 2u);  // yes, then sleep
	auto state = tools::proc_state(kids[0]);
	ASSERT_TRUE(state);
	EXPECT_EQ(state->code, 'S');
	if (!state->wchan.empty()) {
		EXPECT_NE(state->wchan.find("pipe_write"), std::string::npos) << state->wchan;
	}
	tools::Ending end = job.end();
	EXPECT_EQ(end.how, tools::Ending::How::killed);
	EXPECT_EQ(end.status, 143);
	EXPECT_TRUE(job.done());
	EXPECT_FALSE(tools::proc_state(kids[0]));
	EXPECT_EQ(tools::children(getpid()), std::vector<pid_t>{});
}

// The job's processes as the job library looks them up, below this one
// alone: its children's children, and an orphan of it handed here; each
// once, each in the job's group, and nothing else of the machine.
TEST(Job, ItsProcessesAreFoundBelowTheStarter)
{
	tools::Job job({.argv = {"sh", "-c", "(sleep 30 &); sh -c 'sleep 31 & wait'; :"}});
	auto comm = [](pid_t pid) {
		std::string name;
		tools::proc::read_file("/proc/" + std::to_string(pid) + "/comm", name);
		return name;
	};
	std::vector<tools::proc::Stat> below;
	auto sleeping = [&] {
		return std::ranges::count_if(below, [&](const auto &p) { return comm(p.pid) == "sleep\n"; });
	};
	for (int i = 0; i < 250 && sleeping() < 2; ++i) {
		std::this_thread::sleep_for(ms(20));
		below = tools::proc::descendants(getpid());
	}
	ASSERT_EQ(sleeping(), 2);
	std::vector<pid_t> seen;
	for (const auto &p : below) {
		EXPECT_EQ(p.pgrp, job.pid()) << p.pid << " " << comm(p.pid);
		EXPECT_EQ(std::ranges::count(seen, p.pid), 0) << p.pid << " twice";
		seen.push_back(p.pid);
	}
	EXPECT_EQ(std::ranges::count(seen, job.pid()), 1);
	// The first sleep, its subshell gone, was handed to this process.
	EXPECT_TRUE(std::ranges::any_of(
		below, [&](const auto &p) { return p.ppid == getpid() && p.pid != job.pid(); }));
	job.end();
	EXPECT_EQ(tools::proc::descendants(getpid()).size(), 0u);
}

TEST(Job, AStoppedJobIsReportedGoesOnWhenResumedAndEndsWhenLeft)
{
	tools::Job job({.argv = {"sh", "-c", "kill -STOP $$; exit 9"}});
	tools::Ending end = job.wait(ms(5000));
	EXPECT_EQ(end.how, tools::Ending::How::stopped);
	EXPECT_EQ(end.signal, SIGSTOP);
	job.resume();
	end = job.wait(ms(5000));
	EXPECT_EQ(end.how, tools::Ending::How::exited);
	EXPECT_EQ(end.status, 9);

	pid_t left;
	{
		tools::Job stopped({.argv = {"sh", "-c", "kill -STOP $$; sleep 30"}});
		ASSERT_EQ(stopped.wait(ms(5000)).how, tools::Ending::How::stopped);
		left = stopped.pid();
	}
	EXPECT_FALSE(tools::proc_state(left));
	EXPECT_EQ(tools::children(getpid()), std::vector<pid_t>{});
}

}  // namespace

namespace {

// What the job's shell finds open of the descriptors named, through a pipe
// that its standard output is stated to be.
std::string open_in_job(tools::Command c, const char *which)
{
	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0)
		return "no pipe";
	c.argv = {"sh", "-c",
		  std::string("for f in ") + which +
			  "; do [ -e /proc/self/fd/$f ] && printf '%s ' $f; done; echo"};
	c.fd(1, tools::ChildFd::Action::from, out[1]);
	std::string got;
	{
		tools::Job job(c);
		close(out[1]);
		EXPECT_EQ(job.wait(ms(5000)).status, 0);
		char buf[256];
		for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
			got.append(buf, static_cast<std::size_t>(n));
	}
	close(out[0]);
	return got;
}

// Each child descriptor is what its rule states; with no rule, 0, 1 and 2
// are the starter's and nothing else reaches the job, whatever the starter
// was given or holds open across an exec.
TEST(Job, EachDescriptorIsWhatItsRuleStates)
{
	int given = open("/dev/null", O_RDONLY);  // not close-on-exec, as a shell's 5</dev/null
	// cppcheck-suppress resourceLeak
	ASSERT_GE(given, 0);
	ASSERT_EQ(dup2(given, 7), 7);
	close(given);
	using A = tools::ChildFd::Action;
	struct Case {
		const char *what;
		std::vector<tools::ChildFd> rules;
		const char *open;
	};
	const Case cases[] = {
		{"no rule", {}, "0 1 2 \n"},
		{"kept", {{7, A::keep, -1}}, "0 1 2 7 \n"},
		{"copied", {{5, A::from, 7}}, "0 1 2 5 \n"},
		{"copied onto its own number", {{7, A::from, 7}}, "0 1 2 7 \n"},
		{"a standard one closed", {{0, A::close, -1}}, "1 2 \n"},
		{"the last rule counts", {{7, A::keep, -1}, {7, A::close, -1}}, "0 1 2 \n"},
	};
	for (const Case &c : cases) {
		tools::Command command;
		command.fds = c.rules;
		EXPECT_EQ(open_in_job(command, "0 1 2 5 7"), c.open) << c.what;
	}
	close(7);
}

// A job stopped in the instant between its fork and its exec (Ctrl-Z
// reaches its group there) is a stopped job like any other: its wait says
// so, and once continued it runs its command, or says why it cannot.
TEST(Job, AJobStoppedBeforeItsExecIsAStoppedJob)
{
	for (auto after : {std::chrono::microseconds(0), std::chrono::microseconds(50),
			   std::chrono::microseconds(300), std::chrono::microseconds(2000)}) {
		for (const char *program : {"/bin/sh", "/nonexistent"}) {
			tools::Job job({.argv = {program, "-c", "exit 7"}, .name = "job"});
			std::this_thread::sleep_for(after);
			killpg(job.pid(), SIGTSTP);
			tools::Ending e = job.wait(ms(5000));
			ASSERT_NE(e.how, tools::Ending::How::timed_out) << after.count() << " " << program;
			if (e.how == tools::Ending::How::stopped) {
				job.resume();
				e = job.wait(ms(5000));
			}
			EXPECT_TRUE(e.how == tools::Ending::How::exited)
				<< after.count() << " " << program << ": " << e.status;
			EXPECT_EQ(e.status, std::string(program) == "/bin/sh" ? 7 : 127) << after.count();
		}
	}
	EXPECT_EQ(tools::children(getpid()), std::vector<pid_t>{});
}

// A child started by vfork that stops before its exec, its parent waiting
// on it in the kernel: the job is stopped (the terminal's foreground taken
// back), though its first process never reports a stop, and one resume
// continues it to its end.
TEST(Job, AVforkChildStoppedBeforeItsExecStopsTheJob)
{
	tools::Job job({.argv = {fixture("vfork-stop").string(), "sh", "-c", "exit 7"}, .name = "job"});
	tools::Ending e = job.wait(ms(5000));
	ASSERT_EQ(e.how, tools::Ending::How::stopped) << static_cast<int>(e.how);
	EXPECT_EQ(e.signal, SIGTSTP);
	// Stopped, it stays so: a wait that comes back tells no second stop.
	EXPECT_EQ(job.wait(ms(300)).how, tools::Ending::How::timed_out);
	job.resume();
	e = job.wait(ms(5000));
	EXPECT_TRUE(e.how == tools::Ending::How::exited && e.status == 7)
		<< static_cast<int>(e.how) << " " << e.status;
	EXPECT_EQ(tools::children(getpid()), std::vector<pid_t>{});
}

// A process the job stops on purpose, while its parent goes on, leaves the
// job running: the job is not taken for stopped.
TEST(Job, AProcessTheJobStopsItselfLeavesTheJobRunning)
{
	tools::Job job(
		{.argv = {"sh", "-c", "sleep 30 & kill -STOP $!; sleep 0.5; kill -CONT $!; kill $!; exit 4"},
		 .name = "job"});
	tools::Ending e = job.wait(ms(5000));
	EXPECT_TRUE(e.how == tools::Ending::How::exited && e.status == 4)
		<< static_cast<int>(e.how) << " " << e.status;
}

// Started with SIGCHLD ignored, as some supervisors start programs, the
// starter still sees how its job ended, and does not spin.
TEST(Job, StartedWithSigchldIgnoredItsJobsStillEnd)
{
	Launch l = job_run({"--", "sh", "-c", "exit 3"});
	l.ignore_sigchld = true;
	l.limit = sec(10);
	Result r = run(l);
	EXPECT_FALSE(r.timed_out);
	EXPECT_TRUE(r.exited(3)) << r.status << " " << r.signal << " " << r.err;
}

}  // namespace
