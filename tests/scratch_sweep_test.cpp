// The sweep after the last test removes only the scratch that no test
// holds any more, by the names the tests give their scratch, and nothing
// else.
#include "runner.hpp"

#include <gtest/gtest.h>

using namespace suite;

namespace {

TEST(ScratchSweep, RemovesOnlyWhatNoTestHolds)
{
	TempDir tmp;
	const std::pair<std::string, bool> names[] = {
		{"suite.a1B2c3", true},      {"suite.log.a1B2c3", true},
		{"suite.out.a1B2c3", true},   // a file
		{"suite.d4E5f6", false},      // held: a test still uses it
		{"suite.out.d4E5f6", false},  // a file held
		{"suite-a1B2c3", false},      // named before scratch held locks
		{"suite.a1B2", false},        // not a scratch name
		{"suite.x.y.a1B2c3", false}, {"suite.X.a1B2c3", false},
		{"notes.a1B2c3", false},
	};
	for (const auto &[name, swept] : names) {
		if (name.starts_with("suite.out."))
			write_file(tmp / name, "");
		else
			fs::create_directories(tmp / name / "inner");
	}
	Fd folder = held(tmp / "suite.d4E5f6"), file = held(tmp / "suite.out.d4E5f6");
	// A test takes rights away from what its folder holds; it goes all the same.
	fs::permissions(tmp / "suite.a1B2c3/inner", fs::perms::none);
	Result r = run({.program = fixture("scratch-sweep"),
			.argv = {"scratch-sweep"},
			.env = {"TMPDIR=" + tmp.path().string()}});
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, "");
	for (const auto &[name, swept] : names)
		EXPECT_EQ(fs::exists(fs::symlink_status(tmp / name)), !swept) << name;
}

}  // namespace
