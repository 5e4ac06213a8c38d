// The figure as one page a teacher projects and a learner sends: HTML with
// the drawing inline as SVG, and nothing fetched from anywhere (no font,
// style, script or image; not even the icon a browser asks for).  Each
// process is a band going down the page, headed by its identifier and its
// programs; each pipe, terminal or file a box between the bands; each
// descriptor a track beside its holder's band, from the call that gave it
// to the one that took it away, with an arrow to what it names.
//
// Nothing may overlap, whatever the texts hold: the drawing is a grid whose
// every text has a line of its own in a column of its own, each column as
// wide as its widest text.  Text is drawn in a monospace font, its width
// counted in display characters at a fixed advance, and held to that width
// (textLength) should the browser's font be wider.
#include "picture.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

namespace {

constexpr double font_size = 13;
constexpr double advance = font_size * 0.6;  // each column of a monospace font
constexpr double line = 22;                  // a text line of the grid
constexpr double baseline = 15;              // from a line's top
constexpr double wire = 19;                  // where an arrow runs, below its label
constexpr double pad = 8;
constexpr double margin = 16;
constexpr double mark_room = 18;     // the symbol before a mark's words
constexpr double track_step = 5;     // between the tracks of one side's descriptors
constexpr std::size_t longest = 64;  // columns of text shown; the rest in its tooltip
constexpr std::size_t brief_longest = 40;

// One code point read off UTF-8, or a byte that begins none (-1).
struct Code {
	std::int32_t point;
	std::size_t size;
};

Code decode(std::string_view s, std::size_t i)
{
	auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
	unsigned char c = byte(i);
	if (c < 0x80)
		return {c, 1};
	std::size_t n = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
	if (n == 0 || i + n > s.size())
		return {-1, 1};
	std::int32_t p = c & (0x7f >> n);
	for (std::size_t k = 1; k < n; ++k) {
		if ((byte(i + k) & 0xc0) != 0x80)
			return {-1, 1};
		p = (p << 6) | (byte(i + k) & 0x3f);
	}
	// Overlong forms and surrogates are no characters.
	if ((n == 3 && p < 0x800) || (n == 4 && (p < 0x10000 || p > 0x10ffff)) || (p >= 0xd800 && p < 0xe000))
		return {-1, 1};
	return {p, n};
}

// Columns a character takes in a monospace font: none for a mark that
// combines with the one before, two for the wide characters of East Asian
// scripts and for emoji, else one.
int columns_of(std::int32_t p)
{
	if ((p >= 0x300 && p < 0x370) || (p >= 0x1ab0 && p < 0x1b00) || (p >= 0x1dc0 && p < 0x1e00) ||
	    (p >= 0x20d0 && p < 0x2100) || (p >= 0xfe20 && p < 0xfe30) || (p >= 0x200b && p < 0x2010) ||
	    (p >= 0xfe00 && p < 0xfe10))
		return 0;
	if ((p >= 0x1100 && p < 0x1160) || (p >= 0x2600 && p < 0x2800) || (p >= 0x2e80 && p < 0xa4d0) ||
	    (p >= 0xac00 && p < 0xd7a4) || (p >= 0xf900 && p < 0xfb00) || (p >= 0xfe30 && p < 0xfe50) ||
	    (p >= 0xff00 && p < 0xff61) || (p >= 0xffe0 && p < 0xffe7) || (p >= 0x1f000 && p < 0x1fb00) ||
	    (p >= 0x20000 && p < 0x3fffe))
		return 2;
	return 1;
}

// Text made fit to show: valid UTF-8, with no control character (the model
// escapes them as strace does; a byte that is no character, or a control
// that came through, is shown as \xNN) and none that XML forbids.
std::string shown(std::string_view s)
{
	std::string out;
	out.reserve(s.size());
	for (std::size_t i = 0; i < s.size();) {
		Code c = decode(s, i);
		bool bad = c.point < 0x20 || c.point == 0x7f || (c.point >= 0x80 && c.point < 0xa0) ||
			   c.point == 0xfffe || c.point == 0xffff;
		if (bad) {
			const char hex[] = "0123456789abcdef";
			for (std::size_t k = 0; k < c.size; ++k) {
				auto b = static_cast<unsigned char>(s[i + k]);
				out += "\\x";
				out += hex[b >> 4];
				out += hex[b & 15];
			}
		} else {
			out.append(s.substr(i, c.size));
		}
		i += c.size;
	}
	return out;
}

// Columns of text already shown().
std::size_t width_of(std::string_view s)
{
	std::size_t w = 0;
	for (std::size_t i = 0; i < s.size();) {
		Code c = decode(s, i);
		w += static_cast<std::size_t>(columns_of(c.point));
		i += c.size;
	}
	return w;
}

// Shown text cut to `most` columns, its end marked.
std::string cut(const std::string &s, std::size_t most)
{
	if (width_of(s) <= most)
		return s;
	std::string out;
	std::size_t w = 0;
	for (std::size_t i = 0; i < s.size();) {
		Code c = decode(s, i);
		auto cw = static_cast<std::size_t>(columns_of(c.point));
		if (w + cw + 1 > most)
			break;
		out.append(s, i, c.size);
		w += cw;
		i += c.size;
	}
	return out + "…";
}

void escape_into(std::string &out, std::string_view s)
{
	for (char c : s) {
		switch (c) {
		case '&':
			out += "&amp;";
			break;
		case '<':
			out += "&lt;";
			break;
		case '>':
			out += "&gt;";
			break;
		case '"':
			out += "&quot;";
			break;
		case '\'':
			out += "&#39;";
			break;
		default:
			out += c;
		}
	}
}

void number_into(std::string &out, double v)
{
	char buf[32];
	auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
	std::string_view n(buf, ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0);
	if (n.ends_with(".0"))
		n.remove_suffix(2);
	out += n;
}

// The page's text, a piece at a time.
class Out {
public:
	explicit Out(std::string &s) : s_(s) {}
	Out &operator<<(std::string_view t)
	{
		s_ += t;
		return *this;
	}
	Out &operator<<(char c)
	{
		s_ += c;
		return *this;
	}
	Out &operator<<(double v)
	{
		number_into(s_, v);
		return *this;
	}
	Out &operator<<(int v)
	{
		s_ += std::to_string(v);
		return *this;
	}
	Out &operator<<(std::size_t v)
	{
		s_ += std::to_string(v);
		return *this;
	}
	// Text for an element's content or an attribute's value.
	Out &esc(std::string_view t)
	{
		escape_into(s_, t);
		return *this;
	}

private:
	std::string &s_;
};

// A text of the drawing, already shown(): its width is known before it is
// drawn, and it is drawn at that width.
struct Text {
	std::string words;  // as drawn, cut to its room
	std::string whole;  // where cut, all of it, for its tooltip
	std::size_t columns = 0;
	double width() const { return static_cast<double>(columns) * advance; }
};

Text text(std::string_view raw, std::size_t most = longest)
{
	std::string s = shown(raw);
	Text t;
	t.words = cut(s, most);
	if (t.words.size() != s.size())
		t.whole = std::move(s);
	t.columns = width_of(t.words);
	return t;
}

// Where a text goes: a column of the grid, a row of the figure, and the
// line it takes there (set as the rows are laid out).
struct Spot {
	int column = -1;
	std::size_t row = 0;
	int lines = 1;
	int slot = 0;
};

// What an arrow looks like once placed.
struct Placed {
	int gap = -1;       // the gap between bands its thing is in
	bool right = true;  // it leaves its band's right side
	bool crossing = false;
	int rank = 0;  // its track, counted out from the band
	Text label;
	Spot spot;
};

struct Layout {
	const Figure &f;
	int detailed = 0;
	int columns = 0;
	// Columns: each band, then in each gap (gap g is right of band g)
	// the labels from its left band, the labels from its right band, and
	// each thing.
	// A band's column: lanes that live one after another share one.
	int band_column(int lane) const { return column_of[static_cast<std::size_t>(lane)]; }
	int label_column(int gap, bool from_left) const { return bands + 2 * gap + (from_left ? 0 : 1); }
	int thing_column(int thing) const { return 3 * bands + thing; }
	std::vector<int> column_of;  // each drawn lane's band column
	int bands = 0;               // band columns

