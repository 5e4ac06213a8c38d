// strace, for everything of the suite that shows system calls: found once,
// the same way everywhere, and tried once to learn whether it may trace here.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace tools {

struct Strace {
	std::filesystem::path path;  // empty: not installed
	bool traces = false;         // may trace here (ptrace is permitted)
	std::string said;            // what it said when it could not
	bool answered = true;        // ended within `limit` when tried

	// How long the try may take: a strace that never ends is not waited for.
	static constexpr std::chrono::milliseconds limit{3000};

	// Why no system call can be shown, in a learner's words; empty when
	// strace traces.
	std::string cannot() const;
};

// STRACE names it where set (and then nothing else is tried); else the
// first on PATH, then /usr/bin, /bin, /usr/local/bin.  Looked for and tried
// (on a shell doing nothing) at the first call, remembered after.
const Strace &strace();

// The same, afresh and without remembering: for a caller whose environment
// changed since.
Strace find_strace();

}  // namespace tools
