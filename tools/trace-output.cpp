// Where the system-call view writes, a file written whole or not at all.
#include "trace-output.hpp"

#include "record.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace tools {

namespace {

std::string partial_;  // see Output::partial

void tell(std::string_view text) { (void)sys::write_all(2, text); }

}  // namespace

const std::string &Output::partial() { return partial_; }

Output::Output(std::string named, bool closed, const sys::BrokenPipe &pipe, std::function<void()> heed,
	       int wake)
    : named_(std::move(named)), lost_(closed && named_.empty() ? EBADF : 0), pipe_(pipe),
      heed_(std::move(heed)), wake_(wake)
{
}

Output::~Output()
{
	if (fd_ > 2)
		close(fd_);
	if (!partial_.empty())
		unlink(std::exchange(partial_, {}).c_str());
}

bool Output::open()
{
	if (std::exchange(opened_, true) || named_.empty())
		return fd_ >= 0;
	struct stat st {};
	if (stat(named_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
		// /dev/null, a terminal, a FIFO: written as it is.
		fd_ = ::open(named_.c_str(), O_WRONLY | O_CLOEXEC);
	} else {
		std::error_code ec;
		std::filesystem::path to = std::filesystem::weakly_canonical(named_, ec);
		target_ = ec ? named_ : to.string();
		// Hidden beside it, so that the rename stays on its file system.
		std::string hidden = ".";
		hidden += std::filesystem::path(target_).filename().string();
		hidden += ".XXXXXX";
		std::string made = (std::filesystem::path(target_).parent_path() / hidden).string();
		fd_ = mkostemp(made.data(), O_CLOEXEC);
		if (fd_ >= 0) {
			partial_ = made;
			// As the file it replaces was, or as a new one is made.
			mode_t mask = umask(0);
			umask(mask);
			fchmod(fd_, S_ISREG(st.st_mode) ? st.st_mode & 07777 : 0666 & ~mask);
		}
	}
	if (fd_ < 0)
		lost_ = errno;
	return fd_ >= 0;
}

void Output::put(std::string_view text)
{
	if (text.size() >= 1 << 16) {
		// A big piece is written from where it lies, not copied first.
		flush();
		send(text);
		return;
	}
	buf_ += text;
	if (buf_.size() >= 1 << 16)
		flush();
}

void Output::line(std::string_view text)
{
	buf_ += text;
	buf_ += '\n';
	if (buf_.size() >= 1 << 16)
		flush();
}

int Output::finish()
{
	flush();
	if (fd_ > 2 && close(std::exchange(fd_, -1)) != 0 && !lost_)
		lost_ = errno;
	if (!partial_.empty()) {
		if (!lost_ && rename(partial_.c_str(), target_.c_str()) != 0)
			lost_ = errno;
		if (lost_)
			unlink(partial_.c_str());
		partial_.clear();
	}
	if (!lost_)
		return 0;
	// A reader gone is told by the status alone, as a shell tells it;
	// where SIGPIPE was ignored, it is a failed write like any other.
	if (!named_.empty() && (lost_ != EPIPE || pipe_.ignored())) {
		std::string shown;
		escape_controls(named_, shown);
		tell("trace: cannot write " + shown + ": " + std::strerror(lost_) + "\n");
	}
	return pipe_.status(lost_);
}

// Whether the output is one that no reader holds up: a regular file, or a
// device that is no terminal (/dev/null).  Asked once.
bool Output::at_once()
{
	if (at_once_ < 0) {
		struct stat st {};
		bool file = fd_ >= 0 && fstat(fd_, &st) == 0 &&
			    (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !isatty(fd_)));
		at_once_ = file ? 1 : 0;
	}
	return at_once_ == 1;
}

// A piece at a time, each once the descriptor can take it, so that a
// signal is seen while a reader that has stopped reading holds the
// writing up; into a file, all at once.
void Output::flush()
{
	send(buf_);
	buf_.clear();
}

void Output::send(std::string_view rest)
{
	heed_();
	open();
	if (!rest.empty() && !lost_ && at_once()) {
		// A file, or /dev/null: nothing holds the writing up, and a big
		// view is written in as few calls as it can be.
		while (!rest.empty() && !lost_) {
			ssize_t n = ::write(fd_, rest.data(), rest.size());
			if (n < 0 && errno == EINTR) {
				heed_();
				continue;
			}
			if (n < 0)
				lost_ = errno;
			else
				rest.remove_prefix(static_cast<std::size_t>(n));
		}
		return;
	}
	while (!rest.empty() && !lost_) {
		heed_();
		pollfd ready[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
		if (poll(ready, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			lost_ = errno;
			break;
		}
		// A signal is seen at the top; an error, by the write.
		if (ready[1].revents != 0 || ready[0].revents == 0)
			continue;
		std::size_t piece = std::min<std::size_t>(rest.size(), PIPE_BUF);
		ssize_t n = ::write(fd_, rest.data(), piece);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			lost_ = errno;
		else
			rest.remove_prefix(static_cast<std::size_t>(n));
	}
}

}  // namespace tools
