// The install: moved elsewhere, reached through links, and the copy of the
// lessons it holds built in a learner's home.
#include "patterns.hpp"
#include "runner.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace suite;

namespace {

using Strings = std::vector<std::string>;

// Whether the tour's output holds `word` (a folder), which it may have cut
// across lines to fit: spaces and line ends taken out of both, so that a
// long TMPDIR gives the same answer as a short one.
bool holds_whole(std::string out, std::string word)
{
	for (std::string *s : {&out, &word})
		std::erase_if(*s, [](char c) { return c == ' ' || c == '\n'; });
	return out.find(word) != std::string::npos;
}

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
	for (const auto &name : program_names())
		EXPECT_TRUE(fs::exists(prefix / "libexec/unix-process-lessons" / name)) << name;
	// Every source of every folder, the tour with its lessons, the tooling,
	// the tests and the benchmarks: the guide's commands work in a copy.
	for (const char *folder :
	     {"pipes", "reports", "handover", "streams", "environment", "tools", "tests", "bench"})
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
	// The installed guide names the folders of this install instead (the
	// prefix it was installed to, before it moved).
	const std::string guide = read_file(prefix / "share/doc/unix-process-lessons/README.md");
	const fs::path first = *tmp / "first";
	for (const fs::path &folder :
	     {first / "libexec/unix-process-lessons", first / "share/doc/unix-process-lessons"})
		EXPECT_NE(guide.find("`" + folder.string() + "`"), std::string::npos) << folder;
	EXPECT_NE(guide.find("cp -r " + (first / "share/unix-process-lessons").string() + " ~/lessons"),
		  std::string::npos);
	for (const char *usual : {"/usr/local/libexec/", "/usr/local/share/"})
		EXPECT_EQ(guide.find(usual), std::string::npos) << usual;
	// The scripts that the guide has a learner type by their path.
	for (const fs::path &script :
	     {share / "tour/tour.sh", share / "tour/trace.sh", prefix / "bin/unix-process-tour"})
		EXPECT_EQ(fs::status(script).permissions() & fs::perms::all,
			  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
				  fs::perms::others_read | fs::perms::others_exec)
			<< script;
}

// Every link of every installed guide leads to a file that is there.
TEST_F(Installed, ItsGuidesLinkOnlyToWhatIsThere)
{
	const Regex link(R"(\]\(([^)#:]+)(#[^)]*)?\))");
	int seen = 0;
	for (const auto &e : fs::recursive_directory_iterator(prefix)) {
		if (e.path().extension() != ".md")
			continue;
		const std::string text = read_file(e.path());
		for (const Match &m : regex_all(text, link)) {
			++seen;
			EXPECT_TRUE(fs::exists(e.path().parent_path() / m[1].str()))
				<< fs::relative(e.path(), prefix) << " links to " << m[1].str();
		}
	}
	EXPECT_GT(seen, 0);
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
	EXPECT_FALSE(holds_whole(r.out, SUITE_SOURCE)) << r.out;
	EXPECT_FALSE(holds_whole(r.out, SUITE_BUILD)) << r.out;
	// The folders it names are written plainly, as a learner would type them.
	EXPECT_TRUE(holds_whole(r.out, fs::canonical(prefix / "libexec/unix-process-lessons").string() + ","))
		<< r.out;
	EXPECT_EQ(r.out.find("/../"), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("/./"), std::string::npos) << r.out;
}

// The launcher reached through a link on the search path: an absolute one,
// a relative one, and a link to that link, each read from elsewhere than
// its folder.
TEST_F(Installed, RunsThroughLinksOnThePath)
{
	const fs::path launcher = prefix / "bin/unix-process-tour";
	const fs::path absolute = *tmp / "absolute-link/unix-process-tour",
		       relative = *tmp / "relative-link/unix-process-tour",
		       two = *tmp / "two-levels/unix-process-tour";
	for (const auto &[link, target] :
	     {std::pair{absolute, launcher},
	      std::pair{relative, fs::relative(launcher, relative.parent_path())},
	      std::pair{two, fs::relative(relative, two.parent_path())}}) {
		fs::create_directory(link.parent_path());
		fs::create_symlink(target, link);
	}
	for (const fs::path &link : {absolute, relative, two}) {
		Result r = tour_at(link, {"usage"});
		EXPECT_TRUE(r.exited(0)) << link << ": " << r.err << r.out;
		EXPECT_EQ(r.err, "") << link;
		EXPECT_NE(r.out.find("Nr. gresit de argumente."), std::string::npos) << link << ": " << r.out;
	}
}

