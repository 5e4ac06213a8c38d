// Starting a program from a plain description of it.  spawn only sets up
// the child; what the child does from then on is for the caller to collect.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace suite {

// One descriptor the program starts with: its number in the program, and
// the descriptor in the test it is a copy of.
struct Slot {
	int number;
	int source;
};

// Everything the child is made of.
struct Plan {
	std::string path;  // given to execve: no search
	std::vector<std::string> argv, env;
	std::string cwd;
	// Every descriptor the program starts with, each from its source; a
	// later slot for the same number replaces an earlier one, and every
	// number not in the list is closed.
	std::vector<Slot> fds;
	int terminal = -1;  // a slot's number, a terminal that becomes its controlling one
	bool ignore_sigpipe = false;
	bool ignore_sigchld = false;
	std::optional<mode_t> umask;
	std::optional<unsigned> fd_limit;  // RLIMIT_NOFILE
};

// The highest descriptor number a plan may give, plus one.
inline constexpr int max_slot = 1000;

// Starts the plan's program in a session of its own, and so a process
// group of its own, whose identifier is the one returned.  It has no
// controlling terminal but the plan's, which keeps every run away from the
// terminal of the person running the tests.  Returns once the program has
// started; throws std::system_error naming the path if it could not.
pid_t spawn(const Plan &plan);

}  // namespace suite
