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
	bool is_strace = true;       // told the call it was to trace, as strace does
	std::string named;           // STRACE, where set

	// How long the try may take: a strace that never ends is not waited for.
	static constexpr std::chrono::milliseconds limit{3000};

	// Why no system call can be shown, in a learner's words; empty when
	// strace traces.
	std::string cannot() const;
};

// STRACE names it where set (and then nothing else is tried: a bare name
// is looked for on PATH); else the first on PATH, then /usr/bin, /bin,
// /usr/local/bin.  Looked for and tried (on a shell doing nothing, whose
// execve it must tell) at the first call, remembered after.
const Strace &strace();

}  // namespace tools
