// What the terminal picture's parts share: the characters drawn, the
// text measured in a terminal's columns, a line being drawn, and the
// drawing itself, whose placing of the lanes (picture-lines-place.cpp),
// what each lane says (picture-lines-items.cpp) and the writing of its
// lines (picture-lines.cpp) are kept apart.  Private to those files.
#pragma once

#include "fit.hpp"
#include "picture.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tools::picture_lines {

// The characters drawn, in box-drawing and in ASCII.
struct Glyphs {
	std::string_view line, mark, end, running, across, cut, head_in, head_out, tube, tube_tail_left,
		tube_tail_right, cross_line, cross_tube, join_lane, cross_mark;
};
inline constexpr Glyphs box{"│", "├", "└", "┊", "─", "┄", "▶", "◀", "┃", "┨", "┠", "┼", "╂", "┤", "✕"};
inline constexpr Glyphs plain{"|", "+", "`", ":", "-", ".", ">", "<", "#", "#", "#", "+", "#", "+", "x"};

// --- Text, in a terminal's columns (picture-lines-text.cpp) ----------------

// Text with the figure's own arrows made plain for ASCII.
std::string ascii(std::string_view s);
// The record's bytes never reach the terminal raw.
std::string safe(std::string_view s, bool unicode);
// A character's columns and a text's are counted, and text folded to a
// lane's width, as fit.hpp does it for the view: in a terminal's columns.
// The pieces put after what `out` holds.
void append(std::vector<std::string> &out, std::vector<std::string> pieces);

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
			std::size_t w = char_columns(c);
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
	// flag: a dotted line to the pipe a fault is about, ending in "!";
	// point: the same for the lesson's point, ending in "*".
	enum class Way { none, into, out_of, both, cut, flag, point, fork };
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
inline constexpr std::string_view unknown = "not named in the record";

// The mark before a finding, on its lane and below the drawing: "! " for
// a fault, "* " for the lesson's point, which is none.
std::string flag_mark(const Figure::Flag &g);

class Drawing {
public:
	Drawing(const Figure &f, const PictureOptions &o)
	    : f_(f), o_(o), g_(o.unicode ? box : plain), width_(std::max<std::size_t>(o.width, 1))
	{
	}

	std::vector<std::string> run();

private:
	static constexpr std::size_t narrowest = 22;  // a lane's columns, at the least
	static constexpr std::size_t widest = 44;     // and at the most

	std::string words(std::string_view s) const { return safe(s, o_.unicode); }

	// --- Where everything goes (picture-lines-place.cpp) ---------------------

	bool used(const Figure::Arrow &a) const;
	void place(std::size_t lanes);
	std::size_t needed(std::size_t lanes);
	std::size_t slot(int thing) const;
	std::size_t gap_width(std::size_t gap, std::size_t lanes) const;
	void choose();
	bool shown(int lane) const { return lane >= 0 && static_cast<std::size_t>(lane) < shown_; }
	bool tube(int thing) const;

	// --- What each lane says, row by row (picture-lines-items.cpp) -----------

	std::vector<std::vector<Item>> items() const;
	std::string gone(const Figure::Arrow &r, bool piped) const;
	static bool whence(const Figure::Table::Entry &e);
	std::vector<std::string> table(const std::vector<std::size_t> &its, std::size_t row) const;
	Item flag(const Figure::Flag &g, int lane) const;
	int flag_lane(const Figure::Flag &g) const;

	// --- The lines written (picture-lines.cpp) -------------------------------

	enum class Life { before, alive, after };

	std::size_t text_x(int lane) const { return x_[static_cast<std::size_t>(lane)] + 2; }
	std::size_t text_end(const Item &i) const;
	bool rightward(const Item &i) const;
	Canvas frame() const;
	void emit(const Canvas &c) { out_.push_back(c.text()); }
	void across(Canvas &c, std::size_t a, std::size_t b, bool dotted) const;
	void connect(Canvas &c, const Item &i, std::size_t end_of_text);
	std::string_view lead(Item::Lead l) const;
	void name(int thing);
	void draw(const Item &i, const Item *head);
	void lanes();
	void blocks(std::size_t from);
	void rest();
	void after();
	std::string in_full() const;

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

}  // namespace tools::picture_lines
