// The findings of how a process ended: killed by SIGPIPE, going on after a
// failed execve, or ended and never waited for.
#include "diagnosis-finder.hpp"

namespace tools::finding {

bool Finder::reaped(int p, int child, std::size_t at) const
{
	int pid = proc(child).pid;
	return std::ranges::any_of(proc(p).calls, [&](std::size_t k) {
		const Event &e = m_.event(k);
		return k < at && is_wait(e) && e.finished && e.value() == pid;
	});
}

void Finder::broken_pipe(int p)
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
			how = "closed it (" + std::to_string(last->fd) + ") with " + std::string(e.name) +
			      "()";
			break;
		case Holding::Went::replaced:
			how = "replaced it (" + std::to_string(last->fd) + ") with " + std::string(e.name) +
			      "()";
			break;
		case Holding::Went::exec:
			how = "lost it (" + std::to_string(last->fd) + ", close-on-exec) at its execve";
			break;
		case Holding::Went::ended:
		case Holding::Went::held:
			how = "had it as " + std::to_string(last->fd) + " and ended";
			break;
		}
		f.lines.push_back("The last read end went with " + m_.who(last->process, last->until) +
				  ", which " + how + ".");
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

bool Finder::goes_on(int p, std::size_t at) const
{
	const Event &e = m_.event(at);
	if (any_of(e.name, {"read", "readv"})) {
		const Holding *h = at_call(p, at);
		return h && object(*h).kind != Object::Kind::file;
	}
	if (is_exec(e))
		return !e.failed();
	// A copy of a descriptor is work of the process's own, but for
	// perror's: a copy of 2, its flags asked, closed unused.
	if (e.is("dup") ||
	    (e.is("fcntl") && (e.arg(1).has_flag("F_DUPFD") || e.arg(1).has_flag("F_DUPFD_CLOEXEC"))))
		return !e.failed() && !only_looked_at(p, at);
	return any_of(e.name, {"clone", "clone3", "fork", "vfork", "pipe", "pipe2", "dup2", "dup3", "wait4",
			       "waitid", "socketpair", "kill"});
}

bool Finder::only_looked_at(int p, std::size_t at) const
{
	const Result made = m_.event(at).returned();
	const int fd = made.kind == Result::Kind::descriptor ? made.fd() : static_cast<int>(made.value);
	const Calls &calls = proc(p).calls;
	for (auto k = std::ranges::upper_bound(calls, at); k != calls.end(); ++k) {
		const Event &n = m_.event(*k);
		if (n.kind != Event::Kind::call || n.arg(0).fd() != fd)
			continue;
		if (n.is("close"))
			return true;
		if (!n.is("fcntl") || n.arg(1).has_flag("F_DUPFD") || n.arg(1).has_flag("F_DUPFD_CLOEXEC") ||
		    n.arg(1).has_flag("F_SETFD"))
			return false;
	}
	return false;
}

void Finder::exec_failed(int p)
{
	const Process &x = proc(p);
	auto failed = std::ranges::lower_bound(failed_execs_, p, {}, &std::pair<int, std::size_t>::first);
	for (; failed != failed_execs_.end() && failed->first == p; ++failed) {
		// Its place among the process's calls.
		const std::size_t k = static_cast<std::size_t>(
			std::ranges::lower_bound(x.calls, failed->second) - x.calls.begin());
		if (k >= x.calls.size() || x.calls[k] != failed->second)
			continue;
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
				  " failed (" + std::string(e.result) + "), and the process went on.");
		std::string then = "Then it called";
		for (std::size_t i = 0; i < next.size(); ++i)
			then += (i == 0 ? " " : ", ") + next[i];
		f.lines.push_back(then + ".");
		f.lines.push_back("An execve returns only when it fails; the code after it is still the old "
				  "program's, so it should say why and end there (_exit).");
		out_.push_back(std::move(f));
		return;
	}
}

const Finder::Parenting &Finder::parenting(int p)
{
	auto [it, fresh] = parenting_.try_emplace(p);
	Parenting &r = it->second;
	if (!fresh)
		return r;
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

void Finder::unwaited(int c)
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
	bool at_stop =
		running(child.parent) || (stop_ != never && parent.end.at != never && parent.end.at > stop_);
	// After an execve the parent is another program, which never waits.
	bool exec = std::ranges::any_of(r.execs, [&](std::size_t at) { return at > child.fork; });
	if (at_stop && !exec) {
		if (std::size_t w = waiting_then(child.parent); w != never && !is_sleep(m_.event(w)))
			return;
	}
	bool went_on = r.last > ended || (at_stop && (parent.end.at == never || parent.end.at > ended));
	if (!went_on)
		return;
	// SIGCHLD ignored: the kernel reaps it, and no zombie stays.
	if (m_.reaps_children(child.parent, ended))
		return;
	Finding f{.kind = Finding::Kind::unwaited, .process = c};
	if (exec)
		no_fault(f, c);
	f.lines = Words::unwaited(m_, c, at_stop, exec, f.note);
	out_.push_back(std::move(f));
}

}  // namespace tools::finding

namespace tools {

namespace {

enum : std::uint8_t { made = 1, at_stop_made = 2, exec_made = 4, note_made = 8 };

}  // namespace

Words Words::unwaited(const Model &model, int child, bool at_stop, bool exec, bool note)
{
	Words w;
	w.record_ = model.record;
	w.processes_ = model.processes.data();
	w.process_ = child;
	w.how_ = made | (at_stop ? at_stop_made : 0) | (exec ? exec_made : 0) | (note ? note_made : 0);
	return w;
}

std::size_t Words::size() const
{
	if ((how_ & made) != 0)
		return 2;
	return text_ ? text_->size() : 0;
}

std::string Words::operator[](std::size_t at) const
{
	if ((how_ & made) == 0)
		return (*text_)[at];
	// Only the child and its parent are looked at, and those before them.
	const Process &child = processes_[process_];
	std::span<const Process> all(processes_,
				     static_cast<std::size_t>(std::max(process_, child.parent)) + 1);
	if (at == 0) {
		std::string until =
			how_ & at_stop_made ? "until the trace stopped" : "until its parent ended";
		return who_of(*record_, all, process_, child.end.at) + " ended, and its parent " +
		       who_of(*record_, all, child.parent) +
		       " went on running without waiting for it: it stayed a zombie " + until + ".";
	}
	if (how_ & exec_made)
		return std::string(how_ & note_made ? "That is how an execve works: "
						    : "That is the lesson's design: ") +
		       "after its execve the parent is another program, which knows "
		       "nothing of the child and never waits; the zombie goes when it "
		       "ends.";
	return "A parent should wait (wait4, waitpid) for each child it starts, "
	       "or the ended child stays a zombie in the process table until "
	       "the parent ends.";
}

}  // namespace tools
