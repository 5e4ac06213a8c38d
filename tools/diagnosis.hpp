// Why it went wrong, read off the model: the classic faults of pipe code,
// each naming its processes, descriptors and pipe.  Where the record shows
// a lesson's own point (a writer ended by SIGPIPE when its reader is gone,
// join-two's reader that never waits), it is told as that, not as a fault.
#pragma once

#include "model.hpp"

#include <string>
#include <vector>

namespace tools {

struct Finding {
	enum class Kind {
		read_waits,   // a read on a pipe still waiting while a write end is open
		write_waits,  // a write on a full pipe still waiting
		broken_pipe,  // killed by SIGPIPE: no read end was left
		exec_failed,  // an execve failed and the process went on
		unwaited      // a child ended and its parent, running on, never waited for it
	};
	Kind kind;
	bool lesson = false;  // the lesson's point, not a fault
	int process = -1;     // whom it is about, in Model::processes
	int pipe = 0;         // the pipe named, where there is one
	// The words: the first line a heading, then one line a fact; the view
	// fits each to its width.
	std::vector<std::string> lines;
};

// In the order the processes were first seen; none where none applies.
std::vector<Finding> diagnose(const Model &model);

}  // namespace tools
