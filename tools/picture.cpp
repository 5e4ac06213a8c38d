// The figure laid out from the model: which moments are drawn, a lane a
// process in the view's order, the pipes and the other things its
// descriptors name, an arrow a descriptor, a table at each execve, and the
// findings marked on what they are about.
#include "picture.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tools {

namespace {

bool is_wait(const Event &e) { return e.is("wait4") || e.is("waitid") || e.is("waitpid"); }

// A fork that shares the memory until the child's execve: how system()
// and dash start a command.
bool vfork(const Event &e) { return e.is("vfork") || e.has_flag("CLONE_VFORK"); }

bool is_open(const Event &e) { return e.is("open") || e.is("openat") || e.is("openat2") || e.is("creat"); }

// How data goes through a descriptor that names no pipe: read, written,
// or both, as the call that opened it asked; where no call in the record
// did, 0 is read and 1 and 2 written, as the standard ones are.
Object::End direction(const Model &m, const Holding &h)
{
	const Holding *root = &h;
	for (int depth = 0; root->from >= 0 && depth < 64; ++depth)
		root = &m.holdings[static_cast<std::size_t>(root->from)];
	const Object &o = m.objects[static_cast<std::size_t>(h.object)];
	if (root->made != never && root->made < m.owner.size()) {
		const Event &e = m.event(root->made);
		if (is_open(e)) {
			if (e.has_flag("O_RDWR"))
				return Object::End::both;
			if (e.has_flag("O_WRONLY") || e.is("creat"))
				return Object::End::write;
			return Object::End::read;
		}
		if (o.kind == Object::Kind::socket)
			return Object::End::both;
	}
	if (h.fd == 0)
		return Object::End::read;
	if (h.fd == 1 || h.fd == 2)
		return Object::End::write;
	return Object::End::both;
}

// "1 → pipe:1 (write end)", "pipe:1 → 0 (read end)", "2 → terminal": the
// arrow points where the data goes.
std::string label(const Model &m, const Holding &h, const std::string &thing)
{
	const Object &o = m.objects[static_cast<std::size_t>(h.object)];
	std::string fd = std::to_string(h.fd);
	bool pipe = o.kind == Object::Kind::pipe && o.end != Object::End::none;
	Object::End way = pipe ? o.end : direction(m, h);
	std::string s = way == Object::End::read    ? thing + " → " + fd
			: way == Object::End::write ? fd + " → " + thing
						    : fd + " ↔ " + thing;
	if (pipe)
		s += o.end == Object::End::read    ? " (read end)"
		     : o.end == Object::End::write ? " (write end)"
						   : " (read and write end)";
	return s;
}

std::string signal_words(std::string_view signal)
{
	return signal.empty() ? std::string("a signal") : std::string(signal);
}

// The call's name: "read" of a read that waits.
std::string call_name(const Event &e) { return std::string(e.name); }

// How a process ended, or where it was when the trace stopped.
std::string ending(const Model &m, const Process &x)
{
	const Outcome &end = x.end;
	std::string where = end.waiting != never && end.waiting < m.owner.size()
				    ? " waiting in " + call_name(m.event(end.waiting))
				    : std::string();
	switch (end.how) {
	case Outcome::How::exited:
		return "exited " + std::to_string(end.status);
	case Outcome::How::killed:
		return "killed by " + signal_words(end.signal) + (end.core ? " (core dumped)" : "") +
		       (end.by_stop && !where.empty() ? "," + where : "");
	case Outcome::How::running:
		break;
	}
	if (end.lost != never)
		return "gone; its end is not in the record";
	return "still running" + (where.empty() ? "" : "," + where);
}

// The findings in a few words, as they are marked on the figure.
std::string in_short(Finding::Kind kind)
{
	switch (kind) {
	case Finding::Kind::read_waits:
		return "write end still held";
	case Finding::Kind::write_waits:
		return "pipe full";
	case Finding::Kind::broken_pipe:
		return "no read end left";
	case Finding::Kind::exec_failed:
		return "exec failed";
	case Finding::Kind::unwaited:
		return "zombie: never waited for";
	case Finding::Kind::open_waits:
		return "open waits for the other end";
	}
	return {};
}

class Layout {
public:
	Layout(const Model &m, const FigureOptions &o) : m_(m), o_(o) {}

