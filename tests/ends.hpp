// A run's descriptors, from the Launch's choice for each: the slots the
// child is given, and the test's own ends of them.
#pragma once

#include "runner.hpp"
#include "spawn.hpp"

#include <vector>

namespace suite {

struct Ends {
	explicit Ends(const Launch &launch);
	Ends(const Ends &) = delete;
	Ends &operator=(const Ends &) = delete;
	~Ends();  // removes the files

	std::vector<Slot> slots;      // for the child, in order: 0, 1, 2, then the extra ones
	std::vector<Fd> given;        // the child's ends, to be closed here once it has them
	Fd input;                     // the write end of standard input, for Source::bytes
	Fd out, err;                  // read ends, pipes' or a pseudo-terminal's master
	Fd terminal;                  // the master of the pseudo-terminal on standard output
	fs::path out_file, err_file;  // for Sink::file
	Fd out_held, err_held;        // their locks, as a test's scratch has
};

}  // namespace suite
