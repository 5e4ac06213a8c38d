// Every console sample of the README is true: each command, run in a
// folder of programs as a reader's would be, prints the output shown, once
// identifiers, process names and the folder's own path are masked.  A
// sample marked "tty" runs at a pseudo-terminal.
#include "runner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>

using namespace suite;

namespace {

struct Step {
	std::string command, expected;
};

struct Sample {
	int line = 0;  // where its block starts in the README
	bool tty = false;
	std::vector<Step> steps;
};

void PrintTo(const Sample &s, std::ostream *os) { *os << "README line " << s.line; }

std::vector<Sample> samples()
{
	std::istringstream in(read_file(SUITE_README));
	std::vector<Sample> all;
	Sample *open = nullptr;
	int n = 0;
	for (std::string line; std::getline(in, line);) {
		++n;
		if (!open && line.starts_with("```console")) {
			all.push_back({n, line.find(" tty") != std::string::npos, {}});
			open = &all.back();
		} else if (open && line == "```") {
			open = nullptr;
		} else if (open && line.starts_with("$ ")) {
			open->steps.push_back({line.substr(2), ""});
		} else if (open && !open->steps.empty()) {
			open->steps.back().expected += line + "\n";
		}
	}
	return all;
}

// What varies from run to run, from reader to reader, or from shell to shell.
std::string masked(std::string text, const std::string &folder)
{
	for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
		text.replace(at, folder.size(), "/home/ana/lessons");
	// A call folded to 80 columns folds elsewhere for a longer folder.
	text = std::regex_replace(text, std::regex("\n {6}"), " ");
	static const std::pair<std::regex, const char *> masks[] = {
		{std::regex(R"(/proc/\d+/)"), "/proc/N/"},
		{std::regex(R"((write|read)\((\d+<[^>]*>), "[^"]*"\.\.\., (\d+)\) = \d+)"),
		 "$1($2, \"...\", N) = N"},
		// The shell that runs tour/trace.sh may add entries of its own.
		{std::regex(R"((execve\("[^"]*", \[[^\]]*\]), \[[^\]]*\]\))"), "$1, [...])"},
		{std::regex(R"((PID|PPID)=\d+)"), "$1=N"},
		{std::regex(R"((process|parent|child of) \d+)"), "$1 N"},
		{std::regex(R"((parent N) \([^)]*\))"), "$1 (NAME)"},
		{std::regex(R"((getpid|getppid)\(\) = \d+)"), "$1() = N"},
	};
	for (const auto &[pattern, with] : masks)
		text = std::regex_replace(text, pattern, with);
	return text;
}

class Readme : public testing::TestWithParam<Sample> {};

TEST_P(Readme, SampleIsWhatTheCommandsPrint)
{
	const Sample &s = GetParam();
	bool traces = false;
	for (const Step &step : s.steps)
		traces = traces || step.command.find("trace.sh") != std::string::npos;
	if (traces && sanitized)
		GTEST_SKIP() << "the sanitizers make system calls of their own";
	if (traces && !cannot_trace().empty())
		GTEST_SKIP() << "strace cannot trace here";
	// ~/lessons/build/bin beside ~/lessons/tour, as in a checkout.
	TempDir home;
	fs::path lessons = home / "lessons", folder = lessons / "build/bin";
	fs::create_directories(folder);
	fs::create_directory_symlink(fs::path(SUITE_SOURCE) / "tour", lessons / "tour");
	for (auto &e : fs::directory_iterator(bin("")))
		fs::create_symlink(e.path(), folder / e.path().filename());
	for (const Step &step : s.steps) {
		Result r = run({.program = "/bin/sh",
				.argv = {"sh", "-c", "exec 2>&1; " + step.command},
				.env = {"PATH=/usr/bin:/bin", "HOME=/home/ana", "LANG=C"},
				.cwd = folder,
				.out = s.tty ? Sink::pty : Sink::pipe});
		EXPECT_EQ(masked(r.out, lessons.string()), masked(step.expected, lessons.string()))
			<< "$ " << step.command;
	}
}

INSTANTIATE_TEST_SUITE_P(Samples, Readme, testing::ValuesIn(samples()),
			 [](const auto &info) { return "Line" + std::to_string(info.param.line); });

TEST(Readme, HasSamples) { EXPECT_GE(samples().size(), 8u); }

}  // namespace
