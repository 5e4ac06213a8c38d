// Why it went wrong, read off the model: the classic faults of pipe code,
// each naming its processes, descriptors and pipe, and each said only where
// the record proves it.  Where the record shows a lesson's own point (a
// writer ended by SIGPIPE when its reader is gone, join-two's reader that
// never waits), it is told as that; where a program of anyone's ends as
// such programs end (yes | head -1), or was stopped before a writer wrote,
// it is told where the process ended, not as a fault.
#pragma once

#include "model.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct Finding {
	enum class Kind {
		read_waits,   // a read on a pipe still waiting while a write end is open
		write_waits,  // a write on a full pipe still waiting
		broken_pipe,  // killed by SIGPIPE: no read end was left
		exec_failed,  // an execve failed and the process went on
		unwaited,     // a child ended and its parent, running on, never waited for it
		open_waits    // an open of a FIFO still waiting for its other end
	};
	Kind kind;
	bool lesson = false;  // no fault: the lesson's point, or how such a program ends
	// Told where its process ended, not among the findings: no fault, and
	// not of the suite's own programs.
	bool note = false;
	int process = -1;  // whom it is about, in Model::processes
	int pipe = 0;      // the pipe named, where there is one
	// The words: the first line a heading, then one line a fact; the view
	// fits each to its width.
	std::vector<std::string> lines;
};

// The suite's own programs, as the caller knows them: whether the program
// an execve ran (its path as given, "./join-two", and the folder the
// command was started in) is one of them.  None, where it is not given.
struct Suite {
	std::function<bool(std::string_view path, std::string_view cwd)> owns;
};

// In the order the processes were first seen; none where none applies.
// Only what the suite's own programs do is told as a lesson's point.
std::vector<Finding> diagnose(const Model &model, const Suite &suite = {});

}  // namespace tools
