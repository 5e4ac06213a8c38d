// The tour's lessons as their files give them: steps read off plain text,
// and a lesson refused where a note would name a value no step has seen.
#include "lessons.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using tools::Lesson;
using tools::LessonError;
using tools::read_lesson;
using Kind = tools::Step::Kind;

namespace {

TEST(Lessons, ReadsEveryKindOfStep)
{
	Lesson l = read_lesson(R"(# a comment, and a blank line after it

title: a title
  that goes on
readme: 3
run: ./a | od -c
run with status: ./fd-exec 3</dev/null
live 2 lines: printf 'ab' | ./slow-echo
live 1 line: ./flush-exec
live for 3.5 s, then stopped: ./join-two ./endless-letter ./slow-echo
calls: ./fd-exec
calls into a pipe: ./exec-show one two
at a terminal and into a pipe: ./exec-show
capture exec: ./flush-exec
programs: envlist-param-index
	envlist-global-index
compare: env -i ./{}
walks: environment/{}.cpp
note: status {status}: a note
  on two lines, {exec}
note if {status} is not 5: other than 5
seen if {same} is yes: [all identical]
fail if {child ended} is no
)",
			       "pipeline", {"terminal"});
	EXPECT_EQ(l.name, "pipeline");
	EXPECT_EQ(l.title, "a title that goes on");
	EXPECT_EQ(l.readme, 3);
	ASSERT_EQ(l.steps.size(), 16u);
	const auto &s = l.steps;
	EXPECT_EQ(s[0].kind, Kind::run);
	EXPECT_FALSE(s[0].status);
	EXPECT_EQ(s[0].text, "./a | od -c");
	EXPECT_EQ(s[0].line, 6);
	EXPECT_TRUE(s[1].status);
	EXPECT_EQ(s[1].text, "./fd-exec 3</dev/null");
	EXPECT_EQ(s[2].kind, Kind::live);
	EXPECT_EQ(s[2].lines, 2);
	EXPECT_EQ(s[2].text, "printf 'ab' | ./slow-echo");
	EXPECT_EQ(s[3].lines, 1);
	EXPECT_EQ(s[4].kind, Kind::stopped);
	EXPECT_DOUBLE_EQ(s[4].seconds, 3.5);
	EXPECT_EQ(s[5].kind, Kind::calls);
	EXPECT_FALSE(s[5].pipe);
	EXPECT_TRUE(s[6].pipe);
	EXPECT_EQ(s[7].kind, Kind::terminal);
	EXPECT_EQ(s[8].kind, Kind::capture);
	EXPECT_EQ(s[8].name, "exec");
	EXPECT_EQ(s[9].kind, Kind::programs);
	EXPECT_EQ(tools::words(s[9].text),
		  (std::vector<std::string>{"envlist-param-index", "envlist-global-index"}));
	EXPECT_EQ(s[10].kind, Kind::compare);
	EXPECT_EQ(s[11].kind, Kind::walks);
	EXPECT_EQ(s[12].text, "status {status}: a note on two lines, {exec}");
	EXPECT_FALSE(s[12].when);
	ASSERT_TRUE(s[13].when);
	EXPECT_EQ(s[13].when->var, "status");
	EXPECT_FALSE(s[13].when->is);
	EXPECT_EQ(s[13].when->value, "5");
	EXPECT_EQ(s[13].text, "other than 5");
	EXPECT_EQ(s[14].kind, Kind::seen);
	EXPECT_EQ(s[14].when->var, "same");
	EXPECT_TRUE(s[14].when->is);
	EXPECT_EQ(s[15].kind, Kind::fail);
	EXPECT_EQ(s[15].when->var, "child ended");
	EXPECT_EQ(s[15].when->value, "no");
}

