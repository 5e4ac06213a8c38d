// Every program of the suite needs the C library and nothing else: no C++
// runtime, no libm, no libgcc_s.  Read from each binary's dynamic section.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace {

std::vector<std::string> needed(const suite::fs::path &elf)
{
	// Through the runner, as every process a test starts: away from the
	// terminal of the person running the tests.
	const char *path = std::getenv("PATH");
	suite::Result r = suite::run({.program = "/bin/sh",
				      .argv = {"sh", "-c", "exec readelf -d \"$1\"", "sh", elf.string()},
				      .env = {std::string("PATH=") + (path ? path : "/usr/bin:/bin")}});
	EXPECT_TRUE(r.exited(0)) << r.status << " " << r.signal << " " << r.err;
	const std::string &text = r.out;
	std::vector<std::string> libs;
	std::regex lib(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
	for (std::sregex_iterator m(text.begin(), text.end(), lib), end; m != end; ++m)
		libs.push_back((*m)[1]);
	return libs;
}

class Linkage : public testing::TestWithParam<std::string> {};

TEST_P(Linkage, NeedsTheCLibraryAlone)
{
	auto path = suite::bin(GetParam());
	ASSERT_TRUE(suite::fs::exists(path)) << path;
	EXPECT_EQ(needed(path), std::vector<std::string>{"libc.so.6"});
}

INSTANTIATE_TEST_SUITE_P(Programs, Linkage, testing::ValuesIn(suite::program_names()), [](const auto &info) {
	std::string n = info.param;
	for (char &c : n)
		if (!isalnum(static_cast<unsigned char>(c)))
			c = '_';
	return n;
});

}  // namespace
