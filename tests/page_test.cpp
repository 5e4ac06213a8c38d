// The figure's page on figures made by hand: what it names carries the
// attributes its tests and script speak of, every text is escaped, each
// lane, pipe and arrow is drawn once, and no text overlaps another or lies
// outside the drawing, whatever the texts hold.  The same page in a real
// browser is page_browser_test's.
#include "patterns.hpp"
#include "picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using tools::Figure;
using Kind = Figure::Mark::Kind;
using End = tools::Object::End;

// join-two ./self-report /bin/cat as the figure holds it: the parent makes
// the pipe and starts both children, each puts its end in place and runs
// its program; all three hold the terminal.
Figure pipeline()
{
	Figure f;
	f.rows.resize(17);
	for (std::size_t r = 0; r < f.rows.size(); ++r)
		f.rows[r].event = r * 3;
	f.lanes = {{0, 8421, -1, "8421 ./join-two", 0, 14},
		   {1, 8422, 0, "8422 ./join-two ./self-report", 2, 15},
		   {2, 8423, 0, "8423 ./join-two /bin/cat", 3, 16}};
	f.things = {{0, tools::Object::Kind::pipe, 1, "pipe:1"},
		    {1, tools::Object::Kind::terminal, 0, "terminal"}};
	f.marks = {{Kind::exec, 0, 0, -1, "./join-two"}, {Kind::fork, 0, 2, 1, "fork → 8422"},
		   {Kind::fork, 0, 3, 2, "fork → 8423"}, {Kind::exec, 1, 7, -1, "./self-report"},
		   {Kind::exec, 2, 11, -1, "/bin/cat"},  {Kind::end, 0, 14, -1, "exited 0"},
		   {Kind::end, 1, 15, -1, "exited 0"},   {Kind::end, 2, 16, -1, "exited 0"}};
	int holding = 0;
	auto arrow = [&](int lane, int thing, int fd, End end, std::size_t from, std::size_t to) {
		std::string name = thing == 0 ? "pipe:1" : "terminal";
		std::string label = end == End::read    ? name + " → " + std::to_string(fd) + " (read end)"
				    : end == End::write ? std::to_string(fd) + " → " + name + " (write end)"
							: std::to_string(fd) + " → " + name;
		f.arrows.push_back({.holding = holding++,
				    .lane = lane,
				    .thing = thing,
				    .fd = fd,
				    .end = end,
				    .from = from,
				    .to = to,
				    .label = label});
	};
	for (int fd = 0; fd < 3; ++fd)
		arrow(0, 1, fd, End::none, 0, 14);
	arrow(0, 0, 3, End::read, 1, 12);
	arrow(0, 0, 4, End::write, 1, 13);
	for (int lane = 1; lane < 3; ++lane) {
		std::size_t fork = lane == 1 ? 2 : 3, dup = lane == 1 ? 4 : 8, end = lane == 1 ? 15 : 16;
		int taken = lane == 1 ? 1 : 0;
		for (int fd = 0; fd < 3; ++fd)
			arrow(lane, 1, fd, End::none, fork, fd == taken ? dup : end);
		arrow(lane, 0, 3, End::read, fork, dup + 1);
		arrow(lane, 0, 4, End::write, fork, dup + 2);
		arrow(lane, 0, taken, lane == 1 ? End::write : End::read, dup, end);
	}
	f.tables = {{1,
		     7,
		     {{0, "terminal", "inherited"},
		      {1, "pipe:1 write end", "a copy of 4"},
		      {2, "terminal", "inherited"}}},
		    {2,
		     11,
		     {{0, "pipe:1 read end", "a copy of 3"},
		      {1, "terminal", "inherited"},
		      {2, "terminal", "inherited"}}}};
	f.flags = {{0, 0, 0, 4, "write end still held",
		    "8421 (./join-two) still holds the write end of pipe:1"}};
	return f;
}

// Every element of a kind, by its opening tag.
std::vector<std::string> tags(const std::string &page, const std::string &pattern)
{
	std::vector<std::string> out;
	suite::Regex re(pattern);
	for (const suite::Match &m : regex_all(page, re))
		out.push_back(m.str());
	return out;
}

