// What a terminal could obey escaped, and the words of a call's arguments:
// its flags, the descriptors it received or made for a child.
#include "record-parse.hpp"
#include "record.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

namespace tools {

using namespace detail;

namespace {

// How long the UTF-8 character at `i` is, where it is a whole one and no C1
// control; 0 where the byte there is to be escaped.
std::size_t printable(std::string_view t, std::size_t i)
{
	auto at = [&](std::size_t k) { return k < t.size() ? static_cast<unsigned char>(t[k]) : 0u; };
	unsigned c = at(i);
	if (c < 0x80)
		return c < 0x20 || c == 0x7f ? 0 : 1;  // a tab too: it would move the columns
	auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xbf) {
		unsigned b = at(k);
		return b >= lo && b <= hi;
	};
	if (c >= 0xc2 && c <= 0xdf) {
		if (!cont(i + 1, c == 0xc2 ? 0xa0 : 0x80))  // U+0080 to U+009F are C1
			return 0;
		return hidden_character((c & 0x1f) << 6 | (at(i + 1) & 0x3f)) ? 0 : 2;
	}
	if (c >= 0xe0 && c <= 0xef) {
		unsigned lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
		if (!cont(i + 1, lo, hi) || !cont(i + 2))
			return 0;
		unsigned u = (c & 0x0f) << 12 | (at(i + 1) & 0x3f) << 6 | (at(i + 2) & 0x3f);
		return hidden_character(u) ? 0 : 3;
	}
	if (c >= 0xf0 && c <= 0xf4) {
		unsigned lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
		if (!cont(i + 1, lo, hi) || !cont(i + 2) || !cont(i + 3))
			return 0;
		unsigned u = (c & 0x07) << 18 | (at(i + 1) & 0x3f) << 12 | (at(i + 2) & 0x3f) << 6 |
			     (at(i + 3) & 0x3f);
		return hidden_character(u) ? 0 : 4;
	}
	return 0;
}

}  // namespace

// The characters that change how a line reads without showing themselves:
// zero-width ones and joiners, the marks, embeddings, overrides and
// isolates of direction (U+202E shows "evil\u202etxt.exe" as
// "evilexe.txt"), the line and paragraph separators, the byte-order mark,
// the soft hyphen, the fillers that show as nothing (Hangul's, Mongolian's
// vowel separator) and the tags.  The variation selectors only choose how
// the character before them is drawn: they pass.
bool hidden_character(unsigned u)
{
	if (u < 0x2000)
		return u == 0x00ad || u == 0x034f || u == 0x061c || u == 0x115f || u == 0x1160 || u == 0x180e;
	if (u < 0x3000)
		return (u >= 0x200b && u <= 0x200f) || u == 0x2028 || u == 0x2029 ||
		       (u >= 0x202a && u <= 0x202e) || (u >= 0x2060 && u <= 0x206f);
	return u == 0x3164 || u == 0xfeff || u == 0xffa0 || (u >= 0xfff9 && u <= 0xfffb) || u == 0xe0001 ||
	       (u >= 0xe0020 && u <= 0xe007f);
}

bool has_controls(std::string_view t)
{
	// Whether eight bytes at `at` are all printable ASCII, the most of any
	// record: none below 0x20, none at 0x7f or above.
	constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
	auto odd = [&](std::size_t at) {
		std::uint64_t x = 0;
		std::memcpy(&x, t.data() + at, 8);
		std::uint64_t low = (x - 0x20 * ones) & ~x & highs;
		std::uint64_t y = x ^ (0x7f * ones);
		return (x & highs) | low | ((y - ones) & ~y & highs);
	};
	std::size_t from = 0;
	// Thirty-two bytes at a time, told at once, while all are printable.
	while (from + 32 <= t.size() && (odd(from) | odd(from + 8) | odd(from + 16) | odd(from + 24)) == 0)
		from += 32;
	for (std::size_t i = from; i < t.size();) {
		// Then eight at a time where all are.
		if (i + 8 <= t.size() && odd(i) == 0) {
			i += 8;
			continue;
		}
		// Plain ASCII, the most of any record, at once.
		auto c = static_cast<unsigned char>(t[i]);
		if (c >= 0x20 && c < 0x7f) {
			++i;
			continue;
		}
		std::size_t n = printable(t, i);
		if (n == 0)
			return true;
		i += n;
	}
	return false;
}

