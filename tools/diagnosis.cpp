#include "diagnosis.hpp"

#include <algorithm>

namespace tools {

namespace {

bool any_of(std::string_view name, std::initializer_list<std::string_view> names)
{
	return std::ranges::find(names, name) != names.end();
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
	explicit Finder(const Model &m) : m_(m)
	{
		// The moment the trace stopped: before the stopping signal's
		// first kill, or at the record's end.
		for (const Process &x : m.processes)
			if (x.end.by_stop && x.end.at != never && x.end.at > 0)
				stop_ = std::min(stop_ == never ? x.end.at - 1 : stop_, x.end.at - 1);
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

	// "read(0<pipe:1>)"
	std::string call(std::size_t at) const
	{
		const Event &e = m_.event(at);
		int fd = e.arg(0).fd();
		std::string s(e.name);
		s += '(';
		if (fd >= 0) {
			s += std::to_string(fd);
			if (const Holding *h = at_call(m_.owner[at], at))
				s += "<" + object(*h).name + ">";
		}
		return s + ')';
	}

	std::string where(int p) const
	{
		const Process &x = proc(p);
		if (x.end.waiting != never)
			return "waiting in " + call(x.end.waiting);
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
		case Holding::Came::copied:
			s = "copied from its " + std::to_string(h.from_fd) + " by " +
			    std::string(m_.event(h.since).name) + "()";
			break;
		case Holding::Came::inherited:
			if (h.from < 0)
				return "inherited";
			s = "inherited from " + m_.who(holding(h.from).process, x.fork) + " at the fork";
			if (depth < 3)
				s += ", which had it " + came(holding(h.from), depth + 1);
			return s;
		}
		// What it did after, keeping this one open.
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
			if (e.is("execve") && !e.failed() && e.finished)
				s += ", kept across its execve of " + std::string(image(e));
		}
		return s;
	}

	std::string holds(const Holding &h) const
	{
		return m_.who(h.process, stop_) + " holds it as " + std::to_string(h.fd) + ", " + came(h);
	}

	void waits(int p)
	{
		const Process &x = proc(p);
		if (x.end.waiting == never || (x.end.how != Outcome::How::running && !x.end.by_stop))
			return;
		const Event &e = m_.event(x.end.waiting);
		const Holding *h = at_call(p, x.end.waiting);
		if (!h || object(*h).kind != Object::Kind::pipe)
			return;
		int pipe = object(*h).pipe;
		std::string name = "pipe:" + std::to_string(pipe);
		bool reads = any_of(e.name, {"read", "readv", "pread64", "preadv", "splice"});
		bool writes = any_of(e.name, {"write", "writev", "pwrite64", "pwritev", "sendfile"});
		if (reads) {
			auto writers = m_.holders(pipe, Object::End::write, stop_);
			if (writers.empty())
				return;
			Finding f{.kind = Finding::Kind::read_waits, .process = p, .pipe = pipe};
			f.lines.push_back("Why " + m_.who(p, stop_) + " waits in " + call(x.end.waiting) +
					  ": a write end of " + name + " is still open.");
			for (const Holding *w : writers)
				f.lines.push_back(holds(*w) + ".");
			bool self = std::ranges::any_of(writers,
							[&](const Holding *w) { return w->process == p; });
			if (self)
				f.lines.push_back("The reader holds a write end itself, so it waits for its "
						  "own descriptor.");
			f.lines.push_back(
				"A pipe's reader sees end of input only when every write end is closed.");
			out_.push_back(std::move(f));
		} else if (writes) {
			auto readers = m_.holders(pipe, Object::End::read, stop_);
			Finding f{.kind = Finding::Kind::write_waits, .process = p, .pipe = pipe};
			f.lines.push_back("Why " + m_.who(p, stop_) + " waits in " + call(x.end.waiting) +
					  ": " + name +
					  " is full, and a write waits until its reader takes bytes out.");
			for (const Holding *r : readers)
				f.lines.push_back(m_.who(r->process, stop_) + " holds a read end as " +
						  std::to_string(r->fd) + ", " + where(r->process) + ".");
			// A reader busy between calls, or asleep for a while (slow-echo),
			// reads again: the pipe paces the writer.  Every reader waiting
			// elsewhere, none ever will.
			f.lesson = std::ranges::any_of(readers, [&](const Holding *r) {
				std::size_t w = proc(r->process).end.waiting;
				return r->process != p &&
				       (w == never ||
					any_of(m_.event(w).name, {"nanosleep", "clock_nanosleep"}));
			});
			if (f.lesson)
				f.lines.push_back("That is how a pipe paces its writer: the write goes on "
						  "once the reader "
						  "reads again.");
			else
				f.lines.push_back("No holder of a read end is reading it, so the write waits "
						  "for ever.");
			out_.push_back(std::move(f));
		}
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
			if (o.kind == Object::Kind::pipe && o.pipe == pipe && o.end == Object::End::read &&
			    r.until != never && r.since <= write && (!last || r.until >= last->until))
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
		// Lesson 1's point: a reader that ran to its end holds no read end any
		// more, whichever copy happened to go last (the writer may close its
		// own, inherited at the fork, only after the reader has ended).
		f.lesson = std::ranges::any_of(m_.holdings, [&](const Holding &r) {
			const Object &o = object(r);
			return o.kind == Object::Kind::pipe && o.pipe == pipe && o.end == Object::End::read &&
			       r.went == Holding::Went::ended &&
			       proc(r.process).end.how == Outcome::How::exited;
		});
		if (f.lesson)
			f.lines.push_back(
				"That is the lesson's point: once its reader has gone, a writer's next write "
				"fails, and SIGPIPE ends it.");
		else
			f.lines.push_back("A write to a pipe with no read end left fails with EPIPE, and "
					  "SIGPIPE ends the "
					  "writer unless it catches or ignores it.");
		out_.push_back(std::move(f));
	}