// A lesson that cannot be read says where, and why.
TEST(Lessons, RefusesWhatIsNotALesson)
{
	const std::string top = "title: t\nreadme: 1\n";
	const std::pair<std::string, int> cases[] = {
		{top + "run: ./a\nsay: hello\n", 4},                                // no such step
		{top + "note: ended with status {status}\n", 3},                    // a value nobody saw
		{top + "run: ./a\nnote if {status} is 1: one\n", 4},                // run without its status
		{top + "note: {same}\ncompare: ./{}\n", 3},                         // seen only later
		{top + "run with status: ./a\nfail\n", 4},                          // fails on nothing seen
		{top + "compare: ./{}\n", 3},                                       // no programs to compare
		{top + "programs: a b\ncompare: ./a\n", 4},                         // no {} for each
		{top + "run:\n", 3},                                                // nothing to run
		{top + "run with status: ./a\nnote if {status} equals 1: x\n", 4},  // bad condition
		{top + "live many lines: ./a\n", 3},
		{top + "live for 0 s, then stopped: ./a\n", 3},
		{"  indented first\n" + top + "run: ./a\n", 1},
		{"readme: 1\nrun: ./a\n", 2},  // no title
		{"title: t\nrun: ./a\n", 2},   // no README lesson
		{"title: t\nreadme: one\nrun: ./a\n", 2},
		{"title: t\nreadme: 0\nrun: ./a\n", 2},
		{"title: t\nreadme: 6\nrun: ./a\n", 2},  // the README has lessons 1 to 5
		{top + "readme: 99\nrun: ./a\n", 3},     // a second README lesson
		{top + "run: ./a\nreadme: 1\n", 4},      // the same one twice
		{top, 2},                                // no steps
		// A calls step's command runs without a shell: plain words and
		// a descriptor's file, nothing a shell must read.
		{top + "calls: ./a | ./b\n", 3},
		{top + "calls: ./a 'one two'\n", 3},
		{top + "calls: ./a $HOME\n", 3},
		{top + "calls: x=1 ./a\n", 3},
		{top + "calls: ./a 3<\n", 3},
		{top + "calls: ./a <in\n", 3},
		{top + "calls: ./a 2>&1\n", 3},
		{top + "calls: ./a *\n", 3},
		{top + "calls: 3</dev/null\n", 3},
		// A picture draws the calls shown before it, under its caption.
		{top + "picture: the figure\ncalls: ./a\n", 3},
		{top + "calls: ./a\npicture:\n", 4},
	};
	for (const auto &[text, line] : cases) {
		try {
			read_lesson(text, "x", {"terminal"});
			ADD_FAILURE() << "read:\n" << text;
		} catch (const LessonError &e) {
			EXPECT_EQ(e.line, line) << e.what() << "\n" << text;
		}
	}
	// The tour's own values are known before any step.
	EXPECT_NO_THROW(read_lesson(top + "note if {terminal} is no: not a terminal\n", "x", {"terminal"}));
	EXPECT_THROW(read_lesson(top + "note if {terminal} is no: not a terminal\n", "x", {}), LessonError);
}

// A calls step's words and redirections, as a shell would take them.
TEST(Lessons, APlainCommandsWordsAndRedirections)
{
	auto p = tools::plain_command("./fd-exec 3</dev/null  4>out a=b");
	ASSERT_TRUE(p);
	EXPECT_EQ(p->argv, (std::vector<std::string>{"./fd-exec", "a=b"}));
	ASSERT_EQ(p->redirects.size(), 2u);
	EXPECT_EQ(p->redirects[0].fd, 3);
	EXPECT_TRUE(p->redirects[0].input);
	EXPECT_EQ(p->redirects[0].path, "/dev/null");
	EXPECT_EQ(p->redirects[1].fd, 4);
	EXPECT_FALSE(p->redirects[1].input);
	EXPECT_EQ(p->redirects[1].path, "out");
}

TEST(Lessons, ConditionsAndValues)
{
	tools::Values seen{{"status", "5"}, {"child ended", "yes"}};
	tools::Condition five{.var = "status", .is = true, .value = "5"};
	tools::Condition not_five{.var = "status", .is = false, .value = "5"};
	tools::Condition unseen{.var = "same", .is = true, .value = "yes"};
	EXPECT_TRUE(five.holds(seen));
	EXPECT_FALSE(not_five.holds(seen));
	EXPECT_FALSE(unseen.holds(seen));
	seen["status"] = "3";
	EXPECT_FALSE(five.holds(seen));
	EXPECT_TRUE(not_five.holds(seen));

	EXPECT_EQ(tools::expand("status {status}, ended: {child ended}", seen), "status 3, ended: yes");
	EXPECT_EQ(tools::expand("./{} and {unknown} and {", seen), "./{} and {unknown} and {");
	EXPECT_EQ(tools::lesson_name("/x/03-pipeline.lesson"), "pipeline");
	EXPECT_EQ(tools::lesson_name("10-fd-taken.lesson"), "fd-taken");
}

// Every lesson of the tour reads, each names a README lesson, and they
// come in the README's order; every README lesson, and only those the
// README has, has lessons of the tour.
TEST(Lessons, TheToursOwnLessonsRead)
{
	std::vector<std::filesystem::path> files;
	for (const auto &e : std::filesystem::directory_iterator(SUITE_SOURCE "/tour/lessons"))
		files.push_back(e.path());
	std::ranges::sort(files);
	ASSERT_GE(files.size(), 12u);
	int readme = 1;
	std::set<int> shown;
	for (const auto &f : files) {
		EXPECT_EQ(f.extension(), ".lesson") << f;
		std::ifstream in(f);
		std::stringstream text;
		text << in.rdbuf();
		try {
			Lesson l = read_lesson(text.str(), tools::lesson_name(f), {"terminal"});
			EXPECT_GE(l.readme, readme) << f;
			EXPECT_LE(l.readme, tools::readme_lessons) << f;
			readme = l.readme;
			shown.insert(l.readme);
		} catch (const LessonError &e) {
			ADD_FAILURE() << f << ": " << e.what();
		}
	}
	EXPECT_EQ(shown.size(), static_cast<std::size_t>(tools::readme_lessons));
	std::ifstream in(SUITE_SOURCE "/README.md");
	std::stringstream text;
	text << in.rdbuf();
	for (int n = 1; n <= tools::readme_lessons + 1; ++n)
		EXPECT_EQ(text.str().find("\n## Lesson " + std::to_string(n) + ":") != std::string::npos,
			  n <= tools::readme_lessons)
			<< "README lesson " << n;
}

}  // namespace
