// The fixture that holds a learner's files in the folder of programs while
// the tests run: whatever the learner has there, or makes there meanwhile,
// survives it, and what it placed goes once the check finds it unchanged.
#include "runner.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

using namespace suite;

namespace {

// A folder of programs and, beside it, the fixture's marks.
struct Folders {
	TempDir tmp;
	fs::path bin = tmp / "bin", state = tmp / "state", elsewhere = tmp / "elsewhere";
	Folders()
	{
		fs::create_directory(bin);
		fs::create_directory(elsewhere);
	}

	Result step(const char *name) const
	{
		return run({.program = fixture("learner-files"),
			    .argv = {"learner-files", name, bin.string(), state.string()},
			    .limit = sec(5)});
	}
	// Each name in the folder, and what it is: the bytes of a file, the
	// target of a link, or its kind.
	std::map<std::string, std::string> listing() const
	{
		std::map<std::string, std::string> seen;
		for (const auto &e : fs::directory_iterator(bin)) {
			std::string name = e.path().filename();
			if (e.is_symlink())
				seen[name] = "-> " + fs::read_symlink(e.path()).string();
			else if (e.is_fifo())
				seen[name] = "FIFO";
			else if (e.is_directory())
				seen[name] = "folder";
			else
				seen[name] = read_file(e.path());
		}
		return seen;
	}
};

const std::map<std::string, std::string> placed = {
	{"f", "a learner's f\n"}, {"out", "a learner's out\n"}, {"notes.txt", "a learner's notes.txt\n"}};

using Action = std::function<void(const Folders &)>;
using Listing = std::map<std::string, std::string>;

struct Case {
	const char *name;
	Action before;  // what the learner has in the folder
	Action during;  // what happens while the tests run
	bool passes;
	const char *said;              // on standard error, when it fails
	std::optional<Listing> after;  // the folder once checked; as before if not given
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

void nothing(const Folders &) {}

const Case cases[] = {
	{"NothingThere", nothing, nothing, true, "", std::nullopt},
	{"TheLearnersOwnFilesKept",
	 [](const Folders &d) {
		 write_file(d.bin / "out", "mine\n");
		 write_file(d.bin / "notes.txt", "");
	 },
	 nothing, true, "", std::nullopt},
	// ./exec-show > out while the tests run: the learner's now.
	{"APlacedOutWrittenOverIsKept", nothing,
	 [](const Folders &d) { write_file(d.bin / "out", "exec-show's report\n"); }, false,
	 "/out placed by the tests, was changed or replaced", Listing{{"out", "exec-show's report\n"}}},
	{"APlacedOutReplacedIsKept", nothing,
	 [](const Folders &d) {
		 fs::remove(d.bin / "out");
		 write_file(d.bin / "out", "a learner's out\n");
	 },
	 false, "/out placed by the tests, was changed or replaced", Listing{{"out", "a learner's out\n"}}},
	{"APlacedFileRemoved", nothing, [](const Folders &d) { fs::remove(d.bin / "f"); }, false,
	 "/f placed by the tests, was removed", Listing{}},
	{"TheLearnersFileChanged", [](const Folders &d) { write_file(d.bin / "notes.txt", "mine\n"); },
	 [](const Folders &d) { write_file(d.bin / "notes.txt", "a test's\n"); }, false,
	 "/notes.txt was changed while the tests ran", Listing{{"notes.txt", "a test's\n"}}},
	{"TheLearnersFileRemoved", [](const Folders &d) { write_file(d.bin / "notes.txt", "mine\n"); },
	 [](const Folders &d) { fs::remove(d.bin / "notes.txt"); }, false,
	 "/notes.txt was removed while the tests ran", Listing{}},
	{"TheLearnersFileMadeALink", [](const Folders &d) { write_file(d.bin / "out", "mine\n"); },
	 [](const Folders &d) {
		 fs::remove(d.bin / "out");
		 fs::create_symlink("elsewhere", d.bin / "out");
	 },
	 false, "/out was changed while the tests ran", Listing{{"out", "-> elsewhere"}}},
	// Never written through: the file it points at is not made.
	{"ADanglingLinkLeftAlone",
	 [](const Folders &d) { fs::create_symlink(d.elsewhere / "target", d.bin / "f"); }, nothing, true, "",
	 std::nullopt},
	{"ALinkToAFileLeftAlone",
	 [](const Folders &d) {
		 write_file(d.elsewhere / "target", "elsewhere\n");
		 fs::create_symlink(d.elsewhere / "target", d.bin / "f");
	 },
	 nothing, true, "", std::nullopt},
	// Opened for reading, a FIFO would block until the time limit.
	{"AFifoLeftAlone", [](const Folders &d) { mkfifo((d.bin / "out").c_str(), 0644); }, nothing, true, "",
	 std::nullopt},
	{"AFolderLeftAlone",
	 [](const Folders &d) {
		 fs::create_directory(d.bin / "out");
		 write_file(d.bin / "out/inside", "mine\n");
	 },
	 nothing, true, "", std::nullopt},
};

class LearnerFiles : public testing::TestWithParam<Case> {};

TEST_P(LearnerFiles, SurviveTheTestsAndTheirCheck)
{
	const Case &c = GetParam();
	Folders d;
	c.before(d);
	auto before = d.listing();
	bool target = fs::exists(d.elsewhere / "target");
	std::string elsewhere = target ? read_file(d.elsewhere / "target") : "";

	Result r = d.step("place");
	ASSERT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, "");
	// Every free name holds a placed file; every taken one is as it was.
	auto expected = placed;
	for (const auto &[name, what] : before)
		expected[name] = what;
	EXPECT_EQ(d.listing(), expected);
	EXPECT_TRUE(fs::exists(d.state / "marks"));

