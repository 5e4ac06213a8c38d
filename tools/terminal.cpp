#include "terminal.hpp"

#include "sys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tools {

namespace {

// The modes changed only from the terminal's foreground: in the
// background they are the shell's, or another job's.  SIGTTOU is held off
// meanwhile for the instant the foreground may change under it.
void set_modes(int fd, const termios &t)
{
	if (tcgetpgrp(fd) != getpgrp())
		return;
	sys::BlockSignals held{SIGTTOU};
	while (tcsetattr(fd, TCSANOW, &t) != 0 && errno == EINTR) {
	}
}

}  // namespace

struct Terminal::State {
	int fd = -1;
	termios person{};  // the modes found at the start
	bool echo = true;  // the tour's own wish

	termios mine() const
	{
		termios t = person;
		if (!echo)
			t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
		return t;
	}
	bool foreground() const { return tcgetpgrp(fd) == getpgrp(); }
};

Terminal::Terminal() : state_(new State)
{
	int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (tty < 0)
		return;
	if (tcgetpgrp(tty) != getpgrp() || tcgetattr(tty, &state_->person) != 0) {
		close(tty);
		return;
	}
	state_->fd = tty;
}

Terminal::~Terminal()
{
	if (state_->fd >= 0) {
		// Also where only a job changed them (a program killed in raw
		// mode); never from the background.
		restore();
		close(state_->fd);
	}
	delete state_;
}

bool Terminal::open() const { return state_->fd >= 0; }

int Terminal::fd() const { return state_->fd; }

bool Terminal::foreground() const { return open() && state_->foreground(); }

bool Terminal::background() const
{
	if (!open())
		return false;
	pid_t group = tcgetpgrp(state_->fd);
	return group > 0 && group != getpgrp();
}

void Terminal::echo(bool on)
{
	state_->echo = on;
	if (open())
		set_modes(state_->fd, state_->mine());
}

void Terminal::discard()
{
	// From the background a flush would stop this process (SIGTTOU).
	if (foreground())
		tcflush(state_->fd, TCIFLUSH);
}

std::optional<char> Terminal::key(int interrupt)
{
	State &s = *state_;
	if (!open())
		return std::nullopt;
	termios one = s.mine();
	one.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
	one.c_cc[VMIN] = 1;
	one.c_cc[VTIME] = 0;
	// Not in the foreground, the read stops this process as at a shell,
	// and the modes of whoever has the terminal stay theirs.
	set_modes(s.fd, one);

	std::optional<char> got;
	for (;;) {
		pollfd fds[2] = {{s.fd, POLLIN, 0}, {interrupt, POLLIN, 0}};
		if (poll(fds, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		if (fds[1].revents)
			break;
		if (fds[0].revents) {
			char c;
			ssize_t n = read(s.fd, &c, 1);
			if (n == 1)
				got = c;
			else if (n < 0 && (errno == EINTR || errno == EAGAIN))
				continue;
			break;
		}
	}
	set_modes(s.fd, s.mine());
	return got;
}

void Terminal::restore()
{
	if (open())
		set_modes(state_->fd, state_->person);
}

void Terminal::resume()
{
	if (open())
		set_modes(state_->fd, state_->mine());
}

}  // namespace tools
