#include "diagnosis.hpp"

#include <algorithm>
#include <unordered_set>

namespace tools {

namespace {

bool any_of(std::string_view name, std::initializer_list<std::string_view> names)
{
	return std::ranges::find(names, name) != names.end();
}

bool is_exec(const Event &e) { return e.is("execve") || e.is("execveat"); }
bool is_open(const Event &e) { return e.is("open") || e.is("openat") || e.is("openat2"); }
bool is_wait(const Event &e) { return e.is("wait4") || e.is("waitid") || e.is("waitpid"); }
// A sleep, or one a signal cut short going on.
bool is_sleep(const Event &e)
{
	return e.is("nanosleep") || e.is("clock_nanosleep") ||
	       (e.is("restart_syscall") && e.arg(0).text.find("nanosleep") != std::string_view::npos);
}
bool reads(const Event &e) { return any_of(e.name, {"read", "readv", "pread64", "preadv", "splice"}); }
bool writes(const Event &e) { return any_of(e.name, {"write", "writev", "pwrite64", "pwritev", "sendfile"}); }

// The signals that stop a job: Ctrl-C, Ctrl-\, SIGTERM, SIGHUP, and the
// SIGKILL after a grace.
bool stopping(std::string_view signal)
{
	return any_of(signal, {"SIGINT", "SIGQUIT", "SIGTERM", "SIGHUP", "SIGKILL"});
}

// An open's path ("fifo", as the program gave it) and its flags.
std::string_view open_path(const Event &e)
{
	Item path = e.arg(e.is("open") ? 0 : 1);
	return path.kind == Item::Kind::string && !path.cut ? path.bytes : std::string_view();
}

// Where a path names a device or the kernel's own files, whose reads and
// opens may wait for reasons of their own.
bool kernel_path(std::string_view path)
{
	return path.starts_with("/dev/") || path.starts_with("/proc/") || path.starts_with("/sys/");
}

// A call's name as the view shows it: pipe2 with no flags is pipe.
std::string shown_name(const Event &e)
{
	if (e.is("pipe2") && e.arg(1).is_number(0))
		return "pipe";
	return std::string(e.name);
}

class Finder {
public:
	Finder(const Model &m, const Suite &suite) : m_(m), suite_(suite)
	{
		// Read once: who is of the command, and which signals it sent
		// itself with kill.
		for (const Process &x : m.processes)
			pids_.insert(x.pid);
		for (const Event &e : m.record->events)
			if (e.is("kill") || e.is("tkill") || e.is("tgkill"))
				for (std::string_view sig :
				     {"SIGINT", "SIGQUIT", "SIGTERM", "SIGHUP", "SIGKILL"})
					if (e.has_flag(sig))
						sent_.insert(sig);
		stopped_.assign(m.processes.size(), 0);
		for (std::size_t p = 0; p < m.processes.size(); ++p)
			stopped_[p] = stopped_now(static_cast<int>(p)) ? 1 : 0;
		// The moment the trace stopped: before the stopping signal's
		// first kill, or at the record's end.
		std::unordered_set<std::string_view> by;  // the signals that stopped it
		for (std::size_t p = 0; p < m.processes.size(); ++p)
			if (const Process &x = m.processes[p];
			    stopped(static_cast<int>(p)) && x.end.at != never) {
				by.insert(x.end.signal);
				if (x.end.at > 0)
					stop_ = std::min(stop_ == never ? x.end.at - 1 : stop_, x.end.at - 1);
			}
		// Or before the stopping signal first reached a process, which may
		// have gone on a while before it ended (Python's KeyboardInterrupt).
		for (std::size_t i = 0; !by.empty() && i < m.owner.size() && i < stop_; ++i)
			if (const Event &e = m.event(i); e.kind == Event::Kind::signal &&
							 by.contains(e.name) && from_outside(e) && i > 0) {
				stop_ = i - 1;
				break;
			}
	}