	Figure run(const std::vector<Finding> &findings)
	{
		if (m_.record == nullptr)
			return {};  // a model of no record: nothing to draw
		order_ = parentage(m_);
		lane_of_.assign(m_.processes.size(), -1);
		for (std::size_t i = 0; i < order_.size(); ++i)
			lane_of_[static_cast<std::size_t>(order_[i])] = static_cast<int>(i);
		f_.brief = order_.size() > o_.detail ? order_.size() - o_.detail : 0;
		f_.unnamed = !m_.record->named_descriptors && m_.record->bare_descriptors;
		moments();
		lanes();
		for (std::size_t i = 0; i < order_.size(); ++i)
			marks(static_cast<int>(i));
		things();
		for (std::size_t i = 0; i < order_.size() && i < o_.detail; ++i)
			arrows(static_cast<int>(i));
		for (std::size_t i = 0; i < order_.size() && i < o_.detail; ++i)
			tables(static_cast<int>(i));
		flags(findings);
		return std::move(f_);
	}

private:
	bool detailed(int lane) const { return static_cast<std::size_t>(lane) < o_.detail; }
	const Process &proc(int lane) const
	{
		return m_.processes[static_cast<std::size_t>(order_[static_cast<std::size_t>(lane)])];
	}
	bool known(std::size_t at) const { return at != never && at < m_.owner.size(); }
	// A call of the C library's own, for its start-up or its files.
	bool library(std::size_t at) const { return known(at) && m_.event(at).own; }
	// The holdings drawn: the C library's own files are no part of the lesson.
	bool drawn(const Holding &h) const { return !library(h.since); }

	// The rows: every event a lane marks or an arrow begins or ends at.
	void moments()
	{
		std::vector<std::size_t> at;
		auto add = [&](std::size_t e) {
			if (known(e))
				at.push_back(e);
		};
		for (std::size_t lane = 0; lane < order_.size(); ++lane) {
			const Process &x = proc(static_cast<int>(lane));
			add(x.fork != never ? x.fork : x.first);
			add(x.end.at);
			add(x.end.waiting);
			add(x.end.lost);
			if (!detailed(static_cast<int>(lane)))
				continue;
			for (std::size_t e : x.execs)
				add(e);
			for (int h : x.holdings)
				if (const Holding &d = m_.holdings[static_cast<std::size_t>(h)]; drawn(d)) {
					add(d.since);
					add(d.until);
				}
			Kids k = kids(x);
			for (std::size_t e : x.calls)
				if (is_wait(m_.event(e)) && waited(k, e) >= 0)
					add(e);
		}
		std::ranges::sort(at);
		at.erase(std::unique(at.begin(), at.end()), at.end());
		f_.rows.reserve(at.size());
		for (std::size_t e : at)
			f_.rows.push_back({.event = e});
	}

	// The row of an event, or the row it falls before (the last, past them all).
	std::size_t row(std::size_t event) const
	{
		if (f_.rows.empty())
			return 0;
		auto it = std::ranges::lower_bound(f_.rows, event, {}, &Figure::Row::event);
		if (it == f_.rows.end())
			return f_.rows.size() - 1;
		return static_cast<std::size_t>(it - f_.rows.begin());
	}
	std::size_t last_row() const { return f_.rows.empty() ? 0 : f_.rows.size() - 1; }

	// A process's children by their identifiers, the first of a reused one
	// first: a shell's thousands of waits each find theirs at once.
	using Kids = std::vector<std::pair<long, int>>;
	Kids kids(const Process &x) const
	{
		Kids k(x.children.size());
		std::ranges::transform(x.children, k.begin(), [&](int c) {
			return std::pair<long, int>(m_.processes[static_cast<std::size_t>(c)].pid, c);
		});
		std::ranges::stable_sort(k, {}, &std::pair<long, int>::first);
		return k;
	}

