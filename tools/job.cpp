#include "job.hpp"

#include "job-start.hpp"
#include "proc.hpp"
#include "sys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tools {

namespace {

using clock = std::chrono::steady_clock;
using proc::Stat;
using proc::stat_of;
using start::candidates;
using start::child;
using start::Failure;
using start::Plan;
using start::plan_of;
using start::pointers;
using std::chrono::milliseconds;

// How often a wait looks at the job when nothing wakes it: a stop (Ctrl-Z)
// is seen only this way.
constexpr milliseconds tick{20};
// How often it looks through the job's processes for one stopped where its
// first process cannot see it (see frozen_child).
constexpr milliseconds frozen_look{50};

// --- The starter's signals -------------------------------------------------

constexpr int caught[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};
constexpr std::size_t ending_signals = 4;  // the first four: SIGTSTP holds, it ends nothing
int signal_pipe[2] = {-1, -1};
volatile sig_atomic_t latest = 0;
struct sigaction before[std::size(caught)];
bool signals_live = false;
bool holding = false;  // SIGTSTP caught

void on_signal(int sig)
{
	int saved = errno;
	if (sig != SIGTSTP)
		latest = sig;
	unsigned char byte = static_cast<unsigned char>(sig);
	[[maybe_unused]] ssize_t n = write(signal_pipe[1], &byte, 1);
	errno = saved;
}

int take_signal()
{
	unsigned char byte = 0;
	ssize_t n = read(signal_pipe[0], &byte, 1);
	return n == 1 ? byte : 0;
}

void say(const std::string &text) { (void)sys::write_all(2, text); }

void foreground(pid_t group) { sys::give_foreground(0, group); }

Ending ending_of(const siginfo_t &info)
{
	Ending e;
	switch (info.si_code) {
	case CLD_EXITED:
		e.how = Ending::How::exited;
		e.status = info.si_status;
		break;
	case CLD_STOPPED:
	case CLD_TRAPPED:
		e.how = Ending::How::stopped;
		e.signal = info.si_status;
		e.status = 128 + e.signal;
		break;
	default:  // killed or dumped
		e.how = Ending::How::killed;
		e.signal = info.si_status;
		e.status = 128 + e.signal;
	}
	return e;
}

// The leaders of the jobs alive in this process: none is ever taken for
// another job's stray.
std::vector<pid_t> &leaders()
{
	static std::vector<pid_t> v;
	return v;
}

}  // namespace

// --- Signals -------------------------------------------------------------------

namespace {

std::size_t caught_count() { return holding ? std::size(caught) : ending_signals; }

void catch_them(std::size_t from)
{
	struct sigaction sa {};
	sa.sa_handler = on_signal;
	sa.sa_flags = SA_RESTART;
	sigemptyset(&sa.sa_mask);
	for (int sig : caught)
		sigaddset(&sa.sa_mask, sig);
	for (std::size_t i = from; i < caught_count(); ++i)
		sigaction(caught[i], &sa, from == 0 ? &before[i] : nullptr);
}

}  // namespace

Signals::Signals(bool hold)
{
	if (signals_live)
		throw std::logic_error("tools::Signals: one at a time");
	sys::default_job_signals();
	if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
		throw std::system_error(errno, std::generic_category(), "pipe");
	latest = 0;
	holding = hold;
	catch_them(0);
	signals_live = true;
}

void Signals::stop_self(int sig)
{
	pid_t parent = getppid();
	bool watched = getsid(parent) == getsid(0) && getpgid(parent) != getpgrp();
	if (!watched) {
		kill(getpid(), SIGSTOP);
		return;
	}
	// At its default for the moment, whatever this process was given
	// (SIGTTIN ignored would stop nothing), and let through.
	struct sigaction dfl {
	}, old{};
	dfl.sa_handler = SIG_DFL;
	sigemptyset(&dfl.sa_mask);
	sigaction(sig, &dfl, &old);
	sigset_t one, mask;
	sigemptyset(&one);
	sigaddset(&one, sig);
	sigprocmask(SIG_UNBLOCK, &one, &mask);
	raise(sig);  // stopped here, until continued
	// cppcheck-suppress unreachableCode
	sigprocmask(SIG_SETMASK, &mask, nullptr);
	if (sig == SIGTSTP && holding)
		catch_them(ending_signals);
	else
		sigaction(sig, &old, nullptr);
}

Signals::~Signals()
{
	for (std::size_t i = 0; i < caught_count(); ++i)
		sigaction(caught[i], &before[i], nullptr);
	holding = false;
	close(signal_pipe[0]);
	close(signal_pipe[1]);
	signal_pipe[0] = signal_pipe[1] = -1;
	signals_live = false;
}

