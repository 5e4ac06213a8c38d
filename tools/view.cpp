#include "view.hpp"

#include "fit.hpp"
#include "view-plan.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tools {

using view_plan::hidden;
using view_plan::Piece;
using view_plan::plan;

namespace {

bool alnum(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool terminal_path(std::string_view p)
{
	auto digits = [](std::string_view s) { return s.find_first_not_of("0123456789") == s.npos; };
	if (p.starts_with("/dev/pts/"))
		return p.size() > 9 && digits(p.substr(9));
	return p == "/dev/tty" || p == "/dev/console" || (p.starts_with("/dev/tty") && digits(p.substr(8)));
}

// Where the renaming looks again: a quote, a name, a number.
struct Stops {
	bool is[256] = {};
	constexpr Stops()
	{
		for (char c : std::string_view("\"<0"))
			is[static_cast<unsigned char>(c)] = true;
	}
};
constexpr Stops stops;

// Renames what strace wrote: descriptors by what they name, long hex
// numbers as 0x...; never inside a quoted string.
class Namer {
public:
	explicit Namer(const Model &m) : m_(m)
	{
		for (const Object &o : m.objects)
			if (o.kind == Object::Kind::pipe)
				pipes_.try_emplace(o.path, o.pipe);
	}

	void put(std::string_view t, std::string &out) const { put(t, out, 0, std::string::npos); }

	// The same from t[from] on, stopping where `out` holds `enough` bytes
	// or more and a piece may end (after printable text, so that its
	// escaping is the same in pieces as whole, and not after "AT_FDCWD",
	// which the name after it looks back at); returns where it stopped.
	std::size_t put(std::string_view t, std::string &out, std::size_t from, std::size_t enough) const
	{
		for (std::size_t i = from; i < t.size();) {
			if (out.size() >= enough && piece_may_end(out))
				return i;
			char c = t[i];
			if (c == '"') {
				std::size_t end = past_quote(t, i);
				out.append(t.substr(i, end - i));
				i = end;
			} else if (c == '<') {
				std::size_t end = past_name(t, i);
				std::string_view inner =
					t.substr(i + 1, end - i - (t[end - 1] == '>' ? 2 : 1));
				if (!out.ends_with("AT_FDCWD")) {
					out += '<';
					name(inner, out);
					out += '>';
				}
				i = end;
			} else if (c == '0' && i + 1 < t.size() && t[i + 1] == 'x' &&
				   (i == 0 || !alnum(t[i - 1]))) {
				std::size_t k = i + 2;
				while (k < t.size() && hex(t[k]))
					++k;
				if (k - i - 2 >= 5 && (k == t.size() || !alnum(t[k])))
					out += "0x...";
				else
					out.append(t.substr(i, k - i));
				i = k;
			} else {
				// Up to the next quote, name or number, at once.
				std::size_t k = i + 1;
				while (k < t.size() && !stops.is[static_cast<unsigned char>(t[k])])
					++k;
				out.append(t.substr(i, k - i));
				i = k;
			}
		}
		return t.size();
	}

	static bool piece_may_end(std::string_view out)
	{
		auto c = static_cast<unsigned char>(out.back());
		return c >= 0x20 && c < 0x7f && !out.ends_with("AT_FDCWD");
	}

	void name(std::string_view inner, std::string &out) const
	{
		std::size_t lt = inner.find('<');
		std::string_view bare = lt == inner.npos ? inner : inner.substr(0, lt);
		if (auto it = pipes_.find(bare); it != pipes_.end()) {
			out += "pipe:";
			out += std::to_string(it->second);
		} else if (terminal_path(bare)) {
			out += "terminal";
		} else if (bare.starts_with('/')) {
			out += m_.path(bare);
		} else {
			out += inner;
		}
	}

private:
	const Model &m_;
	std::unordered_map<std::string_view, int> pipes_;
};

bool is_fork(const Event &e) { return e.is("clone") || e.is("clone3") || e.is("fork") || e.is("vfork"); }

// An event as shown, in three parts: what comes before its arguments, the
// arguments (as the record has them, renamed as they are put), and what
// comes after; the arguments of an execve may be megabytes.
struct Parts {
	std::string head;
	std::string_view args;
	std::string tail;
};

// The parts of the event as shown; all empty where it is not shown.
void parts(const Namer &n, const Event &e, const ViewOptions &o, Parts &out)
{
	std::string &s = out.head;
	switch (e.kind) {
	case Event::Kind::text:
	case Event::Kind::exited:
	case Event::Kind::killed:
		s += e.line;
		return;
	case Event::Kind::signal:
		s += "--- ";
		s += e.name;
		s += " ---";
		return;
	case Event::Kind::superseded:
		return;
	case Event::Kind::call:
		break;
	}
	if (is_fork(e) && e.finished && (e.name == "clone" || e.name == "clone3")) {
		// A fork is a clone without a shared memory; a vfork shares it
		// and waits; a thread shares everything.
		std::string_view kind = e.has_flag("CLONE_THREAD")  ? "pthread_create"
					: e.has_flag("CLONE_VFORK") ? "vfork"
					: e.has_flag("CLONE_VM")    ? ""
								    : "fork";
		if (!kind.empty()) {
			s += kind;
			s += "() = ";
			n.put(e.result, s);
			s += "   (strace: ";
			s += e.name;
			s += ')';
			return;
		}
	}
	std::vector<std::string_view> args;
	const bool exec = e.is("execve") || e.is("execveat");
	if (e.is("pipe2") || exec)
		args = split_args(e.args);
	if (e.is("pipe2") && e.finished && args.size() == 2 && args[1] == "0") {
		s += "pipe(";
		n.put(args[0], s);
		s += ") = ";
		n.put(e.result, s);
		s += "   (strace: pipe2)";
		return;
	}
	s += e.name;
	s += '(';
	std::string &t = out.tail;
	// The environment: execve's third argument, execveat's fourth (its
	// flags after it).
	const std::size_t env = e.is("execveat") ? 3 : 2;
	const bool whole = exec && args.size() == env + (env == 3 ? 2 : 1);
	std::string_view envp = whole ? args[env] : std::string_view();
	auto counted = [&](std::string_view count) {
		out.args = e.args.substr(0, static_cast<std::size_t>(envp.data() - e.args.data()));
		t += '[';
		t += count;
		t += count == "1" ? " variable]" : " variables]";
		if (env + 1 < args.size()) {
			t += ", ";
			t += e.args.substr(static_cast<std::size_t>(args[env + 1].data() - e.args.data()));
		}
	};
	if (envp.starts_with("0x") && (envp.ends_with(" vars */") || envp.ends_with(" var */"))) {
		// strace without -v: "0x7ffd... /* 44 vars */", "/* 1 var */".
		std::string_view count = envp.substr(envp.find("/* ") + 3);
		counted(count.substr(0, count.find(' ')));
	} else if (!o.env && envp.starts_with('[') &&
		   (envp == "[]" ? 0 : count_args(envp.substr(1, envp.size() - 2))) > 4) {
		counted(std::to_string(count_args(envp.substr(1, envp.size() - 2))));
	} else {
		out.args = e.args;
	}
	if (!e.finished) {
		// strace ends the head with a comma where arguments are still to
		// come (a read's buffer), and without one where all are given.
		std::string_view head = e.line;
		while (head.ends_with(' '))
			head.remove_suffix(1);
		t += head.ends_with(',') ? ", " : e.args.empty() ? "" : " ";
		t += "<unfinished ...>";
		return;
	}
	t += ") = ";
	n.put(e.result, t);
}

// The event as shown, put after what `s` holds; nothing where it is not shown.
void text(const Namer &n, const Event &e, const ViewOptions &o, std::string &s)
{
	// Put together in place, the text's own buffers kept from one event
	// to the next.
	thread_local Parts p;
	p.head.swap(s);
	p.tail.clear();
	p.args = {};
	parts(n, e, o, p);
	s.swap(p.head);
	n.put(p.args, s);
	s += p.tail;
}

// "read(0<pipe:1>)": the call and the descriptor it waits on; an open, the
// path it waits to open too ("openat(AT_FDCWD, "fifo")").
std::string waiting_in(const Namer &n, const Event &e)
{
	auto args = split_args(e.args);
	std::string s(e.name);
	s += '(';
	if (!args.empty() && args[0].size() <= 40)
		n.put(args[0], s);
	else if (!args.empty())
		s += "...";
	if ((e.is("openat") || e.is("openat2")) && args.size() > 1)
		s += ", " + std::string(args[1].size() <= 60 ? args[1] : "...");
	return s + ')';
}

std::string table_line(const Model &m, int p, std::size_t at, std::string_view title)
{
	std::string s = "  ";
	s += title;
	auto t = m.table(p, at);
	if (t.empty())
		return {};
	bool first = true;
	for (const Holding *h : t) {
		s += first ? " " : ", ";
		first = false;
		s += std::to_string(h->fd) + " " + m.objects[static_cast<std::size_t>(h->object)].what();
		if (h->fd > 2)
			s += " (" + origin(m, *h) + ")";
	}
	// A saved record tells nothing of a standard descriptor no call names:
	// said, not guessed.
	if (!m.start_known) {
		std::vector<int> unknown;
		for (int fd = 0; fd < 3; ++fd)
			if (std::ranges::none_of(
				    m.processes[static_cast<std::size_t>(p)].holdings,
				    [&](int h) { return m.holdings[static_cast<std::size_t>(h)].fd == fd; }))
				unknown.push_back(fd);
		if (!unknown.empty())
			s += "; " + listed(unknown) + ": not named in the record";
	}
	return s;
}

// Where a line of the view begins, among the lines a helper thread made.
constexpr std::string_view begins_mark = "\x1e\n";

// Arguments so long that a call's text is folded as it is made.
constexpr std::size_t long_args = std::size_t{1} << 20;

class Writer {
public:
	Writer(const Model &m, const ViewOptions &o, const Sink &sink) : m_(m), o_(o), sink_(sink), names_(m)
	{
	}

	void put(std::string_view line, std::size_t hang, bool call)
	{
		if (line.empty())
			return;
		begin();
		if (has_controls(line)) {
			// The record's bytes never reach the terminal raw.
			safe_.clear();
			escape_controls(line, safe_);
			line = safe_;
		}
		fit(line, {.width = o_.width, .hang = hang, .call = call}, sink_);
	}

	void head(int p)
	{
		const Process &x = m_.processes[static_cast<std::size_t>(p)];
		std::string head = "process " + std::to_string(x.pid);
		std::string ran;
		if (x.parent >= 0) {
			head += ", child of " +
				std::to_string(m_.processes[static_cast<std::size_t>(x.parent)].pid);
			if (!x.copy_of.empty())
				ran = "a copy of " + std::string(x.copy_of);
		}
		for (std::size_t e : x.execs)
			ran += (ran.empty() ? "" : ", then ") + std::string(image(m_.event(e)));
		if (!ran.empty())
			head += ": " + ran;
		if (!x.threads.empty()) {
			head += ran.empty() ? ": threads " : "; threads ";
			for (std::size_t i = 0; i < x.threads.size(); ++i)
				head += (i ? ", " : "") + std::to_string(x.threads[i]);
		}
		put(head, 4, false);
	}

	// A process's calls from its `from`th to before its `to`th, those not
	// `gone`.
	void calls(int p, const std::vector<char> &gone, std::size_t from, std::size_t to)
	{
		const Process &x = m_.processes[static_cast<std::size_t>(p)];
		for (std::size_t k = from; k < to; ++k) {
			if (gone[k])
				continue;
			std::size_t at = x.calls[k];
			const Event &e = m_.event(at);
			// One buffer for every line: a long record allocates nothing a line.
			std::string &line = line_;
			line.assign("  ");
			if (e.pid != x.pid && e.kind != Event::Kind::text) {
				line += "thread ";
				line += std::to_string(e.pid);
				line += ": ";
			}
			std::size_t lead = line.size();
			if (e.kind == Event::Kind::call && e.args.size() >= long_args) {
				long_call(e);
			} else {
				text(names_, e, o_, line);
				if (line.size() == lead)
					continue;
				put(line, 4, e.kind == Event::Kind::call);
			}
			if (o_.tables && e.kind == Event::Kind::call &&
			    (e.is("execve") || e.is("execveat")) && e.finished && !e.failed())
				put(table_line(m_, p, at, "descriptors:"), 4, true);
		}
	}

	// A call of arguments so long (an execve's of megabytes) that its text
	// is made and folded a piece at a time, never held whole: what line_
	// holds, then the call.  The same lines as put() makes of it whole.
	void long_call(const Event &e)
	{
		Parts shape;
		parts(names_, e, o_, shape);
		shape.head.insert(0, line_);
		const Mapping *mapped =
			m_.record && m_.record->mapping && m_.record->mapping->holds(shape.args)
				? m_.record->mapping.get()
				: nullptr;
		bool escape = false;
		// The pieces in order, each appended to `out`, escaped where the
		// text has controls; false where none is left.
		std::size_t stage = 0, at = 0;
		std::string raw;
		More more = [&](std::string &out) {
			raw.clear();
			if (stage == 0) {
				raw = shape.head;
				++stage;
			} else if (stage == 1 && at < shape.args.size()) {
				std::size_t from = at;
				at = names_.put(shape.args, raw, at, std::size_t{1} << 16);
				if (mapped)
					mapped->read(at - from);  // its pages may be given back
			} else if (stage <= 2) {
				raw = shape.tail;
				stage = 3;
			} else {
				return false;
			}
			if (escape)
				escape_controls(raw, out);
			else
				out += raw;
			return true;
		};
		// Measured first: its size, its columns, and whether it has controls.
		std::size_t size = 0, cols = 0;
		bool controls = false;
		std::string piece;
		for (int pass = 0; pass < 2; ++pass) {
			stage = at = 0;
			size = cols = 0;
			while (piece.clear(), more(piece)) {
				size += piece.size();
				cols += columns(piece);
				controls = controls || has_controls(piece);
			}
			if (!controls || escape)
				break;
			escape = true;  // measured again, escaped
		}
		stage = at = 0;
		begin();
		fit(size, cols, more, {.width = o_.width, .hang = 4, .call = true}, sink_);
	}

	void ending(int p, bool told, const std::vector<Finding> &all)
	{
		ended(p, told);
		// What is told where the process ended: no fault.
		for (const Finding &f : all)
			if (f.note && f.process == p)
				for (std::size_t i = 0; i < f.lines.size(); ++i)
					put((i == 0 ? end_mark() : "      ") + f.lines[i], i == 0 ? 4 : 2,
					    false);
	}

	// The mark before what is told where a process ended.
	std::string end_mark() const { return o_.unicode ? "  … " : "  ... "; }

	void ended(int p, bool told)
	{
		const Process &x = m_.processes[static_cast<std::size_t>(p)];
		const Outcome &end = x.end;
		std::string where = end.waiting == never ? "" : waiting_in(names_, m_.event(end.waiting));
		switch (end.how) {
		case Outcome::How::exited:
			if (!told)
				put("  +++ exited with " + std::to_string(end.status) + " +++", 4, false);
			break;
		case Outcome::How::killed:
			if (end.by_stop && !where.empty()) {
				if (o_.tables && end.at > 0)
					put(table_line(m_, p, end.at - 1, "descriptors at the stop:"), 4,
					    true);
				put(end_mark() + "killed while waiting in " + where, 4, false);
			}
			break;
		case Outcome::How::running:
			if (end.lost != never) {
				put(end_mark() +
					    "gone, though its end is not in the record: its identifier was "
					    "given again",
				    4, false);
				break;
			}
			if (o_.tables)
				put(table_line(m_, p, never, "descriptors at the stop:"), 4, true);
			put(end_mark() +
				    (where.empty() ? "still running" : "still running, waiting in " + where),
			    4, false);
			break;
		}
	}

	void findings(const std::vector<Finding> &all)
	{
		if (std::ranges::all_of(all, &Finding::note))
			return;
		begin();
		sink_(std::string_view());
		bool fault = std::ranges::any_of(all, [](const Finding &f) { return !f.lesson; });
		put(fault ? "Diagnosis:" : "The lesson, as the calls show it:", 2, false);
		for (const Finding &f : all)
			for (std::size_t i = 0; i < f.lines.size() && !f.note; ++i)
				put((i == 0 ? "  " : "    ") + f.lines[i], 2, false);
	}

private:
	void begin() const
	{
		if (o_.begins)
			o_.begins();
	}

	const Model &m_;
	const ViewOptions &o_;
	const Sink &sink_;
	Namer names_;
	std::string line_, safe_;
};

}  // namespace

bool shown_call(const Event &call)
{
	// Memory mapped of no file: much of the C library's start-up.
	return traced(call.name) &&
	       !(call.is("mmap") && call.first_descriptor().kind != Item::Kind::descriptor);
}

std::string shown(const Model &model, std::size_t event, const ViewOptions &options)
{
	const Event &e = model.event(event);
	int p = model.owner[event];
	if (p >= 0) {
		const Process &x = model.processes[static_cast<std::size_t>(p)];
		auto k = std::ranges::lower_bound(x.calls, event) - x.calls.begin();
		if (static_cast<std::size_t>(k) < x.calls.size() &&
		    x.calls[static_cast<std::size_t>(k)] == event &&
		    hidden(model, x)[static_cast<std::size_t>(k)])
			return {};
	}
	std::string s;
	text(Namer(model), e, options, s);
	if (has_controls(s)) {
		std::string safe;
		escape_controls(s, safe);
		return safe;
	}
	return s;
}

void view(const Model &model, const std::vector<Finding> &findings, const ViewOptions &options,
	  const Sink &sink)
{
	Writer w(model, options, sink);
	if (!model.record->named_descriptors && model.record->bare_descriptors) {
		// Told once, before the calls.
		w.put("This record does not name its descriptors, so what each one is (a pipe, a file, "
		      "the terminal) cannot be told. Make one that names them with:",
		      0, false);
		w.put("  strace -f -yy -o FILE COMMAND", 4, false);
	}
	// Lines of no process, before the first process was seen.
	for (std::size_t i = 0; i < model.owner.size() && model.owner[i] < 0; ++i)
		w.put(model.event(i).line, 4, false);
	// A batch of pieces at a time, about so many calls, so that what waits
	// to be shown stays small.
	const std::size_t batch = 8192;
	std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
	if (model.record->events.size() < 8192)
		threads = 1;
	std::vector<std::vector<char>> gone;
	std::vector<Piece> pieces = plan(model, gone, threads);
	if (threads == 1) {
		// On one thread, each piece is written as it is made.
		Writer direct(model, options, sink);
		for (const Piece &c : pieces) {
			if (c.part == Piece::Part::head)
				direct.head(c.process);
			else if (c.part == Piece::Part::calls)
				direct.calls(c.process, gone[static_cast<std::size_t>(c.process)], c.from,
					     c.to);
			else
				direct.ending(c.process, c.told, findings);
		}
		pieces.clear();
	}
	std::vector<std::string> done;
	for (std::size_t first = 0, count = 0; first < pieces.size(); first += count) {
		std::size_t weight = 0;
		for (count = 0; first + count < pieces.size() && weight < batch; ++count) {
			const Piece &c = pieces[first + count];
			weight += c.part == Piece::Part::calls ? c.to - c.from : 1;
		}
		if (done.size() < count)
			done.resize(count);
		std::atomic<std::size_t> next = 0;
		auto work = [&](bool caller) {
			std::string *into = nullptr;
			Sink put = [&](std::string_view line) {
				into->append(line);
				*into += '\n';
			};
			// Where each line begins kept as a line of its own, a control
			// character that no line of the view holds (they are escaped).
			ViewOptions own = options;
			if (options.begins)
				own.begins = [&] { *into += begins_mark; };
			Writer mine(model, own, put);
			for (std::size_t i; (i = next++) < count;) {
				if (caller && options.between) {
					try {
						options.between();
					} catch (...) {
						next = count;  // the helpers take no more
						throw;
					}
				}
				const Piece &c = pieces[first + i];
				into = &done[i];
				into->clear();
				if (c.part == Piece::Part::head)
					mine.head(c.process);
				else if (c.part == Piece::Part::calls)
					mine.calls(c.process, gone[static_cast<std::size_t>(c.process)],
						   c.from, c.to);
				else
					mine.ending(c.process, c.told, findings);
			}
		};
		{
			std::vector<std::jthread> helpers;
			for (std::size_t t = 1; t < threads; ++t)
				helpers.emplace_back(work, false);
			work(true);
		}
		for (std::size_t i = 0; i < count; ++i)
			for (std::string_view rest = done[i]; !rest.empty();) {
				std::size_t nl = rest.find('\n');
				if (rest.substr(0, nl + 1) == begins_mark)
					options.begins();
				else
					sink(rest.substr(0, nl));
				rest.remove_prefix(nl + 1);
			}
	}
	w.findings(findings);
}

std::string view_text(const Model &model, const std::vector<Finding> &findings, const ViewOptions &options)
{
	std::string out;
	view(model, findings, options, [&](std::string_view line) {
		out.append(line);
		out += '\n';
	});
	return out;
}

std::vector<Finding> findings_of(const Model &model, const Suite &suite) { return diagnose(model, suite); }

}  // namespace tools