	std::vector<Finding> all()
	{
		for (std::size_t p = 0; p < m_.processes.size(); ++p) {
			int i = static_cast<int>(p);
			waits(i);
			broken_pipe(i);
			exec_failed(i);
			unwaited(i);
		}
		return std::move(out_);
	}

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

	bool stopped_now(int p) const
	{
		const Process &x = proc(p);
		if (x.end.by_stop)
			return true;
		if (x.end.how != Outcome::How::killed || !stopping(x.end.signal))
			return false;
		for (std::size_t k = x.calls.size(); k-- > 0;) {
			const Event &e = m_.event(x.calls[k]);
			if (e.kind == Event::Kind::signal && e.name == x.end.signal)
				return from_outside(e);
		}
		// SIGKILL is not told as it comes: stopped, unless the command
		// itself sent one.
		return !sent_.contains(x.end.signal);
	}

	// A signal the kernel sent (Ctrl-C's), or a process outside the command.
	bool from_outside(const Event &signal) const
	{
		std::size_t si = signal.line.find("si_pid=");
		if (si == signal.line.npos)
			return true;
		return !pids_.contains(named(signal.line.substr(si + 7)).fd);
	}

	bool running(int p) const { return proc(p).end.how == Outcome::How::running || stopped(p); }

	// The call a process waited in when the trace stopped.
	std::size_t waiting(int p) const
	{
		const Process &x = proc(p);
		if (x.end.waiting != never)
			return x.end.waiting;
		if (stopped(p) && x.end.at != never && x.end.at > 0)
			return m_.waiting_at(p, x.end.at - 1);
		return never;
	}

	// Where another process was at the stop.
	std::size_t waiting_then(int p) const
	{
		const Process &x = proc(p);
		if (stop_ == never || (x.end.at != never && x.end.at <= stop_))
			return waiting(p);
		if (std::size_t at = m_.waiting_at(p, stop_); at != never)
			return at;
		// A wait begun before the stop that returned a child the stop
		// ended was still waiting then.
		auto end = std::ranges::upper_bound(x.calls, stop_);
		for (auto it = std::make_reverse_iterator(end); it != x.calls.rend(); ++it) {
			const Event &e = m_.event(*it);
			if (e.kind != Event::Kind::call || e.pid != x.pid)
				continue;
			if (is_wait(e) && std::ranges::any_of(x.children, [&](int c) {
				    return proc(c).pid == e.value() && proc(c).end.at != never &&
					   proc(c).end.at > stop_;
			    }))
				return *it;
			break;
		}
		return never;
	}

	bool suite(int p) const
	{
		if (!suite_.owns)
			return false;
		for (int q = p, depth = 0; q >= 0 && depth < 2; q = proc(q).parent, ++depth) {
			const Process &x = proc(q);
			if (std::ranges::any_of(x.execs, [&](std::size_t e) {
				    return suite_.owns(image(m_.event(e)), m_.cwd);
			    }))
				return true;
			if (!x.copy_of.empty() && suite_.owns(x.copy_of, m_.cwd))
				return true;
		}
		return false;
	}

	// No fault: the lesson's point for the suite's own programs, else a
	// note where the process ended.
	void no_fault(Finding &f, int p) const
	{
		f.lesson = true;
		f.note = !suite(p);
	}

	bool descends(int p, int from) const
	{
		for (int q = proc(p).parent, depth = 0; q >= 0 && depth < 100000; q = proc(q).parent, ++depth)
			if (q == from)
				return true;
		return false;
	}

	// The holding behind a descriptor a call names, just before the call.
	const Holding *at_call(int p, std::size_t at) const
	{
		int fd = m_.event(at).arg(0).fd();
		if (fd < 0)
			return nullptr;
		auto t = m_.table(p, at);
		auto it = std::ranges::find(t, fd, &Holding::fd);
		return it == t.end() ? nullptr : *it;
	}

