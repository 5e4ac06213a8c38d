// What the parts of the figure's page share: its measures, its text
// measured and escaped (picture-page-text.cpp), the grid every text is
// placed on (picture-page-layout.cpp), the SVG drawn from it
// (picture-page-svg.cpp), and the page's style and script
// (picture-page-style.cpp); picture-page.cpp puts the page together.
// Private to those files.
#pragma once

#include "picture.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tools::picture_page {

inline constexpr double font_size = 13;
inline constexpr double advance = font_size * 0.6;  // each column of a monospace font
inline constexpr double line = 22;                  // a text line of the grid
inline constexpr double baseline = 15;              // from a line's top
inline constexpr double wire = 19;                  // where an arrow runs, below its label
inline constexpr double pad = 8;
inline constexpr double margin = 16;
inline constexpr double mark_room = 18;     // the symbol before a mark's words
inline constexpr double track_step = 5;     // between the tracks of one side's descriptors
inline constexpr std::size_t longest = 64;  // columns of text shown; the rest in its tooltip
inline constexpr std::size_t brief_longest = 40;
// A table's cells, folded to so many columns a line.
inline constexpr std::size_t what_columns = 24, came_columns = 22;
// The signs before a flag's number: a fault's, and the lesson's point's.
inline constexpr std::string_view fault_sign = "⚠", lesson_sign = "★";

// --- Text (picture-page-text.cpp) ------------------------------------------

// Text made fit to show: valid UTF-8, with no control character and none
// that XML forbids.
std::string shown(std::string_view s);
// Text for an element's content or an attribute's value, and a number
// for a coordinate: one decimal at most, none where it is whole.
void escape_into(std::string &out, std::string_view s);
void number_into(std::string &out, double v);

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

// A text of the drawing as shown(), cut to `most` columns.
Text text(std::string_view raw, std::size_t most = longest);

// --- The grid (picture-page-layout.cpp) ------------------------------------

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
	int gap = -1;       // the gap between bands its box is in
	int box = -1;       // the box of its thing it points at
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
	// Columns: each band, then each box, in the gaps between the bands
	// (gap g is right of band g).  An arrow's label is on its holder's
	// band, beside the side it leaves by, so that the gaps hold only the
	// tracks and the boxes, and the bands stand close.
	// A band's column: lanes that live one after another share one.
	int band_column(int lane) const { return column_of[static_cast<std::size_t>(lane)]; }
	int box_column(int box) const { return box_col[static_cast<std::size_t>(box)]; }
	std::vector<int> column_of;  // each drawn lane's band column
	int bands = 0;               // band columns

	// A thing drawn: a pipe once, a box between the bands of the processes
	// that use it, from its first arrow to its last; a terminal, file or
	// socket at the end of each arrow to it, a tag on the arrow's line,
	// beside its holder's band, so that no arrow to one crosses a band.
	// The tags of a gap share a column, before its pipes.
	struct Box {
		int thing = -1;
		int gap = 0;
		int arrow = -1;  // a tag: the arrow it ends
	};
	std::vector<Box> boxes;
	std::vector<int> box_col;  // each box's column
	// Each thing that no call of the trace made: given to the command
	// (the pipe of a shell's pipeline the command is in), and held by
	// every process, wherever it is drawn.
	std::vector<char> given;
	std::vector<std::vector<int>> in_gap;    // each gap's boxes, in order: tags, then pipes
	std::vector<Placed> arrows;              // as Figure::arrows
	std::vector<std::vector<int>> ranks[2];  // each band column's fds on its left [0] and right [1] side
	std::vector<Text> heads;
	std::vector<Spot> head_spots;
	// The marks of the flags on each lane, thing and arrow: " ⚠1 ★2".
	std::vector<std::string> lane_flags, thing_flags, arrow_flags;
	std::vector<Text> thing_names;  // each thing's
	std::vector<Spot> box_spots;    // where each box's name goes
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

// The grid laid out, in this order: the bands' columns, the flags' marks,
// the things' gaps, the arrows' sides and tracks, the rows, the columns.
void share_columns(Layout &l);
void flag_marks(Layout &l);
void place_things(Layout &l);
void place_arrows(Layout &l);
void place_rows(Layout &l);
void place_columns(Layout &l);
// What a mark says on its band: "execve ./join-two", "exited 0".
std::string mark_words(const Figure &f, const Figure::Mark &m);

// How far down each band and each box reach, and the figure.
struct Extents {
	std::vector<double> bottom;     // each drawn lane's band
	std::vector<double> low, high;  // each box; none where low > high
	double figure_bottom = 0;
};
Extents measure(const Layout &l);

// --- The SVG (picture-page-svg.cpp) ----------------------------------------

void text_with_title(Out &o, const Text &t, double x, double y_top, std::string_view cls = {});
void draw_lanes(Out &o, const Layout &l, const std::vector<double> &bottom);
void draw_things(Out &o, const Layout &l, const std::vector<double> &low, const std::vector<double> &high);
void draw_arrows(Out &o, const Layout &l, const std::vector<double> &bottom);
// The classes of what bears the flags' marks `marks`: " flagged" for a
// fault, " lesson" for the lesson's point.
std::string flag_class(std::string_view marks);

// --- The page's style and script (picture-page-style.cpp) -------------------

extern const char style[];
extern const char script[];

}  // namespace tools::picture_page
