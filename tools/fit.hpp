// Folding text to a width, for the tour and the system-call view alike:
// at spaces, after a comma where the text is a system call, never inside
// a quoted string that would fit on a line of its own; only a word longer
// than a whole line is cut.  Text comes in plain: colour is added to the
// pieces by the caller.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct Fit {
	std::size_t width = 80;  // columns, as a terminal counts them (columns())
	// Lines after the first are indented as the first is, and by `hang`
	// more (unless that would take more than half the width).
	std::size_t hang = 0;
	// A system call: a break after ", " is preferred, and a quoted string
	// ("...") is kept whole where it fits on a line.
	bool call = false;
};

// The line folded: no piece is wider than `how.width` (from 8 columns up;
// narrower, each piece holds at least one character), nothing lost but the
// spaces at a break, and a short word (8 columns or fewer) left alone on
// the last piece only where taking the word before it would leave the
// piece above shorter than half the width.  An indent of more than half the
// width is cut to half.  A line that fits comes back whole, at once.
std::vector<std::string> fit(std::string_view line, const Fit &how);

// The same, each piece handed to `each` in order (valid only during the
// call), and nothing allocated once a few lines have been folded: for
// the long records of the system-call view.
using Pieces = std::function<void(std::string_view piece)>;
void fit(std::string_view line, const Fit &how, const Pieces &each);

// The same for a line too long to hold at once, `size` bytes and `cols`
// columns in all, made by `more` a piece at a time as the fold needs it
// (each call appends the next piece to its string, and returns false
// where none is left): only what the fold may look at again is held.
using More = std::function<bool(std::string &text)>;
void fit(std::size_t size, std::size_t cols, const More &more, const Fit &how, const Pieces &each);

// Columns that UTF-8 text takes at a terminal: two for a wide character
// of East Asian scripts, none for a combining mark, one for any other
// character (and for a byte that begins none).
std::size_t columns(std::string_view text);
// The bytes of the UTF-8 character at `i`, and the columns one character
// takes.
std::size_t char_size(std::string_view s, std::size_t i);
std::size_t char_columns(std::string_view c);

}  // namespace tools