	// "read(0<pipe:1>)", "openat(AT_FDCWD, "fifo")"
	std::string call(std::size_t at) const
	{
		const Event &e = m_.event(at);
		if (is_open(e))
			return std::string(e.name) + "(\"" + m_.path(open_path(e)) + "\")";
		int fd = e.arg(0).fd();
		std::string s(e.name);
		s += '(';
		if (fd >= 0) {
			s += std::to_string(fd);
			if (const Holding *h = at_call(m_.owner[at], at))
				s += "<" + object(*h).name + ">";
		} else if (std::string_view a = e.arg(0).text;
			   !a.empty() && a.size() <= 24 &&
			   a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") == a.npos) {
			s += a;  // CLOCK_REALTIME, P_ALL, -1
		}
		return s + ')';
	}

	std::string where(int p) const
	{
		std::size_t w = waiting_then(p);
		if (w != never)
			return "waiting in " + call(w);
		return "not waiting in any call the trace shows";
	}

	// How a process came by a descriptor, told back to where it was made.
	std::string came(const Holding &h, int depth = 0) const
	{
		const Process &x = proc(h.process);
		std::string s;
		switch (h.came) {
		case Holding::Came::made:
			s = "made by its " + shown_name(m_.event(h.made)) + "()";
			break;
		case Holding::Came::before:
			s = "open before the trace began";
			break;
		case Holding::Came::seen:
			s = "first seen in use, made where the record does not show";
			break;
		case Holding::Came::copied:
			s = "copied from its " + std::to_string(h.from_fd) + " by " +
			    std::string(m_.event(h.since).name) + "()";
			break;
		case Holding::Came::inherited:
			if (h.from < 0)
				return "inherited";
			s = "inherited from " + m_.who(holding(h.from).process, x.fork) + " at the fork";
			if (std::string after = kept(h); !after.empty())
				return s +
				       (depth < 3 ? " (which had it " + came(holding(h.from), depth + 1) + ")"
						  : "") +
				       after;
			if (depth < 3)
				s += ", which had it " + came(holding(h.from), depth + 1);
			return s;
		}
		return s + kept(h);
	}

	// What the process did after it came by a descriptor, keeping it open.
	std::string kept(const Holding &h) const
	{
		const Process &x = proc(h.process);
		std::string s;
		std::size_t end = h.until == never ? (stop_ == never ? m_.owner.size() : stop_ + 1) : h.until;
		bool duped = false;
		for (std::size_t at : x.calls) {
			if (at <= h.since || at >= end)
				continue;
			const Event &e = m_.event(at);
			if (!duped && (e.is("dup2") || e.is("dup3")) && !e.failed()) {
				duped = true;
				s += ", kept from before its dup2";
			}
			if (is_exec(e) && !e.failed() && e.finished) {
				s += ", kept across its execve of " + std::string(image(e));
				// 0, 1 and 2 cross on purpose; another, by a flag not set.
				if (h.fd > 2)
					s += " (close-on-exec not set)";
			}
		}
		return s;
	}

	// Whether a holding crossed an execve by a close-on-exec not set.
	bool leaked(const Holding &h) const
	{
		return h.fd > 2 && kept(h).find("(close-on-exec not set)") != std::string::npos;
	}

	std::string holds(const Holding &h) const
	{
		return m_.who(h.process, stop_) + " holds it as " + std::to_string(h.fd) + ", " + came(h);
	}

	// Whether a process waited, at the stop, in a call of a kind on an object.
	bool on(int p, int object_index, bool (*kind)(const Event &)) const
	{
		std::size_t at = waiting_then(p);
		if (at == never || !kind(m_.event(at)))
			return false;
		const Holding *h = at_call(p, at);
		return h && h->object == object_index;
	}

	// Why the holder of a write end, at the stop, will never write to it
	// nor close it, as far as the record proves: empty where it may.
	std::string never_writes(const Holding &w, int reader, int object_index) const
	{
		if (w.process == reader)
			return "The reader holds a write end itself, so it waits for its own descriptor.";
		std::size_t at = waiting_then(w.process);
		if (at == never)
			return {};
		const Event &e = m_.event(at);
		if (is_wait(e) && descends(reader, w.process))
			return m_.who(w.process, stop_) + " waits in " + call(at) +
			       " for its child to end, and the child waits for it: neither goes on.";
		if (reads(e))
			if (const Holding *h = at_call(w.process, at); h && h->object == object_index)
				return m_.who(w.process, stop_) +
				       " waits to read it too, so no holder of a write end writes.";
		return {};
	}