// A number attribute of a tag, or -1.  Its pattern is made once for each
// name: a page of thousands of texts asks for three of each.
double attribute(const std::string &tag, const std::string &name)
{
	static std::map<std::string, suite::Regex> patterns;
	auto known = patterns.find(name);
	if (known == patterns.end())
		known = patterns.emplace(name, suite::Regex(" " + name + "=\"(-?[0-9.]+)\"")).first;
	suite::Match m;
	if (!regex_search(tag, m, known->second))
		return -1;
	return std::stod(m[1]);
}

struct Box {
	double left, top, right, bottom;
};

// Each text's box as the page places it: from its x, as wide as it is
// held to be, a font's height around its baseline.
std::vector<Box> text_boxes(const std::string &page)
{
	std::vector<Box> out;
	for (const std::string &t : tags(page, "<text [^>]*>")) {
		double x = attribute(t, "x"), y = attribute(t, "y"), w = attribute(t, "textLength");
		out.push_back({x, y - 12, x + w, y + 4});
	}
	return out;
}

// Pairs of boxes that overlap, found by sweeping down the page.
std::vector<std::pair<Box, Box>> overlaps(std::vector<Box> boxes)
{
	std::ranges::sort(boxes, {}, &Box::top);
	std::vector<std::pair<Box, Box>> out;
	for (std::size_t i = 0; i < boxes.size(); ++i)
		for (std::size_t j = i + 1; j < boxes.size() && boxes[j].top < boxes[i].bottom; ++j)
			if (boxes[j].left < boxes[i].right && boxes[i].left < boxes[j].right)
				out.emplace_back(boxes[i], boxes[j]);
	return out;
}

struct Size {
	double width, height;
};

Size view_box(const std::string &page)
{
	suite::Match m;
	EXPECT_TRUE(regex_search(page, m, suite::Regex("<svg [^>]*viewBox=\"0 0 ([0-9.]+) ([0-9.]+)\"")));
	return {std::stod(m[1]), std::stod(m[2])};
}

// No text over another, and every text and box inside the drawing.
void laid_out_cleanly(const std::string &page)
{
	std::vector<Box> texts = text_boxes(page);
	for (const auto &[a, b] : overlaps(texts))
		ADD_FAILURE() << "texts overlap at " << a.left << "," << a.top << " and " << b.left << ","
			      << b.top;
	Size size = view_box(page);
	std::vector<Box> all = texts;
	for (const std::string &r : tags(page, "<rect [^>]*>")) {
		double x = attribute(r, "x"), y = attribute(r, "y");
		all.push_back({x, y, x + attribute(r, "width"), y + attribute(r, "height")});
	}
	for (const Box &b : all)
		EXPECT_TRUE(b.left >= 0 && b.top >= 0 && b.right <= size.width && b.bottom <= size.height)
			<< b.left << "," << b.top << " to " << b.right << "," << b.bottom << " in "
			<< size.width << "x" << size.height;
	// Every path's points too: each number pair after a command letter.
	static const suite::Regex point("([MLHV])(-?[0-9.]+)(?: (-?[0-9.]+))?");
	for (const std::string &p : tags(page, " d=\"[^\"]*\"")) {
		for (const suite::Match &m : regex_all(p, point)) {
			char c = m[1].str()[0];
			double a = std::stod(m[2]);
			if (c == 'V')
				EXPECT_TRUE(a >= 0 && a <= size.height) << p;
			else
				EXPECT_TRUE(a >= 0 && a <= size.width) << p;
			if (m[3].matched) {
				EXPECT_TRUE(std::stod(m[3]) >= 0 && std::stod(m[3]) <= size.height) << p;
			}
		}
	}
}

std::size_t count(const std::string &page, const std::string &pattern) { return tags(page, pattern).size(); }

