// The eight environment listers: every one prints the list it was given,
// one entry a line, byte for byte, whatever it was started with.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace suite;

namespace {

using Strings = std::vector<std::string>;

struct List {
	const char *name;
	Strings env;
};

Strings thousands()
{
	Strings env;
	for (int i = 0; i < 5000; ++i)
		env.push_back("VAR_" + std::to_string(i) + "=" + std::to_string(i * 7919));
	return env;
}

const List lists[] = {
	{"Empty", {}},
	{"Ordinary", {"HOME=/root", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"}},
	{"Odd", {"no equals sign", "=starts with equals", "PCT=100%s%n%d", "", "TWO=lines\nof text", "\n"}},
	{"SharedNames", {"A=1", "B=2", "A=3", "A=1"}},
	{"HighBytes", {"\xc3\xa9t\xc3\xa9=\xe2\x82\xac", "RAW=\x80\xff\xfe"}},
	{"Thousands", thousands()},
};

std::string listing(const Strings &env)
{
	std::string out;
	for (const auto &e : env)
		out += e + "\n";
	return out;
}

// One case a lister and a list, so that each stays short under memcheck
// on a single core.  A case names its list by place: copied into every
// case, the thousands of entries would slow the start of every test.
class Listers : public testing::TestWithParam<std::tuple<std::string, std::size_t>> {};

TEST_P(Listers, PrintTheListAsGivenWithOrWithoutArguments)
{
	auto [name, index] = GetParam();
	const List &list = lists[index];
	for (Strings args : {Strings{}, Strings{"a", "%s", "", "-0"}}) {
		args.insert(args.begin(), std::string("./") + name);
		Result r = run({.program = bin(name), .argv = args, .env = list.env});
		EXPECT_TRUE(r.exited(0));
		EXPECT_EQ(r.out, listing(list.env)) << "with " << args.size() - 1 << " arguments";
		EXPECT_EQ(r.err, "");
	}
}

TEST_P(Listers, PrintWhatTheSystemsEnvPrints)
{
	auto [name, index] = GetParam();
	const List &list = lists[index];
	Result witness = run({.program = "/usr/bin/env", .argv = {"env"}, .env = list.env});
	ASSERT_TRUE(witness.exited(0));
	EXPECT_EQ(run({.program = bin(name), .argv = {name}, .env = list.env}).out, witness.out);
}

INSTANTIATE_TEST_SUITE_P(Lists, Listers,
			 testing::Combine(testing::ValuesIn(listers()),
					  testing::Range(std::size_t{0}, std::size(lists))),
			 [](const auto &info) {
				 std::string n = std::string(std::get<0>(info.param)).substr(8) + "_" +
						 lists[std::get<1>(info.param)].name;
				 std::replace(n.begin(), n.end(), '-', '_');
				 return n;
			 });

TEST(Listers, IntoAFullDeviceEndWithAMessage)
{
	// An entry longer than the buffer is written past it at once: its
	// failure is held by the stream's error flag alone, since the fflush
	// at the end then finds nothing left to write.
	for (const std::string &name : listers())
		for (const Strings &env :
		     {Strings{"A=1"}, Strings{"A=1", "LONG=" + std::string(5000, 'x')}}) {
			Result r = run({.program = bin(name), .argv = {name}, .env = env, .out = Sink::full});
			EXPECT_TRUE(r.exited(1)) << name << " with " << env.size() << " entries";
			EXPECT_EQ(r.err, "fflush: No space left on device\n") << name;
		}
}

}  // namespace