	// The lines of a reader's wait while a write end is open: a hang where
	// a holder will never write, else a writer that has not written yet.
	void read_wait(int p, std::size_t at, const std::vector<const Holding *> &writers, int pipe,
		       const std::string &name, bool fifo)
	{
		std::string obj = (fifo ? "the FIFO " : "") + name;
		Finding f{.kind = Finding::Kind::read_waits, .process = p, .pipe = pipe};
		std::vector<std::string> why;
		for (const Holding *w : writers)
			if (std::string s = never_writes(*w, p, w->object);
			    !s.empty() && std::ranges::find(why, s) == why.end())
				why.push_back(s);
		if (why.empty()) {
			// A writer in a write to it at the stop: the bytes were on their way.
			if (std::ranges::any_of(writers, [&](const Holding *w) {
				    return on(w->process, w->object, writes);
			    }))
				return;
			no_fault(f, p);
			f.lines.push_back(m_.who(p, stop_) + " waits in " + call(at) + ": " + obj +
					  " is still open for writing, and its writer has not written yet.");
			for (const Holding *w : writers)
				f.lines.push_back(holds(*w) + "; it is alive, " + where(w->process) + ".");
			f.lines.push_back("The read goes on once it writes, and ends once every write end "
					  "is closed: that is no hang.");
			out_.push_back(std::move(f));
			return;
		}
		f.lines.push_back("Why " + m_.who(p, stop_) + " waits in " + call(at) + ": " +
				  (fifo ? obj + " is still open for writing."
					: "a write end of " + name + " is still open."));
		for (const Holding *w : writers)
			f.lines.push_back(holds(*w) + ".");
		f.lines.insert(f.lines.end(), why.begin(), why.end());
		if (std::ranges::any_of(writers, [&](const Holding *w) { return leaked(*w); }))
			f.lines.push_back(
				std::string("Close it before the execve, or set close-on-exec on it (") +
				(fifo ? "open" : "pipe2") +
				" with O_CLOEXEC, or fcntl with FD_CLOEXEC), so that the execve "
				"closes it.");
		f.lines.push_back(fifo ? "A FIFO's reader, as a pipe's, sees end of input only when "
					 "every writer has closed it."
				       : "A pipe's reader sees end of input only when every write end is "
					 "closed.");
		out_.push_back(std::move(f));
	}

	// Whether a path that a read waited on is a FIFO: a file's read never
	// waits, and a device's or the kernel's may for reasons of its own.
	// Whether the record made a FIFO at `path`, as the program named it:
	// mkfifo's mknod or mknodat with S_IFIFO.
	bool made_fifo(std::string_view path) const
	{
		for (const Event &e : m_.record->events) {
			if ((!e.is("mknod") && !e.is("mknodat")) || e.failed() || !e.has_flag("S_IFIFO"))
				continue;
			// cppcheck-suppress shadowFunction
			Item named = e.arg(e.is("mknod") ? 0 : 1);
			if (named.kind == Item::Kind::string && !named.cut && named.bytes == path)
				return true;
		}
		return false;
	}

	static bool fifo(std::string_view path)
	{
		return !path.empty() && !kernel_path(path) && path.find(":[") == path.npos;
	}

	// The holdings of a FIFO (by its object) open for writing at the stop.
	std::vector<const Holding *> fifo_writers(int object_index) const
	{
		std::vector<const Holding *> out;
		for (const Holding &h : m_.holdings) {
			if (h.object != object_index ||
			    !(stop_ == never ? h.until == never : h.held(stop_)) || h.made == never)
				continue;
			const Event &e = m_.event(h.made);
			if (is_open(e) && (e.has_flag("O_WRONLY") || e.has_flag("O_RDWR")))
				out.push_back(&h);
		}
		return out;
	}