TEST(Page, DrawsEachLanePipeAndArrowOnceWithTheirAttributes)
{
	Figure f = pipeline();
	std::string page = tools::page(f, "./join-two ./self-report /bin/cat");
	for (const Figure::Lane &lane : f.lanes)
		EXPECT_EQ(
			count(page, "<g class=\"lane[^\"]*\" data-pid=\"" + std::to_string(lane.pid) + "\""),
			1u)
			<< lane.pid;
	EXPECT_EQ(count(page, "<g class=\"thing pipe[^\"]*\" data-thing=\"0\" data-pipe=\"1\""), 1u);
	// The pipe once; the terminal a tag at the end of each arrow to it,
	// beside its holder.
	EXPECT_EQ(count(page, "<g class=\"thing terminal[^\"]*\" data-thing=\"1\">"),
		  static_cast<std::size_t>(std::ranges::count(f.arrows, 1, &Figure::Arrow::thing)));
	EXPECT_EQ(count(page, "<g class=\"arrow"), f.arrows.size());
	// Each arrow by its holder and descriptor, and by the pipe it names.
	for (const Figure::Arrow &a : f.arrows) {
		std::string holder = "<g class=\"arrow[^\"]*\" data-pid=\"" +
				     std::to_string(f.lanes[static_cast<std::size_t>(a.lane)].pid) +
				     "\" data-fd=\"" + std::to_string(a.fd) + "\"";
		std::string names =
			a.thing == 0 ? " data-pipe=\"1\" data-thing=\"0\">" : " data-thing=\"1\">";
		EXPECT_GE(count(page, holder + names), 1u) << a.label;
	}
	EXPECT_EQ(count(page, "data-pipe=\"1\""), 1u + 8u);
	// A fork's arrow is no descriptor's.
	EXPECT_EQ(count(page, "<g class=\"forkline\" data-parent=\"8421\" data-child=\"842[23]\">"), 2u);
	// The finding marked on the arrow it is about, and told below.
	EXPECT_EQ(count(page, "<g class=\"arrow write flagged\" data-pid=\"8421\" data-fd=\"4\""), 1u);
	EXPECT_NE(page.find("(write end) ⚠1<"), std::string::npos);
	EXPECT_NE(page.find("<li>write end still held: 8421 (./join-two) still holds the write end of "
			    "pipe:1</li>"),
		  std::string::npos);
	// The tables at each execve, a line an entry.
	EXPECT_NE(page.find(">a copy of 4<"), std::string::npos);
	EXPECT_NE(page.find(">pipe:1 read end<"), std::string::npos);
	laid_out_cleanly(page);
}