int Signals::fd() const { return signal_pipe[0]; }

int Signals::take() { return take_signal(); }

int Signals::last() const { return latest; }

// --- Job -----------------------------------------------------------------------

namespace {

// The processes below this one, where every process of its jobs is (their
// orphans are handed here): the lists read twice and the two merged, so
// that one handed here by a parent that ended while the first were read is
// in the second.
std::vector<Stat> below_here()
{
	std::vector<Stat> all = proc::descendants(getpid()), again = proc::descendants(getpid()), more;
	std::ranges::copy_if(again, std::back_inserter(more), [&](const Stat &s) {
		return std::ranges::none_of(all, [&](const Stat &a) { return a.pid == s.pid; });
	});
	all.insert(all.end(), more.begin(), more.end());
	return all;
}

}  // namespace

struct Job::State {
	std::string name;
	std::string program, cwd;  // for the message where it cannot start
	sys::Fd report;            // open until the child has run its command or told why not
	pid_t pid = -1;
	int pidfd = -1;
	bool terminal = false;    // standard input is a terminal this process may use
	bool foreground = false;  // the terminal's foreground was given to it
	bool exited = false;      // the first process has ended (not yet reaped)
	bool reaped = false;
	Ending ending;
	std::vector<pid_t> before;     // this process's children before the job
	unsigned long long start = 0;  // the job's start: its strays are younger
	clock::time_point looked{};    // the last look for a frozen child
	pid_t frozen = 0;              // the child seen frozen at that look
	bool frozen_told = false;      // its stop already reported

	// What the child told of its start: nothing once it ran its command,
	// else why it could not, said as the shell says it.  Read without
	// waiting, except once the child has ended (it has told all there is).
	void read_report(bool ended)
	{
		if (!report)
			return;
		if (ended) {
			int flags = fcntl(report.get(), F_GETFL);
			fcntl(report.get(), F_SETFL, flags & ~O_NONBLOCK);
		}
		Failure f{};
		ssize_t n;
		while ((n = read(report.get(), &f, sizeof f)) < 0 && errno == EINTR) {
		}
		if (n < 0 && errno == EAGAIN)
			return;
		report.reset();
		if (n == static_cast<ssize_t>(sizeof f)) {
			std::string what = f.stage == 1 ? cwd : program;
			std::string words =
				f.stage == 0 && f.error == ENOENT ? "not found" : std::strerror(f.error);
			say(name + ": " + what + ": " + words + "\n");
		}
	}

