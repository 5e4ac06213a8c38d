// The columns text takes at a terminal, counted one character at a time:
// for the fold, the view and the tour, and for the picture's lanes alike.
#include "fit.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace tools {

namespace {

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

// Two for the wide ones of East Asian scripts, none for a combining mark.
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

}  // namespace

std::size_t char_size(std::string_view s, std::size_t i)
{
	auto c = static_cast<unsigned char>(s[i]);
	std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
	return std::min(n, s.size() - i);
}

std::size_t char_columns(std::string_view c)
{
	return c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x80 ? 1 : width_of(code(c));
}

std::size_t columns(std::string_view text)
{
	std::size_t n = 0;
	for (std::size_t i = 0; i < text.size();) {
		// ASCII, most of any record, eight bytes at a time where it can.
		if (std::uint64_t x = 0; i + 8 <= text.size()) {
			std::memcpy(&x, text.data() + i, 8);
			if ((x & 0x8080808080808080ULL) == 0) {
				n += 8;
				i += 8;
				continue;
			}
		}
		if (static_cast<unsigned char>(text[i]) < 0x80) {
			++n;
			++i;
			continue;
		}
		std::size_t size = char_size(text, i);
		n += char_columns(text.substr(i, size));
		i += size;
	}
	return n;
}

}  // namespace tools