// The lesson's point (join-two never waits for its writer, by design) is
// no fault: marked ★, in a colour of its own, and said to be the point;
// only a fault is marked ⚠ and drawn in red.
TEST(Page, TheLessonsPointIsNotDrawnAsAFault)
{
	const Figure::Flag fault = pipeline().flags[0],
			   point{0,    1, -1, -1, "zombie: never waited for", "8422 ended; 8421 never waited",
				 false},
			   on_the_parent{0, 0, -1, -1, "zombie: never waited for", "8421", false};
	const struct {
		const char *name;
		std::vector<Figure::Flag> flags;
		const char *said;  // in the words above the figure
		std::vector<std::string> marked;
	} cases[] = {
		{"a fault",
		 {fault},
		 "A fault the calls show is marked ⚠ in red",
		 {"<g class=\"arrow write flagged\" data-pid=\"8421\" data-fd=\"4\"", "(write end) ⚠1<",
		  "<li>write end"}},
		{"the lesson's point",
		 {point},
		 "The lesson's point, as the calls show it, is marked ★",
		 {"<g class=\"lane lesson\" data-pid=\"8422\"", "8422 ./join-two ./self-report ★1<",
		  "<li class=\"lesson\">zombie"}},
		{"both",
		 {fault, point, on_the_parent},
		 "a fault by ⚠ in red, the lesson's point by ★",
		 {"<g class=\"arrow write flagged\" data-pid=\"8421\"",
		  "<g class=\"lane lesson\" data-pid=\"8422\"", "<g class=\"lane lesson\" data-pid=\"8421\"",
		  "<li>write end", "<li class=\"lesson\">zombie"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Figure f = pipeline();
		f.flags = c.flags;
		std::string page = tools::page(f, c.name);
		EXPECT_NE(page.find(c.said), std::string::npos) << page;
		for (const std::string &m : c.marked)
			EXPECT_NE(page.find(m), std::string::npos) << m;
		bool faults = std::ranges::any_of(c.flags, &Figure::Flag::fault);
		EXPECT_EQ(count(page, "class=\"[^\"]*flagged"), faults ? 1u : 0u);
		EXPECT_EQ(count(page, " ⚠"), faults ? 2u : 0u) << page;  // the mark, and the words above
		laid_out_cleanly(page);
	}
	// The fault's red is not the lesson's colour.
	std::string page = tools::page(pipeline(), "t");
	suite::Match red, point_colour;
	ASSERT_TRUE(regex_search(page, red, suite::Regex(R"(\.flagged>\.head[^{]*\{fill:(#[0-9a-f]+))")));
	ASSERT_TRUE(
		regex_search(page, point_colour, suite::Regex(R"(\.lesson>\.head[^{]*\{fill:(#[0-9a-f]+))")));
	EXPECT_NE(red[1], point_colour[1]);
}

TEST(Page, AsksForNothingOutsideItself)
{
	std::string page = tools::page(pipeline(), "t");
	EXPECT_EQ(count(page, "src="), 0u);
	EXPECT_EQ(count(page, "@import|@font-face"), 0u);
	// The one address is the SVG namespace's name, which nothing fetches.
	EXPECT_EQ(tags(page, "https?:[^\"]*"), std::vector<std::string>{"http://www.w3.org/2000/svg"});
	EXPECT_EQ(tags(page, "href=\"[^\"]*\""), std::vector<std::string>{"href=\"data:,\""});
	EXPECT_EQ(tags(page, "url\\([^)]*\\)"), std::vector<std::string>(tags(page, "url\\(#head\\)")));
	EXPECT_EQ(count(page, "<script"), 1u);
}

// Whatever a path or program holds is text on the page, and nothing else.
TEST(Page, EscapesEveryText)
{
	struct Case {
		const char *raw;
		const char *shown;
	};
	const Case cases[] = {
		{"./a<b>&c", "./a&lt;b&gt;&amp;c"},
		{"\"quoted\" 'too'", "&quot;quoted&quot; &#39;too&#39;"},
		{"</text></svg><script>alert(1)</script>",
		 "&lt;/text&gt;&lt;/svg&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
		{"bell\x07", "bell\\x07"},
		{"nul\x01\x1f\x7f", "nul\\x01\\x1f\\x7f"},
		{"not utf-8 \xff\xc3", "not utf-8 \\xff\\xc3"},
		{"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
		// A path reversed or hidden in part by a direction override, the
		// character the page must escape.
		// NOLINTNEXTLINE(misc-misleading-bidirectional)
		{"evil\u202etxt.exe\u2066\u200b", "evil\\xe2\\x80\\xaetxt.exe\\xe2\\x81\\xa6\\xe2\\x80\\x8b"},
		// And the others that show as nothing: a line separator, a tag, a
		// soft hyphen, Hangul's filler; a variation selector passes.
		{"a\u2028b\U000E0041c\u00add\u3164e\ufe0f",
		 "a\\xe2\\x80\\xa8b\\xf3\\xa0\\x81\\x81c\\xc2\\xadd\\xe3\\x85\\xa4e\ufe0f"},
		{"é ü 日本", "é ü 日本"},
	};
	for (const Case &c : cases) {
		Figure f = pipeline();
		f.lanes[1].head = std::string("8422 ") + c.raw;
		f.things[1].name = c.raw;
		f.arrows[0].label = std::string("0 → ") + c.raw;
		f.tables[0].entries[0].what = c.raw;
		f.marks[3].text = c.raw;
		f.flags[0].heading = c.raw;
		std::string page = tools::page(f, c.raw);
		std::string shown = c.shown;
		EXPECT_NE(page.find(">8422 " + shown + "<"), std::string::npos) << c.raw;
		EXPECT_NE(page.find(">0 → " + shown + "<"), std::string::npos) << c.raw;
		EXPECT_NE(page.find("<title>" + shown + "</title>"), std::string::npos) << c.raw;
		EXPECT_NE(page.find("<li>write end still held: " + shown + "</li>"), std::string::npos)
			<< c.raw;
		EXPECT_EQ(count(page, "<script"), 1u) << c.raw;
		EXPECT_EQ(count(page, "[\x01-\x08\x0b\x0c\x0e-\x1f\x7f]"), 0u) << c.raw;
		laid_out_cleanly(page);
	}
}

// Long words, wide characters and many descriptors at one moment still
// leave every text on its own.
TEST(Page, NoTextOverlapsWhateverItHolds)
{
	struct Case {
		const char *name;
		void (*change)(Figure &);
	};
	const Case cases[] = {
		{"a long program", [](Figure &f) { f.lanes[0].head = "8421 " + std::string(300, 'x'); }},
		{"a long label", [](Figure &f) { f.arrows[3].label = std::string(200, 'y'); }},
		{"wide characters",
		 [](Figure &f) {
			 f.lanes[2].head = "8423 ./日本語のプログラム名前";
			 f.things[0].name = "管道管道管道";
			 f.marks[4].text = "./😀😀😀😀😀😀";
		 }},
		{"marks in one row",
		 [](Figure &f) {
			 for (int k = 0; k < 5; ++k)
				 f.marks.push_back({Kind::wait, 0, 3, -1, "waited " + std::to_string(k)});
		 }},
		{"many descriptors at a fork",
		 [](Figure &f) {
			 for (int fd = 5; fd < 40; ++fd)
				 f.arrows.push_back({.lane = 2,
						     .thing = 1,
						     .fd = fd,
						     .from = 3,
						     .to = 16,
						     .label = std::to_string(fd) + " → terminal"});
		 }},
		{"one pipe held by far lanes",
		 [](Figure &f) {
			 f.lanes.push_back({3, 8424, 0, "8424 ./far", 4, 16});
			 f.marks.push_back({Kind::fork, 0, 4, 3, "fork → 8424"});
			 f.arrows.push_back({.lane = 3,
					     .thing = 0,
					     .fd = 5,
					     .end = End::read,
					     .from = 4,
					     .to = 16,
					     .label = "pipe:1 → 5 (read end)"});
			 f.arrows.push_back({.lane = 3,
					     .thing = 1,
					     .fd = 1,
					     .from = 4,
					     .to = 16,
					     .label = "1 → terminal"});
		 }},
		{"rows past the last", [](Figure &f) { f.arrows[2].to = tools::never; }},
		{"no rows", [](Figure &f) { f.rows.clear(); }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Figure f = pipeline();
		c.change(f);
		std::string page = tools::page(f, c.name);
		EXPECT_EQ(count(page, "<g class=\"lane"), f.lanes.size());
		EXPECT_EQ(count(page, "<g class=\"arrow"), f.arrows.size());
		laid_out_cleanly(page);
	}
}

// The band's left edge of each process, by its identifier.
double band_x(const std::string &page, int pid)
{
	suite::Match m;
	suite::Regex re("<g class=\"lane[^\"]*\" data-pid=\"" + std::to_string(pid) +
			"\"[^>]*><rect class=\"band\" x=\"([0-9.]+)\"");
	if (!regex_search(page, m, re))
		return -1;
	return std::stod(m[1]);
}

// A loop's children, each ended before the next begins, are drawn one
// below the other in one column; children alive at once, side by side.
TEST(Page, LanesOneAfterAnotherShareAColumn)
{
	Figure f;
	f.rows.resize(12);
	f.lanes = {{0, 100, -1, "100 sh", 0, 11},
		   {1, 101, 0, "101 sh, /bin/true", 1, 3},
		   {2, 102, 0, "102 sh, /bin/true", 4, 6},
		   {3, 103, 0, "103 sh, /bin/sleep", 7, 10},
		   {4, 104, 0, "104 sh, /bin/sleep", 8, 10}};
	f.things = {{0, tools::Object::Kind::terminal, 0, "terminal"}};
	for (int lane = 1; lane < 5; ++lane) {
		auto first = f.lanes[static_cast<std::size_t>(lane)].first;
		f.marks.push_back({Kind::fork, 0, first, lane, "fork → " + std::to_string(100 + lane)});
		f.marks.push_back(
			{Kind::end, lane, f.lanes[static_cast<std::size_t>(lane)].last, -1, "exited 0"});
		f.arrows.push_back({.lane = lane,
				    .thing = 0,
				    .fd = 2,
				    .from = first,
				    .to = f.lanes[static_cast<std::size_t>(lane)].last,
				    .label = "2 → terminal"});
	}
	std::string page = tools::page(f, "a loop");
	EXPECT_EQ(band_x(page, 101), band_x(page, 102));
	EXPECT_EQ(band_x(page, 102), band_x(page, 103));
	EXPECT_GT(band_x(page, 104), band_x(page, 103));
	EXPECT_GT(band_x(page, 101), band_x(page, 100));
	laid_out_cleanly(page);
}

// `sh -c 'a | b | c'` as a shell runs it: it makes each pipe just before
// the fork of the process that writes into it, and hands it on.
Figure pipeline_of_three()
{
	Figure f;
	f.rows.resize(18);
	f.lanes = {{0, 100, -1, "100 sh", 0, 17},
		   {1, 101, 0, "101 sh, ./a", 2, 15},
		   {2, 102, 0, "102 sh, ./b", 7, 16},
		   {3, 103, 0, "103 sh, ./c", 11, 17}};
	f.things = {{0, tools::Object::Kind::pipe, 1, "pipe:1"},
		    {1, tools::Object::Kind::pipe, 2, "pipe:2"},
		    {2, tools::Object::Kind::terminal, 0, "terminal"}};
	f.marks = {{Kind::exec, 0, 0, -1, "/bin/sh"},   {Kind::fork, 0, 2, 1, "fork → 101"},
		   {Kind::fork, 0, 7, 2, "fork → 102"}, {Kind::fork, 0, 11, 3, "fork → 103"},
		   {Kind::exec, 1, 4, -1, "./a"},       {Kind::exec, 2, 9, -1, "./b"},
		   {Kind::exec, 3, 13, -1, "./c"},      {Kind::end, 1, 15, -1, "exited 0"},
		   {Kind::end, 2, 16, -1, "exited 0"},  {Kind::end, 0, 17, -1, "exited 0"},
		   {Kind::end, 3, 17, -1, "exited 0"}};
	using Came = tools::Holding::Came;
	using Went = tools::Holding::Went;
	auto arrow = [&](int lane, int thing, int fd, std::size_t from, std::size_t to, Came came,
			 Went went) {
		End end = thing == 2 ? End::none : (fd == 1 || fd == 4 || fd == 6) ? End::write : End::read;
		std::string name = f.things[static_cast<std::size_t>(thing)].name;
		f.arrows.push_back({.holding = static_cast<int>(f.arrows.size()),
				    .lane = lane,
				    .thing = thing,
				    .fd = fd,
				    .end = end,
				    .from = from,
				    .to = to,
				    .came = came,
				    .went = went,
				    .label = end == End::read ? name + " → " + std::to_string(fd)
							      : std::to_string(fd) + " → " + name});
	};
	for (int fd = 0; fd < 3; ++fd)
		arrow(0, 2, fd, 0, 17, Came::before, Went::ended);
	arrow(0, 0, 3, 1, 10, Came::made, Went::closed);
	arrow(0, 0, 4, 1, 5, Came::made, Went::closed);
	arrow(0, 1, 5, 6, 14, Came::made, Went::closed);
	arrow(0, 1, 6, 6, 10, Came::made, Went::closed);
	arrow(1, 0, 4, 2, 3, Came::inherited, Went::closed);
	arrow(1, 0, 1, 3, 15, Came::copied, Went::ended);
	arrow(1, 2, 0, 2, 15, Came::inherited, Went::ended);
	arrow(1, 2, 2, 2, 15, Came::inherited, Went::ended);
	arrow(2, 0, 3, 7, 8, Came::inherited, Went::closed);
	arrow(2, 1, 5, 7, 8, Came::inherited, Went::closed);
	arrow(2, 1, 6, 7, 8, Came::inherited, Went::closed);
	arrow(2, 0, 0, 8, 16, Came::copied, Went::ended);
	arrow(2, 1, 1, 8, 16, Came::copied, Went::ended);
	arrow(2, 2, 2, 7, 16, Came::inherited, Went::ended);
	arrow(3, 1, 5, 11, 12, Came::inherited, Went::closed);
	arrow(3, 1, 0, 12, 17, Came::copied, Went::ended);
	arrow(3, 2, 1, 11, 17, Came::inherited, Went::ended);
	arrow(3, 2, 2, 11, 17, Came::inherited, Went::ended);
	return f;
}

// A pipeline's page stands its bands close: each pipe between the two
// neighbours it joins, the terminal a tag beside each holder, so that no
// process's arrow crosses another's band; only the shell's, to the pipes
// it made for its children, cross the children before them.
TEST(Page, APipesBoxIsBetweenItsNeighboursAndNoChildsArrowCrossesABand)
{
	Figure f = pipeline_of_three();
	std::string page = tools::page(f, "sh -c 'a | b | c'");
	laid_out_cleanly(page);
	struct Span {
		double left, right;
	};
	auto spans = [&](const std::string &pattern) {
		std::map<int, Span> out;
		suite::Regex re(pattern);
		for (const suite::Match &m : regex_all(page, re))
			out[std::stoi(m[1])] = {std::stod(m[2]), std::stod(m[2]) + std::stod(m[3])};
		return out;
	};
	std::map<int, Span> bands = spans(
		R"re(<g class="lane[^"]*" data-pid="(\d+)" data-lane="\d+"><rect class="band" x="([0-9.]+)" y="[0-9.]+" width="([0-9.]+)")re");
	std::map<int, Span> pipes = spans(
		R"re(<g class="thing pipe[^"]*" data-thing="\d+" data-pipe="(\d+)"><rect x="([0-9.]+)" y="[0-9.]+" width="([0-9.]+)")re");
	ASSERT_EQ(bands.size(), 4u) << page;
	ASSERT_EQ(pipes.size(), 2u) << page;
	EXPECT_GT(pipes[1].left, bands[101].right);
	EXPECT_LT(pipes[1].right, bands[102].left);
	EXPECT_GT(pipes[2].left, bands[102].right);
	EXPECT_LT(pipes[2].right, bands[103].left);
	// Each arrow's wire, from its holder's track to what it names.
	suite::Regex wire(
		R"re(data-pid="(\d+)" data-fd="(\d+)"(?: data-pipe="\d+")? data-thing="(\d+)"><path class="track"[^>]*/><path class="wire"[^>]* d="M([0-9.]+) [0-9.]+H([0-9.]+)")re");
	std::size_t wires = 0;
	for (const suite::Match &m : regex_all(page, wire)) {
		++wires;
		int pid = std::stoi(m[1]);
		bool terminal = m[3] == "2";
		double a = std::stod(m[4]), b = std::stod(m[5]);
		if (pid == 100 && !terminal)
			continue;
		for (const auto &[other, span] : bands)
			EXPECT_FALSE(other != pid && std::min(a, b) < span.right &&
				     std::max(a, b) > span.left)
				<< pid << "'s " << m[2] << " crosses the band of " << other;
	}
	EXPECT_EQ(wires, f.arrows.size());
}

TEST(Page, ACutTextKeepsItsWholeInItsTooltip)
{
	Figure f = pipeline();
	std::string path = "./" + std::string(100, 'p');
	f.lanes[1].head = "8422 " + path;
	std::string page = tools::page(f, "t");
	EXPECT_NE(page.find("<title>8422 " + path + "</title>"), std::string::npos);
	EXPECT_NE(page.find("…<title>"), std::string::npos);
}

// A big record's page: its first processes in full, the rest by head and
// end, said so on the page, every one drawn once.
TEST(Page, ThousandsOfProcessesAreBriefBelowTheFirst)
{
	Figure f = pipeline();
	std::size_t more = 3000;
	for (std::size_t k = 0; k < more; ++k) {
		int lane = static_cast<int>(f.lanes.size());
		int pid = 9000 + static_cast<int>(k);
		f.lanes.push_back({lane, pid, 0, std::to_string(pid) + " /usr/bin/true", 16, 16});
		f.marks.push_back({Kind::end, lane, 16, -1, "exited 0"});
	}
	f.brief = more;
	std::string page = tools::page(f, "a loop");
	EXPECT_EQ(count(page, "<g class=\"lane brief\""), more);
	EXPECT_EQ(count(page, "<g class=\"lane\""), 3u);
	EXPECT_EQ(count(page, "<g class=\"arrow"), f.arrows.size());
	EXPECT_NE(
		page.find("the first 3 are drawn in full, the other 3000 by their head and their end alone"),
		std::string::npos);
	EXPECT_NE(page.find(">9999 /usr/bin/true<"), std::string::npos);
	laid_out_cleanly(page);
}

TEST(Page, AnEmptyFigureIsAPageStill)
{
	std::string page = tools::page(Figure{}, "");
	EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
	EXPECT_TRUE(page.ends_with("</html>\n"));
	EXPECT_EQ(count(page, "<g class=\"lane"), 0u);
	laid_out_cleanly(page);
	// Indices that name nothing are left out, not followed.
	Figure f = pipeline();
	f.arrows.push_back({.lane = 7, .thing = 0, .fd = 9, .from = 0, .to = 1, .label = "stray"});
	f.arrows.push_back({.lane = 0, .thing = 9, .fd = 9, .from = 0, .to = 1, .label = "stray"});
	f.marks.push_back({Kind::fork, 0, 99, 42, ""});
	f.flags.push_back({1, 99, 99, 99, "about nothing drawn", ""});
	f.tables.push_back({5, 1, {}});
	std::string more = tools::page(f, "t");
	EXPECT_EQ(count(more, "<g class=\"arrow"), pipeline().arrows.size());
	laid_out_cleanly(more);
}

}  // namespace
