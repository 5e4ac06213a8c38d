// The diagnosis's finder, shared by the files that hold its kinds of
// finding: diagnosis.cpp (what every finding reads of the model: the stop,
// where each process waited, how it came by a descriptor),
// diagnosis-waits.cpp (reads, writes and opens still waiting) and
// diagnosis-endings.cpp (a broken pipe, a failed execve, a child never
// waited for).
#pragma once

#include "diagnosis.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tools::finding {

inline bool any_of(std::string_view name, std::initializer_list<std::string_view> names)
{
	return std::ranges::find(names, name) != names.end();
}

inline bool is_exec(const Event &e) { return e.is("execve") || e.is("execveat"); }
inline bool is_open(const Event &e) { return e.is("open") || e.is("openat") || e.is("openat2"); }
inline bool is_wait(const Event &e) { return e.is("wait4") || e.is("waitid") || e.is("waitpid"); }
// A sleep, or one a signal cut short going on.
inline bool is_sleep(const Event &e)
{
	return e.is("nanosleep") || e.is("clock_nanosleep") ||
	       (e.is("restart_syscall") && e.arg(0).text.find("nanosleep") != std::string_view::npos);
}
inline bool reads(const Event &e) { return any_of(e.name, {"read", "readv", "pread64", "preadv", "splice"}); }
inline bool writes(const Event &e)
{
	return any_of(e.name, {"write", "writev", "pwrite64", "pwritev", "sendfile"});
}

// The signals that stop a job: Ctrl-C, Ctrl-\, SIGTERM, SIGHUP, and the
// SIGKILL after a grace.
inline bool stopping(std::string_view signal)
{
	return any_of(signal, {"SIGINT", "SIGQUIT", "SIGTERM", "SIGHUP", "SIGKILL"});
}

// An open's path ("fifo", as the program gave it) and its flags.
inline std::string_view open_path(const Event &e)
{
	Item path = e.arg(e.is("open") ? 0 : 1);
	return path.kind == Item::Kind::string && !path.cut ? path.bytes : std::string_view();
}

// Where a path names a device or the kernel's own files, whose reads and
// opens may wait for reasons of their own.
inline bool kernel_path(std::string_view path)
{
	return path.starts_with("/dev/") || path.starts_with("/proc/") || path.starts_with("/sys/");
}

// A call's name as the view shows it: pipe2 with no flags is pipe.
inline std::string shown_name(const Event &e)
{
	if (e.is("pipe2") && e.arg(1).is_number(0))
		return "pipe";
	return std::string(e.name);
}

class Finder {
public:
	Finder(const Model &m, const Suite &suite);

	std::vector<Finding> all();

private:
	const Process &proc(int p) const { return m_.processes[static_cast<std::size_t>(p)]; }
	const Holding &holding(int h) const { return m_.holdings[static_cast<std::size_t>(h)]; }
	const Object &object(const Holding &h) const
	{
		return m_.objects[static_cast<std::size_t>(h.object)];
	}

	// Killed by a signal that stops a job, which no process of the command
	// sent: the signal that stopped the trace, told or not (a Python
	// command's Ctrl-C may end it with a status, not the signal).
	bool stopped(int p) const { return stopped_[static_cast<std::size_t>(p)] != 0; }

	bool stopped_now(int p) const;

	// A signal the kernel sent (Ctrl-C's), or a process outside the command.
	bool from_outside(const Event &signal) const;

	bool running(int p) const { return proc(p).end.how == Outcome::How::running || stopped(p); }

	// The call a process waited in when the trace stopped.
	std::size_t waiting(int p) const;

	// Where another process was at the stop.
	std::size_t waiting_then(int p) const;

	bool suite(int p) const;

	// No fault: the lesson's point for the suite's own programs, else a
	// note where the process ended.
	void no_fault(Finding &f, int p) const;

	bool descends(int p, int from) const;

	// The holding behind a descriptor a call names, just before the call.
	const Holding *at_call(int p, std::size_t at) const;

	// "read(0<pipe:1>)", "openat(AT_FDCWD, "fifo")"
	std::string call(std::size_t at) const;

	std::string where(int p) const;

	// How a process came by a descriptor, told back to where it was made.
	std::string came(const Holding &h, int depth = 0) const;

	// What the process did after it came by a descriptor, keeping it open.
	std::string kept(const Holding &h) const;

	// Whether a holding crossed an execve by a close-on-exec not set.
	bool leaked(const Holding &h) const;

	std::string holds(const Holding &h) const;

	// Whether a process waited, at the stop, in a call of a kind on an object.
	bool on(int p, int object_index, bool (*kind)(const Event &)) const;

	// Why the holder of a write end, at the stop, will never write to it
	// nor close it, as far as the record proves: empty where it may.
	std::string never_writes(const Holding &w, int reader, int object_index) const;
	// Whether `p` wrote to the object in any call of the record.
	bool wrote(int p, int object_index) const;

	// The lines of a reader's wait while a write end is open: a hang where
	// a holder will never write, else a writer that has not written yet.
	void read_wait(int p, std::size_t at, const std::vector<const Holding *> &writers, int pipe,
		       const std::string &name, bool fifo);

	// Whether a path that a read waited on is a FIFO: a file's read never
	// waits, and a device's or the kernel's may for reasons of its own.
	// Whether the record made a FIFO at `path`, as the program named it:
	// mkfifo's mknod or mknodat with S_IFIFO.
	bool made_fifo(std::string_view path) const;

	static bool fifo(std::string_view path);

	// The holdings of a FIFO (by its object) open for writing at the stop.
	std::vector<const Holding *> fifo_writers(int object_index) const;

	void open_wait(int p, std::size_t at);

	// A writer that waited in a write when the trace stopped, and died of
	// SIGPIPE once the stop had ended its reader: where it waited.
	std::size_t broken_at_stop(int p) const;

	void waits(int p);

	// Whether a process had waited for `child`'s end before event `at`.
	bool reaped(int p, int child, std::size_t at) const;

	void broken_pipe(int p);

	// A call after a failed execve that shows the process going on with
	// the old program's work.  Saying why and ending is no work: the
	// writes of the message (perror's dup and fcntl of 2 among them, and a
	// write of the errno to the parent, as Python's subprocess does),
	// whatever its status.
	bool goes_on(int p, std::size_t at) const;
	// Whether the copy that the call at `at` made was only asked of and
	// closed, as perror's copy of 2 is.
	bool only_looked_at(int p, std::size_t at) const;

	void exec_failed(int p);

	// What a parent did, read once for all its children.
	struct Parenting {
		std::vector<int> waited;         // the children's identifiers its waits returned
		std::vector<std::size_t> execs;  // its execve calls that succeeded
		std::size_t last = 0;            // its last call but exit or exit_group
	};

	const Parenting &parenting(int p);

	void unwaited(int c);

	const Model &m_;
	const Suite &suite_;
	std::vector<int> pids_;                      // every process's identifier, in order, once each
	std::unordered_set<std::string_view> sent_;  // the stopping signals the command sent
	// The execve calls that failed, by process: (process, call), in order.
	std::vector<std::pair<int, std::size_t>> failed_execs_;
	std::vector<char> stopped_;  // by process
	std::size_t stop_ = never;
	std::vector<Finding> out_;
	// By process, for those asked of: a few parents, where there may be
	// 100,000 processes.  A map's values stay where they are as it grows.
	std::unordered_map<int, Parenting> parenting_;
};

}  // namespace tools::finding
