// Every program of the suite needs the C library and nothing else: no C++
// runtime, no libm, no libgcc_s.  Read from each binary's dynamic section.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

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
	// A line "0x... (NEEDED)   Shared library: [libc.so.6]" a library.
	std::vector<std::string> libs;
	std::istringstream lines(r.out);
	const std::string_view said = "Shared library: [";
	for (std::string line; std::getline(lines, line);) {
		const std::size_t tag = line.find("(NEEDED)"), name = line.find(said);
		const std::size_t end = line.find(']', name);
		if (tag != std::string::npos && name != std::string::npos && tag < name &&
		    end != std::string::npos)
			libs.push_back(line.substr(name + said.size(), end - name - said.size()));
	}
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
