// Starts a program of the suite exactly as a test asks (launch.hpp): argument
// vector, environment list, working folder, standard streams, extra
// descriptors and a time limit.  Everything the program and its descendants
// leave behind in their process group is collected before the result is
// returned, and every run is checked as the test's own: an error memcheck
// found in any process of it fails the test.
#pragma once

#include "child.hpp"
#include "files.hpp"
#include "launch.hpp"
#include "probe_report.hpp"
#include "strace.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace suite {

// A running program; finish() waits for it within its limit.
class Process : private Child {
public:
	explicit Process(const Launch &launch) : Child(launch), program_(launch.program) {}
	Process(const Process &) = delete;
	Process &operator=(const Process &) = delete;
	~Process();  // one not finished is killed, collected and checked too

	using Child::expect;
	using Child::pid;
	using Child::send;
	using Child::so_far;
	using Child::terminal_modes;
	using Child::terminal_modes_at_start;
	Result finish();

private:
	fs::path program_;
};

Result run(const Launch &launch);

// Processes that a run left behind: children of this process (orphans are
// handed to it) still alive once the run is over.  They are killed and
// collected, and their identifiers returned.
std::vector<pid_t> strays();

// Waits until a process below `root` named `comm` is blocked where the
// kernel's wait channel names `where` ("pipe_write"), for at most `limit`;
// false at the limit.  Where this kernel hides the wait channels, true at
// once that such a process runs: the caller then gives it time itself.
bool blocked_below(pid_t root, std::string_view comm, std::string_view where,
		   std::chrono::milliseconds limit);

// Whether the suite's programs run under a wrapper (valgrind's memcheck,
// from SUITE_WRAPPER).  Tests whose point is timing or exact start-up
// conditions that the wrapper changes skip themselves then.
bool wrapped();

// Whether the suite was built with the sanitizers, which link libraries and
// make system calls of their own in every program.
#ifdef SUITE_SANITIZED
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

// Where strace is installed, or empty; and why it cannot trace here, or
// empty where it can: the tooling's own finder's answer (STRACE, PATH, a
// try on a shell doing nothing), so that a test traces where the tools do
// and is skipped where they would refuse.
inline std::string strace_path() { return tools::strace().path.string(); }
inline std::string cannot_trace() { return tools::strace().cannot(); }

}  // namespace suite
