// The findings of a call still waiting when the trace stopped: a read on a
// pipe or FIFO whose write end is open, a write on a full pipe, an open of
// a FIFO with no other end.
#include "diagnosis-finder.hpp"

namespace tools::finding {

// Gives the sentence that shows why holder `w` won't write, or an empty string where the record
// proves nothing. The checks run from the surest down, and the first that holds is returned.
// read_wait() calls it once for each write end still open, and any sentence turns the finding into
// a fault.
std::string Finder::never_writes(const Holding &w, int reader, int object_index) const
{
	if (w.process == reader)
		return "The reader holds a write end itself, so it waits for its own descriptor.";
	// A holder in no call at the stop may still be computing and write later, so it gives no
	// reason.
	std::size_t at = waiting_then(w.process);
	if (at == never)
		return {};
	const Event &e = m_.event(at);
	// A wait alone proves nothing: the holder may be waiting for some other child that will end.
	// The reader must descend from the holder, at any depth, for the two to block each other.
	if (is_wait(e) && descends(reader, w.process))
		return m_.who(w.process, stop_) + " waits in " + call(at) +
		       " for its child to end, and the child waits for it: neither goes on.";
	if (reads(e))
		if (const Holding *h = at_call(w.process, at); h && h->object == object_index)
			return m_.who(w.process, stop_) +
			       " waits to read it too, so no holder of a write end writes.";
	if (any_of(e.name, {"pause", "sigsuspend", "rt_sigsuspend"}))
		return m_.who(w.process, stop_) + " waits in " + call(at) +
		       ", which only a signal ends, and keeps its write end open meanwhile.";
	return {};
}

// Whether `p` has a successful write to this object in its record. Each descriptor is looked up in
// the table as it stood at that call, so a number closed and used again for another file is not
// mistaken for this one.
bool Finder::wrote(int p, int object_index) const
{
	return std::ranges::any_of(proc(p).calls, [&](std::size_t at) {
		const Event &e = m_.event(at);
		if (!writes(e) || e.failed())
			return false;
		const Holding *h = at_call(p, at);
		return h && h->object == object_index;
	});
}

// Tells a read still waiting in one of three ways: as a fault where never_writes() gives a reason
// for at least one writer, not at all where a writer was in a write to it, and else as no fault.
// One stuck writer is enough, since end of input needs every write end closed.
void Finder::read_wait(int p, std::size_t at, const std::vector<const Holding *> &writers, int pipe,
		       const std::string &name, bool fifo)
{
	std::string obj = (fifo ? "the FIFO " : "") + name;
	Finding f{.kind = Finding::Kind::read_waits, .process = p, .pipe = pipe};
	std::vector<std::string> why;
	// A process that holds the write end as both 4 and 5 while in pause() gives the same sentence
	// twice; the search in `why` keeps it once.
	for (const Holding *w : writers)
		if (std::string s = never_writes(*w, p, w->object);
		    !s.empty() && std::ranges::find(why, s) == why.end())
			why.push_back(s);
	if (why.empty()) {
		// A writer in a write to it at the stop: the bytes were on their way.
		if (std::ranges::any_of(writers,
					[&](const Holding *w) { return on(w->process, w->object, writes); }))
			return;
		no_fault(f, p);
		// Changes only the wording: a writer that wrote before and then fell silent reads
		// differently from one that has not begun.
		bool before = std::ranges::any_of(
			writers, [&](const Holding *w) { return wrote(w->process, w->object); });
		f.lines.push_back(
			m_.who(p, stop_) + " waits in " + call(at) + ": " + obj +
			" is still open for writing, and its writer " +
			(before ? "wrote to it before, and has not written since." : "has not written yet."));
		for (const Holding *w : writers)
			f.lines.push_back(holds(*w) + "; it is alive, " + where(w->process) + ".");
		f.lines.push_back("The read goes on once it writes, and ends once every write end "
				  "is closed: that is no hang.");
		out_.push_back(std::move(f));
		return;
	}
	f.lines.push_back(
		"Why " + m_.who(p, stop_) + " waits in " + call(at) + ": " +
		(fifo ? obj + " is still open for writing." : "a write end of " + name + " is still open."));
	for (const Holding *w : writers)
		f.lines.push_back(holds(*w) + ".");
	for (const std::string &line : why)
		f.lines.push_back(line);
	// The advice fits only a descriptor above 2 that was kept across an execve, so it is left out
	// where no writer's copy is such a one.
	if (std::ranges::any_of(writers, [&](const Holding *w) { return leaked(*w); }))
		f.lines.push_back(std::string("Close it before the execve, or set close-on-exec on it (") +
				  (fifo ? "open" : "pipe2") +
				  " with O_CLOEXEC, or fcntl with FD_CLOEXEC), so that the execve "
				  "closes it.");
	f.lines.push_back(fifo ? "A FIFO's reader, as a pipe's, sees end of input only when "
				 "every writer has closed it."
			       : "A pipe's reader sees end of input only when every write end is "
				 "closed.");
	out_.push_back(std::move(f));
}

bool Finder::made_fifo(std::string_view path) const
{
	for (const Event &e : m_.record->events) {
		// mkfifo() reaches the kernel as one of these two calls. mknodat has a directory
		// descriptor first, so its path is argument 1, not 0.
		if ((!e.is("mknod") && !e.is("mknodat")) || e.failed() || !e.has_flag("S_IFIFO"))
			continue;
		// cppcheck-suppress shadowFunction
		Item named = e.arg(e.is("mknod") ? 0 : 1);
		// A string the trace cut short holds only the start of the path and can't prove a match.
		// The comparison is byte for byte: "./f" and "f" do not match.
		if (named.kind == Item::Kind::string && !named.cut && named.bytes == path)
			return true;
	}
	return false;
}

// Tells by the name alone, ruling out kernel paths and names such as "socket:[123]". A plain file
// passes too, so it means something only for a read that is still waiting.
bool Finder::fifo(std::string_view path)
{
	return !path.empty() && !kernel_path(path) && path.find(":[") == path.npos;
}

// The pointers go into m_.holdings and last only as long as that vector is left unchanged.
std::vector<const Holding *> Finder::fifo_writers(int object_index) const
{
	std::vector<const Holding *> out;
	for (const Holding &h : m_.holdings) {
		// With no stop in the trace, a holding counts if it was never closed; with one, if it was
		// held at that moment. One with no known open has no flags to read, so it is passed over.
		if (h.object != object_index || !(stop_ == never ? h.until == never : h.held(stop_)) ||
		    h.made == never)
			continue;
		const Event &e = m_.event(h.made);
		if (is_open(e) && (e.has_flag("O_WRONLY") || e.has_flag("O_RDWR")))
			out.push_back(&h);
	}
	return out;
}

void Finder::open_wait(int p, std::size_t at)
{
	const Event &e = m_.event(at);
	std::string_view path = open_path(e);
	// With O_NONBLOCK an open does not wait for the other end, and with O_RDWR the process is both
	// ends itself.
	if (path.empty() || kernel_path(path) || e.has_flag("O_NONBLOCK") || e.has_flag("O_RDWR"))
		return;
	// An open that waits is a FIFO's only where the trace was stopped
	// with it waiting, or the record made the FIFO: a record cut short
	// may end in any open.
	if (!m_.trace_end.cut_short() && !made_fifo(path))
		return;
	bool reading = !e.has_flag("O_WRONLY");
	Finding f{.kind = Finding::Kind::open_waits, .process = p};
	std::string name = m_.path(path);
	f.lines.push_back("Why " + m_.who(p, stop_) + " waits in " + call(at) + ": " + name +
			  " is a FIFO, and an open of it for " + (reading ? "reading" : "writing") +
			  " waits until it is opened for " + (reading ? "writing" : "reading") + " too.");
	// Another process that may still open it: alive, and not waiting
	// for a child or in an open of its own.
	std::vector<int> others;
	for (std::size_t q = 0; q < m_.processes.size(); ++q) {
		int i = static_cast<int>(q);
		// Only processes still running can open the other end; `p` can't, being stuck in this
		// open.
		if (i == p || !running(i))
			continue;
		std::size_t w = waiting_then(i);
		if (w != never && (is_wait(m_.event(w)) || is_open(m_.event(w))))
			continue;
		others.push_back(i);
	}
	// "For ever" is said only when nobody is left. A process asleep or in a read still counts as
	// one that may open it, which makes this no fault.
	if (others.empty()) {
		f.lines.push_back(std::string("No other process of the command was left to open it for ") +
				  (reading ? "writing" : "reading") + ", so the open waits for ever.");
	} else {
		no_fault(f, p);
		for (int q : others)
			f.lines.push_back(m_.who(q, stop_) + " is alive and may still open it, " + where(q) +
					  ".");
	}
	out_.push_back(std::move(f));
}

// Finds the write of a process killed by SIGPIPE, so that waits() can tell it as a write that was
// waiting at the stop.
std::size_t Finder::broken_at_stop(int p) const
{
	const Process &x = proc(p);
	if (stop_ == never || x.end.how != Outcome::How::killed || x.end.signal != "SIGPIPE")
		return never;
	// Only the last call under the process's own pid decides. With stop_ at 90, a write at 80 that
	// returned EPIPE gives 80; a close at 80 gives `never`, even if a write at 70 had failed so.
	for (auto it = x.calls.rbegin(); it != x.calls.rend(); ++it)
		if (const Event &e = m_.event(*it); e.kind == Event::Kind::call && e.pid == x.pid)
			return *it < stop_ && writes(e) && e.returned().is_error("EPIPE") ? *it : never;
	return never;
}

// Picks the call `p` was waiting in, then sends it on by kind: an open to open_wait(), a read to
// read_wait(), a write on a pipe told here. A wait on anything else makes no finding.
void Finder::waits(int p)
{
	std::size_t at = running(p) ? waiting(p) : broken_at_stop(p);
	// One that went on past the stop (a handler that reports and ends,
	// Python's KeyboardInterrupt) is told where the stop found it.
	if (at == never && stop_ != never && proc(p).end.at != never && proc(p).end.at > stop_)
		at = waiting_then(p);
	if (at == never)
		return;
	const Event &e = m_.event(at);
	// Opens must go first: at_call() takes argument 0 as the descriptor, and in an open that is a
	// path or a directory's descriptor.
	if (is_open(e)) {
		open_wait(p, at);
		return;
	}
	const Holding *h = at_call(p, at);
	if (!h)
		return;
	const Object &o = object(*h);
	// A FIFO has a path, so the model keeps it as a file; it has no pipe number, and 0 is passed
	// for it.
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
			// The writer's own read end never counts, as it can't read while it waits in the
			// write. A reader in sleep, in no call, or in a read of this pipe makes it paced; one
			// in a wait for a child does not.
			std::size_t w = waiting_then(r->process);
			return r->process != p &&
			       (w == never || is_sleep(m_.event(w)) || on(r->process, r->object, reads));
		});
		if (paced) {
			no_fault(f, p);
			f.lines.push_back("That is how a pipe paces its writer: the write goes on "
					  "once the reader reads again.");
		} else {
			// Looks for a reader that waits for its child while the writer descends from it: a
			// parent that calls waitpid() before it drains the pipe. One such reader explains the
			// hang, so the loop ends there.
			for (const Holding *r : readers)
				if (std::size_t w = waiting_then(r->process);
				    w != never && is_wait(m_.event(w)) && descends(p, r->process)) {
					f.lines.push_back(m_.who(r->process, stop_) + " waits in " + call(w) +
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

}  // namespace tools::finding
