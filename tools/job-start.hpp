// The job library's start, as the child runs it between its fork and its
// exec: the descriptors made as the command's rules state them, the
// signals at their defaults, the program looked for on PATH.  Only
// async-signal-safe calls run in the child.  For job.cpp alone.
#pragma once

#include "job.hpp"

#include <string>
#include <vector>

namespace tools::start {

// What the child tells through its close-on-exec pipe when it cannot run
// the command.
struct Failure {
	int stage;  // 0: the program, 1: the working folder
	int error;
};

// The paths the first word may be run from, in order.
std::vector<std::string> candidates(const Command &c);

// The child's descriptors as the rules state them, worked out before the
// fork: what is copied where, what is kept open, what is closed.
struct Plan {
	std::vector<ChildFd> rules;  // one a descriptor, the last stated
	std::vector<int> kept;       // above 2, open across the exec: sorted
	int above = 3;               // no target or source reaches this
};

Plan plan_of(const Command &c);

// The strings as an argv or envp: their pointers, then a null.
std::vector<char *> pointers(std::vector<std::string> &strings);

// The child, between fork and exec: it runs the command, or tells why it
// cannot through `report` and ends with 127 or 126.
[[noreturn]] void child(int report, const Plan &plan, bool foreground, const char *cwd,
			const std::vector<char *> &paths, char *const argv[], char *const envp[]);

}  // namespace tools::start