// The copy, taken home as the guide says, where the guide's commands work
// as in a checkout: the tour's workflow builds it, the scripts start by
// their paths from build/bin, one program rebuilds alone, and the tests are
// there and pass.  That build, given absolute install folders, installs a
// launcher that looks there; given an absolute bin folder, one that looks
// in the prefix given at install time.  One build serves all, as a fresh
// build is the slowest step of the tests.
TEST_F(Installed, ItsCopyTakesTheGuidesCommandsAndInstallsIntoAbsoluteFolders)
{
	fs::path home = *tmp / "home/lessons", bin = home / "build/bin";
	fs::create_directories(home.parent_path());
	fs::copy(prefix / "share/unix-process-lessons", home, fs::copy_options::recursive);
	// The copy's sources are this build's, which compiled them with the
	// presets' flags already: the copy's build is told not to optimise
	// them again (the last -O and -g of a command win), so that this test
	// proves the copy whole and its commands working, not the compiler
	// twice.  It is the slowest test, and most of it was optimising.
	const fs::path quick = *tmp / "unoptimised";
	write_file(quick, "#!/bin/sh\nexec \"$@\" -O0 -g0\n");
	fs::permissions(quick, fs::perms(0755));
	auto typed = [&](const fs::path &where, const fs::path &program, Strings argv, ms limit) {
		return run({.program = program,
			    .argv = std::move(argv),
			    .env = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp->path().string(),
				    "HOME=" + home.parent_path().string(),
				    "CMAKE_CXX_COMPILER_LAUNCHER=" + quick.string()},
			    .cwd = where,
			    .limit = limit});
	};
	auto cmake = [&](Strings args, ms limit) {
		args.insert(args.begin(), "cmake");
		return typed(home, SUITE_CMAKE, std::move(args), limit);
	};
	// A guard against a hang, not a pace: on two cores beside the other
	// tests the build takes minutes.
	Result r = cmake({"--workflow", "--preset", "tour"}, sec(450));
	ASSERT_TRUE(r.exited(0)) << r.err << r.out;
	EXPECT_NE(r.out.find("== The eight environment listers =="), std::string::npos) << r.out;
	for (const auto &name : program_names())
		EXPECT_TRUE(fs::exists(bin / name)) << name;

	// Typed in build/bin: the scripts by their paths, and one program rebuilt.
	for (const Strings &command :
	     {Strings{"../../tour/tour.sh", "--list"}, Strings{"../../tour/tour.sh", "--help"},
	      Strings{"../../tour/trace.sh", "--", "./single-letter"}}) {
		r = typed(bin, bin / command[0], command, sec(30));
		if (command[0].ends_with("trace.sh") && !cannot_trace().empty())
			EXPECT_FALSE(r.exited(126) || r.exited(127)) << r.err;
		else
			EXPECT_TRUE(r.exited(0)) << command[0] << " " << command[1] << ": " << r.err << r.out;
	}
	r = typed(bin, SUITE_CMAKE, {"cmake", "--build", "..", "--target", "join-two"}, sec(60));
	EXPECT_TRUE(r.exited(0)) << r.err << r.out;
	// The test workflow's steps, on one test file: the tests are found.
	r = cmake({"--preset", "default"}, sec(60));
	ASSERT_TRUE(r.exited(0)) << r.err << r.out;
	r = cmake({"--build", "--preset", "default", "--target", "linkage_test"}, sec(300));
	ASSERT_TRUE(r.exited(0)) << r.err << r.out;
	r = typed(home, fs::path(SUITE_CMAKE).parent_path() / "ctest",
		  {"ctest", "--preset", "default", "-R", "^Programs/Linkage"}, sec(60));
	EXPECT_TRUE(r.exited(0)) << r.err << r.out;
	EXPECT_NE(r.out.find("100% tests passed"), std::string::npos) << r.out;

	// The launcher is written at install time; the programs are built already.
	fs::path to = *tmp / "absolute";
	auto installed = [&](const Strings &configure, const Strings &install, const fs::path &launcher,
			     const fs::path &programs) {
		for (const Strings &step : {configure, install}) {
			r = cmake(step, sec(60));
			ASSERT_TRUE(r.exited(0)) << r.err;
		}
		r = typed("/", launcher, {"unix-process-tour", "usage"}, sec(30));
		EXPECT_TRUE(r.exited(0)) << r.err << r.out;
		EXPECT_TRUE(holds_whole(r.out, programs.string())) << r.out;
	};
	installed({"-B", "build", "-DCMAKE_INSTALL_PREFIX=" + (to / "p").string(),
		   "-DCMAKE_INSTALL_LIBEXECDIR=" + (to / "programs").string(),
		   "-DCMAKE_INSTALL_DATADIR=" + (to / "data").string()},
		  {"--install", "build"}, to / "p/bin/unix-process-tour",
		  to / "programs/unix-process-lessons");
	// Its guide's commands name the folders given.
	const std::string guide = read_file(to / "p/share/doc/unix-process-lessons/README.md");
	EXPECT_NE(guide.find("cp -r " + (to / "data/unix-process-lessons").string() + " ~/lessons"),
		  std::string::npos);
	EXPECT_NE(guide.find("`" + (to / "programs/unix-process-lessons").string() + "`"), std::string::npos);
	// An absolute bin folder, and the rest in the prefix given at install.
	installed({"-B", "build", "-DCMAKE_INSTALL_BINDIR=" + (to / "bin").string(),
		   "-DCMAKE_INSTALL_LIBEXECDIR=libexec", "-DCMAKE_INSTALL_DATADIR=share"},
		  {"--install", "build", "--prefix", (to / "q").string()}, to / "bin/unix-process-tour",
		  to / "q/libexec/unix-process-lessons");
}

}  // namespace
