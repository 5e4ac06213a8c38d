// A command run as a shell runs a foreground job: a process group of its
// own, given the terminal's foreground where there is one and taken back
// after, the caller's standard streams and no other descriptor unless asked,
// signals at their defaults.  The tour's driver and the system-call view
// both start their commands here.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// What one of the child's descriptors is to be.  Without a rule 0, 1 and 2
// are the caller's own and every other is closed in the child.
struct ChildFd {
	enum class Action {
		keep,   // the caller's descriptor of that number, open across the exec
		from,   // a copy of the caller's descriptor `source`
		close,  // none
	};
	int fd = 0;
	Action action = Action::keep;
	int source = -1;
};

// What to start.  A first word without a slash is looked for on PATH, as
// the shell does; one that cannot be found or run ends the job at once
// with 127 or 126 and the shell's kind of message on standard error.
struct Command {
	std::vector<std::string> argv;
	std::optional<std::vector<std::string>> env;  // none: the caller's own
	std::filesystem::path cwd;                    // empty: the caller's
	std::string name = "job";  // the prefix of its messages ("trace: nosuch: not found")
	std::vector<ChildFd> fds;  // the rules, the last for a descriptor counting
	// Where standard input is a terminal this process may use: false
	// leaves the foreground with the caller until give_terminal().
	bool foreground_at_once = true;

	// States what the child's descriptor `n` is to be.
	Command &fd(int n, ChildFd::Action action, int source = -1)
	{
		fds.push_back({n, action, source});
		return *this;
	}
};

// How a wait came back.
struct Ending {
	enum class How {
		exited,    // status is the exit status
		killed,    // status is 128 + signal
		stopped,   // Ctrl-Z or another stop signal: the job is stopped, not ended
		timed_out  // the limit passed: the job still runs, not yet stopped
	};
	How how = How::exited;
	int status = 0;  // as a shell gives it: exit status, or 128 + signal
	int signal = 0;  // the signal that ended or stopped it, else 0
};

// The signals that end a job when they reach its starter (SIGINT, SIGQUIT,
// SIGTERM, SIGHUP), caught for as long as this lives; a Job's wait passes
// each on to the whole job.  With `hold`, SIGTSTP sent to the starter
// itself is caught too, and a Job's wait stops the job on it (see wait).
// One per process, made before the first Job; it first sets SIGCHLD and the
// mask to what a job needs (sys::default_job_signals).
class Signals {
public:
	explicit Signals(bool hold = false);
	Signals(const Signals &) = delete;
	Signals &operator=(const Signals &) = delete;
	~Signals();

	int fd() const;    // readable when one has arrived
	int take();        // the oldest not yet taken, or 0
	int last() const;  // the latest of those that end a job, or 0: never SIGTSTP

	// Stops this process as a shell's job is stopped, until a SIGCONT: by
	// `sig` (SIGTSTP, or SIGTTIN for one that waits for the terminal)
	// where a shell watches its group, else (an orphaned group ignores
	// both) by SIGSTOP.  SIGTSTP is caught again after.
	void stop_self(int sig = SIGTSTP);
};

// The orphans of a job are told from the starter's other children as
// those that came after the job started: a starter runs no process of its
// own outside a Job while one is running.
class Job {
public:
	// Starts it; when standard input is a terminal that this process may
	// use, the job's group becomes its foreground.  An empty argv starts
	// nothing and ends at once with 127.
	explicit Job(const Command &command);
	Job(const Job &) = delete;
	Job &operator=(const Job &) = delete;
	// Whatever is left of the job is ended (grace, then SIGKILL), every
	// process of it reaped, and the terminal taken back.
	~Job();

	pid_t pid() const;  // the process started: also the group's identifier
	bool done() const;  // ended and reaped

	// Waits until the job ends, stops or the limit passes.  A signal of
	// `Signals` that arrives meanwhile is taken and sent to the whole
	// group; whatever of the job is still there `grace` later is killed
	// (a job that ignores SIGTERM cannot outlive its starter's end).  Once
	// the first process has ended, the rest of its group, and what left
	// the group (found as this process's orphans: it becomes their
	// subreaper), is given `grace` and then killed, so that nothing is left
	// running or stopped.  The first process is reaped last, so that its
	// identifier and its group's are no other's while any is signalled.
	// A stop is seen within a few hundredths of a second; on a stop the
	// terminal is taken back.  A job stopped before its command began (a
	// Ctrl-Z between the fork and the exec) is stopped like any other; so
	// is one whose process stopped before its exec while its parent, a
	// shell that started it by vfork, waits for it and cannot stop (seen
	// within a tenth of a second or so; the rest of the job is stopped
	// with SIGSTOP and the stop told as SIGTSTP's).
	// SIGTSTP sent to the starter (Signals with `hold`) stops the whole job
	// with SIGSTOP and comes back as a stop by SIGTSTP.
	Ending wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

	// Sends `sig` to the whole group (only while the job has not been
	// reaped: never a process of another).
	void signal(int sig);
	// Sends `sig` to the first process alone.
	void signal_leader(int sig);
	// Gives the job the terminal's foreground, where it may have it and it
	// has not had it yet (Command::foreground_at_once false), or since it
	// stopped; only while this process is in the foreground itself.
	void give_terminal();
	// Continues a stopped job, in the terminal's foreground again where
	// this process is in the foreground itself.
	void resume();
	// Ends it: `sig` to the group, `grace`, then SIGKILL; reaps it all.
	Ending end(int sig = SIGTERM);

	static constexpr std::chrono::milliseconds grace{300};

private:
	struct State;
	State *state_;
};

// A process's state as /proc tells it ("sleeping", "running", ...) and the
// kernel function it waits in, if any and where the kernel tells it: its
// name varies with the kernel ("pipe_write", "anon_pipe_write"); none once
// the process is gone.
struct ProcState {
	char code = 0;  // R, S, D, T, Z, ...
	std::string wchan;
};
std::optional<ProcState> proc_state(pid_t pid);
// The children of a process, in the order the kernel lists them (where it
// keeps no list, as some kernels do not, in the order they started).
std::vector<pid_t> children(pid_t pid);

}  // namespace tools
