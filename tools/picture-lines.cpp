// The figure drawn for a terminal: the lanes side by side, time going
// down, each pipe a tube in the gap beside its holders, and each
// descriptor an arrow drawn across from its lane to the tube where it
// comes, and cut where it goes.  Box-drawing characters where the
// terminal takes them, plain ASCII where not.
#include "fit.hpp"
#include "picture.hpp"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdint>
#include <tuple>

namespace tools {

namespace {

// The characters drawn, in box-drawing and in ASCII.
struct Glyphs {
	std::string_view line, mark, end, running, across, cut, head_in, head_out, tube, tube_tail_left,
		tube_tail_right, cross_line, cross_tube, join_lane, cross_mark;
};
constexpr Glyphs box{"│", "├", "└", "┊", "─", "┄", "▶", "◀", "┃", "┨", "┠", "┼", "╂", "┤", "✕"};
constexpr Glyphs plain{"|", "+", "`", ":", "-", ".", ">", "<", "#", "#", "#", "+", "#", "+", "x"};

// Text with the figure's own arrows made plain for ASCII.
std::string ascii(std::string_view s)
{
	std::string out;
	for (std::size_t i = 0; i < s.size();) {
		auto is = [&](std::string_view w) { return s.substr(i).starts_with(w); };
		if (is("→")) {
			out += "->";
			i += 3;
		} else if (is("↔")) {
			out += "<->";
			i += 3;
		} else if (is("…")) {
			out += "...";
			i += 3;
		} else {
			auto c = static_cast<unsigned char>(s[i]);
			// Any other character beyond ASCII shown as its bytes, escaped.
			if (c >= 0x80) {
				static const char digits[] = "01234567";
				out += '\\';
				out += digits[(c >> 6) & 7];
				out += digits[(c >> 3) & 7];
				out += digits[c & 7];
			} else {
				out += s[i];
			}
			++i;
		}
	}
	return out;
}

// The record's bytes never reach the terminal raw.
std::string safe(std::string_view s, bool unicode)
{
	std::string out;
	if (has_controls(s))
		escape_controls(s, out);
	else
		out = s;
	return unicode ? out : ascii(out);
}

std::size_t char_size(std::string_view s, std::size_t i)
{
	auto c = static_cast<unsigned char>(s[i]);
	std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
	return std::min(n, s.size() - i);
}

std::uint32_t code(std::string_view c)
{
	auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(c[i])); };
	switch (c.size()) {
	case 2:
		return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
	case 3:
		return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
	case 4:
		return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
	default:
		return b(0);
	}
}

// The columns a character takes at a terminal: two for the wide ones of
// East Asian scripts, none for a combining mark.
std::size_t width_of(std::uint32_t u)
{
	if ((u >= 0x300 && u <= 0x36F) || (u >= 0x200B && u <= 0x200F) || (u >= 0xFE00 && u <= 0xFE0F))
		return 0;
	constexpr std::array<std::array<std::uint32_t, 2>, 10> wide{{{0x1100, 0x115F},
								     {0x2E80, 0x303E},
								     {0x3041, 0x33FF},
								     {0x3400, 0x4DBF},
								     {0x4E00, 0x9FFF},
								     {0xA000, 0xA4CF},
								     {0xAC00, 0xD7A3},
								     {0xF900, 0xFAFF},
								     {0xFF00, 0xFF60},
								     {0x1F300, 0x3FFFD}}};
	for (auto [from, to] : wide)
		if (u >= from && u <= to)
			return 2;
	return 1;
}

std::size_t display_columns(std::string_view s)
{
	std::size_t n = 0;
	for (std::size_t i = 0; i < s.size(); i += char_size(s, i))
		n += width_of(code(s.substr(i, char_size(s, i))));
	return n;
}