	// A call after a failed execve that shows the process going on with
	// the old program's work, rather than saying why and ending.
	bool goes_on(int p, std::size_t at) const
	{
		const Event &e = m_.event(at);
		if (any_of(e.name, {"read", "readv"})) {
			const Holding *h = at_call(p, at);
			return h && object(*h).kind != Object::Kind::file;
		}
		// Output but the error's, and an end that tells of success: the
		// old program's work, not a word on why it stops.
		if (any_of(e.name, {"write", "writev", "pwrite64", "pwritev"}))
			return e.arg(0).fd() != 2;
		if (any_of(e.name, {"exit_group", "exit"}))
			return e.arg(0).is_number(0);
		return any_of(e.name,
			      {"clone", "clone3", "fork", "vfork", "pipe", "pipe2", "dup", "dup2", "dup3",
			       "wait4", "waitid", "socketpair", "kill", "execve", "execveat"}) &&
		       !(e.name.starts_with("execve") && e.failed());
	}

	void exec_failed(int p)
	{
		const Process &x = proc(p);
		bool running = x.end.how == Outcome::How::running || x.end.by_stop;
		for (std::size_t k = 0; k < x.calls.size(); ++k) {
			const Event &e = m_.event(x.calls[k]);
			if (!(e.is("execve") || e.is("execveat")) || !e.failed() || !e.finished)
				continue;
			// The calls up to its next execve: none, for a search along PATH.
			std::vector<std::string> next;
			bool last = true;
			for (std::size_t j = k + 1; j < x.calls.size(); ++j) {
				const Event &n = m_.event(x.calls[j]);
				if (n.kind != Event::Kind::call)
					continue;
				if (next.empty() && (n.is("execve") || n.is("execveat"))) {
					last = false;
					break;
				}
				if (goes_on(p, x.calls[j]) && next.size() < 3)
					next.push_back(std::string(n.name) + "(" +
						       (n.name.starts_with("execve") ? std::string(image(n))
							: n.name.starts_with("exit") ? std::string(n.args)
										     : "") +
						       ")");
				// What a program it then ran did is that program's.
				if ((n.is("execve") || n.is("execveat")) && !n.failed())
					break;
			}
			if (!last || (next.empty() && !running))
				continue;
			Finding f{.kind = Finding::Kind::exec_failed, .process = p};
			f.lines.push_back(m_.who(p, x.calls[k]) + ": its execve of " + std::string(image(e)) +
					  " failed (" + std::string(e.result) +
					  "), and the process went on.");
			std::string then = next.empty() ? "It was still running when the trace stopped"
							: "Then it called";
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
			if ((e.is("wait4") || e.is("waitid") || e.is("waitpid")) && e.finished) {
				if (e.value() > 0)
					r.waited.push_back(static_cast<int>(e.value()));
				if (Item pid = e.field("si_pid"))
					r.waited.push_back(pid.fd());
			}
			if ((e.is("execve") || e.is("execveat")) && e.finished && !e.failed())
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
		if (child.parent < 0 || child.end.how == Outcome::How::running || child.end.by_stop ||
		    child.end.at == never)
			return;
		const Process &parent = proc(child.parent);
		const Parenting &r = parenting(child.parent);
		std::size_t ended = child.end.at;
		if (std::ranges::binary_search(r.waited, child.pid))
			return;
		bool running = parent.end.how == Outcome::How::running || parent.end.by_stop;
		bool went_on =
			r.last > ended || (running && (parent.end.at == never || parent.end.at > ended));
		if (!went_on)
			return;
		bool exec = std::ranges::any_of(r.execs, [&](std::size_t at) { return at > child.fork; });
		Finding f{.kind = Finding::Kind::unwaited, .lesson = exec, .process = c};
		std::string until = running ? "until the trace stopped" : "until its parent ended";
		f.lines.push_back(m_.who(c, ended) + " ended, and its parent " + m_.who(child.parent) +
				  " went on running without waiting for it: it stayed a zombie " + until +
				  ".");
		if (exec)
			f.lines.push_back("That is the lesson's design: after its execve the parent is "
					  "another program, "
					  "which knows nothing of the child and never waits; the zombie goes "
					  "when it ends.");
		else
			f.lines.push_back("A parent should wait (wait4, waitpid) for each child it starts, "
					  "or the ended "
					  "child stays a zombie in the process table until the parent ends.");
		out_.push_back(std::move(f));
	}

	const Model &m_;
	std::size_t stop_ = never;
	std::vector<Finding> out_;
	std::vector<std::vector<Parenting>> parenting_;  // by process: none or one
};

}  // namespace

std::vector<Finding> diagnose(const Model &model) { return Finder(model).all(); }

}  // namespace tools
