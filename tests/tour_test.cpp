// The tour runs to its end into a pipe and at a terminal, shows every
// program and the key result of each lesson, and leaves nothing behind.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

using namespace suite;

namespace {

std::vector<std::string> listing(const fs::path &dir)
{
	std::vector<std::string> names;
	for (auto &e : fs::directory_iterator(dir))
		names.push_back(e.path().filename());
	std::ranges::sort(names);
	return names;
}

class Tour : public testing::TestWithParam<Sink> {};

TEST_P(Tour, ShowsEveryLessonAndCleansUp)
{
	TempDir tmp;
	auto before = listing(bin(""));
	Result r = run({.program = "/bin/sh",
			.argv = {"sh", SUITE_TOUR, bin("").string()},
			.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string(), "TERM=xterm"},
			.out = GetParam(),
			.limit = sec(60)});
	ASSERT_TRUE(r.exited(0)) << r.status << " " << r.signal << "\n" << r.err << r.out;
	EXPECT_EQ(r.err, "");
	const std::string &out = r.out;
	for (const char *program : {"join-two", "single-letter", "endless-letter", "slow-echo", "self-report",
				    "exec-show", "arg-dump", "fd-exec", "fd-system", "flush-exec",
				    "flush-system", "exec-peer", "shell-peer", "exec-next"})
		EXPECT_NE(out.find(program), std::string::npos) << program;
	EXPECT_NE(out.find("Nr. gresit de argumente."), std::string::npos);
	// exec-show at a terminal: the same identity line twice in a row of
	// the left column, where the process became self-report.
	std::smatch m;
	std::string id = R"(Proces PID=\d+, PPID=\d+)";
	EXPECT_TRUE(std::regex_search(out, m, std::regex("(" + id + ")[^]*\\n\\1")));
	EXPECT_NE(out.find("0000000   A   B\n0000002"), std::string::npos);  // AB, no newline
	EXPECT_NE(out.find("0000000   B\n0000001"), std::string::npos);
	EXPECT_NE(out.find("0000000   a  \\n   b  \\n  \\n  \\n"), std::string::npos);
	EXPECT_NE(out.find("[exit status 5]"), std::string::npos);
	EXPECT_NE(out.find("all eight listings are identical"), std::string::npos);
	EXPECT_NE(out.find("writer ended: yes"), std::string::npos);
	if (GetParam() == Sink::pty)
		EXPECT_NE(out.find("A\nA\nA\n"), std::string::npos);  // slow-echo, a line a second
	else
		EXPECT_NE(out.find("not a terminal"), std::string::npos);
	// Colour only for a terminal.
	EXPECT_EQ(out.find('\033') != std::string::npos, GetParam() == Sink::pty);

	EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{});  // scratch folder gone
	EXPECT_EQ(listing(bin("")), before);
}

INSTANTIATE_TEST_SUITE_P(Outputs, Tour, testing::Values(Sink::pipe, Sink::pty),
			 testing::PrintToStringParamName());

TEST(Tour, ListsAndRunsChosenDemonstrations)
{
	Result list = run(
		{.program = "/bin/sh", .argv = {"sh", SUITE_TOUR, "--list"}, .env = {"PATH=/usr/bin:/bin"}});
	EXPECT_TRUE(list.exited(0));
	EXPECT_NE(list.out.find("fd-taken"), std::string::npos);
	Result one = run({.program = "/bin/sh",
			  .argv = {"sh", SUITE_TOUR, bin("").string(), "fd-taken"},
			  .env = {"PATH=/usr/bin:/bin"}});
	EXPECT_TRUE(one.exited(0));
	EXPECT_NE(one.out.find("[exit status 5]"), std::string::npos);
	EXPECT_EQ(one.out.find("join-two"), std::string::npos);
	Result wrong = run({.program = "/bin/sh",
			    .argv = {"sh", SUITE_TOUR, bin("").string(), "nothing"},
			    .env = {"PATH=/usr/bin:/bin"}});
	EXPECT_TRUE(wrong.exited(2));
	EXPECT_NE(wrong.err.find("no demonstration"), std::string::npos);
}

// One install serves a lab: moved elsewhere, with no source tree in reach,
// the tour still finds the programs and the sources it shows.
TEST(Tour, RunsWhereItIsInstalled)
{
	TempDir tmp;
	Result install =
		run({.program = SUITE_CMAKE,
		     .argv = {"cmake", "--install", SUITE_BUILD, "--prefix", (tmp / "first").string()},
		     .env = {"PATH=/usr/bin:/bin"},
		     .limit = sec(60)});
	ASSERT_TRUE(install.exited(0)) << install.err;
	fs::rename(tmp / "first", tmp / "moved");
	fs::path prefix = tmp / "moved";
	EXPECT_TRUE(fs::exists(prefix / "share/doc/unix-process-lessons/README.md"));
	EXPECT_TRUE(fs::exists(prefix / "share/doc/unix-process-lessons/LICENSE"));
	Result r = run({.program = prefix / "bin/unix-process-tour",
			.argv = {"unix-process-tour", "fd-exec", "envlist"},
			.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.path().string()},
			.cwd = "/",
			.limit = sec(60)});
	ASSERT_TRUE(r.exited(0)) << r.err << r.out;
	EXPECT_NE(r.out.find("at position 1\n"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("while (*environ != nullptr) printf(\"%s\\n\", *environ++);"), std::string::npos)
		<< r.out;
	EXPECT_EQ(r.out.find(SUITE_SOURCE), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find(SUITE_BUILD), std::string::npos) << r.out;
}

}  // namespace