// Text folded to `how.width` columns as a terminal counts them: at spaces
// where it can be, and a piece that a wide character makes too wide cut
// where it must.
std::vector<std::string> fold(std::string_view text, const Fit &how)
{
	std::vector<std::string> out;
	for (std::string &piece : fit(text, how)) {
		if (display_columns(piece) <= how.width) {
			out.push_back(std::move(piece));
			continue;
		}
		std::string part;
		std::size_t cols = 0;
		for (std::size_t i = 0; i < piece.size();) {
			std::size_t n = char_size(piece, i);
			std::size_t w = width_of(code(std::string_view(piece).substr(i, n)));
			if (cols + w > how.width && !part.empty()) {
				out.push_back(std::move(part));
				part.clear();
				cols = 0;
			}
			part.append(piece, i, n);
			cols += w;
			i += n;
		}
		if (!part.empty())
			out.push_back(std::move(part));
	}
	return out;
}

// The pieces put after what `out` holds.
void append(std::vector<std::string> &out, std::vector<std::string> pieces)
{
	out.insert(out.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
}

// One line being drawn: a cell a column, each holding one character (a
// wide one's second column holds none).
class Canvas {
public:
	explicit Canvas(std::size_t width) : cells_(width, " ") {}

	// Text from column `x`, cut where it would pass `limit`: the columns used.
	std::size_t put(std::size_t x, std::string_view text, std::size_t limit)
	{
		limit = std::min(limit, cells_.size());
		std::size_t here = x;
		for (std::size_t i = 0; i < text.size();) {
			std::size_t n = char_size(text, i);
			std::string_view c = text.substr(i, n);
			std::size_t w = width_of(code(c));
			i += n;
			if (w == 0) {
				if (here > x)
					cells_[here - 1] += c;
				continue;
			}
			if (here + w > limit)
				break;
			cells_[here] = c;
			if (w == 2)
				cells_[here + 1].clear();
			here += w;
		}
		return here - x;
	}
	void set(std::size_t x, std::string_view c)
	{
		if (x < cells_.size())
			cells_[x] = c;
	}
	const std::string &at(std::size_t x) const { return cells_[x]; }
	std::size_t width() const { return cells_.size(); }
	std::string text() const
	{
		std::string s;
		for (const std::string &c : cells_)
			s += c;
		while (s.ends_with(' '))
			s.pop_back();
		return s;
	}

private:
	std::vector<std::string> cells_;
};

// What one line of a lane says: its lead at the lifeline, its text, and
// where an arrow from it goes.
struct Item {
	enum class Lead { line, mark, end, running, none };
	enum class Way { none, into, out_of, both, cut, flag, fork };
	int lane = -1;
	Lead lead = Lead::line;
	std::string text;
	Way way = Way::none;
	int tube = -1;   // the thing the arrow goes to
	int child = -1;  // fork: the lane made
	int arrow = -1;  // an arrow begun: its tube is drawn from here
	int ends = -1;   // an arrow ended: its tube may end after this line
	std::size_t hang = 2;
};

// What a saved record tells of a standard descriptor no call names.
constexpr std::string_view unknown = "not named in the record";

class Drawing {
public:
	Drawing(const Figure &f, const PictureOptions &o)
	    : f_(f), o_(o), g_(o.unicode ? box : plain), width_(std::max<std::size_t>(o.width, 1))
	{
	}

	std::vector<std::string> run()
	{
		if (f_.lanes.empty()) {
			out_.emplace_back("No process to draw: the record tells of none.");
			return std::move(out_);
		}
		if (f_.unnamed) {
			append(out_,
			       fold("This record does not name its descriptors, so what each one is cannot "
				    "be "
				    "told. Make one that names them with: strace -f -yy -o FILE COMMAND",
				    {.width = width_, .hang = 2}));
			out_.emplace_back();
		}
		choose();
		if (shown_ == 0)
			blocks();
		else
			lanes();
		after();
		return std::move(out_);
	}

private:
	static constexpr std::size_t narrowest = 22;  // a lane's columns, at the least
	static constexpr std::size_t widest = 44;     // and at the most

	std::string words(std::string_view s) const { return safe(s, o_.unicode); }

	// --- Where everything goes ----------------------------------------------

	// Whether the program of a lane used an arrow: held across an execve,
	// or to the end.
	bool used(const Figure::Arrow &a) const
	{
		if (a.went == Holding::Went::ended || a.went == Holding::Went::held)
			return true;
		return std::ranges::any_of(f_.marks, [&](const Figure::Mark &k) {
			return k.lane == a.lane && k.kind == Figure::Mark::Kind::exec && a.from <= k.row &&
			       k.row < a.to;
		});
	}

	// The tubes in each gap: each pipe with an arrow on a lane shown, in
	// the gap after the leftmost lane whose program used it (a shell that
	// made the pipes of a pipeline only to hand them on does not count,
	// where another does), before the next such lane.
	void place(std::size_t lanes)
	{
		gaps_.assign(lanes, {});
		gap_of_.assign(f_.things.size(), -1);
		std::vector<std::array<int, 2>> any(f_.things.size(), {-1, -1}),
			users(f_.things.size(), {-1, -1});
		auto widen = [](std::array<int, 2> &span, int lane) {
			span[0] = span[0] < 0 ? lane : std::min(span[0], lane);
			span[1] = std::max(span[1], lane);
		};
		for (const Figure::Arrow &a : f_.arrows) {
			if (a.lane < 0 || static_cast<std::size_t>(a.lane) >= lanes || a.thing < 0)
				continue;
			widen(any[static_cast<std::size_t>(a.thing)], a.lane);
			if (used(a))
				widen(users[static_cast<std::size_t>(a.thing)], a.lane);
		}
		for (std::size_t t = 0; t < f_.things.size(); ++t) {
			auto span = users[t][0] >= 0 ? users[t] : any[t];
			if (span[0] < 0 || f_.things[t].kind != Object::Kind::pipe)
				continue;
			gap_of_[t] = span[0];
			gaps_[static_cast<std::size_t>(span[0])].push_back(static_cast<int>(t));
		}
	}
	// The columns `lanes` lanes side by side take at the least.
	std::size_t needed(std::size_t lanes)
	{
		place(lanes);
		std::size_t w = lanes * narrowest;
		for (std::size_t g = 0; g < lanes; ++g)
			w += gap_width(g, lanes);
		return w;
	}

	std::size_t slot(int thing) const
	{
		return display_columns(words(f_.things[static_cast<std::size_t>(thing)].name)) + 1;
	}
	std::size_t gap_width(std::size_t gap, std::size_t lanes) const
	{
		std::size_t w = gaps_[gap].empty() ? 0 : 2;
		for (int t : gaps_[gap])
			w += slot(t);  // cppcheck-suppress useStlAlgorithm
		return gap + 1 < lanes ? std::max<std::size_t>(w, 3) : w;
	}

	// As many lanes as fit side by side, each at least `narrowest` wide.
	void choose()
	{
		if (!f_.lanes.empty() && f_.lanes.size() <= 1000)
			wanted_ = needed(f_.lanes.size());
		for (std::size_t k = std::min(f_.lanes.size(), width_ / narrowest); k > 0; --k) {
			std::size_t w = needed(k);
			if (w > width_)
				continue;
			std::size_t gaps = w - k * narrowest;
			shown_ = k;
			lane_w_ = std::min(widest, (width_ - gaps) / k);
			x_.assign(k, 0);
			tube_x_.assign(f_.things.size(), 0);
			std::size_t x = 0;
			for (std::size_t l = 0; l < k; ++l) {
				x_[l] = x;
				x += lane_w_;
				std::size_t s = x + 1;
				for (int t : gaps_[l]) {
					tube_x_[static_cast<std::size_t>(t)] = s + (slot(t) - 1) / 2;
					s += slot(t);
				}
				x += gap_width(l, k);
			}
			return;
		}
	}
	bool shown(int lane) const { return lane >= 0 && static_cast<std::size_t>(lane) < shown_; }
	bool tube(int thing) const
	{
		return shown_ > 0 && thing >= 0 && static_cast<std::size_t>(thing) < gap_of_.size() &&
		       gap_of_[static_cast<std::size_t>(thing)] >= 0;
	}

	// --- What each lane says, row by row ------------------------------------

	std::vector<std::vector<Item>> items() const
	{
		std::vector<std::vector<Item>> rows(std::max<std::size_t>(f_.rows.size(), 1));
		auto add = [&](std::size_t row, Item i) {
			rows[std::min(row, rows.size() - 1)].push_back(std::move(i));
		};
		std::size_t count = shown_ == 0 ? f_.lanes.size() : shown_;
		// Each lane's arrows and marks, found once: a record of many
		// processes drawn a block each is not read once a block.
		std::vector<std::vector<std::size_t>> arrows_of(count), marks_of(count);
		for (std::size_t a = 0; a < f_.arrows.size(); ++a)
			if (auto l = static_cast<std::size_t>(f_.arrows[a].lane); l < count)
				arrows_of[l].push_back(a);
		for (std::size_t k = 0; k < f_.marks.size(); ++k)
			if (auto l = static_cast<std::size_t>(f_.marks[k].lane); l < count)
				marks_of[l].push_back(k);
		// In lane order within a row: a fork before its child's lines.
		for (std::size_t l = 0; l < count; ++l) {
			int lane = static_cast<int>(l);
			const Figure::Lane &x = f_.lanes[l];
			std::vector<std::tuple<std::size_t, int, Item>> mine;
			// Within a row: the head, a descriptor's going before the
			// coming that replaces it, a mark with its table, what the
			// exec closed, what came, the findings, the lane's end.
			auto put = [&](std::size_t row, int rank, Item i) {
				mine.emplace_back(row, rank, std::move(i));
			};
			bool child = x.parent >= 0 && shown(x.parent) && shown_ > 0;
			if (!child)
				put(x.first, 0, Item{.lane = lane, .lead = Item::Lead::none, .text = x.head});
			std::vector<int> inherited;
			for (std::size_t a : arrows_of[l]) {
				const Figure::Arrow &r = f_.arrows[a];
				bool piped = tube(r.thing) && shown_ > 0;
				if (r.came == Holding::Came::inherited && !piped) {
					inherited.push_back(r.fd);
				} else if (piped || r.came == Holding::Came::made ||
					   r.came == Holding::Came::copied) {
					Object::End end = f_.things[static_cast<std::size_t>(r.thing)].kind ==
									  Object::Kind::pipe
								  ? r.end
								  : Object::End::none;
					put(r.from, 4,
					    Item{.lane = lane,
						 .text = r.label,
						 .way = !piped                      ? Item::Way::none
							: end == Object::End::read  ? Item::Way::out_of
							: end == Object::End::write ? Item::Way::into
										    : Item::Way::both,
						 .tube = r.thing,
						 .arrow = static_cast<int>(a)});
				}
				if (r.went == Holding::Went::closed || r.went == Holding::Went::replaced ||
				    r.went == Holding::Went::exec) {
					put(r.to, r.went == Holding::Went::exec ? 3 : 1,
					    Item{.lane = lane,
						 .text = gone(r, piped),
						 .way = piped ? Item::Way::cut : Item::Way::none,
						 .tube = r.thing,
						 .ends = static_cast<int>(a)});
				}
			}
			if (!inherited.empty()) {
				std::string s = "inherits";
				for (int fd : inherited)
					s += " " + std::to_string(fd);
				put(x.first, 3, Item{.lane = lane, .text = s});
			}
			for (std::size_t m : marks_of[l]) {
				const Figure::Mark &k = f_.marks[m];
				switch (k.kind) {
				case Figure::Mark::Kind::fork: {
					bool drawn = shown(k.child) && shown_ > 0;
					put(k.row, 2,
					    Item{.lane = lane,
						 .lead = Item::Lead::mark,
						 .text = drawn ? k.text.substr(0, k.text.find(' ')) : k.text,
						 .way = drawn ? Item::Way::fork : Item::Way::none,
						 .child = k.child});
					break;
				}
				case Figure::Mark::Kind::exec:
					put(k.row, 2,
					    Item{.lane = lane,
						 .lead = Item::Lead::mark,
						 .text = "exec " + k.text});
					for (std::string &line : table(lane, k.row))
						put(k.row, 2,
						    Item{.lane = lane, .text = std::move(line), .hang = 4});
					break;
				case Figure::Mark::Kind::wait:
					put(k.row, 2,
					    Item{.lane = lane, .lead = Item::Lead::mark, .text = k.text});
					break;
				case Figure::Mark::Kind::end:
					for (const Figure::Flag &g : f_.flags)
						if (flag_lane(g) == lane)
							put(k.row, 5, flag(g, lane));
					put(k.row, 6,
					    Item{.lane = lane,
						 .lead = k.text.starts_with("still running")
								 ? Item::Lead::running
								 : Item::Lead::end,
						 .text = k.text});
					break;
				}
			}
			std::ranges::stable_sort(mine, {}, [](const auto &t) {
				return std::pair(std::get<0>(t), std::get<1>(t));
			});
			for (auto &[row, rank, item] : mine)
				add(row, std::move(item));
		}
		return rows;
	}

	// How an arrow went: "close 4", "0 replaced"; what it named too, where
	// no tube shows it.
	std::string gone(const Figure::Arrow &r, bool piped) const
	{
		std::string s = r.went == Holding::Went::closed ? "close " : "";
		s += std::to_string(r.fd);
		if (r.went == Holding::Went::replaced)
			s += " replaced";
		else if (r.went == Holding::Went::exec)
			s += " closed by the exec";
		if (!piped) {
			s += " (";
			s += f_.things[static_cast<std::size_t>(r.thing)].name;
			s += ')';
		}
		return s;
	}

	// Whether a table says where a descriptor came from: as the view, for
	// one beyond 2; and for a standard one made or copied here, the point
	// of a pipeline's dup2.
	static bool whence(const Figure::Table::Entry &e)
	{
		return e.fd > 2 || e.how == Holding::Came::made || e.how == Holding::Came::copied;
	}

	// A lane's table at an execve, a line a descriptor: where one beyond 2
	// came from, as the view says it; the standard ones a saved record
	// never names on one line, as the view says them.
	std::vector<std::string> table(int lane, std::size_t row) const
	{
		std::vector<std::string> lines;
		for (const Figure::Table &t : f_.tables) {
			if (t.lane != lane || t.row != row)
				continue;
			std::vector<int> unnamed;
			for (const auto &e : t.entries)
				if (e.what == unknown)
					unnamed.push_back(e.fd);
			std::string said;
			for (std::size_t i = 0; i < unnamed.size(); ++i)
				said += (i == 0                    ? ""
					 : i + 1 == unnamed.size() ? " and "
								   : ", ") +
					std::to_string(unnamed[i]);
			if (!said.empty())
				lines.push_back("  " + said + ": " + std::string(unknown));
			for (const auto &e : t.entries)
				if (e.what != unknown)
					lines.push_back("  " + std::to_string(e.fd) + " " + e.what +
							(whence(e) ? " (" + e.came + ")" : ""));
		}
		return lines;
	}

	// A finding marked on its lane, with a dotted line to the pipe it is
	// about where that is drawn.
	Item flag(const Figure::Flag &g, int lane) const
	{
		Item i{.lane = lane, .text = "! " + g.text, .tube = g.thing, .hang = 2};
		if (g.arrow >= 0) {
			// The descriptor, and whose where it is another lane's.
			const Figure::Arrow &a = f_.arrows[static_cast<std::size_t>(g.arrow)];
			i.text += ": " + std::to_string(a.fd);
			if (a.lane != lane)
				i.text += " of " +
					  std::to_string(f_.lanes[static_cast<std::size_t>(a.lane)].pid);
		}
		if (shown_ > 0 && tube(g.thing))
			i.way = Item::Way::flag;
		return i;
	}

	// The lane a finding is marked on: its process's, or where that is not
	// drawn, the descriptor's it is about.
	int flag_lane(const Figure::Flag &g) const
	{
		if (shown_ == 0 || shown(g.lane))
			return g.lane;
		if (g.arrow >= 0)
			return f_.arrows[static_cast<std::size_t>(g.arrow)].lane;
		return -1;
	}

	// --- Side by side --------------------------------------------------------

	enum class Life { before, alive, after };

	// The columns an item's text may take on its lane, and where it starts.
	std::size_t text_x(int lane) const { return x_[static_cast<std::size_t>(lane)] + 2; }
	std::size_t text_end(const Item &i) const
	{
		std::size_t end = x_[static_cast<std::size_t>(i.lane)] + lane_w_;
		// Room for an arrow going right from the text.
		if (rightward(i))
			end -= 3;
		return end;
	}
	bool rightward(const Item &i) const
	{
		if (i.way == Item::Way::fork)
			return true;
		if (i.way == Item::Way::none || !tube(i.tube))
			return false;
		return gap_of_[static_cast<std::size_t>(i.tube)] >= i.lane;
	}

	// The lifelines and tubes of every lane and pipe on a fresh line.
	Canvas frame() const
	{
		Canvas c(width_);
		for (std::size_t l = 0; l < shown_; ++l)
			if (life_[l] == Life::alive)
				c.set(x_[l], g_.line);
		for (std::size_t t = 0; t < open_.size(); ++t)
			if (open_[t] > 0)
				c.set(tube_x_[t], g_.tube);
		return c;
	}
	void emit(const Canvas &c) { out_.push_back(c.text()); }

	// A line of the arrow drawn from `a` to `b` (either way), over what
	// the line holds: lifelines crossed, tubes crossed.
	void across(Canvas &c, std::size_t a, std::size_t b, bool dotted) const
	{
		for (std::size_t x = a; x < b && x < c.width(); ++x) {
			const std::string &here = c.at(x);
			if (here == g_.line && !dotted)
				c.set(x, g_.cross_line);
			else if (here == g_.tube && !dotted)
				c.set(x, g_.cross_tube);
			else if (here == " ")
				c.set(x, dotted ? g_.cut : g_.across);
		}
	}

	void connect(Canvas &c, const Item &i, std::size_t end_of_text)
	{
		std::size_t lane_x = x_[static_cast<std::size_t>(i.lane)];
		if (i.way == Item::Way::fork) {
			std::size_t cx = x_[static_cast<std::size_t>(i.child)];
			std::size_t from = end_of_text + 1;
			if (from + 2 > cx)
				return;
			across(c, from, cx - 1, false);
			c.set(cx - 2, g_.head_in);
			return;
		}
		std::size_t t = tube_x_[static_cast<std::size_t>(i.tube)];
		bool dotted = i.way == Item::Way::cut || i.way == Item::Way::flag;
		std::string_view mark = i.way == Item::Way::flag ? "!" : g_.cross_mark;
		if (rightward(i)) {
			std::size_t from = end_of_text + 1;
			if (from + 1 >= t)
				return;
			across(c, from, t, dotted);
			if (i.way == Item::Way::into || i.way == Item::Way::both)
				c.set(t - 1, g_.head_in);
			if (i.way == Item::Way::out_of || i.way == Item::Way::both)
				c.set(from, g_.head_out);
			if (dotted)
				c.set(t - 1, mark);
			else if (i.way == Item::Way::out_of)
				c.set(t, g_.tube_tail_left);
		} else {
			if (t + 2 > lane_x)
				return;
			across(c, t + 1, lane_x, dotted);
			if (i.way == Item::Way::into || i.way == Item::Way::both)
				c.set(t + 1, g_.head_out);
			if (i.way == Item::Way::out_of || i.way == Item::Way::both)
				c.set(lane_x - 1, g_.head_in);
			if (dotted)
				c.set(t + 1, mark);
			else if (i.way == Item::Way::into)
				c.set(t, g_.tube);
			if (i.way == Item::Way::out_of)
				c.set(t, g_.tube_tail_right);
			c.set(lane_x, dotted ? g_.line : g_.join_lane);
		}
	}

	std::string_view lead(Item::Lead l) const
	{
		switch (l) {
		case Item::Lead::line:
			return g_.line;
		case Item::Lead::mark:
			return g_.mark;
		case Item::Lead::end:
			return g_.end;
		case Item::Lead::running:
			return g_.running;
		case Item::Lead::none:
			break;
		}
		return {};
	}

	// A pipe's name over its tube, where its first arrow comes.
	void name(int thing)
	{
		Canvas c = frame();
		std::string n = words(f_.things[static_cast<std::size_t>(thing)].name);
		std::size_t w = display_columns(n);
		std::size_t t = tube_x_[static_cast<std::size_t>(thing)];
		std::size_t x = t >= w / 2 ? t - w / 2 : 0;
		c.put(x, n, x + w);
		emit(c);
	}

	void draw(const Item &i, const Item *head)
	{
		auto l = static_cast<std::size_t>(i.lane);
		if (i.arrow >= 0 && tube(i.tube) && open_[static_cast<std::size_t>(i.tube)]++ == 0)
			name(i.tube);
		std::string text = words(i.text);
		std::size_t x = i.lead == Item::Lead::none ? x_[l] : text_x(i.lane);
		std::size_t end = i.lead == Item::Lead::none ? x_[l] + lane_w_ : text_end(i);
		auto pieces = fold(text, {.width = end - x, .hang = i.hang});
		std::vector<std::string> head_pieces;
		if (head)
			head_pieces = fold(words(head->text), {.width = lane_w_, .hang = 2});
		for (std::size_t p = 0; p < pieces.size(); ++p) {
			Canvas c = frame();
			bool last = i.lead == Item::Lead::end || i.lead == Item::Lead::running;
			if (i.lead != Item::Lead::none)
				c.set(x_[l], p == 0 ? lead(i.lead) : last ? " " : g_.line);
			std::size_t taken = c.put(x, pieces[p], end);
			if (p == 0 && i.way != Item::Way::none)
				connect(c, i, x + taken);
			if (p == 0 && head && !head_pieces.empty()) {
				auto h = static_cast<std::size_t>(head->lane);
				c.put(x_[h], head_pieces[0], x_[h] + lane_w_);
			}
			emit(c);
		}
		// A head's later pieces under its first, the lane not begun yet.
		for (std::size_t p = 1; p < head_pieces.size(); ++p) {
			Canvas c = frame();
			auto h = static_cast<std::size_t>(head->lane);
			c.put(x_[h], head_pieces[p], x_[h] + lane_w_);
			emit(c);
		}
		if (head)
			life_[static_cast<std::size_t>(head->lane)] = Life::alive;
		if (i.lead == Item::Lead::none)
			life_[l] = Life::alive;
		if (i.lead == Item::Lead::end || i.lead == Item::Lead::running) {
			life_[l] = Life::after;
			// Every arrow still held goes with its lane.
			for (const Figure::Arrow &a : f_.arrows)
				if (a.lane == i.lane && tube(a.thing) && a.went != Holding::Went::closed &&
				    a.went != Holding::Went::replaced && a.went != Holding::Went::exec &&
				    open_[static_cast<std::size_t>(a.thing)] > 0)
					--open_[static_cast<std::size_t>(a.thing)];
		}
		if (i.ends >= 0 && tube(i.tube) && open_[static_cast<std::size_t>(i.tube)] > 0)
			--open_[static_cast<std::size_t>(i.tube)];
	}

	void lanes()
	{
		life_.assign(shown_, Life::before);
		open_.assign(f_.things.size(), 0);
		auto rows = items();
		for (auto &row : rows) {
			for (const Item &i : row) {
				// A fork's line carries its child's head.
				Item head{.lane = i.child, .lead = Item::Lead::none};
				if (i.way == Item::Way::fork)
					head.text = f_.lanes[static_cast<std::size_t>(i.child)].head;
				draw(i, i.way == Item::Way::fork ? &head : nullptr);
			}
		}
	}

	// --- One process a block, where no lane fits -----------------------------

	void blocks()
	{
		auto rows = items();
		std::vector<std::vector<const Item *>> by_lane(f_.lanes.size());
		for (const auto &row : rows)
			for (const Item &i : row)
				by_lane[static_cast<std::size_t>(i.lane)].push_back(&i);
		for (std::size_t l = 0; l < by_lane.size(); ++l) {
			if (l > 0)
				out_.emplace_back();
			const Figure::Lane &x = f_.lanes[l];
			bool headed = false;
			for (const Item *i : by_lane[l]) {
				headed = headed || i->lead == Item::Lead::none;
				std::string s =
					i->lead == Item::Lead::none ? words(i->text) : "  " + words(i->text);
				append(out_, fold(s, {.width = width_, .hang = i->hang}));
			}
			if (!headed)
				out_.insert(out_.end() - static_cast<std::ptrdiff_t>(by_lane[l].size()),
					    words(x.head));
		}
	}

	// --- Below the drawing -----------------------------------------------------

	void after()
	{
		std::size_t drawn = shown_ == 0 ? f_.lanes.size() : shown_;
		std::vector<std::string> tell;
		if (drawn < f_.lanes.size()) {
			std::size_t more = f_.lanes.size() - drawn;
			std::string s = words("… ") + std::to_string(more) +
					(more == 1 ? " more process" : " more processes");
			s += " not drawn here";
			std::string them = more == 1 ? "it" : "them";
			std::size_t few = std::min<std::size_t>(more, 3);
			for (std::size_t k = 0; k < few; ++k)
				s += (k == 0 ? ": " : ", ") + std::to_string(f_.lanes[drawn + k].pid);
			if (more > few)
				s += words(", …");
			s += shown_ > 0 && wanted_ > 0 && wanted_ <= 1000
				     ? "; see " + them + " side by side with -w " + std::to_string(wanted_) +
					       ","
				     : "; see " + them;
			s += " in a page with --page FILE.html, or one a block without --picture";
			tell.push_back(s);
		}
		if (f_.brief > 0)
			tell.push_back("Drawn in full: the first " +
				       std::to_string(f_.lanes.size() - f_.brief) + " processes; the other " +
				       std::to_string(f_.brief) + " only from their start to their end.");
		for (const Figure::Flag &g : f_.flags)
			if (!g.heading.empty())
				tell.push_back("! " + g.heading);
		if (!tell.empty() && !out_.empty())
			out_.emplace_back();
		for (const std::string &t : tell)
			append(out_, fold(words(t), {.width = width_, .hang = 2}));
	}

	const Figure &f_;
	const PictureOptions &o_;
	const Glyphs &g_;
	std::size_t width_;
	std::size_t shown_ = 0;  // the lanes drawn side by side
	std::size_t lane_w_ = 0;
	std::size_t wanted_ = 0;              // the width all the lanes would take
	std::vector<std::size_t> x_;          // each lane's lifeline
	std::vector<std::vector<int>> gaps_;  // the tubes after each lane
	std::vector<int> gap_of_;             // each thing's gap, or -1: no tube
	std::vector<std::size_t> tube_x_;     // each tube's column
	std::vector<Life> life_;
	std::vector<int> open_;  // each tube's arrows drawn and not yet gone
	std::vector<std::string> out_;
};

}  // namespace

std::vector<std::string> picture(const Figure &figure, const PictureOptions &options)
{
	return Drawing(figure, options).run();
}

std::vector<std::string> picture(const Model &model, const std::vector<Finding> &findings,
				 const PictureOptions &options)
{
	return picture(lay_out(model, findings), options);
}

bool utf8_locale()
{
	// Asked, and the locale the program had given back.
	const char *was = std::setlocale(LC_CTYPE, nullptr);
	std::string before = was ? was : "C";
	bool utf8 = false;
	if (std::setlocale(LC_CTYPE, "") != nullptr)
		utf8 = std::string_view(nl_langinfo(CODESET)) == "UTF-8";
	std::setlocale(LC_CTYPE, before.c_str());
	return utf8;
}

}  // namespace tools