	// The child a finished wait returned, in Model::processes, or -1.
	int waited(const Kids &kids, std::size_t e) const
	{
		const Event &w = m_.event(e);
		if (!w.finished || w.failed())
			return -1;
		long pid = w.value();
		if (pid <= 0)
			return -1;
		auto it = std::ranges::lower_bound(kids, pid, {}, &std::pair<long, int>::first);
		return it == kids.end() || it->first != pid ? -1 : it->second;
	}

	void lanes()
	{
		f_.lanes.reserve(order_.size());
		for (std::size_t lane = 0; lane < order_.size(); ++lane) {
			const Process &x = proc(static_cast<int>(lane));
			Figure::Lane l{.process = order_[lane], .pid = x.pid};
			if (x.parent >= 0)
				l.parent = lane_of_[static_cast<std::size_t>(x.parent)];
			l.head = std::to_string(x.pid);
			std::string_view before = x.copy_of;
			bool first = true;
			auto ran = [&](std::string_view program) {
				l.head += first ? " " : ", ";
				l.head += program;
				first = false;
			};
			if (!before.empty() && (x.execs.empty() || x.parent >= 0))
				ran(before);
			for (std::size_t e : x.execs)
				ran(image(m_.event(e)));
			l.first = row(x.fork != never ? x.fork : x.first);
			std::size_t end = known(x.end.at)     ? std::size_t{x.end.at}
					  : known(x.end.lost) ? std::size_t{x.end.lost}
							      : never;
			l.last = end != never ? row(end) : last_row();
			l.last = std::max(l.last, l.first);
			f_.lanes.push_back(std::move(l));
		}
	}

	void marks(int lane)
	{
		const Process &x = proc(lane);
		const Figure::Lane &l = f_.lanes[static_cast<std::size_t>(lane)];
		using Kind = Figure::Mark::Kind;
		if (detailed(lane)) {
			for (std::size_t e : x.execs)
				f_.marks.push_back({.kind = Kind::exec,
						    .lane = lane,
						    .row = row(e),
						    .text = std::string(image(m_.event(e)))});
			Kids k = kids(x);
			for (std::size_t e : x.calls) {
				if (!is_wait(m_.event(e)))
					continue;
				int c = waited(k, e);
				if (c < 0)
					continue;
				const Process &child = m_.processes[static_cast<std::size_t>(c)];
				// Marked where it returned: after the child's end.
				std::size_t at = row(e);
				if (known(child.end.at))
					at = std::min(std::max(at, row(child.end.at) + 1), l.last);
				f_.marks.push_back({.kind = Kind::wait,
						    .lane = lane,
						    .row = at,
						    .child = lane_of_[static_cast<std::size_t>(c)],
						    .text = "waited for " + std::to_string(child.pid) + ": " +
							    ending(m_, child)});
			}
		}
		// A fork is marked on the parent's lane, though the parent be brief.
		for (int c : x.children) {
			const Process &child = m_.processes[static_cast<std::size_t>(c)];
			if (!known(child.fork))
				continue;
			f_.marks.push_back({.kind = Kind::fork,
					    .lane = lane,
					    .row = row(child.fork),
					    .child = lane_of_[static_cast<std::size_t>(c)],
					    .text = (vfork(m_.event(child.fork)) ? "vfork → " : "fork → ") +
						    std::to_string(child.pid)});
		}
		f_.marks.push_back({.kind = Kind::end, .lane = lane, .row = l.last, .text = ending(m_, x)});
	}

