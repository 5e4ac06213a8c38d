#include "terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tools {

namespace {

// Ctrl-Z while a key is awaited, told through a pipe of its own.
int stop_pipe[2] = {-1, -1};

void on_stop(int)
{
	int saved = errno;
	char byte = 'z';
	[[maybe_unused]] ssize_t n = write(stop_pipe[1], &byte, 1);
	errno = saved;
}

// SIGTTOU held off while the modes change, in case this process is no
// longer in the terminal's foreground.
void set_modes(int fd, const termios &t)
{
	sigset_t ttou, old;
	sigemptyset(&ttou);
	sigaddset(&ttou, SIGTTOU);
	sigprocmask(SIG_BLOCK, &ttou, &old);
	while (tcsetattr(fd, TCSANOW, &t) != 0 && errno == EINTR) {
	}
	sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

struct Terminal::State {
	int fd = -1;
	termios person{};  // the modes found at the start
	bool echo = true;  // the tour's own wish
	bool changed = false;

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
		// Also where only a job changed them (a program killed in raw mode).
		if (state_->changed || state_->foreground())
			restore();
		close(state_->fd);
	}
	delete state_;
}

bool Terminal::open() const { return state_->fd >= 0; }

int Terminal::fd() const { return state_->fd; }

namespace {

winsize size_of(int fd)
{
	winsize w{};
	if (fd < 0 || ioctl(fd, TIOCGWINSZ, &w) != 0)
		return {};
	return w;
}

}  // namespace

int Terminal::rows() const
{
	winsize w = size_of(state_->fd);
	return w.ws_row ? w.ws_row : 24;
}

int Terminal::columns() const
{
	winsize w = size_of(state_->fd);
	return w.ws_col ? w.ws_col : 80;
}

void Terminal::echo(bool on)
{
	state_->echo = on;
	if (open() && state_->foreground()) {
		set_modes(state_->fd, state_->mine());
		state_->changed = true;
	}
}

void Terminal::discard()
{
	if (open())
		tcflush(state_->fd, TCIFLUSH);
}

std::optional<char> Terminal::key(int interrupt)
{
	State &s = *state_;
	if (!open())
		return std::nullopt;
	// Ctrl-Z meanwhile: the modes are given back before this process
	// stops, and set again once it is continued.
	struct sigaction catch_stop {
	}, before{};
	catch_stop.sa_handler = on_stop;
	sigemptyset(&catch_stop.sa_mask);
	bool held = false;
	if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
		sigaction(SIGTSTP, nullptr, &before);
		if (before.sa_handler == SIG_DFL) {
			sigaction(SIGTSTP, &catch_stop, nullptr);
			held = true;
		}
	}
	termios one = s.mine();
	one.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
	one.c_cc[VMIN] = 1;
	one.c_cc[VTIME] = 0;
	// Not in the foreground, the read stops this process as at a shell,
	// and the modes of whoever has the terminal stay theirs.
	if (s.foreground()) {
		set_modes(s.fd, one);
		s.changed = true;
	}

	std::optional<char> got;
	for (;;) {
		pollfd fds[3] = {
			{s.fd, POLLIN, 0}, {interrupt, POLLIN, 0}, {held ? stop_pipe[0] : -1, POLLIN, 0}};
		if (poll(fds, 3, -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		if (fds[1].revents)
			break;
		if (fds[2].revents) {
			char byte;
			while (read(stop_pipe[0], &byte, 1) == 1) {
			}
			restore();
			sigaction(SIGTSTP, &before, nullptr);
			raise(SIGTSTP);
			// Continued: the prompt is to be shown again.
			got = '\x1a';
			break;
		}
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
	if (held) {
		sigaction(SIGTSTP, &before, nullptr);
		close(stop_pipe[0]);
		close(stop_pipe[1]);
		stop_pipe[0] = stop_pipe[1] = -1;
	}
	if (s.foreground())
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
	if (open() && state_->foreground()) {
		set_modes(state_->fd, state_->mine());
		state_->changed = true;
	}
}

}  // namespace tools