	void open_wait(int p, std::size_t at)
	{
		const Event &e = m_.event(at);
		std::string_view path = open_path(e);
		if (path.empty() || kernel_path(path) || e.has_flag("O_NONBLOCK") || e.has_flag("O_RDWR"))
			return;
		// An open that waits is a FIFO's only where the trace was stopped
		// with it waiting, or the record made the FIFO: a record cut short
		// may end in any open.
		if (!m_.stop.stopped() && !made_fifo(path))
			return;
		bool reading = !e.has_flag("O_WRONLY");
		Finding f{.kind = Finding::Kind::open_waits, .process = p};
		std::string name = m_.path(path);
		f.lines.push_back("Why " + m_.who(p, stop_) + " waits in " + call(at) + ": " + name +
				  " is a FIFO, and an open of it for " + (reading ? "reading" : "writing") +
				  " waits until it is opened for " + (reading ? "writing" : "reading") +
				  " too.");
		// Another process that may still open it: alive, and not waiting
		// for a child or in an open of its own.
		std::vector<int> others;
		for (std::size_t q = 0; q < m_.processes.size(); ++q) {
			int i = static_cast<int>(q);
			if (i == p || !running(i))
				continue;
			std::size_t w = waiting_then(i);
			if (w != never && (is_wait(m_.event(w)) || is_open(m_.event(w))))
				continue;
			others.push_back(i);
		}
		if (others.empty()) {
			f.lines.push_back(
				std::string("No other process of the command was left to open it for ") +
				(reading ? "writing" : "reading") + ", so the open waits for ever.");
		} else {
			no_fault(f, p);
			for (int q : others)
				f.lines.push_back(m_.who(q, stop_) + " is alive and may still open it, " +
						  where(q) + ".");
		}
		out_.push_back(std::move(f));
	}

	// A writer that waited in a write when the trace stopped, and died of
	// SIGPIPE once the stop had ended its reader: where it waited.
	std::size_t broken_at_stop(int p) const
	{
		const Process &x = proc(p);
		if (stop_ == never || x.end.how != Outcome::How::killed || x.end.signal != "SIGPIPE")
			return never;
		for (auto it = x.calls.rbegin(); it != x.calls.rend(); ++it)
			if (const Event &e = m_.event(*it); e.kind == Event::Kind::call && e.pid == x.pid)
				return *it < stop_ && writes(e) && e.returned().is_error("EPIPE") ? *it
												  : never;
		return never;
	}

	void waits(int p)
	{
		std::size_t at = running(p) ? waiting(p) : broken_at_stop(p);
		if (at == never)
			return;
		const Event &e = m_.event(at);
		if (is_open(e)) {
			open_wait(p, at);
			return;
		}
		const Holding *h = at_call(p, at);
		if (!h)
			return;
		const Object &o = object(*h);
		if (o.kind == Object::Kind::file && reads(e) && fifo(o.path)) {
			auto writers = fifo_writers(h->object);
			if (!writers.empty())
				read_wait(p, at, writers, 0, o.name, true);
			return;
		}
		if (o.kind != Object::Kind::pipe)
			return;
		int pipe = o.pipe;
		std::string name = "pipe:" + std::to_string(pipe);
		if (reads(e)) {
			auto writers = m_.holders(pipe, Object::End::write, stop_);
			if (!writers.empty())
				read_wait(p, at, writers, pipe, name, false);
		} else if (writes(e)) {
			auto readers = m_.holders(pipe, Object::End::read, stop_);
			Finding f{.kind = Finding::Kind::write_waits, .process = p, .pipe = pipe};
			f.lines.push_back("Why " + m_.who(p, stop_) + " waits in " + call(at) + ": " + name +
					  " is full, and a write waits until its reader takes bytes out.");
			for (const Holding *r : readers)
				f.lines.push_back(m_.who(r->process, stop_) + " holds a read end as " +
						  std::to_string(r->fd) + ", " + where(r->process) + ".");
			// A reader busy between calls, or asleep for a while (slow-echo),
			// reads again: the pipe paces the writer.  Every reader waiting
			// elsewhere, none ever will.
			bool paced = std::ranges::any_of(readers, [&](const Holding *r) {
				std::size_t w = waiting_then(r->process);
				return r->process != p && (w == never || is_sleep(m_.event(w)) ||
							   on(r->process, r->object, reads));
			});
			if (paced) {
				no_fault(f, p);
				f.lines.push_back("That is how a pipe paces its writer: the write goes on "
						  "once the reader reads again.");
			} else {
				for (const Holding *r : readers)
					if (std::size_t w = waiting_then(r->process);
					    w != never && is_wait(m_.event(w)) && descends(p, r->process)) {
						f.lines.push_back(
							m_.who(r->process, stop_) + " waits in " + call(w) +
							" for its child to end before it reads, and "
							"the child waits for it to read: neither "
							"goes on.");
						break;
					}
				f.lines.push_back("No holder of a read end is reading it, so the write waits "
						  "for ever.");
			}
			out_.push_back(std::move(f));
		}
	}