	// Every pipe, then each other thing a drawn descriptor names, the
	// terminal once however many names it goes by.
	void things()
	{
		thing_of_.assign(m_.objects.size(), -1);
		// In the order of the pipes' numbers, each named by its first end met.
		auto valid = [&](const Object &x) {
			return x.kind == Object::Kind::pipe && x.pipe > 0 && x.pipe <= m_.pipes;
		};
		std::vector<int> first(static_cast<std::size_t>(std::max(m_.pipes, 0)) + 1, -1);
		for (std::size_t o = 0; o < m_.objects.size(); ++o)
			if (const Object &x = m_.objects[o];
			    valid(x) && first[static_cast<std::size_t>(x.pipe)] < 0)
				first[static_cast<std::size_t>(x.pipe)] = static_cast<int>(o);
		std::vector<int> by_pipe(first.size(), -1);
		for (std::size_t n = 1; n < first.size(); ++n) {
			if (first[n] < 0)
				continue;
			by_pipe[n] = static_cast<int>(f_.things.size());
			f_.things.push_back({.object = first[n],
					     .kind = Object::Kind::pipe,
					     .pipe = static_cast<int>(n),
					     .name = "pipe:" + std::to_string(n)});
		}
		for (std::size_t o = 0; o < m_.objects.size(); ++o)
			if (const Object &x = m_.objects[o]; valid(x))
				thing_of_[o] = by_pipe[static_cast<std::size_t>(x.pipe)];
		int terminal = -1;
		for (std::size_t lane = 0; lane < order_.size() && detailed(static_cast<int>(lane)); ++lane)
			for (int h : proc(static_cast<int>(lane)).holdings) {
				const Holding &d = m_.holdings[static_cast<std::size_t>(h)];
				auto o = static_cast<std::size_t>(d.object);
				if (!drawn(d) || thing_of_[o] >= 0)
					continue;
				const Object &x = m_.objects[o];
				if (x.kind == Object::Kind::terminal && terminal >= 0) {
					thing_of_[o] = terminal;
					continue;
				}
				thing_of_[o] = static_cast<int>(f_.things.size());
				if (x.kind == Object::Kind::terminal)
					terminal = thing_of_[o];
				f_.things.push_back(
					{.object = static_cast<int>(o), .kind = x.kind, .name = x.name});
			}
	}

	void arrows(int lane)
	{
		const Process &x = proc(lane);
		const Figure::Lane &l = f_.lanes[static_cast<std::size_t>(lane)];
		arrow_of_.resize(m_.holdings.size(), -1);
		// A lane's arrows in the order they come, by number at one moment.
		std::vector<int> held(x.holdings.begin(), x.holdings.end());
		std::ranges::sort(held, [&](int a, int b) {
			const Holding &p = m_.holdings[static_cast<std::size_t>(a)];
			const Holding &q = m_.holdings[static_cast<std::size_t>(b)];
			return std::pair(p.since, p.fd) < std::pair(q.since, q.fd);
		});
		for (int h : held) {
			const Holding &d = m_.holdings[static_cast<std::size_t>(h)];
			int t = thing_of_[static_cast<std::size_t>(d.object)];
			if (!drawn(d) || t < 0)
				continue;
			Figure::Arrow a{.holding = h,
					.lane = lane,
					.thing = t,
					.fd = d.fd,
					.end = m_.objects[static_cast<std::size_t>(d.object)].end,
					.came = d.came,
					.went = d.went};
			a.from = known(d.since) ? row(d.since) : l.first;
			a.to = known(d.until) ? row(d.until) : l.last;
			a.from = std::clamp(a.from, l.first, l.last);
			a.to = std::clamp(a.to, a.from, std::max(l.last, a.from));
			a.label = label(m_, d, f_.things[static_cast<std::size_t>(t)].name);
			arrow_of_[static_cast<std::size_t>(h)] = static_cast<int>(f_.arrows.size());
			f_.arrows.push_back(std::move(a));
		}
	}

