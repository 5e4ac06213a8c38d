// The reader of strace's record on its own: each line read into a typed
// call (its arguments as items, its result), the record's forms and
// decorations as strace writes them, what it keeps of the calls its caller
// does not show, and the escaping of every byte a terminal could obey.
// Records are small literal texts here, and real ones where strace is
// installed.
#include "diagnosis.hpp"
#include "model.hpp"
#include "record.hpp"
#include "runner.hpp"
#include "view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

using namespace tools;

namespace {

// Every byte a terminal could obey is escaped, C1 controls too, whether
// UTF-8 encoded or raw; whole UTF-8 characters are left as they are.
TEST(Escaping, EveryControlAndNoCharacterIsEscaped)
{
	const struct {
		const char *in, *out;
	} cases[] = {
		{"plain text", "plain text"},
		{"tab\there", "tab\there"},
		{"\x1b[2J", "\\33[2J"},
		{"\r\n\a\b\v\f", "\\r\\n\\a\\b\\v\\f"},
		{"\x01"
		 "2",
		 "\\0012"},  // three digits where a digit follows
		{"\x7f", "\\177"},
		{"a\xc2\x9b"
		 "31mb",
		 "a\\302\\23331mb"},  // CSI, UTF-8 encoded
		{"\xc2\x80\xc2\x9f", "\\302\\200\\302\\237"},
		{"\x9b", "\\233"},  // CSI, a raw byte
		{"\x9d"
		 "0;x",
		 "\\2350;x"},
		{"\xff\xfe", "\\377\\376"},
		{"\xc0\xaf", "\\300\\257"},           // an overlong '/'
		{"\xed\xa0\x80", "\\355\\240\\200"},  // a surrogate
		{"\xe2\x80", "\\342\\200"},           // cut short
		{"\xc2\xa0\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80",
		 "\xc2\xa0\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80"},
	};
	for (const auto &c : cases) {
		std::string out;
		escape_controls(c.in, out);
		EXPECT_EQ(out, c.out) << c.in;
		EXPECT_EQ(has_controls(c.in), std::string_view(c.in) != c.out) << c.in;
		EXPECT_FALSE(has_controls(out)) << out;
	}
	// Through the view: nothing of a record's reaches the screen raw.
	std::string text = "7 write(1</w/\xc2\x9b\x9d>, \"x\", 1) = 1\n"
			   "7 program output \xc2\x9b"
			   "31m \x9b\x9d\x1b]0;x\x07 \x7f \xe2\x80\xa6\n"
			   "\x9b"
			   "2J\n";
	Record r = read_record(text);
	Model m = model(r, "/w");
	std::string out = view_text(m, diagnose(m));
	for (std::size_t i = 0, nl; (nl = out.find('\n', i)) != out.npos; i = nl + 1)
		EXPECT_FALSE(has_controls(std::string_view(out).substr(i, nl - i))) << out;
	EXPECT_NE(out.find("\\302\\23331m"), out.npos) << out;
	EXPECT_NE(out.find("\xe2\x80\xa6"), out.npos) << out;
	EXPECT_EQ(shown(m, 0).find('\x9b'), std::string::npos);
}

}  // namespace