	c.during(d);
	r = d.step("check");
	EXPECT_EQ(r.exited(0), c.passes) << r.err;
	if (c.passes) {
		EXPECT_EQ(r.err, "");
	} else {
		EXPECT_NE(r.err.find((d.bin.string() + c.said)), std::string::npos) << r.err;
	}
	// What the fixture placed is gone, and nothing else; nothing was
	// written through a link.
	EXPECT_EQ(d.listing(), c.after.value_or(before));
	ASSERT_EQ(fs::exists(d.elsewhere / "target"), target);
	if (target) {
		EXPECT_EQ(read_file(d.elsewhere / "target"), elsewhere);
	}
	// Of the marks, only that of a check that passed is left.
	EXPECT_EQ(fs::exists(d.state / "checked"), c.passes);
	if (fs::exists(d.state)) {
		EXPECT_EQ(std::distance(fs::directory_iterator(d.state), {}), c.passes ? 1 : 0);
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, LearnerFiles, testing::ValuesIn(cases),
			 [](const auto &info) { return std::string(info.param.name); });

// A run stopped between the two steps leaves its marks: the next run
// removes what the first placed if it is still exactly that, and keeps
// what the learner wrote over meanwhile.
TEST(LearnerFilesStopped, TheNextRunRemovesOnlyWhatItPlaced)
{
	Folders d;
	ASSERT_TRUE(d.step("place").exited(0));
	write_file(d.bin / "notes.txt", "mine\n");
	Result r = d.step("place");
	ASSERT_TRUE(r.exited(0)) << r.err;
	auto expected = placed;
	expected["notes.txt"] = "mine\n";
	EXPECT_EQ(d.listing(), expected);
	r = d.step("check");
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(d.listing(), (Listing{{"notes.txt", "mine\n"}}));
}

// ctest --repeat runs the check again without placing anew: it passes
// while nothing was placed since the check that passed, and a run placed
// afterwards is checked as any.
TEST(LearnerFilesStopped, TheSameCheckAgainPassesUntilTheNextPlacing)
{
	Folders d;
	ASSERT_TRUE(d.step("place").exited(0));
	ASSERT_TRUE(d.step("check").exited(0));
	Result r = d.step("check");
	EXPECT_TRUE(r.exited(0)) << r.err;
	ASSERT_TRUE(d.step("place").exited(0));
	write_file(d.bin / "out", "changed\n");
	EXPECT_TRUE(d.step("check").exited(1));
	EXPECT_EQ(d.listing(), (Listing{{"out", "changed\n"}}));
}

TEST(LearnerFilesStopped, ACheckWithNoMarksFailsAndRemovesNothing)
{
	Folders d;
	write_file(d.bin / "out", "a learner's out\n");
	Result r = d.step("check");
	EXPECT_TRUE(r.exited(1));
	EXPECT_NE(r.err.find("no marks"), std::string::npos) << r.err;
	EXPECT_EQ(d.listing(), (Listing{{"out", "a learner's out\n"}}));
}

}  // namespace
