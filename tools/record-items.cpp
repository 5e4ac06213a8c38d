// A call's arguments and result as strace wrote them, read into items.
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

// `i` is at the opening quote. Where no quote closes it the result is the text's size, so callers
// look at the character before the result to tell.
std::size_t past_quote(std::string_view t, std::size_t i)
{
	// The next quote that no backslash escapes: one after an even run of them.
	for (std::size_t from = i + 1; from < t.size();) {
		const void *q = std::memchr(t.data() + from, '"', t.size() - from);
		if (!q)
			break;
		std::size_t at = static_cast<std::size_t>(static_cast<const char *>(q) - t.data());
		std::size_t slashes = 0;
		while (at - slashes > i + 1 && t[at - slashes - 1] == '\\')
			++slashes;
		if (slashes % 2 == 0)
			return at + 1;
		from = at + 1;
	}
	return t.size();
}

// What strace put between < and > is a path, escaped by strace so that a
// < or > in it is \74 or \76, with "<char 1:3>" nested, or "UNIX:[1->2]".
std::size_t past_name(std::string_view t, std::size_t i)
{
	// Mostly a plain path: its '>' found at once, with no '<' or '\\' before it.
	if (const void *gt = std::memchr(t.data() + i + 1, '>', t.size() - std::min(t.size(), i + 1))) {
		std::size_t end = static_cast<std::size_t>(static_cast<const char *>(gt) - t.data());
		std::string_view in = t.substr(i + 1, end - i - 1);
		// A '-' just before the '>' makes it the arrow of "UNIX:[1->2]", not the end, so such
		// names go to the slow loop below.
		if (in.find('<') == in.npos && in.find('\\') == in.npos && !in.ends_with('-'))
			return end + 1;
	}
	int depth = 0;
	for (; i < t.size(); ++i) {
		char c = t[i];
		// Steps over the escaped character too, so that it is never counted as a bracket.
		if (c == '\\')
			++i;
		else if (c == '<')
			++depth;
		else if (c == '>' && t[i - 1] != '-' && --depth == 0)
			return i + 1;
	}
	return t.size();
}

// An empty view means either an empty argument or none at that index; Item::at tells them apart
// with count_args.
std::string_view nth_arg(std::string_view args, std::size_t index)
{
	std::string_view found;
	std::size_t n = 0;
	each_arg(args, [&](std::string_view a) {
		if (n++ == index)
			found = a;
		return n <= index;
	});
	return found;
}

std::size_t count_args(std::string_view args)
{
	std::size_t n = 0;
	each_arg(args, [&](std::string_view) {
		++n;
		return true;
	});
	return n;
}

std::vector<std::string_view> split_args(std::string_view args)
{
	std::vector<std::string_view> out;
	each_arg(args, [&](std::string_view a) {
		out.push_back(a);
		return true;
	});
	return out;
}

// "3</tmp/f>" gives fd 3 and path "/tmp/f": the digits end at 1, past_name gives 9, and 9 - 1 - 2
// leaves the six characters between the brackets. Text with no leading digit gives a default
// Named.
Named named(std::string_view text)
{
	Named n;
	std::size_t k = 0;
	while (k < text.size() && digit(text[k]))
		++k;
	if (k == 0)
		return n;
	n.fd = tools::number(text.substr(0, k));
	if (k < text.size() && text[k] == '<') {
		std::size_t end = past_name(text, k);
		if (end > k + 1 && text[end - 1] == '>')
			n.path = text.substr(k + 1, end - k - 2);
	}
	return n;
}

