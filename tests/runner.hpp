// Starts a program of the suite exactly as a test asks: argument vector,
// environment list, working folder, standard streams, extra descriptors and
// a time limit.  Everything the program and its descendants leave behind in
// their process group is collected before the result is returned.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace suite {

namespace fs = std::filesystem;
using ms = std::chrono::milliseconds;
using sec = std::chrono::seconds;

// The folder of the suite's programs, and of the tests' own fixtures.
fs::path bin(std::string_view name);
fs::path fixture(std::string_view name);

// The suite's programs by name, as the build lists them; and of them the
// environment listers.
const std::vector<std::string> &programs();
const std::vector<std::string> &listers();

// Links each of the suite's programs by name into `folder`, and the build's
// list of them, as a folder of programs holds them; nothing else.
void link_programs(const fs::path &folder);

// Where standard input comes from.
enum class Source {
	bytes,    // a pipe carrying Launch::input, then end of input
	null,     // /dev/null
	closed,   // descriptor 0 not open
	inherit,  // the test's own
};

// Where standard output or standard error goes.
enum class Sink {
	pipe,     // captured through a pipe
	file,     // captured through a regular file
	pty,      // captured through a pseudo-terminal (no output translation)
	full,     // /dev/full: every write fails with ENOSPC
	null,     // /dev/null
	closed,   // descriptor not open
	inherit,  // the test's own
};

void PrintTo(Sink s, std::ostream *os);  // names a Sink in test names

struct Launch {
	fs::path program;               // run by this path, no search
	std::vector<std::string> argv;  // exact; empty means argc 0
	std::vector<std::string> env;   // exact; not the test's own
	fs::path cwd = ".";
	Source in = Source::bytes;
	std::string input;
	Sink out = Sink::pipe;
	Sink err = Sink::pipe;
	// Extra descriptors: {number in the program, descriptor in the test}.
	std::vector<std::pair<int, int>> fds;
	std::chrono::milliseconds limit = sec(10);
	int stop_signal = SIGKILL;  // sent to the group at the limit
	bool ignore_sigpipe = false;
	bool ignore_sigchld = false;  // as some supervisors start programs
	// The pseudo-terminal on standard output (80 columns) becomes the
	// program's controlling terminal, its /dev/tty, in a session of its own.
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
};

// A running program; finish() waits for it within its limit.
class Process {
public:
	explicit Process(const Launch &launch);
	Process(const Process &) = delete;
	Process &operator=(const Process &) = delete;
	~Process();

	pid_t pid() const { return pid_; }
	// Reads standard output until `text` appears past what an earlier
	// expect found; false if it has not within the limit.
	bool expect(std::string_view text, ms limit = sec(20));
	// Types at the pseudo-terminal on standard output.
	void send(std::string_view bytes);
	// The local modes of that terminal (ICANON, ECHO, ...).
	unsigned terminal_modes() const;
	Result finish();

private:
	struct Stream;
	void read_streams(Result &r);
	Result early_;          // what expect has read so far
	std::size_t seen_ = 0;  // where the next expect looks from
	Launch launch_;
	pid_t pid_ = -1;
	int in_ = -1;   // write end of standard input
	int pty_ = -1;  // the pseudo-terminal's master, kept to read its modes
	std::size_t in_done_ = 0;
	std::vector<Stream> streams_;
	std::vector<fs::path> files_;
	std::optional<fs::path> logs_;  // the wrapper's log for this run
	int log_fd_ = -1;
	std::chrono::steady_clock::time_point start_;
	bool finished_ = false;
};

Result run(const Launch &launch);

// Processes that a run left behind: children of this process (orphans are
// handed to it) still alive once the run is over.  They are killed and
// collected, and their identifiers returned.
std::vector<pid_t> strays();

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

// Where strace is installed, or empty; and why it cannot trace here (it is
// missing, or ptrace is not permitted), or empty where it can.
std::string strace_path();
std::string cannot_trace();

// How many times over the time limits are stretched (SUITE_TIME_SCALE), for
// wrappers and sanitizers that slow every start.
int time_scale();

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the scope.
class TempDir {
public:
	TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	~TempDir();

	const fs::path &path() const { return path_; }
	fs::path operator/(std::string_view name) const { return path_ / name; }

	static fs::path make(std::string_view prefix);  // a fresh folder, kept

	// Places a link named `name` to `target`, so "./name" starts it.
	void link(const fs::path &target, std::string_view name) const;
	// The suite's programs, linked here as link_programs does.
	void link_programs() const { suite::link_programs(path_); }

private:
	fs::path path_;
};

// A descriptor closed at the end of the scope.
class Fd {
public:
	explicit Fd(int fd = -1) : fd_(fd) {}
	Fd(Fd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
	Fd &operator=(Fd &&o) noexcept;
	~Fd();
	int get() const { return fd_; }

private:
	int fd_;
};

Fd open_fd(const fs::path &path, int flags, mode_t mode = 0644);

std::string read_file(const fs::path &path);
void write_file(const fs::path &path, std::string_view bytes);

// What the probe fixture found about itself when it started.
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

Report read_report(const fs::path &path);

}  // namespace suite