	// Whether the first process has ended: it is left unreaped, so that its
	// identifier, and the group's, can be no other process's meanwhile.
	bool leader_ended()
	{
		if (exited || reaped)
			return true;
		siginfo_t info{};
		if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
		    info.si_pid == pid) {
			exited = true;
			ending = ending_of(info);
			read_report(true);
		}
		return exited;
	}

	// A process of the job's group stopped while its parent, also of the
	// group, waits for it in the kernel: a child made by vfork (as dash
	// starts a command that is not its last, or posix_spawn does), stopped
	// before its exec.  Ctrl-Z in that instant stops the child, and the
	// parent cannot stop while it waits for it, so no wait ever tells of a
	// stop: the job would hold the terminal, stopped, for ever.  A parent
	// in the kernel's uninterruptible wait ("D") with a child stopped ("T",
	// not a tracer's "t") is nothing else for long; it must be seen at two
	// looks running.  A process the job stops on purpose, its parent going
	// on, is not this.
	std::optional<pid_t> frozen_child()
	{
		auto now = clock::now();
		if (now - looked < frozen_look)
			return std::nullopt;
		looked = now;
		// The job's processes are all below this one (its orphans come
		// here): only those are read, at every look, where the others
		// of a busy machine are many.  One missed is seen a look later.
		std::vector<Stat> all = proc::descendants(getpid());
		auto waiting = [&](pid_t parent) {
			return std::ranges::any_of(all, [&](const Stat &p) {
				return p.pid == parent && p.pgrp == pid && p.state == 'D';
			});
		};
		pid_t seen = 0;
		for (const Stat &p : all)
			if (p.pgrp == pid && p.pid != pid && p.state == 'T' && waiting(p.ppid))
				seen = p.pid;
		bool again = seen != 0 && seen == frozen;
		frozen = seen;
		if (seen == 0)
			frozen_told = false;  // continued: a later stop is a new one
		if (!again || frozen_told)
			return std::nullopt;
		frozen_told = true;
		return seen;
	}

	void group_signal(int sig) const
	{
		if (!reaped)
			killpg(pid, sig);
	}

	void take_terminal()
	{
		if (foreground) {
			foreground = false;
			tools::foreground(getpgrp());
		}
	}

	// This process's children that came of the job: orphans of it, handed
	// here because this process is their subreaper.
	std::vector<Stat> strays(const std::vector<Stat> &all) const
	{
		std::vector<Stat> out;
		pid_t self = getpid();
		for (const Stat &s : all) {
			if (s.ppid != self || s.pid == pid || s.start < start)
				continue;
			if (std::ranges::find(before, s.pid) != before.end() ||
			    std::ranges::find(leaders(), s.pid) != leaders().end())
				continue;
			out.push_back(s);
		}
		return out;
	}

	// Reaps what of the job has ended, leader aside; whether any of it
	// still lives.
	bool alive()
	{
		std::vector<Stat> all = below_here();
		bool live = !leader_ended();
		for (const Stat &s : strays(all)) {
			int st;
			if (s.state == 'Z')
				waitpid(s.pid, &st, WNOHANG);
			else
				live = true;
		}
		for (const Stat &s : all)
			if (s.pgrp == pid && s.pid != pid && s.state != 'Z')
				live = true;
		return live;
	}

	void kill_all(int sig)
	{
		std::vector<Stat> all = below_here();
		group_signal(sig);
		for (const Stat &s : strays(all)) {
			// Its own child, not yet reaped: the identifier is still its.
			kill(s.pid, sig);
			if (s.pgrp == s.pid)
				killpg(s.pid, sig);
			kill(s.pid, SIGCONT);
		}
		group_signal(SIGCONT);
	}

	// The rest of the job given the grace, then killed; all of it reaped.
	void settle(std::optional<int> sig)
	{
		if (reaped)
			return;
		if (sig)
			kill_all(*sig);
		auto until = clock::now() + grace;
		while (alive() && clock::now() < until)
			std::this_thread::sleep_for(milliseconds(5));
		// Each kill may hand more orphans here: ended in rounds, for as
		// long as any is left.
		for (int round = 0; round < 1000 && alive(); ++round) {
			kill_all(SIGKILL);
			std::this_thread::sleep_for(milliseconds(2));
		}
		reap();
	}

	void reap()
	{
		siginfo_t info{};
		while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
		}
		if (!exited)
			ending = ending_of(info);
		exited = reaped = true;
		read_report(true);
		std::erase(leaders(), pid);
		if (pidfd >= 0)
			close(pidfd);
		pidfd = -1;
		take_terminal();
	}
};

Job::Job(const Command &command) : state_(new State)
{
	State &s = *state_;
	s.name = command.name;
	if (command.argv.empty()) {
		say(command.name + ": : not found\n");
		s.exited = s.reaped = true;
		s.ending = {Ending::How::exited, 127, 0};
		return;
	}
	// SIGCHLD ignored would reap the job before any wait could see it.
	sys::default_job_signals();
	Plan plan = plan_of(command);
	// Orphans of the job come here, to be ended with it.
	prctl(PR_SET_CHILD_SUBREAPER, 1);
	s.before = children(getpid());

	std::vector<std::string> args = command.argv;
	std::vector<std::string> env;
	if (command.env) {
		env = *command.env;
	} else {
		for (char **e = environ; *e; ++e)
			env.emplace_back(*e);
	}
	std::vector<std::string> paths = candidates(command);
	std::vector<char *> argv = pointers(args), envp = pointers(env), path_ptrs = pointers(paths);
	std::string cwd = command.cwd.string();
	s.terminal = isatty(0) && tcgetpgrp(0) == getpgrp();
	s.foreground = s.terminal && command.foreground_at_once;

	int report[2];
	if (pipe2(report, O_CLOEXEC) != 0)
		throw std::system_error(errno, std::generic_category(), "pipe");
	// Blocked from before the fork until the child has set its signals
	// to their defaults, so that no handler of this process runs in it.
	sigset_t all, old;
	sigfillset(&all);
	sigprocmask(SIG_SETMASK, &all, &old);
	pid_t started = fork();
	if (started == 0)
		child(report[1], plan, s.foreground, cwd.empty() ? nullptr : cwd.c_str(), path_ptrs,
		      argv.data(), envp.data());
	int err = errno;
	sigprocmask(SIG_SETMASK, &old, nullptr);
	close(report[1]);
	if (started < 0) {
		close(report[0]);
		s.foreground = false;
		throw std::system_error(err, std::generic_category(), "fork");
	}
	s.pid = started;
	leaders().push_back(started);
	setpgid(started, started);
	if (s.foreground)
		foreground(started);
	if (auto leader = stat_of(started))
		s.start = leader->start;
#ifdef SYS_pidfd_open
	s.pidfd = static_cast<int>(syscall(SYS_pidfd_open, started, 0));
#endif
	// What the child tells of its start is read as the job is waited for:
	// a child stopped before its exec (Ctrl-Z in that instant) tells
	// nothing until it is continued, and is a stopped job meanwhile.
	s.report.reset(report[0]);
	fcntl(report[0], F_SETFL, fcntl(report[0], F_GETFL) | O_NONBLOCK);
	s.program = command.argv.front();
	s.cwd = cwd;
	s.read_report(false);
}

