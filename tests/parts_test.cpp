// The tooling's parts use only the parts below them that they may: each
// source file in tools/ belongs to the part its name begins with, and the
// tooling's headers it includes are of its own part or of one it may use.
// The reader, the model, the diagnosis and the view are tested on plain
// inputs because none of them can reach a job or a terminal; the tour
// shows a trace through the view, which asks the diagnosis.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using Parts = std::set<std::string>;

// A file's part, by the start of its name; empty for one of none.
std::string part_of(const std::string &file)
{
	static const std::map<std::string, std::string> parts = {
		{"sys", "sys"},
		{"job", "job"},
		{"proc", "job"},
		{"terminal", "terminal"},
		{"record", "record"},
		{"model", "model"},
		{"parentage", "model"},
		{"diagnosis", "diagnosis"},
		{"view", "view"},
		{"picture", "picture"},
		{"fit", "fit"},
		{"tour", "tour"},
		{"lessons", "tour"},
		// The live trace, shared by the tour and the view program: strace
		// found and run as a job, its record then read.
		{"strace", "trace"},
		{"trace-run", "trace"},
		{"trace-output", "view program"},
		{"trace-view", "view program"},
	};
	std::string best;
	for (const auto &[start, part] : parts)
		if (file.starts_with(start) && start.size() > best.size() &&
		    (file.size() == start.size() || file[start.size()] == '-' || file[start.size()] == '.'))
			best = start;
	return best.empty() ? "" : parts.at(best);
}

// What each part may use besides itself and sys.
const std::map<std::string, Parts> may_use = {
	{"sys", {}},
	{"fit", {}},
	{"job", {}},
	{"terminal", {}},
	{"record", {}},
	{"model", {"record"}},
	{"diagnosis", {"model", "record"}},
	{"view", {"model", "diagnosis", "fit", "record"}},
	{"picture", {"model", "diagnosis", "fit", "record"}},
	{"trace", {"job", "record", "model", "diagnosis"}},
	{"tour", {"job", "terminal", "record", "model", "view", "picture", "fit", "trace"}},
	{"view program", {"job", "record", "model", "diagnosis", "view", "picture", "fit", "trace"}},
};

TEST(Parts, EachToolingFileIncludesOnlyThePartsItMayUse)
{
	const fs::path tools = fs::path(SUITE_SOURCE) / "tools";
	int files = 0;
	for (const auto &entry : fs::directory_iterator(tools)) {
		const std::string name = entry.path().filename().string();
		if (!name.ends_with(".cpp") && !name.ends_with(".hpp"))
			continue;
		++files;
		const std::string part = part_of(name);
		if (part.empty()) {
			ADD_FAILURE()
				<< name << " is of no part: name it after its part, or add it to part_of()";
			continue;
		}
		const Parts &allowed = may_use.at(part);
		std::ifstream in(entry.path());
		for (std::string line; std::getline(in, line);) {
			if (!line.starts_with("#include \""))
				continue;
			const std::string header = line.substr(10, line.find('"', 10) - 10);
			const std::string used = part_of(header);
			EXPECT_TRUE(used == part || used == "sys" || allowed.contains(used))
				<< name << " (" << part << ") includes " << header << " ("
				<< (used.empty() ? "no part" : used) << ")";
		}
	}
	EXPECT_GT(files, 0) << "no sources in " << tools;
}

}  // namespace