	// Whether a process had waited for `child`'s end before event `at`.
	bool reaped(int p, int child, std::size_t at) const
	{
		int pid = proc(child).pid;
		return std::ranges::any_of(proc(p).calls, [&](std::size_t k) {
			const Event &e = m_.event(k);
			return k < at && is_wait(e) && e.finished && e.value() == pid;
		});
	}

	void broken_pipe(int p)
	{
		const Process &x = proc(p);
		if (x.end.how != Outcome::How::killed || x.end.signal != "SIGPIPE")
			return;
		// Its last write that failed with EPIPE, and the pipe it wrote to.
		const Holding *h = nullptr;
		std::size_t write = never;
		for (auto it = x.calls.rbegin(); it != x.calls.rend() && !h; ++it)
			if (m_.event(*it).returned().is_error("EPIPE")) {
				write = *it;
				h = at_call(p, *it);
			}
		if (!h || object(*h).kind != Object::Kind::pipe)
			return;
		int pipe = object(*h).pipe;
		std::string name = "pipe:" + std::to_string(pipe);
		// The read end that went last: the write began before it went, maybe
		// (its event is where it began), and failed once none was left.
		const Holding *last = nullptr;
		for (const Holding &r : m_.holdings) {
			const Object &o = object(r);
			if (o.kind == Object::Kind::pipe && o.pipe == pipe &&
			    (o.end == Object::End::read || o.end == Object::End::both) && r.until != never &&
			    r.since <= write && (!last || r.until >= last->until))
				last = &r;
		}
		Finding f{.kind = Finding::Kind::broken_pipe, .process = p, .pipe = pipe};
		f.lines.push_back(m_.who(p, write) + " was ended by SIGPIPE: its " + call(write) +
				  " found no read end of " + name + " left.");
		if (last) {
			std::string how;
			const Event &e = m_.event(last->until);
			switch (last->went) {
			case Holding::Went::closed:
				how = "closed it (" + std::to_string(last->fd) + ") with " +
				      std::string(e.name) + "()";
				break;
			case Holding::Went::replaced:
				how = "replaced it (" + std::to_string(last->fd) + ") with " +
				      std::string(e.name) + "()";
				break;
			case Holding::Went::exec:
				how = "lost it (" + std::to_string(last->fd) +
				      ", close-on-exec) at its execve";
				break;
			case Holding::Went::ended:
			case Holding::Went::held:
				how = "had it as " + std::to_string(last->fd) + " and ended";
				break;
			}
			f.lines.push_back("The last read end went with " +
					  m_.who(last->process, last->until) + ", which " + how + ".");
		}
		// A reader that ran to its end, having read what it wanted, holds
		// no read end any more, whichever copy happened to go last (the
		// writer may close its own, inherited at the fork, only after the
		// reader has ended): the writer's next write ends it, as a
		// pipeline ends.  Unless the writer had itself waited for that
		// end, and wrote on.
		const Holding *theirs = nullptr;  // the last read end another process held
		for (const Holding &r : m_.holdings) {
			const Object &o = object(r);
			if (o.kind == Object::Kind::pipe && o.pipe == pipe &&
			    (o.end == Object::End::read || o.end == Object::End::both) && r.process != p &&
			    r.until != never && r.since <= write && (!theirs || r.until >= theirs->until))
				theirs = &r;
		}
		int reader = theirs ? theirs->process : -1;
		bool done = reader >= 0 && theirs->went != Holding::Went::exec &&
			    proc(reader).end.how == Outcome::How::exited && !reaped(p, reader, write);
		if (reader >= 0 && stopped(reader)) {
			no_fault(f, p);
			f.note = true;
			f.lines.push_back("Its reader was ended by " + std::string(proc(reader).end.signal) +
					  ", which stopped the trace, and the write after found none.");
		} else if (done && suite(p)) {
			no_fault(f, p);
			f.lines.push_back(
				"That is the lesson's point: once its reader has gone, a writer's next write "
				"fails, and SIGPIPE ends it.");
		} else if (done) {
			no_fault(f, p);
			f.lines.push_back("Its reader finished, wanting no more: that is how a pipeline "
					  "ends, its writer's next write ended by SIGPIPE.");
		} else {
			if (reader >= 0 && reaped(p, reader, write))
				f.lines.push_back("It had waited for that reader to end (" +
						  std::string(m_.who(reader)) + "), and wrote after.");
			f.lines.push_back("A write to a pipe with no read end left fails with EPIPE, and "
					  "SIGPIPE ends the writer unless it catches or ignores it.");
		}
		out_.push_back(std::move(f));
	}

