// The reader's own helpers, shared by the files that make it up: the
// bytes of strace's syntax, and how a line and a call are read.  Nothing
// outside the record's files includes this.
#pragma once

#include "record.hpp"

#include <cstddef>
#include <string_view>

namespace tools::detail {

inline bool digit(char c) { return c >= '0' && c <= '9'; }

// The bytes of a call's name, looked up: asked of every byte of every name.
struct WordChars {
	bool is[256] = {};
	constexpr WordChars()
	{
		for (int c = 0; c < 256; ++c)
			is[c] = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
	}
};
inline constexpr WordChars word_chars;

inline bool word(char c) { return word_chars.is[static_cast<unsigned char>(c)]; }

inline bool hex_digit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The number a text starts with, as far as an int goes (a descriptor or
// an identifier is one, up to INT_MAX): -1 where it starts with none, or
// with a bigger one, which names no descriptor and no process.
inline int number(std::string_view t)
{
	long long n = 0;
	std::size_t i = 0;
	for (; i < t.size() && digit(t[i]); ++i)
		if ((n = n * 10 + (t[i] - '0')) > 0x7fffffff)
			return -1;
	return i == 0 ? -1 : static_cast<int>(n);
}

// The descriptor a text starts with ("3<f>, ..." is 3), or -1.
inline int descriptor(std::string_view t) { return number(t); }

// The characters that open or close something in a call's arguments.
struct Special {
	bool is[256] = {};
	constexpr Special()
	{
		for (char c : std::string_view("\"<()[]{},"))
			is[static_cast<unsigned char>(c)] = true;
	}
};
inline constexpr Special special;

// The next of them from `i` on.
inline std::size_t next_special(std::string_view t, std::size_t i)
{
	while (i < t.size() && !special.is[static_cast<unsigned char>(t[i])])
		++i;
	return i;
}

inline std::string_view trim(std::string_view t)
{
	while (!t.empty() && t.front() == ' ')
		t.remove_prefix(1);
	while (!t.empty() && t.back() == ' ')
		t.remove_suffix(1);
	return t;
}

// Calls `each` with every argument until it returns false.
template <class Each>
void each_arg(std::string_view args, Each each)
{
	int depth = 0;
	std::size_t start = 0;
	for (std::size_t i = 0; (i = next_special(args, i)) < args.size();) {
		char c = args[i];
		if (c == '"') {
			i = past_quote(args, i);
			continue;
		}
		if (c == '<') {
			i = past_name(args, i);
			continue;
		}
		if (c == '(' || c == '[' || c == '{')
			++depth;
		else if (c == ')' || c == ']' || c == '}')
			--depth;
		else if (c == ',' && depth == 0) {
			if (!each(trim(args.substr(start, i - start))))
				return;
			start = i + 1;
		}
		++i;
	}
	if (!trim(args.substr(start)).empty() || start > 0)
		each(trim(args.substr(start)));
}

// How a line reads (record-lines.cpp).
bool parse_call(std::string_view t, Event &e, bool finished);
bool parse_ending(std::string_view t, Event &e);
bool parse_signal(std::string_view t, Event &e);
bool parse_pid(std::string_view &t, int &pid);
std::string_view undecorated(std::string_view t);
std::string_view undurated(std::string_view t);
int attached(std::string_view t, std::size_t &at);

// What the reader keeps of a call (record-lines.cpp).
bool library_path(std::string_view path);
bool library(std::string_view path, const Item &flags);
std::size_t first_quote(std::string_view args);
bool read_whole(const Event &e);
bool of_use(const Event &e);
bool names_one(std::string_view t);
bool bare(const Event &e);
int fork_child(const Event &e);

}  // namespace tools::detail
