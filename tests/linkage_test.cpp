// Every program of the suite needs the C library and nothing else: no C++
// runtime, no libm, no libgcc_s.  Read from each binary's dynamic section.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>

namespace {

std::vector<std::string> needed(const suite::fs::path &elf)
{
	std::string cmd = "readelf -d '" + elf.string() + "'";
	std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
	if (!p)
		throw std::runtime_error("popen readelf");
	std::string text;
	char buf[4096];
	for (size_t n; (n = fread(buf, 1, sizeof buf, p.get())) > 0;)
		text.append(buf, n);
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

INSTANTIATE_TEST_SUITE_P(Programs, Linkage, testing::ValuesIn(suite::programs()), [](const auto &info) {
	std::string n = info.param;
	for (char &c : n)
		if (!isalnum(static_cast<unsigned char>(c)))
			c = '_';
	return n;
});

}  // namespace
