// The terminal picture's text: the record's bytes made safe to show.
#include "picture-lines.hpp"

#include <iterator>

namespace tools::picture_lines {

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

// The pieces put after what `out` holds.
void append(std::vector<std::string> &out, std::vector<std::string> pieces)
{
	out.insert(out.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
}

}  // namespace tools::picture_lines