namespace {

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool name_char(char c) { return name_start(c) || digit(c); }

// Where the bracket that opens at `i` ("{", "[" or "(") is closed, past
// it, quotes and descriptor names read past whole; the text's size where
// it is not.
std::size_t past_group(std::string_view t, std::size_t i)
{
	// One depth serves all three kinds of bracket; whether they pair up by kind is not checked.
	int depth = 0;
	while ((i = next_special(t, i)) < t.size()) {
		char c = t[i];
		if (c == '"') {
			i = past_quote(t, i);
			continue;
		}
		if (c == '<') {
			i = past_name(t, i);
			continue;
		}
		if (c == '(' || c == '[' || c == '{')
			++depth;
		else if ((c == ')' || c == ']' || c == '}') && --depth == 0)
			return i + 1;
		++i;
	}
	return t.size();
}

// A number as strace writes one: 42, -1, 0x7f00, 0644; where it ends.
std::size_t read_number(std::string_view t, long long &value)
{
	// Returns 0, with `value` untouched, where no digit comes first. "0x" with no hex digit after
	// it reads as 0 and stops at the 'x'.
	std::size_t i = 0;
	bool minus = t.starts_with('-');
	if (minus)
		++i;
	if (i >= t.size() || !digit(t[i]))
		return 0;
	unsigned base = 10;
	if (t[i] == '0' && i + 1 < t.size() && (t[i + 1] == 'x' || t[i + 1] == 'X') && i + 2 < t.size() &&
	    hex_digit(t[i + 2])) {
		base = 16;
		i += 2;
	} else if (t[i] == '0' && i + 1 < t.size() && digit(t[i + 1])) {
		base = 8;
	}
	unsigned long long v = 0;
	bool over = false;
	for (; i < t.size(); ++i) {
		char c = t[i];
		// Any other character counts as `base`, so the test below ends the number there, as it
		// does for an 8 in an octal one.
		unsigned d = digit(c)       ? static_cast<unsigned>(c - '0')
			     : hex_digit(c) ? static_cast<unsigned>((c | 0x20) - 'a' + 10)
					    : base;
		if (d >= base)
			break;
		// Tested before multiplying, since the product would wrap unnoticed. Once set, `over`
		// stays set while the remaining digits are still consumed, so the returned end is right.
		over = over || v > (~0ULL - d) / base;
		v = v * base + d;
	}
	// Past what a long long holds (a pointer, an unsigned 64-bit value): its bits.
	value = over ? -1 : static_cast<long long>(v);
	if (minus)
		value = -value;
	return i;
}

}  // namespace

// The first character picks the form to try. Text that does not fit its form to the end stays
// Kind::text, with the whole of it in `text`, so nothing is lost.
Item read_item(std::string_view t)
{
	Item it;
	t = trim(t);
	if (t.empty())
		return it;
	// A field's name: "st_mode=S_IFREG|0644", not "WEXITSTATUS(s) == 0".
	if (name_start(t.front())) {
		std::size_t k = 1;
		while (k < t.size() && name_char(t[k]))
			++k;
		if (k < t.size() && t[k] == '=' && (k + 1 >= t.size() || t[k + 1] != '=')) {
			it.key = t.substr(0, k);
			t = trim(t.substr(k + 1));
		}
	}
	it.text = t;
	it.kind = Item::Kind::text;
	if (t.empty())
		return it;
	char c = t.front();
	if (c == '"') {
		std::size_t end = past_quote(t, 0);
		// The size test keeps a lone quote, which is both first and last character, from passing
		// as a closed string.
		if (end >= 2 && t[end - 1] == '"') {
			it.kind = Item::Kind::string;
			it.bytes = t.substr(1, end - 2);
			// strace puts "..." after the closing quote of a string it shortened.
			it.cut = t.substr(end).starts_with("...");
		}
		return it;
	}
	if (c == '{' || c == '[') {
		std::size_t end = past_group(t, 0);
		if (end >= 2 && t[end - 1] == (c == '{' ? '}' : ']')) {
			it.kind = c == '{' ? Item::Kind::structure : Item::Kind::array;
			it.inner = t.substr(1, end - 2);
		}
		return it;
	}
	// A name in <...> that ends it: "3</tmp/f>", "AT_FDCWD</w>".
	auto named_at = [&](std::size_t at) {
		if (at >= t.size() || t[at] != '<' || past_name(t, at) != t.size() || t.back() != '>')
			return false;
		it.path = t.substr(at + 1, t.size() - at - 2);
		return true;
	};
	if (c == '-' || digit(c)) {
		long long v = 0;
		std::size_t end = read_number(t, v);
		if (end == 0)
			return it;
		// Set before the kind is known: "5 x" stays text but still has value 5.
		it.value = v;
		if (end == t.size())
			it.kind = Item::Kind::integer;
		else if (c != '-' && named_at(end))
			it.kind = Item::Kind::descriptor;
		return it;
	}
	if (name_start(c)) {
		// Names, and numbers, joined by '|': "CLONE_VM|CLONE_FS|SIGCHLD".
		std::size_t i = 0;
		for (;;) {
			std::size_t from = i;
			while (i < t.size() && name_char(t[i]))
				++i;
			// An empty name, as in "A||B" or after a last '|', leaves the item as text.
			if (i == from)
				return it;
			if (i < t.size() && t[i] == '|') {
				++i;
				continue;
			}
			break;
		}
		if (i == t.size() || named_at(i))
			it.kind = Item::Kind::flags;
	}
	return it;
}

