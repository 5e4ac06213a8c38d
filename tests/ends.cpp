/*
 * Turns a Launch into descriptors: for each of 0, 1 and 2 the constructor opens what the Launch
 * picks, records the child's end in slots and given, and keeps the test's end of a pipe or
 * pseudo-terminal, set non-blocking. A failed system call surfaces as std::system_error through
 * check(). The destructor removes the output files in its body, before the members holding their
 * locks are destroyed.
 */
#include "ends.hpp"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <system_error>

namespace suite {

namespace {

int check(int r, const char *what)
{
	if (r == -1)
		throw std::system_error(errno, std::generic_category(), what);
	return r;
}

struct Pair {
	Fd read, write;
};

Pair make_pipe()
{
	int p[2];
	check(pipe2(p, O_CLOEXEC), "pipe");
	return {Fd(p[0]), Fd(p[1])};
}

// F_SETFL replaces the status flags and acts on the open file description, so duplicates of the
// descriptor turn non-blocking too.
void nonblocking(const Fd &fd) { check(fcntl(fd.get(), F_SETFL, O_NONBLOCK), "fcntl"); }

// A pseudo-terminal of the given size that passes bytes on as written,
// with no "\r\n" for "\n": {master, slave}.
Pair make_pty(unsigned short rows, unsigned short columns)
{
	int master, slave;
	winsize size = {rows, columns, 0, 0};
	check(openpty(&master, &slave, nullptr, nullptr, &size), "openpty");
	Pair p{Fd(master), Fd(slave)};
	termios t;
	check(tcgetattr(slave, &t), "tcgetattr");
	t.c_oflag &= ~OPOST;
	check(tcsetattr(slave, TCSANOW, &t), "tcsetattr");
	// openpty takes no close-on-exec flag, so it is set on each end afterwards.
	check(fcntl(master, F_SETFD, FD_CLOEXEC), "fcntl");
	check(fcntl(slave, F_SETFD, FD_CLOEXEC), "fcntl");
	return p;
}

fs::path make_file(Fd &fd)
{
	std::string p = (sys::temp_base() / scratch_name("out")).string();
	// mkostemp writes the real name over the XXXXXX in p, so p is the file's path only after this
	// call.
	fd = Fd(check(mkostemp(p.data(), O_CLOEXEC), "mkostemp"));
	return p;
}

// The test's own descriptor, unless it is a terminal: ctest gives every
// test the terminal it was started at, which no run may reach.
Fd inherited(int fd, int flags)
{
	if (isatty(fd))
		return open_fd("/dev/null", flags);
	return Fd(check(fcntl(fd, F_DUPFD_CLOEXEC, 0), "fcntl"));
}

}  // namespace

Ends::Ends(const Launch &launch)
{
	auto give = [&](int number, Fd fd) {
		// The number is read before the move; given then keeps the descriptor open, so the slot's
		// number stays valid until given lets go of it.
		slots.push_back({number, fd.get()});
		given.push_back(std::move(fd));
	};

	switch (launch.in) {
	case Source::bytes: {
		Pair p = make_pipe();
		nonblocking(p.write);
		input = std::move(p.write);
		give(0, std::move(p.read));
		break;
	}
	case Source::null:
		give(0, open_fd("/dev/null", O_RDONLY));
		break;
	case Source::closed:
		break;
	case Source::inherit:
		give(0, inherited(0, O_RDONLY));
		break;
	}

	for (int number : {1, 2}) {
		Fd &mine = number == 1 ? out : err;
		switch (number == 1 ? launch.out : launch.err) {
		case Sink::pipe: {
			Pair p = make_pipe();
			mine = std::move(p.read);
			give(number, std::move(p.write));
			break;
		}
		case Sink::pty: {
			Pair p = make_pty(launch.rows, launch.columns);
			// The duplicate shares the master's open file description, so making mine non-blocking
			// below covers terminal as well.
			if (number == 1)
				terminal = Fd(check(fcntl(p.read.get(), F_DUPFD_CLOEXEC, 0), "fcntl"));
			mine = std::move(p.read);
			give(number, std::move(p.write));
			break;
		}
		case Sink::file: {
			Fd fd;
			(number == 1 ? out_file : err_file) = make_file(fd);
			(number == 1 ? out_held : err_held) = held(fd);
			give(number, std::move(fd));
			break;
		}
		case Sink::full:
			give(number, open_fd("/dev/full", O_WRONLY));
			break;
		case Sink::null:
			give(number, open_fd("/dev/null", O_WRONLY));
			break;
		case Sink::closed:
			break;
		case Sink::inherit:
			give(number, inherited(number, O_WRONLY));
			break;
		}
		// Only a pipe or a pseudo-terminal leaves the test a read end; for the other sinks mine is
		// empty.
		if (mine)
			nonblocking(mine);
	}

	// These sources go into slots alone, not given: closing them is not left to this object.
	for (auto [number, source] : launch.fds)
		slots.push_back({number, source});
}

Ends::~Ends()
{
	std::error_code ec;
	for (const fs::path *p : {&out_file, &err_file})
		if (!p->empty())
			fs::remove(*p, ec);
}

void PrintTo(Sink s, std::ostream *os)
{
	static const char *const names[] = {"Pipe", "File", "Pty", "Full", "Null", "Closed", "Inherit"};
	*os << names[static_cast<int>(s)];
}

}  // namespace suite
