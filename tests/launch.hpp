// What a test asks to start, and what it gets back: the argument vector,
// environment list, working folder, each descriptor's source, a time limit;
// then how the program and every process of its group ended, and what they
// wrote.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace suite {

namespace fs = std::filesystem;
using ms = std::chrono::milliseconds;
using sec = std::chrono::seconds;

// Where standard input comes from.
enum class Source {
	bytes,    // a pipe carrying Launch::input, then end of input
	null,     // /dev/null
	closed,   // descriptor 0 not open
	inherit,  // the test's own, or /dev/null where that is a terminal
};

// Where standard output or standard error goes.
enum class Sink {
	pipe,     // captured through a pipe
	file,     // captured through a regular file
	pty,      // captured through a pseudo-terminal (no output translation)
	full,     // /dev/full: every write fails with ENOSPC
	null,     // /dev/null
	closed,   // descriptor not open
	inherit,  // the test's own, or /dev/null where that is a terminal
};

void PrintTo(Sink s, std::ostream *os);  // names a Sink in test names

// Every run is in a session of its own: it never reaches the terminal of
// the person running the tests, and has no controlling terminal but the
// pseudo-terminal that `terminal` asks for.
struct Launch {
	fs::path program;               // run by this path, no search
	std::vector<std::string> argv;  // exact; empty means argc 0
	std::vector<std::string> env;   // exact; not the test's own
	fs::path cwd = ".";
	Source in = Source::bytes;
	std::string input;
	Sink out = Sink::pipe;
	Sink err = Sink::pipe;
	// Extra descriptors: {number in the program, descriptor in the test},
	// placed after the standard streams, which they may replace.
	std::vector<std::pair<int, int>> fds;
	std::chrono::milliseconds limit = sec(10);
	int stop_signal = SIGKILL;  // sent to the group at the limit
	bool ignore_sigpipe = false;
	bool ignore_sigchld = false;  // as some supervisors start programs
	// The pseudo-terminal on standard output (Sink::pty) becomes the
	// program's controlling terminal, its /dev/tty, and the program its
	// foreground process group.
	bool terminal = false;
	unsigned short rows = 24, columns = 80;  // the pseudo-terminal's size
	std::optional<mode_t> umask;
	std::optional<unsigned> fd_limit;  // RLIMIT_NOFILE in the program
};

// How one process ended: exit status, or the signal that killed it.
struct Ending {
	pid_t pid = 0;
	int status = -1;  // -1 when killed by a signal
	int signal = 0;   // 0 when it exited

	bool exited(int s) const { return signal == 0 && status == s; }
	bool killed(int sig) const { return signal == sig; }
};

struct Chunk {
	std::chrono::steady_clock::duration at;  // since the start
	std::string bytes;
};

struct Result : Ending {
	std::string out, err;
	std::vector<Chunk> out_chunks;  // standard output as it arrived
	bool timed_out = false;
	std::vector<Ending> others;  // descendants that ended after it
	// Under memcheck, its whole log of the run where it found an error in
	// any process of it; empty otherwise.
	std::string wrapper_errors;
};

// How many times over the time limits are stretched (SUITE_TIME_SCALE), for
// wrappers and sanitizers that slow every start.
int time_scale();

}  // namespace suite
