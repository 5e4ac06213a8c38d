// tour/trace.sh and tour/tour.sh find the build they belong to by one rule:
// the build LESSONS_BUILD names, else the build whose bin/ they are typed
// in, else the checkout's build/, else the programs an install wrote down.
// Tried on a copy of the scripts, beside a build/ whose tools are broken.
#include "runner.hpp"

#include <gtest/gtest.h>

using namespace suite;

namespace {

using Strings = std::vector<std::string>;

// A stand-in for a tool: it says which it is, and what it was given.
void stand_in(const fs::path &file, const std::string &body)
{
	fs::create_directories(file.parent_path());
	write_file(file, "#!/bin/sh\n" + body + "\n");
	fs::permissions(file, fs::perms(0755));
}

void speaking_tools(const fs::path &tools)
{
	for (const char *name : {"trace-view", "tour-driver"})
		stand_in(tools / name, "echo \"$0 $*\"");
}

// A scratch folder holding a copy of the checkout's scripts (src/tour),
// src/build configured with tools that fail with 99, another build in
// out/ and an install's programs in inst/, each with tools that say who
// they are; and a second copy of the scripts (installed/tour), installed
// with the path to inst/ written beside them.
struct Layout {
	TempDir dir;
	fs::path src = dir / "src", out = dir / "out", inst = dir / "inst/programs";
	Layout()
	{
		for (const fs::path &tour : {src / "tour", dir / "installed/tour"}) {
			fs::create_directories(tour);
			fs::copy(fs::path(SUITE_SOURCE) / "tour/lessons", tour / "lessons");
			for (const char *script : {"trace.sh", "tour.sh", "find-build.sh"})
				fs::copy_file(fs::path(SUITE_SOURCE) / "tour" / script, tour / script);
		}
		write_file(dir / "installed/tour/programs.where", "../../inst/programs\n");
		for (const fs::path &build : {src / "build", out}) {
			fs::create_directories(build / "bin");
			fs::create_directories(build / "tests");
			write_file(build / "CMakeCache.txt", "");
		}
		for (const char *name : {"trace-view", "tour-driver"})
			stand_in(src / "build/tools" / name, "exit 99");
		speaking_tools(out / "tools");
		speaking_tools(inst / "tools");
		fs::create_directories(dir / "elsewhere/bin");
	}
};

struct Found {
	const char *name;
	std::string build;   // LESSONS_BUILD, if not empty, from the scratch folder
	std::string cwd;     // from the scratch folder
	std::string script;  // the copy: src or installed
	int status;
	std::string tools, bin;  // from the scratch folder, where the tools said so
	std::string err;         // what a failure says, $D the scratch folder
};

void PrintTo(const Found &f, std::ostream *os) { *os << f.name; }

const Found cases[] = {
	{"TheBuildNamed", "out", ".", "src", 0, "out/tools", "out/bin", ""},
	{"TheBuildNamedOverTheOneTypedIn", "out", "src/build/bin", "src", 0, "out/tools", "out/bin", ""},
	{"TheBuildWhoseProgramsAreTypedHere", "", "out/bin", "src", 0, "out/tools", "out/bin", ""},
	// Only the checkout's own build/ is left: its broken tools run.
	{"TheCheckoutsBuild", "", ".", "src", 99, "", "", ""},
	{"NotABuildsBin", "", "elsewhere/bin", "src", 99, "", "", ""},
	{"NotABuildsFolderOfPrograms", "", "out/tests", "src", 99, "", "", ""},
	{"TheInstallsPrograms", "", ".", "installed", 0, "inst/programs/tools", "inst/programs", ""},
	{"AnInstallLeavesWayForABuildTypedIn", "", "out/bin", "installed", 0, "out/tools", "out/bin", ""},
	{"ANamedBuildWithoutTools", "elsewhere", "out/bin", "src", 2, "", "",
	 "$S: $D/elsewhere/tools/$T is not built yet: build the suite first: cmake --build "
	 "$D/elsewhere\n"},
};

class ScriptsFind : public testing::TestWithParam<Found> {};

TEST_P(ScriptsFind, TheirBuildByOneRule)
{
	const Found &c = GetParam();
	Layout l;
	const fs::path d = l.dir.path();
	for (const auto &[script, name, tool] :
	     {std::tuple{"trace.sh", "trace", "trace-view"}, std::tuple{"tour.sh", "tour", "tour-driver"}}) {
		Strings env = {"PATH=/usr/bin:/bin"};
		if (!c.build.empty())
			env.push_back("LESSONS_BUILD=" + (d / c.build).string());
		fs::path path = d / c.script / "tour" / script;
		Result r = run({.program = "/bin/sh",
				.argv = {"sh", path.string(), "--list"},
				.env = env,
				.cwd = d / c.cwd});
		EXPECT_TRUE(r.exited(c.status)) << script << ": " << r.status << " " << r.err;
		if (c.status == 0) {
			std::string said = (d / c.tools / tool).string() + " ";
			EXPECT_TRUE(r.out.starts_with(said)) << script << " started " << r.out;
			if (std::string(tool) == "tour-driver") {
				EXPECT_NE(
					r.out.find(" --default-bin " + (d / c.bin).string() + " -- --list\n"),
					std::string::npos)
					<< r.out;
				EXPECT_NE(r.out.find(" --lessons " +
						     (path.parent_path() / "lessons").string() + " "),
					  std::string::npos)
					<< r.out;
			}
		}
		std::string err = c.err;
		for (const auto &[mark, with] :
		     {std::pair{"$S", std::string(name)}, std::pair{"$D", d.string()},
		      std::pair{"$T", std::string(tool)}})
			for (std::size_t at; (at = err.find(mark)) != std::string::npos;)
				err.replace(at, 2, with);
		EXPECT_EQ(r.err, err) << script;
	}
}

INSTANTIATE_TEST_SUITE_P(Layouts, ScriptsFind, testing::ValuesIn(cases),
			 [](const auto &info) { return std::string(info.param.name); });

// Where no rule finds a build, both say how to build the suite, in the
// same words.
TEST(ScriptsFind, NoBuildAtAll)
{
	Layout l;
	fs::remove_all(l.src / "build");
	for (const auto &[script, name, what] :
	     {std::tuple{"trace.sh", "trace", "the view"}, std::tuple{"tour.sh", "tour", "the tour"}}) {
		Result r = run({.program = "/bin/sh",
				.argv = {"sh", (l.src / "tour" / script).string(), "--list"},
				.env = {"PATH=/usr/bin:/bin"},
				.cwd = l.dir.path()});
		EXPECT_TRUE(r.exited(2)) << script << ": " << r.status;
		EXPECT_EQ(
			r.err,
			std::string(name) + ": " + what +
				" is not built yet: build the suite first: cmake --workflow --preset tour\n");
	}
}

// The real tools of this build, wherever it is, and not the broken ones of
// the checkout's build/: named, or typed in this build's bin/.
TEST(ScriptsFind, ThisBuildsRealToolsOverABrokenBuildFolder)
{
	Layout l;
	for (const bool named : {true, false}) {
		Strings env = {"PATH=/usr/bin:/bin"};
		if (named)
			env.push_back("LESSONS_BUILD=" SUITE_BUILD);
		Result trace = run({.program = "/bin/sh",
				    .argv = {"sh", (l.src / "tour/trace.sh").string(), "--help"},
				    .env = env,
				    .cwd = named ? l.dir.path() : bin("")});
		EXPECT_TRUE(trace.exited(0)) << trace.status << " " << trace.err;
		EXPECT_TRUE(trace.out.starts_with("Usage: trace.sh ")) << trace.out;
		Result tour = run({.program = "/bin/sh",
				   .argv = {"sh", (l.src / "tour/tour.sh").string(), "--list"},
				   .env = env,
				   .cwd = named ? l.dir.path() : bin("")});
		EXPECT_TRUE(tour.exited(0)) << tour.status << " " << tour.err;
		EXPECT_EQ(tour.err, "");
	}
}

// With few descriptors to be had (ulimit -n), both work where their
// programs can, else say so in one line that names the limit; never that
// nothing is built.  A shell that cannot read a script at all (dash,
// mksh and busybox want descriptor 10 for it, mksh more for its own work)
// ends before either can speak.
TEST(Scripts, FewDescriptorsAreToldOrEnough)
{
	if (!fs::exists("/bin/bash"))
		GTEST_SKIP() << "bash is not installed (it sets the limit)";
	const struct {
		unsigned limit;
		int trace, tour;  // the status of each, where the shell reads them
	} limits[] = {{5, 2, 2}, {8, 1, 1}, {11, 0, 1}, {16, 0, 0}};
	// Each shell, with the fewest descriptors it needs to run a script.
	const std::pair<const char *, unsigned> shells[] = {{"/bin/sh", 11},
							    {"/bin/dash", 11},
							    {"/bin/bash", 0},
							    {"/bin/mksh", 14},
							    {"/bin/busybox", 11}};
	for (const auto &[shell, least] : shells) {
		if (!fs::exists(shell) ||
		    (std::string_view(shell) == "/bin/sh" && !fs::equivalent(shell, "/bin/dash")))
			continue;
		std::string sh = std::string(shell) + (std::string(shell).ends_with("busybox") ? " sh" : "");
		for (const auto &l : limits) {
			for (const auto &[script, name, status, args] :
			     {std::tuple{"trace.sh", "trace", l.trace, "--help"},
			      std::tuple{"tour.sh", "tour", l.tour, "--list"}}) {
				SCOPED_TRACE(sh + " " + script + " at " + std::to_string(l.limit));
				Result r = run(
					{.program = "/bin/bash",
					 .argv = {"bash", "-c",
						  "ulimit -n " + std::to_string(l.limit) + " && exec " + sh +
							  " " + SUITE_SOURCE "/tour/" + script + " " + args},
					 .env = {"PATH=/usr/bin:/bin", "LESSONS_BUILD=" SUITE_BUILD},
					 .cwd = fs::path(SUITE_BUILD)});
				EXPECT_EQ(r.err.find("not built"), std::string::npos) << r.err;
				EXPECT_EQ(r.err.find("find_build"), std::string::npos) << r.err;
				// Its own words, or the shell's before the script could
				// run: only a shell other than bash, at a few descriptors.
				if (r.err.find(std::string(name) + ": ") == std::string::npos &&
				    !r.exited(0)) {
					EXPECT_LT(l.limit, least) << r.status << " " << r.err;
					continue;
				}
				EXPECT_TRUE(r.exited(status)) << r.status << " " << r.signal << " " << r.err;
				if (status != 0) {
					std::string last =
						r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
					EXPECT_NE(last.find("(ulimit -n)"), std::string::npos) << r.err;
				}
			}
		}
	}
}

}  // namespace
