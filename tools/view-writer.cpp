// The lines of a process's block: its head, its calls, its tables at each
// execve and at the stop, how it ended; and the diagnosis after them.
#include "view-parts.hpp"

#include "fit.hpp"

#include <algorithm>

namespace tools::viewing {

namespace {

// Builds one line from the process's table at event `at`, as "  descriptors: 0 ..., 1 ...". With
// no entry it returns an empty string, title dropped, which put() passes over, so callers need no
// test of their own.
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
		// Only descriptors above 2 are told with their origin.
		if (h->fd > 2)
			s += " (" + origin(m, *h) + ")";
	}
	// A saved record tells nothing of a standard descriptor no call names:
	// said, not guessed.
	if (!m.start_known) {
		// Looked for in all the process's holdings, not just the table at `at`: a standard
		// descriptor held at another time is not called unknown.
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

}  // namespace

void Writer::put(std::string_view line, std::size_t hang, bool call)
{
	if (line.empty())
		return;
	// Told once a line, before fit() hands on the first of its folds.
	begin();
	if (has_controls(line)) {
		// The record's bytes never reach the terminal raw.
		safe_.clear();
		// Escaped into a member, not a local of this block: `line` views it until fit() returns.
		escape_controls(line, safe_);
		line = safe_;
	}
	fit(line, {.width = o_.width, .hang = hang, .call = call}, sink_);
}

void Writer::head(int p)
{
	const Process &x = m_.processes[static_cast<std::size_t>(p)];
	std::string head = "process " + std::to_string(x.pid);
	std::string ran;
	if (x.parent >= 0) {
		head += ", child of " + std::to_string(m_.processes[static_cast<std::size_t>(x.parent)].pid);
		if (!x.copy_of.empty())
			ran = "a copy of " + std::string(x.copy_of);
	}
	// The copy and each execve are joined in order: "a copy of A, then B", or just "B" where there
	// was no copy.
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

void Writer::calls(int p, std::size_t from, std::size_t to)
{
	const Process &x = m_.processes[static_cast<std::size_t>(p)];
	for (std::size_t k = from; k < to; ++k) {
		std::size_t at = x.calls[k];
		const Event &e = m_.event(at);
		if (left_out(m_, x, k, e))
			continue;
		// One buffer for every line: a long record allocates nothing a line.
		std::string &line = line_;
		line.assign("  ");
		if (e.pid != x.pid && e.kind != Event::Kind::text) {
			line += "thread ";
			line += std::to_string(e.pid);
			line += ": ";
		}
		// The length of the indent and thread prefix. If text() adds nothing to it, the event is
		// not shown, and the bare prefix must not be printed.
		std::size_t lead = line.size();
		if (e.kind == Event::Kind::call && e.args.size() >= long_args) {
			long_call(e);
		} else {
			text(names_, e, o_, line);
			if (line.size() == lead)
				continue;
			put(line, 4, e.kind == Event::Kind::call);
		}
		// Only an exec that finished and did not fail is followed by a table, put after the call's
		// own line.
		if (o_.tables && e.kind == Event::Kind::call && (e.is("execve") || e.is("execveat")) &&
		    e.finished && !e.failed())
			put(table_line(m_, p, at, "descriptors:"), 4, true);
	}
}

void Writer::long_call(const Event &e)
{
	Parts shape;
	parts(names_, e, o_, shape);
	// The indent and thread prefix that calls() left in line_ go before the call's name.
	shape.head.insert(0, line_);
	const Mapping *mapped = m_.record && m_.record->mapping && m_.record->mapping->holds(shape.args)
					? m_.record->mapping.get()
					: nullptr;
	bool escape = false;
	// The pieces in order, each appended to `out`, escaped where the
	// text has controls; false where none is left.
	std::size_t stage = 0, at = 0;
	std::string raw;
	// Stage 0 gives the head, 1 the arguments piece by piece, and 3 is the end. The tail is given
	// once `at` reaches the end of the arguments, so with none it comes right after the head.
	More more = [&](std::string &out) {
		raw.clear();
		if (stage == 0) {
			raw = shape.head;
			++stage;
		} else if (stage == 1 && at < shape.args.size()) {
			std::size_t from = at;
			// `raw` was cleared above, so the 65536 bytes are counted anew for each piece, and
			// `at` keeps the place for the next.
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
	// Escaping changes both size and columns, so text with controls is measured a second time.
	// Text without them leaves after the first pass.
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
	// Rewound so that fit() gets the text from its head, with `escape` as it was when measured.
	stage = at = 0;
	begin();
	fit(size, cols, more, {.width = o_.width, .hang = 4, .call = true}, sink_);
}

void Writer::ending(int p, std::span<const Finding *const> notes)
{
	// Whether the exit line already stood among the calls, so that ended() does not repeat it.
	ended(p, end_shown(m_, m_.processes[static_cast<std::size_t>(p)]));
	// What is told where the process ended: no fault.
	for (const Finding *f : notes)
		for (std::size_t i = 0; i < f->lines.size(); ++i)
			put((i == 0 ? end_mark() : "      ") + f->lines[i], i == 0 ? 4 : 2, false);
}

void Writer::ended(int p, bool told)
{
	const Process &x = m_.processes[static_cast<std::size_t>(p)];
	const Outcome &end = x.end;
	// `never` marks a process that waits in no call, and is no event to look up.
	std::string where = end.waiting == never ? "" : waiting_in(names_, m_.event(end.waiting));
	switch (end.how) {
	case Outcome::How::exited:
		if (!told)
			put("  +++ exited with " + std::to_string(end.status) + " +++", 4, false);
		break;
	case Outcome::How::killed:
		if (end.by_stop && !where.empty()) {
			// The table is asked for at the event before the end; at 0 there is none, and the
			// subtraction would wrap.
			if (o_.tables && end.at > 0)
				put(table_line(m_, p, end.at - 1, "descriptors at the stop:"), 4, true);
			put(end_mark() + "killed while waiting in " + where, 4, false);
		}
		break;
	case Outcome::How::running:
		// This comes first and leaves the switch: such a process gets neither a table nor "still
		// running".
		if (end.lost != never) {
			put(end_mark() + "gone, though its end is not in the record: its identifier was "
					 "given again",
			    4, false);
			break;
		}
		if (o_.tables)
			put(table_line(m_, p, never, "descriptors at the stop:"), 4, true);
		put(end_mark() + (where.empty() ? "still running" : "still running, waiting in " + where), 4,
		    false);
		break;
	}
}

void Writer::findings(const std::vector<Finding> &all)
{
	// Notes were told by ending(). With nothing else, or no findings at all, not even the blank
	// line is written.
	if (std::ranges::all_of(all, &Finding::note))
		return;
	begin();
	// The blank line goes straight to the sink, as put() drops empty lines; hence begin() is
	// called by hand before it.
	sink_(std::string_view());
	bool fault = std::ranges::any_of(all, [](const Finding &f) { return !f.lesson; });
	put(fault ? "Diagnosis:" : "The lesson, as the calls show it:", 2, false);
	for (const Finding &f : all)
		for (std::size_t i = 0; i < f.lines.size() && !f.note; ++i)
			put((i == 0 ? "  " : "    ") + f.lines[i], 2, false);
}

}  // namespace tools::viewing