	void tables(int lane)
	{
		const Process &x = proc(lane);
		for (std::size_t e : x.execs) {
			Figure::Table t{.lane = lane, .row = row(e)};
			for (const Holding *h : m_.table(order_[static_cast<std::size_t>(lane)], e))
				if (drawn(*h))
					t.entries.push_back(
						{.fd = h->fd,
						 .what = m_.objects[static_cast<std::size_t>(h->object)]
								 .what(),
						 .came = origin(m_, *h),
						 .how = h->came});
			// A saved record tells nothing of a standard descriptor no
			// call names: said, not guessed.
			for (int fd = 0; fd < 3 && !m_.start_known; ++fd)
				if (std::ranges::none_of(x.holdings, [&](int h) {
					    return m_.holdings[static_cast<std::size_t>(h)].fd == fd;
				    }))
					t.entries.push_back({.fd = fd, .what = "not named in the record"});
			std::ranges::stable_sort(t.entries, {}, &Figure::Table::Entry::fd);
			f_.tables.push_back(std::move(t));
		}
	}

	// The arrow of a holding of `pipe`'s `end` by `process` still held at
	// the stop, or the first of anyone's where `process` holds none.
	int held_end(int pipe, Object::End end, int process) const
	{
		int any = -1;
		for (const Holding *h : m_.holders(pipe, end)) {
			auto k = static_cast<std::size_t>(h - m_.holdings.data());
			int a = k < arrow_of_.size() ? arrow_of_[k] : -1;
			if (a < 0)
				continue;
			if (h->process == process)
				return a;
			if (any < 0)
				any = a;
		}
		return any;
	}
	// The last arrow of a process's on the pipe's `end`, held or not.
	int last_end(int pipe, Object::End end, int process) const
	{
		int found = -1;
		if (process < 0 || static_cast<std::size_t>(process) >= m_.processes.size())
			return found;
		for (int h : m_.processes[static_cast<std::size_t>(process)].holdings) {
			const Holding &d = m_.holdings[static_cast<std::size_t>(h)];
			const Object &o = m_.objects[static_cast<std::size_t>(d.object)];
			auto k = static_cast<std::size_t>(h);
			if (o.kind == Object::Kind::pipe && o.pipe == pipe &&
			    (o.end == end || o.end == Object::End::both) && k < arrow_of_.size() &&
			    arrow_of_[k] >= 0)
				found = arrow_of_[k];
		}
		return found;
	}

	void flags(const std::vector<Finding> &findings)
	{
		int pipe_things = 0;
		while (static_cast<std::size_t>(pipe_things) < f_.things.size() &&
		       f_.things[static_cast<std::size_t>(pipe_things)].kind == Object::Kind::pipe)
			++pipe_things;
		for (std::size_t i = 0; i < findings.size(); ++i) {
			const Finding &x = findings[i];
			if (x.note)
				continue;
			Figure::Flag g{.finding = static_cast<int>(i),
				       .text = in_short(x.kind),
				       .fault = !x.lesson && !x.note};
			if (!x.lines.empty())
				g.heading = x.lines.front();
			if (x.process >= 0 && static_cast<std::size_t>(x.process) < lane_of_.size())
				g.lane = lane_of_[static_cast<std::size_t>(x.process)];
			for (int t = 0; t < pipe_things && x.pipe > 0; ++t)
				if (f_.things[static_cast<std::size_t>(t)].pipe == x.pipe)
					g.thing = t;
			// The write end the finding is about: the one still held that
			// a reader waits on, the writer's own where it waits or was
			// killed writing.
			bool waits =
				x.kind == Finding::Kind::read_waits || x.kind == Finding::Kind::write_waits;
			if (x.pipe > 0 && waits)
				g.arrow = held_end(x.pipe, Object::End::write, x.process);
			else if (x.pipe > 0 && x.kind == Finding::Kind::broken_pipe)
				g.arrow = last_end(x.pipe, Object::End::write, x.process);
			f_.flags.push_back(std::move(g));
		}
	}

	const Model &m_;
	const FigureOptions &o_;
	Figure f_;
	std::vector<int> order_;     // the processes, lane by lane
	std::vector<int> lane_of_;   // each process's lane
	std::vector<int> thing_of_;  // each object's thing, or -1
	std::vector<int> arrow_of_;  // each holding's arrow, or -1
};

}  // namespace

Figure lay_out(const Model &model, const std::vector<Finding> &findings, const FigureOptions &options)
{
	return Layout(model, options).run(findings);
}

}  // namespace tools
