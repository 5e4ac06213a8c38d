// A command run under strace as a foreground job, its calls recorded into a
// file: the live trace of the system-call view and of the tour's steps.
// It starts strace, and so belongs with the job library, above the record,
// the model and the view, which read the file it leaves.
#pragma once

#include "diagnosis.hpp"
#include "job.hpp"
#include "model.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tools {

constexpr int timed_out = 124;  // as timeout(1) ends when its limit passes

// What to trace, and how.
struct TraceRun {
	std::vector<std::string> command;
	bool environments = true;  // strace's -v: every environment in full
	std::optional<std::chrono::milliseconds> limit;
	// The command's descriptors, as Command states them (strace passes
	// each on): 0, 1 and 2 the caller's own where no rule says otherwise.
	std::vector<ChildFd> fds;
	std::optional<std::vector<std::string>> env;  // none: the caller's own
	std::filesystem::path cwd;                    // empty: the caller's
	// Where the command stops at the terminal (Ctrl-Z): how the caller is
	// held with it, the job continued once this returns.  None: this
	// process stops as a shell's job does, until continued.
	std::function<void()> hold;
	// Called each time the job has been looked at, a tenth of a second
	// apart at most: for the caller to read what the command writes.
	std::function<void()> meanwhile;
};

// The command as a shell would take it back: a word that a shell would
// split or read ("ls | wc", "a b", "it's") put in single quotes.
std::string shell_words(const std::vector<std::string> &command);

// A record read a piece at a time and never held whole, each piece handed
// to `each`: what a big record costs is what the view keeps of it.
// Whether its last line was ended; nothing, with errno, where it cannot be
// read.  It closes `fd`.  Where `wake` is given, `woken` is called each
// time it is readable, however long a pipe or a FIFO waits for its writer.
template <class Each>
std::optional<bool> read_pieces(int fd, Each each, int wake = -1, const std::function<void()> &woken = {})
{
	bool ended = true;
	std::vector<char> buf(1 << 18);
	bool ok = true;
	for (ssize_t n;;) {
		if (wake >= 0) {
			pollfd ready[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
			if (poll(ready, 2, -1) < 0 && errno != EINTR) {
				ok = false;
				break;
			}
			if (ready[1].revents != 0)
				woken();
			if (ready[0].revents == 0)
				continue;
		}
		if ((n = ::read(fd, buf.data(), buf.size())) == 0)
			break;
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			ok = false;
			break;
		}
		auto got = static_cast<std::size_t>(n);
		ended = buf[got - 1] == '\n';
		each(std::string_view(buf.data(), got));
	}
	int saved = errno;
	close(fd);
	errno = saved;
	if (!ok)
		return std::nullopt;
	return ended;
}

// strace's -e for the calls the view shows and those the model follows:
// "trace=?execve,...".  A call this kernel or this strace does not know
// (pidfd_open is new) is left out quietly, by its '?'.
std::string trace_expression();

// Runs the command under strace, as a job, into `record`; how the trace
// ended goes to `ended`.  The status is the command's as a shell gives it.
// A command that stops itself where no terminal will continue it (this
// program has none, or is not in its foreground) is ended, and `stopped`
// says by which signal; the status is then 128 + that signal, as a shell
// gives for a stopped job.  At a terminal this process stops with it, as a
// shell's job does, and `fg` continues both.
// The record is carried to its file through a FIFO beside it: where it
// cannot be written whole (a full disk), the trace is ended at once, and
// `unwritten` says why; strace itself says nothing of it.
int trace(const TraceRun &o, const std::filesystem::path &strace, const std::filesystem::path &record,
	  Signals &signals, TraceEnd &ended, int &stopped, std::error_code &unwritten);

// The suite's own programs: those named in the .programs list of `folder`,
// each known by being that very file, wherever a learner runs it from (a
// link to it too).  A learner's own program of the same name is not one.
// None where the folder holds no list.
std::optional<Suite> suite_in(const std::filesystem::path &folder);

}  // namespace tools