std::vector<Item> read_items(std::string_view list)
{
	std::vector<Item> out;
	each_arg(list, [&](std::string_view a) {
		out.push_back(read_item(a));
		return true;
	});
	return out;
}

// -1 for whatever cannot be a descriptor: negative numbers, those past an int's range, and names
// such as AT_FDCWD, which are read as flags.
int Item::fd() const
{
	if ((kind != Kind::descriptor && kind != Kind::integer) || value < 0 || value > 0x7fffffff)
		return -1;
	return static_cast<int>(value);
}

bool Item::has_flag(std::string_view flag) const
{
	if (flag.empty())
		return false;
	if (kind == Kind::structure || kind == Kind::array) {
		// A cheap search first: a flag found nowhere in the text cannot be in an item, so the
		// items need not be parsed. A hit proves nothing yet, as it may be part of a longer name.
		if (inner.find(flag) == inner.npos)
			return false;
		bool found = false;
		each_arg(inner, [&](std::string_view a) {
			found = read_item(a).has_flag(flag);
			return !found;
		});
		return found;
	}
	if (kind != Kind::flags)
		return false;
	// Cuts off a "<...>" name, so that a '|' or a flag's name within a path is not matched.
	std::string_view names = text.substr(0, path.empty() ? text.size() : text.find('<'));
	for (std::size_t i = 0; i <= names.size();) {
		// Whole names are compared, so "O_RD" is not found in "O_RDWR". The last name has no '|'
		// after it; min makes it end at the text's end, and the next `i` is past the loop's bound.
		std::size_t bar = std::min(names.find('|', i), names.size());
		if (names.substr(i, bar - i) == flag)
			return true;
		i = bar + 1;
	}
	return false;
}

std::vector<Item> Item::items() const
{
	if (kind != Kind::structure && kind != Kind::array)
		return {};
	return read_items(inner);
}

Item Item::at(std::size_t index) const
{
	if (kind != Kind::structure && kind != Kind::array)
		return {};
	std::string_view a = nth_arg(inner, index);
	return a.empty() && index >= count_args(inner) ? Item{} : read_item(a);
}

// Compares the key that read_item split off each item. An array's items are not searched, and an
// absent name gives an empty Item.
Item Item::field(std::string_view name) const
{
	Item found;
	if (kind != Kind::structure)
		return found;
	each_arg(inner, [&](std::string_view a) {
		Item i = read_item(a);
		if (i.key == name)
			found = i;
		return !found;
	});
	return found;
}

// "3</tmp/f>" becomes a descriptor with its path, "0 (Timeout)" a value with a message, "-1 ENOENT
// (...)" an error with both name and message, and "?" unknown.
Result read_result(std::string_view t)
{
	Result r;
	t = trim(t);
	if (t.empty())
		return r;
	// "-1 ENOENT (No such file or directory)", "? ERESTARTSYS (To be restarted)"
	auto error = [&](std::string_view rest) {
		rest = trim(rest);
		std::size_t k = 0;
		while (k < rest.size() && (name_char(rest[k]) || rest[k] == '?'))
			++k;
		r.error = rest.substr(0, k);
		rest = trim(rest.substr(k));
		if (rest.starts_with('(') && rest.ends_with(')'))
			r.message = rest.substr(1, rest.size() - 2);
	};
	if (t.front() == '?') {
		r.kind = Result::Kind::unknown;
		error(t.substr(1));
		return r;
	}
	long long v = 0;
	std::size_t end = read_number(t, v);
	if (end == 0) {
		r.kind = Result::Kind::unknown;
		return r;
	}
	r.value = v;
	std::string_view rest = t.substr(end);
	// A negative number with no name in E after it is kept as a plain value.
	if (t.front() == '-' && rest.starts_with(' ') && rest.size() > 1 && rest[1] == 'E') {
		r.kind = Result::Kind::error;
		error(rest);
		return r;
	}
	r.kind = Result::Kind::value;
	if (t.front() != '-' && rest.starts_with('<')) {
		std::size_t close = past_name(t, end);
		if (close > end + 1 && t[close - 1] == '>') {
			r.kind = Result::Kind::descriptor;
			r.path = t.substr(end + 1, close - end - 2);
			// Moves past the name, so that a message in parentheses after it is still read below.
			rest = t.substr(close);
		}
	}
	rest = trim(rest);
	if (rest.starts_with('(') && rest.ends_with(')'))
		r.message = rest.substr(1, rest.size() - 2);
	return r;
}

}  // namespace tools
