// The terminal picture's text: the record's bytes made safe to show, each
// character's columns as a terminal counts them, and text folded to a
// lane's width.
#include "picture-lines.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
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

}  // namespace tools::picture_lines
