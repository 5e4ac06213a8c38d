// The install: moved elsewhere, reached through links, and the copy of the
// lessons it holds built in a learner's home.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace suite;

namespace {

using Strings = std::vector<std::string>;

// One install serves a lab: moved elsewhere, with no source tree in reach,
// the tour still finds the programs and the sources it shows, reached by
// its name or through a link; and the copy of the lessons it installs
// builds in a learner's home as a checkout does.
class Installed : public testing::Test {
protected:
	static inline std::unique_ptr<TempDir> tmp;
	static inline fs::path prefix;

	static void SetUpTestSuite()
	{
		tmp = std::make_unique<TempDir>();
		Result install = run(
			{.program = SUITE_CMAKE,
			 .argv = {"cmake", "--install", SUITE_BUILD, "--prefix", (*tmp / "first").string()},
			 .env = {"PATH=/usr/bin:/bin"},
			 .limit = sec(60)});
		ASSERT_TRUE(install.exited(0)) << install.err;
		fs::rename(*tmp / "first", *tmp / "moved");
		prefix = *tmp / "moved";
	}
	static void TearDownTestSuite() { tmp.reset(); }

	static Result tour_at(const fs::path &launcher, Strings args)
	{
		args.insert(args.begin(), "unix-process-tour");
		return run({.program = launcher,
			    .argv = args,
			    .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp->path().string()},
			    .cwd = "/",
			    .limit = sec(60)});
	}
};

TEST_F(Installed, HoldsWhatTheReadmeSays)
{
	fs::path share = prefix / "share/unix-process-lessons";
	for (const char *doc :
	     {"share/doc/unix-process-lessons/README.md", "share/doc/unix-process-lessons/LICENSE"})
		EXPECT_TRUE(fs::exists(prefix / doc)) << doc;
	for (const auto &name : programs())
		EXPECT_TRUE(fs::exists(prefix / "libexec/unix-process-lessons" / name)) << name;
	// Every source of every folder, and the tour with its lessons.
	for (const char *folder : {"pipes", "reports", "handover", "streams", "environment"})
		for (auto &e : fs::recursive_directory_iterator(fs::path(SUITE_SOURCE) / folder)) {
			fs::path relative = fs::relative(e.path(), SUITE_SOURCE);
			EXPECT_TRUE(fs::exists(share / relative)) << relative;
		}
	for (auto &e : fs::recursive_directory_iterator(fs::path(SUITE_SOURCE) / "tour")) {
		fs::path relative = fs::relative(e.path(), SUITE_SOURCE);
		EXPECT_TRUE(fs::exists(share / relative)) << relative;
	}
	const std::string readme = read_file(SUITE_SOURCE "/README.md");
	for (const char *said :
	     {"/usr/local/libexec/unix-process-lessons", "/usr/local/share/unix-process-lessons"})
		EXPECT_NE(readme.find(said), std::string::npos) << said;
}

TEST_F(Installed, RunsTheLessonsNamedWithTheirCalls)
{
	Result r = tour_at(prefix / "bin/unix-process-tour", {"fd-exec", "envlist"});
	ASSERT_TRUE(r.exited(0)) << r.err << r.out;
	EXPECT_EQ(r.err, "");
	EXPECT_NE(r.out.find("position 1\n"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("printf(\"%s\\n\", *environ++);"), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("join-two counts its arguments"), std::string::npos) << "ran lessons not named";
	if (!sanitized && cannot_trace().empty()) {
		EXPECT_NE(r.out.find("dup2(3<f>, 5) = 5<f>"), std::string::npos) << r.out;
	}
	EXPECT_EQ(r.out.find(SUITE_SOURCE), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find(SUITE_BUILD), std::string::npos) << r.out;
}

TEST_F(Installed, RunsThroughALinkOnThePath)
{
	fs::create_directory(*tmp / "onpath");
	fs::create_symlink(prefix / "bin/unix-process-tour", *tmp / "onpath/unix-process-tour");
	Result r = tour_at(*tmp / "onpath/unix-process-tour", {"usage"});
	EXPECT_TRUE(r.exited(0)) << r.err << r.out;
	EXPECT_EQ(r.err, "");
	EXPECT_NE(r.out.find("Nr. gresit de argumente."), std::string::npos) << r.out;
}

// The copy builds in a learner's home as a checkout does; and that build,
// given absolute install folders, installs a launcher that looks there.
// One build serves both, as a fresh build is the slowest step of the tests.
TEST_F(Installed, ItsCopyBuildsInALearnersHomeAndInstallsIntoAbsoluteFolders)
{
	fs::path home = *tmp / "home/lessons";
	fs::create_directories(home.parent_path());
	fs::copy(prefix / "share/unix-process-lessons", home, fs::copy_options::recursive);
	auto cmake = [&](Strings args, ms limit) {
		args.insert(args.begin(), "cmake");
		return run({.program = SUITE_CMAKE,
			    .argv = args,
			    .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp->path().string()},
			    .cwd = home,
			    .limit = limit});
	};
	Result r = cmake({"--workflow", "--preset", "tour"}, sec(110));
	ASSERT_TRUE(r.exited(0)) << r.err << r.out;
	EXPECT_NE(r.out.find("== The eight environment listers =="), std::string::npos) << r.out;
	for (const auto &name : programs())
		EXPECT_TRUE(fs::exists(home / "build/bin" / name)) << name;

	fs::path to = *tmp / "absolute";
	// The launcher is written when the build is configured; the programs
	// are built already.
	for (const Strings &step : {Strings{"-B", "build", "-DCMAKE_INSTALL_PREFIX=" + (to / "p").string(),
					    "-DCMAKE_INSTALL_LIBEXECDIR=" + (to / "programs").string(),
					    "-DCMAKE_INSTALL_DATADIR=" + (to / "data").string()},
				    Strings{"--install", "build"}}) {
		r = cmake(step, sec(60));
		ASSERT_TRUE(r.exited(0)) << r.err;
	}
	r = run({.program = to / "p/bin/unix-process-tour",
		 .argv = {"unix-process-tour", "usage"},
		 .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp->path().string()},
		 .limit = sec(30)});
	EXPECT_TRUE(r.exited(0)) << r.err << r.out;
	EXPECT_NE(r.out.find((to / "programs/unix-process-lessons").string()), std::string::npos) << r.out;
}

}  // namespace