	// A call after a failed execve that shows the process going on with
	// the old program's work.  Saying why and ending is no work: the
	// writes of the message (perror's dup and fcntl of 2 among them, and a
	// write of the errno to the parent, as Python's subprocess does),
	// whatever its status.
	bool goes_on(int p, std::size_t at) const
	{
		const Event &e = m_.event(at);
		if (any_of(e.name, {"read", "readv"})) {
			const Holding *h = at_call(p, at);
			return h && object(*h).kind != Object::Kind::file;
		}
		if (is_exec(e))
			return !e.failed();
		return any_of(e.name, {"clone", "clone3", "fork", "vfork", "pipe", "pipe2", "dup2", "dup3",
				       "wait4", "waitid", "socketpair", "kill"});
	}

	void exec_failed(int p)
	{
		const Process &x = proc(p);
		for (std::size_t k = 0; k < x.calls.size(); ++k) {
			const Event &e = m_.event(x.calls[k]);
			if (!is_exec(e) || !e.failed() || !e.finished)
				continue;
			// The calls up to its next execve: none, for a search along PATH.
			std::vector<std::string> next;
			bool last = true;
			for (std::size_t j = k + 1; j < x.calls.size(); ++j) {
				const Event &n = m_.event(x.calls[j]);
				if (n.kind != Event::Kind::call)
					continue;
				if (next.empty() && is_exec(n)) {
					last = false;
					break;
				}
				if (goes_on(p, x.calls[j]) && next.size() < 3)
					next.push_back(std::string(n.name) + "(" +
						       (is_exec(n) ? std::string(image(n)) : "") + ")");
				// What a program it then ran did is that program's.
				if (is_exec(n) && !n.failed())
					break;
			}
			if (!last || next.empty())
				continue;
			Finding f{.kind = Finding::Kind::exec_failed, .process = p};
			f.lines.push_back(m_.who(p, x.calls[k]) + ": its execve of " + std::string(image(e)) +
					  " failed (" + std::string(e.result) +
					  "), and the process went on.");
			std::string then = "Then it called";
			for (std::size_t i = 0; i < next.size(); ++i)
				then += (i == 0 ? " " : ", ") + next[i];
			f.lines.push_back(then + ".");
			f.lines.push_back(
				"An execve returns only when it fails; the code after it is still the old "
				"program's, so it should say why and end there (_exit).");
			out_.push_back(std::move(f));
			return;
		}
	}

