// The fold that the tour and the system-call view share, timed in this
// process against plain work on the same text, so that the ratio holds on
// any machine: 300,000 lines of calls against splitting them into words,
// and one long line whose quotes never close (as strace leaves a string it
// cut short) against a line of plain words of the same length, which any
// fold must take in one pass.  Each returns what went wrong, or nothing:
// a row whose work did not come out as it should fails the run.
#include "fit.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace {

const tools::Fit at80 = {.width = 80, .hang = 2, .call = true};
const int call_lines = 300000;

// A read of 40 bytes, 72 columns: it fits a line of 80 and comes back whole.
const std::string plain = "read(0<pipe:1>, \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\", 4096) = 4096";
// Three of them in one line, which must be folded.
const std::string folded = plain + ", " + plain + " and on, " + plain;
const std::string &line(int n) { return n % 10 != 0 ? plain : folded; }

// Each word a string of its own, as a fold that kept its words would make.
std::size_t words(const std::string &l)
{
	std::vector<std::string> w;
	std::size_t at = 0;
	for (std::size_t space; (space = l.find(' ', at)) != std::string::npos; at = space + 1)
		w.emplace_back(l, at, space - at);
	w.emplace_back(l, at);
	return w.size();
}

// A write of 200 KB and more, `unit` again and again.
std::string long_line(const char *unit)
{
	std::string text = "write(1, ";
	while (text.size() < 200000)
		text += unit;
	return text;
}

// No piece wider than 80 columns, so at least one for every 81 bytes.
std::string fold_long(const std::string &text)
{
	std::size_t pieces = tools::fit(text, at80).size();
	if (pieces * (at80.width + 1) < text.size())
		return "gave " + std::to_string(pieces) + " pieces of " + std::to_string(text.size()) +
		       " bytes";
	return "";
}

}  // namespace

std::string fold_calls()
{
	std::size_t pieces = 0;
	for (int n = 0; n < call_lines; ++n)
		pieces += tools::fit(line(n), at80).size();
	std::size_t expected = (call_lines - call_lines / 10) * tools::fit(plain, at80).size() +
			       (call_lines / 10) * tools::fit(folded, at80).size();
	if (pieces != expected)
		return "gave " + std::to_string(pieces) + " pieces, not " + std::to_string(expected);
	return "";
}

std::string split_calls()
{
	std::size_t count = 0;
	for (int n = 0; n < call_lines; ++n)
		count += words(line(n));
	std::size_t expected =
		(call_lines - call_lines / 10) * words(plain) + (call_lines / 10) * words(folded);
	if (count != expected)
		return "gave " + std::to_string(count) + " words, not " + std::to_string(expected);
	return "";
}

// Each line made at its first fold, not before: the memory of this
// process is what every program it starts begins with.
std::string fold_words_line()
{
	static const std::string line = long_line("abc ");
	return fold_long(line);
}

// `a\" ` again and again: each quote escaped, so the string that the
// first one opens never closes.
std::string fold_open_quotes_line()
{
	static const std::string line = long_line("a\\\" ");
	return fold_long(line);
}
