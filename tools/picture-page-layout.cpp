// The page's grid: each lane's band column, each thing's gap between the
// bands, each arrow's side and track, every text's row, column and line,
// the columns' widths and where each begins, and how far down each band
// and box reaches.
#include "picture-page.hpp"

#include "fit.hpp"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <utility>

namespace tools::picture_page {

// Each flag's number, added to what it marks: " ⚠1".
void flag_marks(Layout &l)
{
	l.lane_flags.assign(l.f.lanes.size(), {});
	l.thing_flags.assign(l.f.things.size(), {});
	l.arrow_flags.assign(l.f.arrows.size(), {});
	for (std::size_t i = 0; i < l.f.flags.size(); ++i) {
		const Figure::Flag &g = l.f.flags[i];
		std::string n = " ";
		n += g.fault ? fault_sign : lesson_sign;
		n += std::to_string(i + 1);
		if (g.arrow >= 0 && static_cast<std::size_t>(g.arrow) < l.f.arrows.size())
			l.arrow_flags[static_cast<std::size_t>(g.arrow)] += n;
		else if (g.thing >= 0 && static_cast<std::size_t>(g.thing) < l.f.things.size())
			l.thing_flags[static_cast<std::size_t>(g.thing)] += n;
		else if (g.lane >= 0 && static_cast<std::size_t>(g.lane) < l.f.lanes.size())
			l.lane_flags[static_cast<std::size_t>(g.lane)] += n;
	}
}

// Each drawn lane's column: the first right of its parent's where the
// lane before it there had ended, rows before this one began; so that the
// thousand children of a loop, each ending before the next, share one.
void share_columns(Layout &l)
{
	const Figure &f = l.f;
	std::size_t last_row = f.rows.empty() ? 0 : f.rows.size() - 1;
	std::vector<std::size_t> ends;  // each column's last lane's last row
	l.column_of.assign(static_cast<std::size_t>(l.detailed), 0);
	if (l.detailed > 0)
		ends.push_back(0);
	for (int i = 0; i < l.detailed; ++i) {
		const Figure::Lane &lane = f.lanes[static_cast<std::size_t>(i)];
		std::size_t first = std::min(lane.first, last_row),
			    last = std::min(std::max(lane.last, lane.first), last_row);
		std::size_t c = 0;
		if (lane.parent >= 0 && lane.parent < i)
			c = static_cast<std::size_t>(l.column_of[static_cast<std::size_t>(lane.parent)]) + 1;
		bool fresh = i == 0;
		while (!fresh && c < ends.size() && !(ends[c] < first))
			++c;
		if (c >= ends.size()) {
			c = ends.size();
			ends.push_back(0);
		}
		ends[c] = last;
		l.column_of[static_cast<std::size_t>(i)] = static_cast<int>(c);
	}
	l.bands = static_cast<int>(ends.size());
}

// Whether the program of a lane used an arrow: held across an execve, or
// to the end.  A shell that makes a pipeline's pipes only to hand them on
// uses none of them.
static bool program_used(const std::vector<std::vector<std::size_t>> &execs, const Figure::Arrow &a)
{
	if (a.went == Holding::Went::ended || a.went == Holding::Went::held)
		return true;
	return std::ranges::any_of(execs[static_cast<std::size_t>(a.lane)],
				   [&](std::size_t row) { return a.from <= row && row < a.to; });
}

// Each thing's boxes, each in a gap.  A pipe once, in the gap amid the
// bands of the processes that use it (or, where none does, that hold
// it): those of a pipeline's neighbours, the one between them.  A
// terminal, file or socket a tag at the end of each arrow to it, in the
// gap right of its holder, before the pipes there: its arrows cross
// nothing, and an arrow to a pipe passes the tags on lines of their own.
void place_things(Layout &l)
{
	const Figure &f = l.f;
	int gaps = std::max(l.bands, 1);
	std::vector<std::vector<std::size_t>> execs(f.lanes.size());
	for (const Figure::Mark &m : f.marks)
		if (m.kind == Figure::Mark::Kind::exec && l.drawn(m.lane))
			execs[static_cast<std::size_t>(m.lane)].push_back(m.row);
	auto boxed = [&](std::size_t t) { return f.things[t].kind == Object::Kind::pipe; };
	l.given.assign(f.things.size(), 1);
	for (const Figure::Arrow &a : f.arrows)
		if (a.thing >= 0 && static_cast<std::size_t>(a.thing) < f.things.size() &&
		    a.came == Holding::Came::made)
			l.given[static_cast<std::size_t>(a.thing)] = 0;
	// Each thing's holders' columns, and its users'; each tag.
	std::vector<std::vector<int>> holders(f.things.size()), users(f.things.size());
	std::vector<std::vector<int>> tags(static_cast<std::size_t>(gaps)),
		pipes(static_cast<std::size_t>(gaps));
	l.boxes.clear();
	for (std::size_t i = 0; i < f.arrows.size(); ++i) {
		const Figure::Arrow &a = f.arrows[i];
		if (!l.drawn(a.lane) || a.thing < 0 || static_cast<std::size_t>(a.thing) >= f.things.size())
			continue;
		auto t = static_cast<std::size_t>(a.thing);
		int c = l.band_column(a.lane);
		holders[t].push_back(c);
		if (program_used(execs, a))
			users[t].push_back(c);
		if (!boxed(t)) {
			tags[static_cast<std::size_t>(c)].push_back(static_cast<int>(l.boxes.size()));
			l.boxes.push_back({a.thing, c, static_cast<int>(i)});
		}
	}
	for (std::size_t t = 0; t < f.things.size(); ++t) {
		if (!boxed(t) || holders[t].empty())
			continue;
		const std::vector<int> &by = users[t].empty() ? holders[t] : users[t];
		// Each column once, however many of its lanes hold it.
		std::vector<int> spread = by;
		std::ranges::sort(spread);
		spread.erase(std::unique(spread.begin(), spread.end()), spread.end());
		int gap = gaps - 1;
		if (l.bands >= 2) {
			double sum = std::accumulate(spread.begin(), spread.end(), 0.0);
			gap = std::clamp(static_cast<int>(sum / static_cast<double>(spread.size())), 0,
					 l.bands - 2);
		}
		pipes[static_cast<std::size_t>(gap)].push_back(static_cast<int>(l.boxes.size()));
		l.boxes.push_back({static_cast<int>(t), gap, -1});
	}
	// The columns: the bands', then in each gap its tags' one and each
	// pipe's.
	l.in_gap.assign(static_cast<std::size_t>(gaps), {});
	l.box_col.assign(l.boxes.size(), 0);
	int next = l.bands;
	for (std::size_t g = 0; g < l.in_gap.size(); ++g) {
		l.in_gap[g] = tags[g];
		for (int b : tags[g])
			l.box_col[static_cast<std::size_t>(b)] = next;
		if (!tags[g].empty())
			++next;
		for (int b : pipes[g]) {
			l.in_gap[g].push_back(b);
			l.box_col[static_cast<std::size_t>(b)] = next++;
		}
	}
	l.columns = next;
}

// Which side each arrow leaves its band by, its track, and whether it
// crosses anything on its way (then it has a line of its own in its row).
void place_arrows(Layout &l)
{
	const Figure &f = l.f;
	l.arrows.assign(f.arrows.size(), {});
	for (auto &side : l.ranks)
		side.assign(static_cast<std::size_t>(l.bands), {});
	// Each arrow's tag, and each pipe's box.
	std::vector<int> tag_of(f.arrows.size(), -1), pipe_box(f.things.size(), -1);
	for (std::size_t b = 0; b < l.boxes.size(); ++b) {
		const Layout::Box &x = l.boxes[b];
		if (x.arrow >= 0)
			tag_of[static_cast<std::size_t>(x.arrow)] = static_cast<int>(b);
		else
			pipe_box[static_cast<std::size_t>(x.thing)] = static_cast<int>(b);
	}
	for (std::size_t i = 0; i < f.arrows.size(); ++i) {
		const Figure::Arrow &a = f.arrows[i];
		if (!l.drawn(a.lane) || a.thing < 0 || static_cast<std::size_t>(a.thing) >= f.things.size())
			continue;
		Placed &p = l.arrows[i];
		int c = l.band_column(a.lane);
		p.box = tag_of[i] >= 0 ? tag_of[i] : pipe_box[static_cast<std::size_t>(a.thing)];
		if (p.box < 0)
			continue;
		p.gap = l.boxes[static_cast<std::size_t>(p.box)].gap;
		p.right = p.gap >= c;
		// What it passes on its way: the tags of its gap are on lines of
		// their own, the pipes' boxes are not.
		const std::vector<int> &here = l.in_gap[static_cast<std::size_t>(p.gap)];
		auto first_pipe = std::ranges::find_if(
			here, [&](int b) { return l.boxes[static_cast<std::size_t>(b)].arrow < 0; });
		bool next_to = tag_of[i] >= 0 || (first_pipe != here.end() && *first_pipe == p.box);
		p.crossing = p.right ? !(p.gap == c && next_to) : !(p.gap == c - 1 && here.back() == p.box);
		l.ranks[p.right ? 1 : 0][static_cast<std::size_t>(c)].push_back(a.fd);
		p.label = text(a.label + l.arrow_flags[i]);
		p.spot = {c, a.from, 1};
	}
	for (auto &side : l.ranks)
		for (auto &fds : side) {
			std::ranges::sort(fds);
			fds.erase(std::unique(fds.begin(), fds.end()), fds.end());
		}
	for (std::size_t i = 0; i < f.arrows.size(); ++i) {
		Placed &p = l.arrows[i];
		if (p.gap < 0)
			continue;
		const auto &fds =
			l.ranks[p.right ? 1 : 0][static_cast<std::size_t>(l.band_column(f.arrows[i].lane))];
		p.rank = static_cast<int>(std::ranges::lower_bound(fds, f.arrows[i].fd) - fds.begin());
	}
}

std::string mark_words(const Figure &f, const Figure::Mark &m)
{
	if (m.kind == Figure::Mark::Kind::exec)
		return "execve " + m.text;
	if (!m.text.empty())
		return m.text;
	switch (m.kind) {
	case Figure::Mark::Kind::fork:
		if (m.child >= 0 && static_cast<std::size_t>(m.child) < f.lanes.size())
			return "fork → " + std::to_string(f.lanes[static_cast<std::size_t>(m.child)].pid);
		return "fork";
	case Figure::Mark::Kind::exec:
		return "execve";
	case Figure::Mark::Kind::wait:
		return "wait";
	case Figure::Mark::Kind::end:
		break;
	}
	return "ended";
}

// Every text given its row and column; then each row's lines counted, and
// each text its line: a fork's arrow and its child's head first, on a line
// that nothing else of the row takes; then every column's texts, each
// column from the same line down; then the arrows that cross other
// columns, a line each.
void place_rows(Layout &l)
{
	const Figure &f = l.f;
	// A figure of lanes and no rows still draws them, on one.
	std::size_t rows = std::max<std::size_t>(f.rows.size(), 1);
	auto row_of = [&](std::size_t r) { return std::min(r, rows - 1); };
	std::vector<std::vector<Spot *>> at(rows);
	std::vector<std::vector<int>> forks_at(rows);
	std::vector<std::vector<Placed *>> crossing_at(rows);
	std::vector<bool> forked(f.lanes.size(), false);
	std::vector<bool> event(rows, false);  // something begins or ends on it

	l.marks.reserve(f.marks.size());
	for (std::size_t m = 0; m < f.marks.size(); ++m) {
		const Figure::Mark &k = f.marks[m];
		if (!l.drawn(k.lane))
			continue;
		if (k.kind == Figure::Mark::Kind::fork && l.drawn(k.child) && k.child != k.lane) {
			forks_at[row_of(k.row)].push_back(static_cast<int>(m));
			forked[static_cast<std::size_t>(k.child)] = true;
		}
	}
	l.heads.resize(static_cast<std::size_t>(l.detailed));
	l.head_spots.resize(static_cast<std::size_t>(l.detailed));
	for (int i = 0; i < l.detailed; ++i) {
		const Figure::Lane &lane = f.lanes[static_cast<std::size_t>(i)];
		l.heads[static_cast<std::size_t>(i)] =
			text(lane.head + l.lane_flags[static_cast<std::size_t>(i)]);
		l.head_spots[static_cast<std::size_t>(i)] = {l.band_column(i), row_of(lane.first), 1};
		if (!forked[static_cast<std::size_t>(i)])
			at[row_of(lane.first)].push_back(&l.head_spots[static_cast<std::size_t>(i)]);
		event[row_of(lane.last)] = true;
	}
	// The forks of processes drawn briefly, thousands in a big record's
	// loop, are one line on their parent's band, at the first of them;
	// and so are the waits for them.
	auto brief_child = [&](const Figure::Mark &k) {
		return (k.kind == Figure::Mark::Kind::fork || k.kind == Figure::Mark::Kind::wait) &&
		       k.child >= 0 && static_cast<std::size_t>(k.child) < f.lanes.size() &&
		       !l.drawn(k.child);
	};
	std::vector<std::size_t> brief_children[2];
	for (auto &n : brief_children)
		n.assign(static_cast<std::size_t>(l.detailed), 0);
	auto kind = [](const Figure::Mark &k) { return k.kind == Figure::Mark::Kind::fork ? 0 : 1; };
	for (const Figure::Mark &k : f.marks)
		if (l.drawn(k.lane) && brief_child(k))
			++brief_children[kind(k)][static_cast<std::size_t>(k.lane)];
	for (std::size_t m = 0; m < f.marks.size(); ++m) {
		const Figure::Mark &k = f.marks[m];
		if (!l.drawn(k.lane))
			continue;
		bool drawn_fork = k.kind == Figure::Mark::Kind::fork && l.drawn(k.child) && k.child != k.lane;
		if (drawn_fork)
			continue;
		std::string words = mark_words(f, k);
		if (brief_child(k)) {
			std::size_t &n = brief_children[kind(k)][static_cast<std::size_t>(k.lane)];
			if (n == 0)
				continue;
			if (n > 1)
				words += ", and " + std::to_string(n - 1) + " more of those drawn below";
			else
				words += ", drawn below";
			n = 0;
		}
		l.marks.push_back(
			{static_cast<int>(m), text(words), {l.band_column(k.lane), row_of(k.row), 1}});
	}
	for (auto &m : l.marks)
		at[m.spot.row].push_back(&m.spot);
	l.tables.reserve(f.tables.size());
	for (std::size_t t = 0; t < f.tables.size(); ++t) {
		const Figure::Table &tab = f.tables[t];
		if (!l.drawn(tab.lane))
			continue;
		Layout::TableText tt{static_cast<int>(t), {text("fd")}, {text("names")},
				     {text("came")},      {},           {}};
		// Each entry as many lines as its longer cell folded: the band
		// stays narrow.
		auto folded = [](const std::string &raw, std::size_t width) {
			std::vector<Text> lines;
			std::ranges::transform(fit(shown(raw), {.width = width, .hang = 0, .call = false}),
					       std::back_inserter(lines), [](const std::string &piece) {
						       return text(piece, brief_longest);
					       });
			if (lines.empty())
				lines.emplace_back();
			return lines;
		};
		for (const auto &e : tab.entries) {
			std::vector<Text> what = folded(e.what, what_columns),
					  came = folded(e.came, came_columns);
			for (std::size_t k = 0; k < std::max(what.size(), came.size()); ++k) {
				tt.fd.push_back(k == 0 ? text(std::to_string(e.fd)) : Text{});
				tt.what.push_back(k < what.size() ? what[k] : Text{});
				tt.came.push_back(k < came.size() ? came[k] : Text{});
			}
		}
		for (int c = 0; c < 3; ++c) {
			const auto &cells = c == 0 ? tt.fd : c == 1 ? tt.what : tt.came;
			for (const Text &cell : cells)
				tt.widths[c] = std::max(tt.widths[c], cell.width());
		}
		tt.spot = {l.band_column(tab.lane), row_of(tab.row), static_cast<int>(tt.fd.size())};
		l.tables.push_back(std::move(tt));
	}
	for (auto &t : l.tables)
		at[t.spot.row].push_back(&t.spot);
	for (std::size_t i = 0; i < l.arrows.size(); ++i) {
		Placed &p = l.arrows[i];
		if (p.gap < 0)
			continue;
		p.spot.row = row_of(p.spot.row);
		if (p.crossing)
			crossing_at[p.spot.row].push_back(&p);
		else
			at[p.spot.row].push_back(&p.spot);
		if (f.arrows[i].to < rows)
			event[f.arrows[i].to] = true;
	}
	// A box's name where its first arrow begins.
	l.thing_names.resize(f.things.size());
	for (std::size_t t = 0; t < f.things.size(); ++t)
		l.thing_names[t] = text(f.things[t].name + l.thing_flags[t], 32);
	l.box_spots.resize(l.boxes.size());
	std::vector<std::size_t> first(l.boxes.size(), never);
	for (const Placed &p : l.arrows)
		if (p.gap >= 0) {
			auto b = static_cast<std::size_t>(p.box);
			first[b] = std::min(first[b], p.spot.row);
		}
	for (std::size_t b = 0; b < l.boxes.size(); ++b) {
		if (first[b] == never || l.boxes[b].arrow >= 0)
			continue;  // a tag is on its arrow's line
		l.box_spots[b] = {l.box_column(static_cast<int>(b)), first[b], 1};
		at[first[b]].push_back(&l.box_spots[b]);
	}

	l.top.assign(rows, 0);
	l.height.assign(rows, 0);
	std::vector<int> used(static_cast<std::size_t>(l.columns), 0);
	double y = margin;
	for (std::size_t r = 0; r < rows; ++r) {
		int base = 0;
		for (int m : forks_at[r]) {
			const Figure::Mark &k = f.marks[static_cast<std::size_t>(m)];
			l.forks.push_back({m, r, base});
			l.head_spots[static_cast<std::size_t>(k.child)].row = r;
			l.head_spots[static_cast<std::size_t>(k.child)].slot = base;
			++base;
		}
		int most = 0;
		for (Spot *s : at[r]) {
			auto &u = used[static_cast<std::size_t>(s->column)];
			s->slot = base + u;
			u += s->lines;
			most = std::max(most, u);
		}
		for (Spot *s : at[r])
			used[static_cast<std::size_t>(s->column)] = 0;
		int lines = base + most;
		for (Placed *p : crossing_at[r])
			p->spot.slot = lines++;
		l.top[r] = y;
		l.height[r] = lines > 0 ? lines * line : event[r] ? line / 2 : 0;
		y += l.height[r];
	}
	l.figure_bottom = y;
}

// The columns' widths, then where each begins, left to right.
void place_columns(Layout &l)
{
	const Figure &f = l.f;
	l.width.assign(static_cast<std::size_t>(l.columns), 0);
	auto widen = [&](int column, double w) {
		auto &c = l.width[static_cast<std::size_t>(column)];
		c = std::max(c, w);
	};
	for (int i = 0; i < l.detailed; ++i)
		widen(l.band_column(i), l.heads[static_cast<std::size_t>(i)].width() + 2 * pad);
	for (const auto &m : l.marks)
		widen(m.spot.column, m.words.width() + mark_room + 2 * pad);
	for (const auto &k : l.forks) {
		const Figure::Mark &m = f.marks[static_cast<std::size_t>(k.mark)];
		widen(l.band_column(m.lane), text(mark_words(f, m)).width() + mark_room + 2 * pad);
	}
	for (const auto &t : l.tables)
		widen(t.spot.column, t.widths[0] + t.widths[1] + t.widths[2] + 8 * pad);
	for (const auto &p : l.arrows)
		if (p.gap >= 0)
			widen(p.spot.column, p.label.width() + 2 * pad);
	for (std::size_t b = 0; b < l.boxes.size(); ++b)
		widen(l.box_column(static_cast<int>(b)),
		      std::max(l.thing_names[static_cast<std::size_t>(l.boxes[b].thing)].width(),
			       6 * advance) +
			      2 * pad);

	auto track_room = [&](int band, int side) {
		std::size_t n = l.ranks[side][static_cast<std::size_t>(band)].size();
		return n == 0 ? 0.0 : pad + static_cast<double>(n) * track_step;
	};
	l.x.assign(static_cast<std::size_t>(l.columns), 0);
	l.band_left.assign(static_cast<std::size_t>(l.bands), 0);
	l.band_right.assign(static_cast<std::size_t>(l.bands), 0);
	l.gap_left.assign(static_cast<std::size_t>(l.bands), 0);
	l.gap_right.assign(static_cast<std::size_t>(l.bands), 0);
	double x = margin + (l.bands > 0 ? track_room(0, 0) : 0);
	for (int g = 0; g < l.bands; ++g) {
		auto band = static_cast<std::size_t>(g);
		l.x[band] = x;
		l.band_left[static_cast<std::size_t>(g)] = x;
		x += std::max(l.width[band], 14 * advance);
		l.band_right[static_cast<std::size_t>(g)] = x;
		l.gap_left[static_cast<std::size_t>(g)] = x;
		x += track_room(g, 1);
		double start = x;
		int placed = -1;  // the column placed last: a gap's tags share one
		for (int b : l.in_gap[static_cast<std::size_t>(g)]) {
			auto c = static_cast<std::size_t>(l.box_column(b));
			if (std::exchange(placed, l.box_column(b)) == l.box_column(b))
				continue;
			x += pad;
			l.x[c] = x;
			x += l.width[c];
			x += pad;
		}
		x = std::max(x, start + 3 * pad);  // room for a fork's arrow
		if (g + 1 < l.bands)
			x += track_room(g + 1, 0);
		l.gap_right[static_cast<std::size_t>(g)] = x;
	}
	l.figure_right = x;
}

// Each band from its head to below its last text; each thing's box from
// its name to its last arrow's end.
Extents measure(const Layout &l)
{
	const Figure &figure = l.f;
	Extents e;
	std::vector<double> &bottom = e.bottom;
	bottom.assign(static_cast<std::size_t>(l.detailed), 0);
	auto lower = [&](int lane, double y) {
		auto &b = bottom[static_cast<std::size_t>(lane)];
		b = std::max(b, y);
	};
	for (int i = 0; i < l.detailed; ++i) {
		const Spot &h = l.head_spots[static_cast<std::size_t>(i)];
		if (!l.top.empty()) {
			lower(i, l.y(h.row, h.slot) + line + pad);
			lower(i, l.event_y(std::min(figure.lanes[static_cast<std::size_t>(i)].last,
						    l.top.size() - 1)) +
					 pad);
		}
	}
	for (const auto &m : l.marks)
		lower(figure.marks[static_cast<std::size_t>(m.mark)].lane,
		      l.y(m.spot.row, m.spot.slot) + line + pad / 2);
	for (const auto &t : l.tables)
		lower(figure.tables[static_cast<std::size_t>(t.table)].lane,
		      l.y(t.spot.row, t.spot.slot) + t.spot.lines * line + pad / 2);
	for (const auto &k : l.forks)
		lower(figure.marks[static_cast<std::size_t>(k.mark)].lane,
		      l.y(k.row, k.slot) + line + pad / 2);
	for (std::size_t i = 0; i < l.arrows.size(); ++i)
		if (l.arrows[i].gap >= 0)
			lower(figure.arrows[i].lane, l.y(l.arrows[i].spot.row, l.arrows[i].spot.slot) + line);
	// A band that shares its column ends above the head of the next.
	std::vector<int> above(static_cast<std::size_t>(l.bands), -1);
	for (int i = 0; i < l.detailed; ++i) {
		auto c = static_cast<std::size_t>(l.band_column(i));
		const Spot &h = l.head_spots[static_cast<std::size_t>(i)];
		if (above[c] >= 0) {
			double &b = bottom[static_cast<std::size_t>(above[c])];
			b = std::min(b, l.y(h.row, h.slot) - 3);
		}
		above[c] = i;
	}
	std::vector<double> &low = e.low, &high = e.high;
	low.assign(l.boxes.size(), 1e300);
	high.assign(l.boxes.size(), -1e300);
	for (std::size_t i = 0; i < l.arrows.size(); ++i) {
		const Placed &p = l.arrows[i];
		if (p.gap < 0)
			continue;
		const Figure::Arrow &a = figure.arrows[i];
		auto b = static_cast<std::size_t>(p.box);
		double y = l.y(p.spot.row, p.spot.slot);
		double end = a.to < l.top.size() ? l.event_y(a.to) : bottom[static_cast<std::size_t>(a.lane)];
		if (l.boxes[b].arrow >= 0) {
			low[b] = y + 2;
			high[b] = y + line;
			continue;
		}
		const Spot &name = l.box_spots[b];
		low[b] = std::min({low[b], y, l.y(name.row, name.slot)});
		high[b] = std::max({high[b], y + line, end, l.y(name.row, name.slot) + line});
	}
	double figure_bottom = l.figure_bottom;
	for (double b : bottom)
		figure_bottom = std::max(figure_bottom, b);
	for (std::size_t b = 0; b < l.boxes.size(); ++b)
		if (low[b] <= high[b])
			figure_bottom = std::max(figure_bottom, high[b]);
	e.figure_bottom = figure_bottom;
	return e;
}

}  // namespace tools::picture_page