	std::vector<int> gap_of;                 // each thing's gap
	std::vector<std::vector<int>> in_gap;    // each gap's things, in order
	std::vector<Placed> arrows;              // as Figure::arrows
	std::vector<std::vector<int>> ranks[2];  // each band column's fds on its left [0] and right [1] side
	std::vector<Text> heads;
	std::vector<Spot> head_spots;
	std::vector<std::string> lane_flags, thing_flags, arrow_flags;
	std::vector<Text> thing_names;
	std::vector<Spot> thing_spots;
	struct MarkText {
		int mark;
		Text words;
		Spot spot;
	};
	std::vector<MarkText> marks;
	struct Forked {
		int mark;
		std::size_t row;
		int slot;
	};
	std::vector<Forked> forks;
	struct TableText {
		int table;
		std::vector<Text> fd, what, came;
		double widths[3] = {0, 0, 0};
		Spot spot;
	};
	std::vector<TableText> tables;

	std::vector<double> top, height;  // each row's
	std::vector<double> x, width;     // each column's
	std::vector<double> band_left, band_right;
	std::vector<double> gap_left, gap_right;
	double figure_bottom = 0, figure_right = 0;

	explicit Layout(const Figure &figure) : f(figure) {}

	bool drawn(int lane) const { return lane >= 0 && lane < detailed; }
	double y(std::size_t row, int slot) const { return top[row] + slot * line; }
	double event_y(std::size_t row) const
	{
		if (row >= top.size())
			return figure_bottom;
		return top[row] + std::min(height[row], line) / 2;
	}
};

// Each flag's number, added to what it marks: " ⚠1".
void flag_marks(Layout &l)
{
	l.lane_flags.assign(l.f.lanes.size(), {});
	l.thing_flags.assign(l.f.things.size(), {});
	l.arrow_flags.assign(l.f.arrows.size(), {});
	for (std::size_t i = 0; i < l.f.flags.size(); ++i) {
		const Figure::Flag &g = l.f.flags[i];
		std::string n = " ⚠" + std::to_string(i + 1);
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

// Each thing in a gap: a pipe between the bands of its holders, in the
// middle of them; a terminal, file or socket right of every band.
void place_things(Layout &l)
{
	const Figure &f = l.f;
	int gaps = std::max(l.bands, 1);
	std::vector<double> sum(f.things.size(), 0);
	std::vector<int> count(f.things.size(), 0);
	std::vector<std::vector<bool>> seen(f.things.size());
	for (const Figure::Arrow &a : f.arrows) {
		if (!l.drawn(a.lane) || a.thing < 0 || static_cast<std::size_t>(a.thing) >= f.things.size())
			continue;
		auto t = static_cast<std::size_t>(a.thing);
		auto c = static_cast<std::size_t>(l.band_column(a.lane));
		if (seen[t].size() <= c)
			seen[t].resize(c + 1);
		if (!seen[t][c]) {
			seen[t][c] = true;
			sum[t] += static_cast<double>(c);
			++count[t];
		}
	}
	l.gap_of.assign(f.things.size(), gaps - 1);
	l.in_gap.assign(static_cast<std::size_t>(gaps), {});
	for (std::size_t t = 0; t < f.things.size(); ++t) {
		if (f.things[t].kind == Object::Kind::pipe && l.bands >= 2 && count[t] > 0)
			l.gap_of[t] = std::clamp(static_cast<int>(sum[t] / count[t]), 0, l.bands - 2);
	}
	// Pipes first in each gap, then the rest, each in the figure's order.
	for (bool pipes : {true, false})
		for (std::size_t t = 0; t < f.things.size(); ++t)
			if ((f.things[t].kind == Object::Kind::pipe) == pipes)
				l.in_gap[static_cast<std::size_t>(l.gap_of[t])].push_back(
					static_cast<int>(t));
}

// Which side each arrow leaves its band by, its track, and whether it
// crosses anything on its way (then it has a line of its own in its row).
void place_arrows(Layout &l)
{
	const Figure &f = l.f;
	l.arrows.assign(f.arrows.size(), {});
	for (auto &side : l.ranks)
		side.assign(static_cast<std::size_t>(l.bands), {});
	for (std::size_t i = 0; i < f.arrows.size(); ++i) {
		const Figure::Arrow &a = f.arrows[i];
		if (!l.drawn(a.lane) || a.thing < 0 || static_cast<std::size_t>(a.thing) >= f.things.size())
			continue;
		Placed &p = l.arrows[i];
		int c = l.band_column(a.lane);
		p.gap = l.gap_of[static_cast<std::size_t>(a.thing)];
		p.right = p.gap >= c;
		const std::vector<int> &things = l.in_gap[static_cast<std::size_t>(p.gap)];
		p.crossing = p.right ? !(p.gap == c && things.front() == a.thing)
				     : !(p.gap == c - 1 && things.back() == a.thing);
		l.ranks[p.right ? 1 : 0][static_cast<std::size_t>(c)].push_back(a.fd);
		p.label = text(a.label + l.arrow_flags[i]);
		p.spot = {l.label_column(p.right ? c : c - 1, p.right), a.from, 1};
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
		for (const auto &e : tab.entries) {
			tt.fd.push_back(text(std::to_string(e.fd)));
			tt.what.push_back(text(e.what, brief_longest));
			tt.came.push_back(text(e.came, brief_longest));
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
	// A thing's name where its first arrow begins.
	l.thing_names.resize(f.things.size());
	l.thing_spots.resize(f.things.size());
	std::vector<std::size_t> first(f.things.size(), never);
	for (std::size_t i = 0; i < l.arrows.size(); ++i)
		if (l.arrows[i].gap >= 0) {
			auto t = static_cast<std::size_t>(f.arrows[i].thing);
			first[t] = std::min(first[t], l.arrows[i].spot.row);
		}
	for (std::size_t t = 0; t < f.things.size(); ++t) {
		l.thing_names[t] = text(f.things[t].name + l.thing_flags[t], 32);
		if (first[t] == never)
			continue;
		l.thing_spots[t] = {l.thing_column(static_cast<int>(t)), first[t], 1};
		at[first[t]].push_back(&l.thing_spots[t]);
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
	for (std::size_t t = 0; t < f.things.size(); ++t)
		widen(l.thing_column(static_cast<int>(t)),
		      std::max(l.thing_names[t].width(), 6 * advance) + 2 * pad);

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
		auto from_left = static_cast<std::size_t>(l.label_column(g, true));
		l.x[from_left] = x;
		x += l.width[from_left];
		for (int t : l.in_gap[static_cast<std::size_t>(g)]) {
			auto c = static_cast<std::size_t>(l.thing_column(t));
			x += pad;
			l.x[c] = x;
			x += l.width[c];
			x += pad;
		}
		auto from_right = static_cast<std::size_t>(l.label_column(g, false));
		l.x[from_right] = x;
		x += l.width[from_right];
		x = std::max(x, start + 3 * pad);  // room for a fork's arrow
		if (g + 1 < l.bands)
			x += track_room(g + 1, 0);
		l.gap_right[static_cast<std::size_t>(g)] = x;
	}
	l.figure_right = x;
}

// The right or left edge of a thing's box.
double thing_edge(const Layout &l, int thing, bool left)
{
	auto c = static_cast<std::size_t>(l.thing_column(thing));
	return left ? l.x[c] : l.x[c] + l.width[c];
}

double track_x(const Layout &l, int lane, const Placed &p)
{
	double d = pad / 2 + p.rank * track_step + track_step / 2;
	auto i = static_cast<std::size_t>(l.band_column(lane));
	return p.right ? l.band_right[i] + d : l.band_left[i] - d;
}

const char *thing_class(Object::Kind k)
{
	switch (k) {
	case Object::Kind::pipe:
		return "pipe";
	case Object::Kind::terminal:
		return "terminal";
	case Object::Kind::file:
		return "file";
	case Object::Kind::socket:
		return "socket";
	case Object::Kind::other:
		break;
	}
	return "other";
}

const char *mark_class(Figure::Mark::Kind k)
{
	switch (k) {
	case Figure::Mark::Kind::fork:
		return "fork";
	case Figure::Mark::Kind::exec:
		return "exec";
	case Figure::Mark::Kind::wait:
		return "wait";
	case Figure::Mark::Kind::end:
		break;
	}
	return "end";
}

// The symbol before a mark's words: a triangle for a fork, a circle for an
// execve, a diamond for a wait, a square for the end.
void symbol(Out &o, Figure::Mark::Kind k, double x, double y)
{
	double cx = x + mark_room / 2 - 2, cy = y + line / 2;
	switch (k) {
	case Figure::Mark::Kind::fork:
		o << "<path class=\"sym\" d=\"M" << cx - 4 << ' ' << cy - 5 << "L" << cx + 5 << ' ' << cy
		  << "L" << cx - 4 << ' ' << cy + 5 << "Z\"/>";
		return;
	case Figure::Mark::Kind::exec:
		o << "<circle class=\"sym\" cx=\"" << cx << "\" cy=\"" << cy << "\" r=\"4.5\"/>";
		return;
	case Figure::Mark::Kind::wait:
		o << "<path class=\"sym\" d=\"M" << cx << ' ' << cy - 5 << "L" << cx + 5 << ' ' << cy << "L"
		  << cx << ' ' << cy + 5 << "L" << cx - 5 << ' ' << cy << "Z\"/>";
		return;
	case Figure::Mark::Kind::end:
		break;
	}
	o << "<rect class=\"sym\" x=\"" << cx - 4 << "\" y=\"" << cy - 4 << "\" width=\"8\" height=\"8\"/>";
}

void text_with_title(Out &o, const Text &t, double x, double y_top, std::string_view cls = {})
{
	if (t.words.empty())
		return;
	o << "<text x=\"" << x << "\" y=\"" << y_top + baseline << "\" textLength=\"" << t.width()
	  << "\" lengthAdjust=\"spacingAndGlyphs\"";
	if (!cls.empty())
		o << " class=\"" << cls << "\"";
	o << ">";
	o.esc(t.words);
	if (!t.whole.empty()) {
		o << "<title>";
		o.esc(t.whole);
		o << "</title>";
	}
	o << "</text>";
}

void draw_lanes(Out &o, const Layout &l, const std::vector<double> &bottom)
{
	const Figure &f = l.f;
	std::vector<std::vector<const Layout::MarkText *>> marks(static_cast<std::size_t>(l.detailed));
	for (const auto &m : l.marks)
		marks[static_cast<std::size_t>(f.marks[static_cast<std::size_t>(m.mark)].lane)].push_back(&m);
	std::vector<std::vector<const Layout::TableText *>> tables(static_cast<std::size_t>(l.detailed));
	for (const auto &t : l.tables)
		tables[static_cast<std::size_t>(f.tables[static_cast<std::size_t>(t.table)].lane)].push_back(
			&t);
	std::vector<std::vector<const Layout::Forked *>> forks(static_cast<std::size_t>(l.detailed));
	for (const auto &k : l.forks)
		forks[static_cast<std::size_t>(f.marks[static_cast<std::size_t>(k.mark)].lane)].push_back(&k);
	for (int i = 0; i < l.detailed; ++i) {
		auto u = static_cast<std::size_t>(i);
		const Figure::Lane &lane = f.lanes[u];
		const Spot &head = l.head_spots[u];
		auto band = static_cast<std::size_t>(l.band_column(i));
		double left = l.band_left[band], right = l.band_right[band];
		double top = l.y(head.row, head.slot);
		o << "<g class=\"lane" << (l.lane_flags[u].empty() ? "" : " flagged") << "\" data-pid=\""
		  << lane.pid << "\" data-lane=\"" << i << "\">";
		o << "<rect class=\"band\" x=\"" << left << "\" y=\"" << top << "\" width=\"" << right - left
		  << "\" height=\"" << bottom[u] - top << "\" rx=\"6\"/>";
		o << "<path class=\"headline\" d=\"M" << left << ' ' << top + line << "H" << right << "\"/>";
		text_with_title(o, l.heads[u], left + pad, top, "head");
		for (const auto *k : forks[u]) {
			double y = l.y(k->row, k->slot);
			symbol(o, Figure::Mark::Kind::fork, left + pad, y);
			const Figure::Mark &m = f.marks[static_cast<std::size_t>(k->mark)];
			text_with_title(o, text(mark_words(f, m)), left + pad + mark_room, y, "mark");
		}
		for (const auto *m : marks[u]) {
			const Figure::Mark &k = f.marks[static_cast<std::size_t>(m->mark)];
			double y = l.y(m->spot.row, m->spot.slot);
			o << "<g class=\"" << mark_class(k.kind) << "\">";
			symbol(o, k.kind, left + pad, y);
			text_with_title(o, m->words, left + pad + mark_room, y, "mark");
			o << "</g>";
		}
		for (const auto *t : tables[u]) {
			double y = l.y(t->spot.row, t->spot.slot);
			double x0 = left + 2 * pad;
			double w = t->widths[0] + t->widths[1] + t->widths[2] + 5 * pad;
			o << "<g class=\"table\"><rect x=\"" << x0 - pad / 2 << "\" y=\"" << y + 2
			  << "\" width=\"" << w << "\" height=\""
			  << static_cast<double>(t->fd.size()) * line - 4 << "\"/>";
			for (std::size_t r = 0; r < t->fd.size(); ++r) {
				double ry = y + static_cast<double>(r) * line;
				const char *cls = r == 0 ? "th" : "td";
				text_with_title(o, t->fd[r], x0 + t->widths[0] - t->fd[r].width(), ry, cls);
				text_with_title(o, t->what[r], x0 + t->widths[0] + 2 * pad, ry, cls);
				text_with_title(o, t->came[r], x0 + t->widths[0] + t->widths[1] + 4 * pad, ry,
						cls);
			}
			o << "</g>";
		}
		o << "</g>";
	}
}

void draw_things(Out &o, const Layout &l, const std::vector<double> &low, const std::vector<double> &high)
{
	const Figure &f = l.f;
	for (std::size_t t = 0; t < f.things.size(); ++t) {
		if (low[t] > high[t])
			continue;
		const Figure::Thing &th = f.things[t];
		auto c = static_cast<std::size_t>(l.thing_column(static_cast<int>(t)));
		o << "<g class=\"thing " << thing_class(th.kind)
		  << (l.thing_flags[t].empty() ? "" : " flagged") << "\" data-thing=\"" << t << "\"";
		if (th.kind == Object::Kind::pipe)
			o << " data-pipe=\"" << th.pipe << "\"";
		o << "><rect x=\"" << l.x[c] << "\" y=\"" << low[t] << "\" width=\"" << l.width[c]
		  << "\" height=\"" << high[t] - low[t] << "\" rx=\""
		  << (th.kind == Object::Kind::pipe ? 10 : 3) << "\"/>";
		const Text &name = l.thing_names[t];
		text_with_title(o, name, l.x[c] + (l.width[c] - name.width()) / 2,
				l.y(l.thing_spots[t].row, l.thing_spots[t].slot), "name");
		o << "</g>";
	}
}

void draw_arrows(Out &o, const Layout &l, const std::vector<double> &bottom)
{
	const Figure &f = l.f;
	for (std::size_t i = 0; i < f.arrows.size(); ++i) {
		const Placed &p = l.arrows[i];
		if (p.gap < 0)
			continue;
		const Figure::Arrow &a = f.arrows[i];
		const Figure::Thing &th = f.things[static_cast<std::size_t>(a.thing)];
		double row_y = l.y(p.spot.row, p.spot.slot);
		double y = row_y + wire;
		double tx = track_x(l, a.lane, p);
		double end = std::clamp(a.to < l.top.size() ? l.event_y(a.to)
							    : bottom[static_cast<std::size_t>(a.lane)],
					y + 3, std::max(y + 3, bottom[static_cast<std::size_t>(a.lane)]));
		double edge = thing_edge(l, a.thing, p.right);
		o << "<g class=\"arrow "
		  << (th.kind != Object::Kind::pipe ? "other"
		      : a.end == Object::End::read  ? "read"
		      : a.end == Object::End::write ? "write"
						    : "both")
		  << (l.arrow_flags[i].empty() ? "" : " flagged") << "\" data-pid=\""
		  << f.lanes[static_cast<std::size_t>(a.lane)].pid << "\" data-fd=\"" << a.fd << "\"";
		if (th.kind == Object::Kind::pipe)
			o << " data-pipe=\"" << th.pipe << "\"";
		o << " data-thing=\"" << a.thing << "\">";
		o << "<path class=\"track\" d=\"M" << tx << ' ' << y << "V" << end << "M" << tx - 3 << ' '
		  << end << "H" << tx + 3 << "\"/>";
		// The head points where the data goes: into a pipe at its write
		// end, out of it at its read end.
		bool inward = a.end == Object::End::read, both = a.end == Object::End::both;
		if (th.kind != Object::Kind::pipe) {
			inward = a.label.starts_with(th.name + " →");
			both = a.label.find(" ↔ ") != std::string::npos;
		}
		o << "<path class=\"wire\" marker-end=\"url(#head)\""
		  << (both ? " marker-start=\"url(#head)\"" : "") << " d=\"M" << (inward ? edge : tx) << ' '
		  << y << "H" << (inward ? tx + (p.right ? 2 : -2) : edge + (p.right ? -1 : 1)) << "\"/>";
		double lx = p.right ? l.x[static_cast<std::size_t>(p.spot.column)] + pad
				    : l.x[static_cast<std::size_t>(p.spot.column)] +
					      l.width[static_cast<std::size_t>(p.spot.column)] - pad -
					      p.label.width();
		text_with_title(o, p.label, lx, row_y, "label");
		o << "</g>";
	}
	for (const auto &k : l.forks) {
		const Figure::Mark &m = f.marks[static_cast<std::size_t>(k.mark)];
		double y = l.y(k.row, k.slot) + line / 2;
		o << "<g class=\"forkline\" data-parent=\"" << f.lanes[static_cast<std::size_t>(m.lane)].pid
		  << "\" data-child=\"" << f.lanes[static_cast<std::size_t>(m.child)].pid
		  << "\"><path marker-end=\"url(#head)\" d=\"M"
		  << l.band_right[static_cast<std::size_t>(l.band_column(m.lane))] << ' ' << y << "H"
		  << l.band_left[static_cast<std::size_t>(l.band_column(m.child))] - 1 << "\"/></g>";
	}
}

const char style[] = R"(
body{margin:24px;font:15px/1.45 "DejaVu Sans","Liberation Sans",Arial,sans-serif;color:#1d2430;background:#fff}
h1{font:600 20px "DejaVu Sans Mono","Liberation Mono",monospace;margin:0 0 6px}
p,ol{max-width:60em}
svg{display:block;margin:12px 0}
svg text{font-family:"DejaVu Sans Mono","Liberation Mono",Menlo,Consolas,monospace;font-size:13px;fill:#1d2430;white-space:pre}
.band{fill:#f3f5f8;stroke:#7a8494;stroke-width:1.2}
.headline{stroke:#7a8494}
.head{font-weight:bold}
.sym{fill:#fff;stroke:#1d2430;stroke-width:1.3}
.exec .sym{fill:#1d2430}
.end .sym{fill:#7a8494}
.table rect{fill:#fff;stroke:#b8c0cc}
.th{fill:#5a6474}
.thing rect{stroke:#1d2430;stroke-width:1.3}
.pipe rect{fill:#dcebfa}
.terminal rect{fill:#fdf3d0}
.file rect,.other rect{fill:#e3f3e0}
.socket rect{fill:#efe2f6}
.track{stroke:#1d2430;stroke-width:1.5;fill:none}
.wire{stroke:#1d2430;stroke-width:1.2;fill:none}
.read .wire,.read .track{stroke:#1f5fa8}
.write .wire,.write .track{stroke:#b0431c}
.forkline path{stroke:#1d2430;stroke-width:1.3;stroke-dasharray:5 3;fill:none}
.flagged>.band,.thing.flagged>rect,.flagged>.wire{stroke:#c01818;stroke-width:2.2}
.flagged>.head,.flagged>.name,.flagged>.label{fill:#c01818}
.lit>.band,.thing.lit>rect{stroke:#e08a00;stroke-width:3}
.lit>.wire,.lit>.track{stroke:#e08a00;stroke-width:3}
.brief rect{fill:#f3f5f8;stroke:#b8c0cc}
#head path{fill:context-stroke}
.findings li{color:#8a1c1c}
)";

// Hovering over a thing, or an arrow to it, lights every arrow to it and
// every band that holds it.  The page reads the same without it.
const char script[] = R"(
(function(){
var by={},lanes={};
document.querySelectorAll('.lane').forEach(function(e){(lanes[e.dataset.pid]=lanes[e.dataset.pid]||[]).push(e)});
document.querySelectorAll('[data-thing]').forEach(function(e){(by[e.dataset.thing]=by[e.dataset.thing]||[]).push(e)});
function all(t){var l=[];(by[t]||[]).forEach(function(e){l.push(e);if(e.dataset.pid)(lanes[e.dataset.pid]||[]).forEach(function(x){l.push(x)})});return l}
document.querySelectorAll('[data-thing]').forEach(function(e){
e.addEventListener('mouseenter',function(){all(e.dataset.thing).forEach(function(x){x.classList.add('lit')})});
e.addEventListener('mouseleave',function(){all(e.dataset.thing).forEach(function(x){x.classList.remove('lit')})});
});
})();
)";

}  // namespace

std::string page(const Figure &figure, std::string_view title)
{
	Layout l(figure);
	std::size_t brief = std::min(figure.brief, figure.lanes.size());
	l.detailed = static_cast<int>(figure.lanes.size() - brief);
	share_columns(l);
	l.columns = 3 * l.bands + static_cast<int>(figure.things.size());
	flag_marks(l);
	place_things(l);
	place_arrows(l);
	place_rows(l);
	place_columns(l);

	// Each band from its head to below its last text; each thing's box
	// from its name to its last arrow's end.
	std::vector<double> bottom(static_cast<std::size_t>(l.detailed), 0);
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
	std::vector<double> low(figure.things.size(), 1e300), high(figure.things.size(), -1e300);
	for (std::size_t i = 0; i < l.arrows.size(); ++i) {
		const Placed &p = l.arrows[i];
		if (p.gap < 0)
			continue;
		const Figure::Arrow &a = figure.arrows[i];
		auto t = static_cast<std::size_t>(a.thing);
		double y = l.y(p.spot.row, p.spot.slot);
		double end = a.to < l.top.size() ? l.event_y(a.to) : bottom[static_cast<std::size_t>(a.lane)];
		low[t] = std::min({low[t], y, l.y(l.thing_spots[t].row, l.thing_spots[t].slot)});
		high[t] = std::max(
			{high[t], y + line, end, l.y(l.thing_spots[t].row, l.thing_spots[t].slot) + line});
	}
	double figure_bottom = l.figure_bottom;
	for (double b : bottom)
		figure_bottom = std::max(figure_bottom, b);
	for (std::size_t t = 0; t < figure.things.size(); ++t)
		if (low[t] <= high[t])
			figure_bottom = std::max(figure_bottom, high[t]);
	double svg_width = std::max(l.figure_right + margin, 480.0);

	// The processes drawn briefly: a small box each, head and end, in rows
	// as wide as the figure above them.
	std::vector<Text> brief_heads, brief_ends;
	double cell = 0;
	for (std::size_t i = static_cast<std::size_t>(l.detailed); i < figure.lanes.size(); ++i) {
		brief_heads.push_back(text(figure.lanes[i].head + l.lane_flags[i], brief_longest));
		brief_ends.emplace_back();
		cell = std::max(cell, brief_heads.back().width());
	}
	for (const Figure::Mark &m : figure.marks)
		if (m.kind == Figure::Mark::Kind::end && m.lane >= l.detailed &&
		    static_cast<std::size_t>(m.lane) < figure.lanes.size()) {
			Text &e = brief_ends[static_cast<std::size_t>(m.lane - l.detailed)];
			e = text(mark_words(figure, m), brief_longest);
			cell = std::max(cell, e.width());
		}
	cell += 2 * pad;
	Text brief_heading;
	double brief_top = figure_bottom + line, svg_height = figure_bottom + margin;
	std::size_t per_row = 1;
	if (brief > 0) {
		brief_heading =
			text(std::to_string(brief) + (l.detailed > 0 ? " processes more" : " processes") +
				     ", each by its head and its end alone:",
			     200);
		svg_width =
			std::max({svg_width, brief_heading.width() + 2 * margin, cell + 2 * margin, 1560.0});
		// As wide as the figure above, within a screen's width.
		double room = std::min(svg_width, std::max(1600.0, cell + 2 * margin)) - 2 * margin;
		per_row = std::max<std::size_t>(1, static_cast<std::size_t>((room + pad) / (cell + pad)));
		std::size_t rows = (brief + per_row - 1) / per_row;
		svg_height = brief_top + line + static_cast<double>(rows) * (2 * line + pad) + margin;
	}

	std::string s;
	s.reserve(4096 + figure.arrows.size() * 400 + figure.lanes.size() * 300 + figure.marks.size() * 200);
	Out o(s);
	o << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
	std::string shown_title = shown(title);
	o.esc(shown_title);
	o << "</title>\n<link rel=\"icon\" href=\"data:,\">\n<style>" << style
	  << "</style>\n</head>\n<body>\n<h1>";
	o.esc(shown_title);
	o << "</h1>\n<p>Each process is a band, headed by its identifier and the programs it ran; time goes "
	     "down. Each descriptor is a track beside its holder's band, from the call that gave it to the "
	     "one that took it away, and an arrow to what it names: a pipe, the terminal, a file. "
	     "The arrow points where the data goes. On a band, ▷ marks a fork, ● an execve, ◇ a wait and ■ "
	     "the end; at each execve the band shows the table the new program starts with.";
	if (!figure.flags.empty())
		o << " What the calls show, a fault or the lesson's point, is marked ⚠ on what it is about "
		     "and told "
		     "below the figure.";
	if (figure.unnamed)
		o << " The record does not name its descriptors (strace was run without -yy): what each one "
		     "names cannot be told.";
	if (brief > 0)
		o << " This record has " << figure.lanes.size() << " processes: the first " << l.detailed
		  << " are drawn in full, the other " << brief
		  << " by their head and their end alone, below them, with none of their descriptors.";
	o << " With scripts on, pointing at a pipe or an arrow lights every holder of it.</p>\n";
	o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << svg_width << "\" height=\"" << svg_height
	  << "\" viewBox=\"0 0 " << svg_width << ' ' << svg_height << "\" role=\"img\" aria-label=\"";
	o.esc(shown_title);
	o << "\">\n<defs><marker id=\"head\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"9\" "
	     "markerHeight=\"9\" markerUnits=\"userSpaceOnUse\" orient=\"auto-start-reverse\"><path d=\"M0 "
	     "0L10 5L0 10Z\"/></marker></defs>\n";
	draw_lanes(o, l, bottom);
	o << "\n";
	draw_things(o, l, low, high);
	o << "\n";
	draw_arrows(o, l, bottom);
	o << "\n";
	if (brief > 0) {
		text_with_title(o, brief_heading, margin, brief_top, "briefhead");
		for (std::size_t k = 0; k < brief; ++k) {
			std::size_t i = static_cast<std::size_t>(l.detailed) + k;
			std::size_t row = k / per_row;  // of the boxes, a whole number
			double x = margin + static_cast<double>(k % per_row) * (cell + pad);
			double y = brief_top + line + static_cast<double>(row) * (2 * line + pad);
			o << "<g class=\"lane brief\" data-pid=\"" << figure.lanes[i].pid << "\" data-lane=\""
			  << i << "\"><rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << cell
			  << "\" height=\"" << 2 * line << "\" rx=\"4\"/>";
			text_with_title(o, brief_heads[k], x + pad, y, "head");
			text_with_title(o, brief_ends[k], x + pad, y + line, "mark");
			o << "</g>\n";
		}
	}
	o << "</svg>\n";
	if (!figure.flags.empty()) {
		o << "<ol class=\"findings\">\n";
		for (const Figure::Flag &g : figure.flags) {
			o << "<li>";
			o.esc(shown(g.heading.empty() ? g.text
				    : g.text.empty()  ? g.heading
						      : g.text + ": " + g.heading));
			o << "</li>\n";
		}
		o << "</ol>\n";
	}
	o << "<script>" << script << "</script>\n</body>\n</html>\n";
	return s;
}

}  // namespace tools
