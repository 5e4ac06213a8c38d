#include "diagnosis-finder.hpp"

namespace tools {

namespace finding {

Finder::Finder(const Model &m, const Suite &suite) : m_(m), suite_(suite)
{
	// Read once: who is of the command, and which signals it sent
	// itself with kill.
	pids_.resize(m.processes.size());
	std::ranges::transform(m.processes, pids_.begin(), &Process::pid);
	std::ranges::sort(pids_);
	pids_.erase(std::unique(pids_.begin(), pids_.end()), pids_.end());
	for (std::size_t at : m.kills) {
		const Event e = m.event(at);
		for (std::string_view sig : {"SIGINT", "SIGQUIT", "SIGTERM", "SIGHUP", "SIGKILL"})
			if (e.has_flag(sig))
				sent_.insert(sig);
	}
	// Each process's failed execs, by process.
	for (std::size_t at : m.failed_execs)
		if (int p = m.owner[at]; p >= 0)
			failed_execs_.emplace_back(p, at);
	std::ranges::stable_sort(failed_execs_, {}, &std::pair<int, std::size_t>::first);
	stopped_.assign(m.processes.size(), 0);
	for (std::size_t p = 0; p < m.processes.size(); ++p)
		stopped_[p] = stopped_now(static_cast<int>(p)) ? 1 : 0;
	// The moment the trace stopped: before the stopping signal's
	// first kill, or at the record's end.
	std::unordered_set<std::string_view> by;  // the signals that stopped it
	for (std::size_t p = 0; p < m.processes.size(); ++p)
		if (const Process &x = m.processes[p]; stopped(static_cast<int>(p)) && x.end.at != never) {
			by.insert(x.end.signal);
			if (x.end.at > 0)
				stop_ = std::min(stop_ == never ? x.end.at - 1 : stop_, x.end.at - 1);
		}
	// Or before the stopping signal first reached a process, which may
	// have gone on a while before it ended (Python's KeyboardInterrupt).
	for (std::size_t i = 0; !by.empty() && i < m.owner.size() && i < stop_; ++i)
		if (const Event &e = m.event(i);
		    e.kind == Event::Kind::signal && by.contains(e.name) && from_outside(e) && i > 0) {
			stop_ = i - 1;
			break;
		}
}

std::vector<Finding> Finder::all()
{
	// Room for a finding a process, held before any is made: a record of
	// 100,000 children never waited for has as many, and a vector that
	// grew to them would hold two copies at its last growth.  The room
	// not written is no memory used.
	out_.reserve(m_.processes.size() + 16);
	for (std::size_t p = 0; p < m_.processes.size(); ++p) {
		int i = static_cast<int>(p);
		waits(i);
		broken_pipe(i);
		exec_failed(i);
		unwaited(i);
	}
	return std::move(out_);
}

bool Finder::stopped_now(int p) const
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

bool Finder::from_outside(const Event &signal) const
{
	std::size_t si = signal.line.find("si_pid=");
	if (si == signal.line.npos)
		return true;
	return !std::ranges::binary_search(pids_, named(signal.line.substr(si + 7)).fd);
}

std::size_t Finder::waiting(int p) const
{
	const Process &x = proc(p);
	if (x.end.waiting != never)
		return x.end.waiting;
	if (stopped(p) && x.end.at != never && x.end.at > 0)
		return m_.waiting_at(p, x.end.at - 1);
	return never;
}

std::size_t Finder::waiting_then(int p) const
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

bool Finder::suite(int p) const
{
	if (!suite_.owns)
		return false;
	for (int q = p, depth = 0; q >= 0 && depth < 2; q = proc(q).parent, ++depth) {
		const Process &x = proc(q);
		if (std::ranges::any_of(
			    x.execs, [&](std::size_t e) { return suite_.owns(image(m_.event(e)), m_.cwd); }))
			return true;
		if (!x.copy_of.empty() && suite_.owns(x.copy_of, m_.cwd))
			return true;
	}
	return false;
}

void Finder::no_fault(Finding &f, int p) const
{
	f.lesson = true;
	f.note = !suite(p);
}

bool Finder::descends(int p, int from) const
{
	for (int q = proc(p).parent, depth = 0; q >= 0 && depth < 100000; q = proc(q).parent, ++depth)
		if (q == from)
			return true;
	return false;
}

const Holding *Finder::at_call(int p, std::size_t at) const
{
	int fd = m_.event(at).arg(0).fd();
	if (fd < 0)
		return nullptr;
	auto t = m_.table(p, at);
	auto it = std::ranges::find(t, fd, &Holding::fd);
	return it == t.end() ? nullptr : *it;
}

std::string Finder::call(std::size_t at) const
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

std::string Finder::where(int p) const
{
	std::size_t w = waiting_then(p);
	if (w != never)
		return "waiting in " + call(w);
	return "not waiting in any call the trace shows";
}

std::string Finder::came(const Holding &h, int depth) const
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
			       (depth < 3 ? " (which had it " + came(holding(h.from), depth + 1) + ")" : "") +
			       after;
		if (depth < 3)
			s += ", which had it " + came(holding(h.from), depth + 1);
		return s;
	}
	return s + kept(h);
}

std::string Finder::kept(const Holding &h) const
{
	const Process &x = proc(h.process);
	std::string s;
	std::size_t end =
		h.until == never ? (stop_ == never ? m_.owner.size() : stop_ + 1) : std::size_t{h.until};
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

bool Finder::leaked(const Holding &h) const
{
	return h.fd > 2 && kept(h).find("(close-on-exec not set)") != std::string::npos;
}

std::string Finder::holds(const Holding &h) const
{
	return m_.who(h.process, stop_) + " holds it as " + std::to_string(h.fd) + ", " + came(h);
}

bool Finder::on(int p, int object_index, bool (*kind)(const Event &)) const
{
	std::size_t at = waiting_then(p);
	if (at == never || !kind(m_.event(at)))
		return false;
	const Holding *h = at_call(p, at);
	return h && h->object == object_index;
}

}  // namespace finding

std::vector<Finding> diagnose(const Model &model, const Suite &suite)
{
	return finding::Finder(model, suite).all();
}

}  // namespace tools
