#include "spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace suite {

namespace {

[[noreturn]] void fail(const std::string &what)
{
	throw std::system_error(errno, std::generic_category(), what);
}

std::vector<char *> c_vector(std::vector<std::string> &v)
{
	std::vector<char *> p;
	p.reserve(v.size() + 1);
	for (auto &s : v)
		p.push_back(s.data());
	p.push_back(nullptr);
	return p;
}

// What the child needs, made before the fork: after it, the child may make
// async-signal-safe calls alone, and so allocates nothing.
struct Prepared {
	std::vector<std::string> args, env;
	std::vector<char *> argv, envp;
	std::vector<Slot> staged;  // each slot's source, once copied out of the way
	std::vector<int> numbers;  // the slots' numbers, in order, once each
};

Prepared prepare(const Plan &plan)
{
	Prepared p{plan.argv, plan.env, {}, {}, plan.fds, {}};
	p.argv = c_vector(p.args);
	p.envp = c_vector(p.env);
	for (const Slot &s : plan.fds) {
		if (s.number < 0 || s.number >= max_slot)
			throw std::logic_error("spawn: no descriptor " + std::to_string(s.number) +
					       " in a program");
		p.numbers.push_back(s.number);
	}
	std::ranges::sort(p.numbers);
	p.numbers.erase(std::unique(p.numbers.begin(), p.numbers.end()), p.numbers.end());
	return p;
}

// Closes every descriptor from `from` to `to`, both included.
void close_from(int from, int to)
{
	if (from <= to)
		close_range(static_cast<unsigned>(from), static_cast<unsigned>(to), 0);
}

[[noreturn]] void become(const Plan &plan, Prepared &p, int report)
{
	setsid();
	// The report and every source are first copied above the numbers a
	// program is given, so that placing one cannot overwrite another that
	// is still to be placed.
	report = fcntl(report, F_DUPFD_CLOEXEC, max_slot);
	for (Slot &s : p.staged)
		s.source = fcntl(s.source, F_DUPFD_CLOEXEC, max_slot);
	for (const Slot &s : p.staged)
		dup2(s.source, s.number);  // dup2 clears close-on-exec
	int from = 0;
	for (int n : p.numbers) {
		close_from(from, n - 1);
		from = n + 1;
	}
	close_from(from, report - 1);
	close_from(report + 1, ~0U >> 1);
	if (plan.terminal != -1)
		ioctl(plan.terminal, TIOCSCTTY, 0);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	// Started as a shell starts a job in the foreground, whatever this run
	// was started with: a test run in a shell's background has Ctrl-C and
	// Ctrl-\ ignored, which a program would inherit across its exec.
	for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
		signal(sig, SIG_DFL);
	signal(SIGPIPE, plan.ignore_sigpipe ? SIG_IGN : SIG_DFL);
	signal(SIGCHLD, plan.ignore_sigchld ? SIG_IGN : SIG_DFL);
	if (plan.umask)
		umask(*plan.umask);
	if (plan.fd_limit) {
		rlimit lim = {*plan.fd_limit, *plan.fd_limit};
		setrlimit(RLIMIT_NOFILE, &lim);
	}
	if (chdir(plan.cwd.c_str()) == 0)
		execve(plan.path.c_str(), p.argv.data(), p.envp.data());
	int e = errno;
	(void)!write(report, &e, sizeof e);
	_exit(127);
}

}  // namespace

pid_t spawn(const Plan &plan)
{
	Prepared p = prepare(plan);
	int report[2];  // carries errno from the child when it cannot start
	if (pipe2(report, O_CLOEXEC) == -1)
		fail("pipe");
	pid_t pid = fork();
	if (pid == -1) {
		int e = errno;
		close(report[0]);
		close(report[1]);
		errno = e;
		fail("fork");
	}
	if (pid == 0)
		become(plan, p, report[1]);
	close(report[1]);
	int e = 0;
	ssize_t n;
	do
		n = read(report[0], &e, sizeof e);
	while (n == -1 && errno == EINTR);
	close(report[0]);
	if (n == sizeof e) {
		waitpid(pid, nullptr, 0);
		errno = e;
		fail("cannot start " + plan.path);
	}
	return pid;
}

}  // namespace suite