void escape_controls(std::string_view t, std::string &out)
{
	static const std::string_view letters = "\\a\\b\\t\\n\\v\\f\\r";
	for (std::size_t i = 0; i < t.size();) {
		if (std::size_t n = printable(t, i)) {
			out.append(t.substr(i, n));
			i += n;
			continue;
		}
		auto c = static_cast<unsigned char>(t[i]);
		if (c >= 7 && c <= 13) {
			out.append(letters.substr(static_cast<std::size_t>(c - 7) * 2, 2));
		} else {
			// Three digits where a digit follows, so that it reads back the same.
			bool digit = i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '7';
			out += '\\';
			if (digit || c >= 0100)
				out += static_cast<char>('0' + (c >> 6));
			if (digit || c >= 010)
				out += static_cast<char>('0' + ((c >> 3) & 7));
			out += static_cast<char>('0' + (c & 7));
		}
		++i;
	}
}

// --- What a call tells of descriptors besides its result ---------------------

namespace {

bool flag_char(char c) { return word(c) || (c >= 'A' && c <= 'Z'); }

// Calls `each` with every word of the arguments outside their quoted
// strings and descriptor names, and where it begins, until it returns false.
template <class Each>
void each_word(std::string_view args, Each each)
{
	for (std::size_t i = 0; i < args.size();) {
		char c = args[i];
		if (c == '"') {
			i = past_quote(args, i);
		} else if (c == '<') {
			i = past_name(args, i);
		} else if (flag_char(c)) {
			std::size_t k = i;
			while (k < args.size() && flag_char(args[k]))
				++k;
			if (!each(args.substr(i, k - i), i))
				return;
			i = k;
		} else {
			++i;
		}
	}
}

}  // namespace

bool names_flag(std::string_view args, std::string_view flag)
{
	// Most calls hold no such name at all: told at once.
	if (!flag.empty() && args.find(flag) == args.npos)
		return false;
	bool found = false;
	each_word(args, [&](std::string_view w, std::size_t) {
		found = w == flag;
		return !found;
	});
	return found;
}

bool names_cloexec(std::string_view args)
{
	if (args.find("_CLOEXEC") == args.npos)
		return false;
	bool found = false;
	each_word(args, [&](std::string_view w, std::size_t) {
		found = w.ends_with("_CLOEXEC") && w != "FD_CLOEXEC" && w != "CLOSE_RANGE_CLOEXEC";
		return !found;
	});
	return found;
}

std::vector<std::string_view> received(std::string_view args)
{
	std::vector<std::string_view> out;
	bool rights = false;  // the message's SCM_RIGHTS, its cmsg_data still to come
	each_word(args, [&](std::string_view w, std::size_t at) {
		if (w == "SCM_RIGHTS") {
			rights = true;
			return true;
		}
		std::size_t open = at + w.size() + 1;
		if (!rights || w != "cmsg_data" || open >= args.size() || args[open - 1] != '=' ||
		    args[open] != '[')
			return true;
		rights = false;
		// The list, to its own closing bracket.
		int depth = 0;
		std::size_t i = open;
		for (; i < args.size(); ++i) {
			char c = args[i];
			if (c == '"')
				i = past_quote(args, i) - 1;
			else if (c == '<')
				i = past_name(args, i) - 1;
			else if (c == '[' || c == '{' || c == '(')
				++depth;
			else if ((c == ']' || c == '}' || c == ')') && --depth == 0)
				break;
		}
		if (i < args.size())
			std::ranges::copy_if(split_args(args.substr(open + 1, i - open - 1)),
					     std::back_inserter(out),
					     [](std::string_view fd) { return named(fd).fd >= 0; });
		return true;
	});
	return out;
}

std::string_view pidfd(std::string_view args)
{
	if (!names_flag(args, "CLONE_PIDFD"))
		return {};
	std::string_view found;
	each_word(args, [&](std::string_view w, std::size_t at) {
		std::size_t after = at + w.size();
		if ((w == "pidfd" || w == "parent_tid") && args.substr(after).starts_with("=[") &&
		    named(args.substr(after + 2)).fd >= 0)
			found = args.substr(after + 2);
		return true;
	});
	return found;
}

}  // namespace tools