Job::~Job()
{
	try {
		if (!state_->reaped)
			state_->settle(state_->leader_ended() ? std::nullopt : std::optional<int>(SIGTERM));
	} catch (...) {
		// Nothing of it may outlive this: the last resort.
		state_->group_signal(SIGKILL);
		state_->reap();
	}
	delete state_;
}

pid_t Job::pid() const { return state_->pid; }

bool Job::done() const { return state_->reaped; }

Ending Job::wait(std::optional<milliseconds> limit)
{
	State &s = *state_;
	if (s.reaped)
		return s.ending;
	auto start = clock::now();
	std::optional<clock::time_point> kill_at;
	for (;;) {
		if (s.leader_ended()) {
			// The terminal back at once, as a shell takes it when its job
			// ends: a Ctrl-C typed while the rest is ended is the
			// starter's, not lost on a group with no one to hear it.
			s.take_terminal();
			s.settle(std::nullopt);
			return s.ending;
		}
		siginfo_t info{};
		if (waitid(P_PID, static_cast<id_t>(s.pid), &info, WSTOPPED | WNOHANG) == 0 &&
		    info.si_pid == s.pid) {
			s.take_terminal();
			return ending_of(info);
		}
		if (s.frozen_child()) {
			// Stopped as a whole, as Ctrl-Z stops a job: what of it
			// still runs stops too, and the one SIGCONT of a resume
			// continues it all (the frozen child first runs its exec,
			// then its parent goes on).  The signal that stopped the
			// child is not told anywhere: taken as the terminal's.
			s.group_signal(SIGSTOP);
			s.take_terminal();
			return {Ending::How::stopped, 128 + SIGTSTP, SIGTSTP};
		}
		s.read_report(false);
		if (signals_live) {
			// What reached the starter reaches the whole job; whatever
			// of it is still there a grace later is killed.  SIGTSTP
			// sent to the starter holds the job with it.
			while (int sig = take_signal()) {
				if (sig == SIGTSTP) {
					s.group_signal(SIGSTOP);
					s.take_terminal();
					return {Ending::How::stopped, 128 + SIGTSTP, SIGTSTP};
				}
				s.group_signal(sig);
				s.group_signal(SIGCONT);
				if (!kill_at)
					kill_at = clock::now() + grace;
			}
		}
		auto now = clock::now();
		if (kill_at && now >= *kill_at) {
			s.settle(SIGKILL);
			return s.ending;
		}
		if (limit && now - start >= *limit)
			return {Ending::How::timed_out, 0, 0};
		milliseconds wake = tick;
		if (limit)
			wake = std::min(wake,
					std::chrono::duration_cast<milliseconds>(*limit - (now - start)) +
						milliseconds(1));
		pollfd fds[3];
		nfds_t n = 0;
		if (s.pidfd >= 0)
			fds[n++] = {s.pidfd, POLLIN, 0};
		if (s.report)
			fds[n++] = {s.report.get(), POLLIN, 0};
		if (signals_live)
			fds[n++] = {signal_pipe[0], POLLIN, 0};
		poll(fds, n, static_cast<int>(wake.count()));
	}
}

void Job::signal(int sig) { state_->group_signal(sig); }

void Job::signal_leader(int sig)
{
	if (!state_->reaped)
		kill(state_->pid, sig);
}

void Job::give_terminal()
{
	State &s = *state_;
	if (s.reaped)
		return;
	if (s.terminal && !s.foreground && tcgetpgrp(0) == getpgrp()) {
		s.foreground = true;
		foreground(s.pid);
	}
}

void Job::resume()
{
	State &s = *state_;
	if (s.reaped)
		return;
	// Seen again at two looks, should it stop again.
	s.frozen = 0;
	s.frozen_told = false;
	give_terminal();
	s.group_signal(SIGCONT);
}

Ending Job::end(int sig)
{
	State &s = *state_;
	if (!s.reaped)
		s.settle(s.leader_ended() ? std::nullopt : std::optional<int>(sig));
	return s.ending;
}

}  // namespace tools
