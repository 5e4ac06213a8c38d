// The one text fitter of the tour and the system-call view: lines folded at
// spaces, system calls after their commas, quoted strings kept whole where
// they fit, and never a piece wider than asked.
#include "fit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

using tools::Fit;
using tools::fit;
using tools::More;

namespace {

using Strings = std::vector<std::string>;

struct Case {
	const char *what;
	std::string text;
	Fit how;
	Strings pieces;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

// The same pseudo-random cases on every run: a number below n.
struct Dice {
	std::uint32_t state;
	std::size_t operator()(std::size_t n)
	{
		state = state * 1664525u + 1013904223u;
		return (state >> 8) % n;
	}
};

class Folds : public testing::TestWithParam<Case> {};

TEST_P(Folds, AsALearnerWouldReadIt)
{
	const Case &c = GetParam();
	EXPECT_EQ(fit(c.text, c.how), c.pieces);
}

INSTANTIATE_TEST_SUITE_P(
	Cases, Folds,
	testing::Values(
		Case{"short", "a line that fits", {.width = 16}, {"a line that fits"}},
		Case{"empty", "", {.width = 8}, {""}},
		Case{"at spaces",
		     "one two three four five",
		     {.width = 10},
		     {"one two", "three", "four five"}},
		Case{"columns not bytes",
		     "În grădină învăţăm șapte",
		     {.width = 12},
		     {"În grădină", "învăţăm", "șapte"}},
		// A character of East Asian scripts takes two columns at a
		// terminal, a combining mark none.
		Case{"a wide character two columns",
		     "数据库 文件夹 名称表",
		     {.width = 8},
		     {"数据库", "文件夹", "名称表"}},
		Case{"a combining mark no column",
		     "cafe\u0301 cafe\u0301 cafe\u0301",
		     {.width = 10},
		     {"cafe\u0301 cafe\u0301", "cafe\u0301"}},
		Case{"a wide word cut between its characters",
		     "数据文件名称路径",
		     {.width = 8},
		     {"数据文件", "名称路径"}},
		Case{"indent kept, hang added",
		     "  - one two three four",
		     {.width = 12, .hang = 2},
		     {"  - one two", "    three", "    four"}},
		Case{"hang dropped past half the width",
		     "    one two three",
		     {.width = 12, .hang = 4},
		     {"    one two", "    three"}},
		Case{"only an over-long word cut",
		     "see abcdefghijklmnop end",
		     {.width = 8},
		     {"see abcd", "efghijkl", "mnop end"}},
		Case{"a cut word's last piece keeps four characters",
		     "abcdefghijkl",
		     {.width = 10},
		     {"abcdefgh", "ijkl"}},
		Case{"a path cut near its end",
		     "2_gv3/tour.qgV7lj/exec-show",
		     {.width = 24},
		     {"2_gv3/tour.qgV7lj/exec-", "show"}},
		Case{"a lone short word takes one more",
		     "the job ended with status 5",
		     {.width = 23},
		     {"the job ended with", "status 5"}},
		Case{"a lone long word stays",
		     "aaaa bbbb cccc dddddddddd",
		     {.width = 16},
		     {"aaaa bbbb cccc", "dddddddddd"}},
		// A long TMPDIR in a call's environment: the string cut, and its
		// tail's line gives up the word before the lone value.
		Case{"a lone value takes its word from the line of a cut string",
		     "  execve(\"./a\", [\"./a\"], [\"PWD=/" + std::string(67, 'x') + "\"...]) = 0",
		     {.width = 40, .hang = 4, .call = true},
		     {"  execve(\"./a\", [\"./a\"], [\"PWD=/" + std::string(8, 'x'),
		      "      " + std::string(34, 'x'), "      " + std::string(25, 'x') + "\"...])",
		      "      = 0"}},
		Case{"a lone word stays where moving would leave a short line",
		     "abcdefghijklmnop 5",
		     {.width = 16},
		     {"abcdefghijklmnop", "5"}},
		// A value never starts a line apart from the word that names it.
		Case{"a value goes down with the word that names it",
		     "fd-exec ended at once with status 5: \"f\" was created but is empty",
		     {.width = 16},
		     {"fd-exec ended at", "once with", "status 5: \"f\"", "was created but", "is empty"}},
		Case{"the tour's note at 80 columns",
		     "With 0 to 4 all taken, open gives 5 itself.  fd-exec ended at once with status 5: "
		     "\"f\" was created but is empty, and exec-peer never started.",
		     {.width = 78},
		     {"With 0 to 4 all taken, open gives 5 itself.  fd-exec ended at once with",
		      "status 5: \"f\" was created but is empty, and exec-peer never started."}},
		Case{"in a run of numbers only the first is named",
		     "exec-peer 2 3 4 5 6 7 8 9 10 11",
		     {.width = 12},
		     {"exec-peer 2", "3 4 5 6 7 8", "9 10 11"}},
		Case{"a value on the last line takes its word though the line above is short",
		     "one two three status 5",
		     {.width = 12},
		     {"one two", "three", "status 5"}},
		// Three calls in a line, as the view folds a tenth of a record's
		// lines at 80 columns: each after a comma, each string whole.
		Case{"calls in a line folded after their commas, their strings whole",
		     "read(0<pipe:1>, \"" + std::string(40, 'A') + "\", 4096) = 4096, read(0<pipe:1>, \"" +
			     std::string(40, 'A') + "\", 4096) = 4096 and on, read(0<pipe:1>, \"" +
			     std::string(40, 'A') + "\", 4096) = 4096",
		     {.width = 80, .hang = 2, .call = true},
		     {"read(0<pipe:1>, \"" + std::string(40, 'A') + "\", 4096) = 4096,",
		      "  read(0<pipe:1>, \"" + std::string(40, 'A') + "\",",
		      "  4096) = 4096 and on, read(0<pipe:1>,",
		      "  \"" + std::string(40, 'A') + "\", 4096) = 4096"}},
		Case{"a call still breaks after its commas",
		     "fcntl(3, F_DUPFD, 10) = 10",
		     {.width = 18, .call = true},
		     {"fcntl(3, F_DUPFD,", "10) = 10"}},
		Case{"spaces inside kept, dropped at the break",
		     "a   =b    c",
		     {.width = 7},
		     {"a   =b", "c"}},
		Case{"a call breaks after a comma",
		     "read(0<pipe:1>, \"AAAA\", 4096) = 4096",
		     {.width = 30, .call = true},
		     {"read(0<pipe:1>, \"AAAA\",", "4096) = 4096"}},
		Case{"a quoted string whole where it fits",
		     "write(1, \"a b c d e f\", 11) = 11",
		     {.width = 20, .call = true},
		     {"write(1,", "\"a b c d e f\",", "11) = 11"}},
		Case{"a quote in prose is no string",
		     "say \"a b c d\" now",
		     {.width = 8},
		     {"say \"a b", "c d\" now"}},
		Case{"an over-long string cut between escapes",
		     "w(1, \"\\x41\\x42\\x43\\x44\\n\") = 5",
		     {.width = 12, .call = true},
		     {"w(1, \"\\x41", "\\x42\\x43\\x44", "\\n\") = 5"}},
		Case{"a string that fits a line is not cut to fill the one above",
		     "  execve(\"/usr/bin/sh\", [\"sh\", \"-c\", \"ls | wc -l\"], [44 variables]) = 0",
		     {.width = 20, .hang = 4, .call = true},
		     {"  execve(", "      \"/usr/bin/sh\",", "      [\"sh\", \"-c\",",
		      "      \"ls | wc -l\"],", "      [44", "      variables])", "      = 0"}},
		Case{"a comma goes with what it follows",
		     "  execve(\"/bin/echo\", [\"/bin/echo\", \"abcdefghijkl mnop\"], [44 variables]) = 0",
		     {.width = 20, .hang = 4, .call = true},
		     {"  execve(", "      \"/bin/echo\",", "      [\"/bin/echo\",", "      \"abcdefghijkl ",
		      "      mnop\"], [44", "      variables])", "      = 0"}},
		Case{"a string longer than a line cut at its own space",
		     "  write(1<pipe:1>, \"abcdefghijkl mnop\\n\", 18) = 18",
		     {.width = 25, .hang = 4, .call = true},
		     {"  write(1<pipe:1>,", "      \"abcdefghijkl ", "      mnop\\n\", 18) = 18"}},
		Case{"a string cut between characters keeps its closing punctuation",
		     "  write(1<pipe:1>, \"abcdefghijklmnopqrstuvwxyz\") = 26",
		     {.width = 20, .hang = 4, .call = true},
		     {"  write(1<pipe:1>,", "      \"abcdefghijklm", "      nopqrstuvwxy",
		      "      z\") = 26"}},
		Case{"an unclosed quote is an ordinary character",
		     "w(\"ab cd ef gh",
		     {.width = 8, .call = true},
		     {"w(\"ab cd", "ef gh"}}));

// Every piece within the width; nothing but the spaces at a break lost.
void check_pieces(const std::string &text, const Fit &how, const Strings &pieces)
{
	auto squeeze = [](std::string_view s) {
		std::string out;
		for (char c : s)
			if (c != ' ')
				out += c;
		return out;
	};
	std::string joined;
	for (const std::string &p : pieces) {
		if (how.width >= 8) {
			ASSERT_LE(tools::columns(p), how.width) << '"' << p << "\" of \"" << text << '"';
		}
		if (how.call && how.width >= 8 && p.find_first_not_of(' ') != std::string::npos) {
			EXPECT_NE(p.find_first_not_of(" ,)]}"), std::string::npos)
				<< "punctuation alone: \"" << p << "\" of \"" << text << '"';
		}
		joined += p;
	}
	EXPECT_EQ(squeeze(joined), squeeze(text)) << text;
}

TEST(Fit, NoPieceWiderThanTheWidthAndNothingLost)
{
	const char *parts[] = {"a",
			       "bb",
			       "ccc,",
			       "dddddddd",
			       "\"q r\",",
			       "\"\\x41\\n\\0\"",
			       "é",
			       "↪",
			       "-",
			       "abcdefghijklmnopq",
			       "  ",
			       "\"long string of words\"...,",
			       "=",
			       "4096)",
			       "read(0<pipe:1>,"};
	Dice dice{25};
	for (int n = 0; n < 4000; ++n) {
		std::string text(dice(4), ' ');
		for (std::size_t w = dice(14); w > 0; --w)
			text += std::string(parts[dice(std::size(parts))]) + (dice(5) ? " " : "");
		Fit how{.width = dice(40), .hang = dice(12), .call = dice(2) == 0};
		check_pieces(text, how, fit(text, how));
	}
}

// A line too long to hold, made a piece at a time as the fold asks for it,
// folds as it would whole: short ones in pieces of a byte or a few, and
// lines long enough that the fold hands on most of them, and lets go of
// their words and text, before it reaches their end.
TEST(Fit, ALineMadePieceByPieceFoldsAsItWouldWhole)
{
	const char *parts[] = {"a",
			       "ccc,",
			       "dddddddd",
			       "\"q r\",",
			       "\"\\x41\\n\\0\"",
			       "\"x\\\"y\",",
			       "\"z\\\\\"",
			       "\\\"",
			       "é",
			       "4096)",
			       "  ",
			       "\"an open one",
			       "[\"x\",",
			       "abcdefghijklmnopqrstuvwxyz0123456789",
			       "9",
			       "=",
			       "read(0<pipe:1>,"};
	Dice dice{27};
	for (int n = 0; n < 400; ++n) {
		bool big = n % 40 == 0;
		std::string text(dice(4), ' ');
		for (std::size_t w = big ? 30000 + dice(1000) : dice(30); w > 0; --w)
			text += std::string(parts[dice(std::size(parts))]) + (dice(5) ? " " : "");
		Fit how{.width = 1 + dice(60), .hang = dice(12), .call = dice(2) == 0};
		std::size_t most = big ? 1 + dice(5000) : 1 + dice(4);
		std::size_t at = 0;
		More more = [&](std::string &out) {
			if (at == text.size())
				return false;
			std::size_t n = std::min(text.size() - at, 1 + dice(most));
			out.append(text, at, n);
			at += n;
			return true;
		};
		Strings pieces;
		fit(text.size(), tools::columns(text), more, how,
		    [&](std::string_view p) { pieces.emplace_back(p); });
		ASSERT_EQ(pieces, fit(text, how)) << "width " << how.width << (how.call ? ", a call" : "");
	}
}

// A quoted string is cut, where it must be, only where an escape sequence
// or a character ends.
TEST(Fit, AStringLongerThanALineIsCutBetweenEscapes)
{
	const char *units[] = {"\\x1b", "\\377", "\\0", "\\n", "\\\\", "\\\"", "A", "é", "\\7"};
	Dice dice{26};
	for (int n = 0; n < 300; ++n) {
		std::string text = "write(1, \"";
		std::vector<std::size_t> ends;
		for (std::size_t u = 30 + dice(30); u > 0; --u) {
			text += units[dice(std::size(units))];
			ends.push_back(text.size());
		}
		text += "\", 99) = 99";
		Fit how{.width = 8 + dice(30), .call = true};
		Strings pieces = fit(text, how);
		check_pieces(text, how, pieces);
		// Where each piece ends in the text: the pieces hold it all, in
		// order, less the spaces at the breaks.
		std::size_t at = 0;
		for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
			std::string_view p = pieces[i];
			while (p.starts_with(' ') && text[at] != ' ')
				p.remove_prefix(1);
			ASSERT_EQ(text.compare(at, p.size(), p), 0) << pieces[i];
			at += p.size();
			bool inside = at > ends.front() - 2 && at < ends.back();
			if (inside) {
				EXPECT_TRUE(std::ranges::find(ends, at) != ends.end())
					<< "cut inside an escape after \"" << pieces[i] << '"';
			}
			while (text[at] == ' ')
				++at;
		}
	}
}

// A character takes its columns whatever its bytes, wherever it falls in
// the text (ASCII is counted some bytes at a time): one for most, two for
// a wide one, and one for a byte that begins no character.
TEST(Fit, ColumnsCountCharactersNotBytes)
{
	const std::pair<std::string_view, std::size_t> chars[] = {
		{"é", 1}, {"€", 1}, {"😀", 2}, {"漢", 2}, {"\x9b", 1}};
	for (std::size_t before = 0; before < 20; ++before)
		for (auto [c, cols] : chars) {
			std::string text = std::string(before, 'a') + std::string(c) + "b" + std::string(c);
			EXPECT_EQ(tools::columns(text), before + 1 + 2 * cols) << before << " then " << c;
		}
	EXPECT_EQ(tools::columns(""), 0u);
}

TEST(Fit, AStringThatFitsALineIsNeverCut)
{
	std::string text =
		"read(3</home/learner/data.txt>, \"first line\\nsecond line, with a comma\\n\", 4096) = 41";
	std::string quoted = "\"first line\\nsecond line, with a comma\\n\",";
	for (std::size_t width = quoted.size(); width < text.size(); ++width) {
		Strings pieces = fit(text, {.width = width, .hang = 0, .call = true});
		EXPECT_TRUE(std::ranges::any_of(pieces, [&](const std::string &p) {
			return p.find(quoted) != std::string::npos;
		})) << width;
	}
}

TEST(Fit, NarrowWidthsEndAndGiveEveryCharacter)
{
	for (std::size_t width = 0; width < 8; ++width)
		check_pieces(
			"    abc \"\\x41 b\", défghij k", {.width = width, .hang = 9, .call = true},
			fit("    abc \"\\x41 b\", défghij k", {.width = width, .hang = 9, .call = true}));
}

// A line of a quarter of a megabyte whose quotes never close (strace cut
// it short): each quote an ordinary character, folded as plain words are.
// (How long it takes, against a line of plain words, is a row of the
// benchmarks: a fold that looked for the end of every quote again would
// take thousands of times as long.)
TEST(Fit, ALongLineOfOpenQuotesFoldsAsPlainWords)
{
	std::string line = "write(1, ";
	for (int n = 0; n < 50000; ++n)
		line += "a\\\" ";
	Fit how{.width = 80, .hang = 2, .call = true};
	Strings pieces = fit(line, how);
	check_pieces(line, how, pieces);
	EXPECT_GT(pieces.size(), 2000u);
}

}  // namespace
