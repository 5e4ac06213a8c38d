// The text a fold reads, shared by the fold's files: a line held whole or
// made piece by piece, where its quoted strings close, and where its
// characters and escape sequences end.  Nothing outside fit.cpp includes
// this.
#pragma once

#include "fit.hpp"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace tools::fitting {

inline bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text being folded: a line held whole, or one made piece by piece
// as the fold asks for it, of which only what the fold may look at again
// is kept.  A view it gives lasts until it is next asked for more.
class Text {
public:
	explicit Text(std::string_view whole) : view_(whole), size_(whole.size()) {}
	Text(std::size_t size, const More &more) : size_(size), more_(&more) {}
	std::size_t size() const { return size_; }
	char operator[](std::size_t i) { return i - base_ < view_.size() ? view_[i - base_] : view(i, 1)[0]; }
	std::string_view substr(std::size_t at, std::size_t n) { return view(at, std::min(n, size_ - at)); }
	// The whole text, where it is held whole; else null.
	const char *whole() const { return more_ ? nullptr : view_.data(); }
	// What is at hand from `at` on, one byte at least (`at` in the text).
	std::string_view from(std::size_t at)
	{
		view(at, 1);
		return view_.substr(at - base_);
	}
	// Nothing before `at` is asked for again.
	void keep_from(std::size_t at)
	{
		if (!more_ || at <= base_ || at - base_ < (std::size_t{1} << 16) ||
		    at - base_ < buf_.size() / 2)
			return;
		buf_.erase(0, at - base_);
		base_ = at;
		view_ = buf_;
	}

private:
	std::string_view view(std::size_t at, std::size_t n)
	{
		if (at + n > base_ + view_.size() && more_) {
			while (base_ + buf_.size() < at + n && (*more_)(buf_)) {
			}
			view_ = buf_;
		}
		return view_.substr(at - base_, n);
	}

	std::string_view view_;
	std::size_t size_;
	const More *more_ = nullptr;
	std::string buf_;
	std::size_t base_ = 0;  // where buf_ begins in the text
};

// Where the quoted string opened at `at` closes, or npos when it never
// does (then the quote is an ordinary character).  Once a quote is found
// never to close, none after it does: each is looked for once at most.
class Quotes {
public:
	explicit Quotes(Text &s) : s_(s) {}

	std::size_t closing(std::size_t at)
	{
		if (at > open_)
			return std::string_view::npos;
		if (const char *all = s_.whole()) {
			// The next quote that no backslash escapes: one after a run
			// of backslashes of an even length.
			for (std::size_t i = at + 1; i < s_.size();) {
				const void *q = std::memchr(all + i, '"', s_.size() - i);
				if (!q)
					break;
				std::size_t k = static_cast<std::size_t>(static_cast<const char *>(q) - all);
				std::size_t run = 0;
				while (k - run > at + 1 && all[k - run - 1] == '\\')
					++run;
				if (run % 2 == 0)
					return k;
				i = k + 1;
			}
			open_ = at;
			return std::string_view::npos;
		}
		for (std::size_t i = at + 1; i < s_.size();) {
			// The text at hand, a piece at a time.
			std::string_view v = s_.from(i);
			std::size_t k = 0;
			for (; k < v.size(); ++k) {
				if (v[k] == '\\')
					++k;
				else if (v[k] == '"')
					return i + k;
			}
			i += k;
		}
		open_ = at;
		return std::string_view::npos;
	}

private:
	Text &s_;
	std::size_t open_ = std::string_view::npos;  // a quote that never closes
};

inline bool octal(char c) { return c >= '0' && c <= '7'; }
inline bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The text is not const: reading it may make more of it.
// cppcheck-suppress constParameter
inline std::size_t char_end(Text &s, std::size_t i)
{
	++i;
	while (i < s.size() && continuation(s[i]))
		++i;
	return i;
}

// The end of the smallest piece that may stand at the end of a line: one
// character, or inside a quoted string one escape sequence whole
// ("\n", "\x1b", "\377").
inline std::size_t unit_end(Text &s, std::size_t i, bool quoted)
{
	if (!quoted || s[i] != '\\' || i + 1 >= s.size())
		return char_end(s, i);
	std::size_t j = i + 1;
	if (s[j] == 'x') {
		++j;
		for (std::size_t n = 0; n < 2 && j < s.size() && hex(s[j]); ++n)
			++j;
		return j;
	}
	if (octal(s[j])) {
		++j;
		for (std::size_t n = 0; n < 2 && j < s.size() && octal(s[j]); ++n)
			++j;
		return j;
	}
	return char_end(s, j);
}

}  // namespace tools::fitting