	// What a parent did, read once for all its children.
	struct Parenting {
		std::vector<int> waited;         // the children's identifiers its waits returned
		std::vector<std::size_t> execs;  // its execve calls that succeeded
		std::size_t last = 0;            // its last call but exit or exit_group
	};

	const Parenting &parenting(int p)
	{
		if (parenting_.empty())
			parenting_.resize(m_.processes.size());
		auto &slot = parenting_[static_cast<std::size_t>(p)];
		if (!slot.empty())
			return slot.front();
		Parenting &r = slot.emplace_back();
		for (std::size_t at : proc(p).calls) {
			const Event &e = m_.event(at);
			if (e.kind != Event::Kind::call)
				continue;
			if (is_wait(e) && e.finished) {
				if (e.value() > 0)
					r.waited.push_back(static_cast<int>(e.value()));
				if (Item pid = e.field("si_pid"))
					r.waited.push_back(pid.fd());
			}
			if (is_exec(e) && e.finished && !e.failed())
				r.execs.push_back(at);
			if (!e.is("exit_group") && !e.is("exit"))
				r.last = at;
		}
		std::ranges::sort(r.waited);
		return r;
	}

	void unwaited(int c)
	{
		const Process &child = proc(c);
		if (child.parent < 0 || running(c) || child.end.at == never)
			return;
		const Process &parent = proc(child.parent);
		const Parenting &r = parenting(child.parent);
		std::size_t ended = child.end.at;
		if (std::ranges::binary_search(r.waited, child.pid))
			return;
		// A parent in a call at the stop (a read before its wait, a wait
		// for another child) may yet wait; asleep, or between calls, it
		// chose to do other work first.
		bool at_stop = running(child.parent) ||
			       (stop_ != never && parent.end.at != never && parent.end.at > stop_);
		// After an execve the parent is another program, which never waits.
		bool exec = std::ranges::any_of(r.execs, [&](std::size_t at) { return at > child.fork; });
		if (at_stop && !exec) {
			if (std::size_t w = waiting_then(child.parent); w != never && !is_sleep(m_.event(w)))
				return;
		}
		bool went_on =
			r.last > ended || (at_stop && (parent.end.at == never || parent.end.at > ended));
		if (!went_on)
			return;
		// SIGCHLD ignored: the kernel reaps it, and no zombie stays.
		if (m_.reaps_children(child.parent, ended))
			return;
		Finding f{.kind = Finding::Kind::unwaited, .process = c};
		std::string until = at_stop ? "until the trace stopped" : "until its parent ended";
		f.lines.push_back(m_.who(c, ended) + " ended, and its parent " + m_.who(child.parent) +
				  " went on running without waiting for it: it stayed a zombie " + until +
				  ".");
		if (exec) {
			no_fault(f, c);
			f.lines.push_back(std::string(f.note ? "That is how an execve works: "
							     : "That is the lesson's design: ") +
					  "after its execve the parent is another program, which knows "
					  "nothing of the child and never waits; the zombie goes when it "
					  "ends.");
		} else {
			f.lines.push_back("A parent should wait (wait4, waitpid) for each child it starts, "
					  "or the ended child stays a zombie in the process table until "
					  "the parent ends.");
		}
		out_.push_back(std::move(f));
	}

	const Model &m_;
	const Suite &suite_;
	std::unordered_set<int> pids_;               // every process's identifier
	std::unordered_set<std::string_view> sent_;  // the stopping signals the command sent
	std::vector<char> stopped_;                  // by process
	std::size_t stop_ = never;
	std::vector<Finding> out_;
	std::vector<std::vector<Parenting>> parenting_;  // by process: none or one
};

}  // namespace

std::vector<Finding> diagnose(const Model &model, const Suite &suite) { return Finder(model, suite).all(); }

}  // namespace tools
