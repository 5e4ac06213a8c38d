// Folding text to a width, for the tour and the system-call view alike:
// at spaces, after a comma where the text is a system call, never inside
// a quoted string that would fit on a line of its own; only a word longer
// than a whole line is cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct Fit {
	std::size_t width = 80;  // columns, each character one column
	// Lines after the first are indented as the first is, and by `hang`
	// more (unless that would take more than half the width).
	std::size_t hang = 0;
	// A system call: a break after ", " is preferred, and a quoted string
	// ("...") is kept whole where it fits on a line.
	bool call = false;
};

// The line folded: no piece is wider than `how.width`, and no piece but
// the first is left with a lone short word.
std::vector<std::string> fit(std::string_view line, const Fit &how);

// Columns that UTF-8 text takes: one a character.
std::size_t columns(std::string_view text);

}  // namespace tools
