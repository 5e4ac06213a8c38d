// The page's text: made fit to show in HTML and SVG, measured in the
// columns of a monospace font, cut to its room, and escaped.
#include "picture-page.hpp"
#include "record.hpp"

#include <charconv>
#include <cstdint>

namespace tools::picture_page {

namespace {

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

}  // namespace

// Text made fit to show: valid UTF-8, with no control character (the model
// escapes them as strace does; a byte that is no character, or a control
// that came through, is shown as \xNN) and none that XML forbids.
std::string shown(std::string_view s)
{
	std::string out;
	out.reserve(s.size());
	for (std::size_t i = 0; i < s.size();) {
		Code c = decode(s, i);
		// The zero-width and direction-changing characters too: a path
		// must read as it is, never reversed or hiding a part of it.
		bool bad = c.point < 0x20 || c.point == 0x7f || (c.point >= 0x80 && c.point < 0xa0) ||
			   c.point == 0xfffe || c.point == 0xffff ||
			   hidden_character(static_cast<unsigned>(c.point));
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

Text text(std::string_view raw, std::size_t most)
{
	std::string s = shown(raw);
	Text t;
	t.words = cut(s, most);
	if (t.words.size() != s.size())
		t.whole = std::move(s);
	t.columns = width_of(t.words);
	return t;
}

}  // namespace tools::picture_page
