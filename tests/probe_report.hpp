// What the probe fixture found about itself when it started, read from the
// report it leaves in its folder.
#pragma once

#include "files.hpp"

#include <string>
#include <utility>
#include <vector>

namespace suite {

struct FdInfo {
	std::string target;  // readlink of /proc/self/fd/N
	long long pos = 0;
	int flags = 0;
};

struct Report {
	pid_t pid = 0, ppid = 0;
	std::vector<std::string> args;
	std::vector<std::string> env;
	std::vector<pid_t> ancestors;             // parent, its parent, ...
	std::vector<std::pair<int, FdInfo>> fds;  // in number order

	const FdInfo *fd(int n) const;
	std::vector<int> fd_numbers() const;
};

// The probe's own findings: under a wrapper, what the wrapper added to its
// environment and descriptors is left out.
Report read_report(const fs::path &path);

}  // namespace suite
