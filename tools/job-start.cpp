#include "job-start.hpp"

#include "sys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace tools::start {

std::vector<std::string> candidates(const Command &c)
{
	const std::string &word = c.argv.front();
	if (word.find('/') != std::string::npos)
		return {word};
	std::optional<std::string> path;
	if (c.env) {
		for (const std::string &v : *c.env)
			if (v.starts_with("PATH="))
				path = v.substr(5);
	}
	std::vector<std::string> out;
	for (const auto &dir : sys::search_dirs(path ? *path : sys::path_variable()))
		// cppcheck-suppress useStlAlgorithm
		out.push_back((dir / word).string());
	return out;
}

Plan plan_of(const Command &c)
{
	Plan p;
	for (const ChildFd &r : c.fds) {
		if (r.fd < 0 || (r.action == ChildFd::Action::from && r.source < 0))
			throw std::invalid_argument("tools::Command: a descriptor rule names no descriptor");
		std::erase_if(p.rules, [&](const ChildFd &o) { return o.fd == r.fd; });
		p.rules.push_back(r);
		p.above = std::max({p.above, r.fd + 1, r.source + 1});
	}
	for (const ChildFd &r : p.rules)
		if (r.fd > 2 && r.action != ChildFd::Action::close)
			p.kept.push_back(r.fd);
	std::ranges::sort(p.kept);
	return p;
}

namespace {

void close_from(int from, int to)  // both included; to < 0: every one after
{
	if (to >= 0 && to < from)
		return;
#ifdef SYS_close_range
	if (syscall(SYS_close_range, static_cast<unsigned>(from), to < 0 ? ~0U : static_cast<unsigned>(to),
		    0) == 0)
		return;
#endif
	long limit = to >= 0 ? to : std::min(sysconf(_SC_OPEN_MAX), 65536L);
	for (long fd = from; fd <= limit; ++fd)
		close(static_cast<int>(fd));
}

// In the child: the descriptors made as planned (async-signal-safe calls
// alone).  The report pipe is moved out of the way first and kept.
void arrange(const Plan &p, int &report)
{
	int moved = fcntl(report, F_DUPFD_CLOEXEC, p.above + static_cast<int>(p.rules.size()));
	if (moved >= 0) {
		close(report);
		report = moved;
	}
	// Each source copied above every target first, so that no copy lands
	// on a source not yet copied.
	int copies[64];
	std::size_t n = 0;
	for (const ChildFd &r : p.rules) {
		if (n == std::size(copies))
			break;
		copies[n++] = r.action == ChildFd::Action::from ? fcntl(r.source, F_DUPFD, p.above) : -1;
	}
	for (std::size_t i = 0; i < n; ++i) {
		const ChildFd &r = p.rules[i];
		switch (r.action) {
		case ChildFd::Action::from:
			if (copies[i] >= 0)
				dup2(copies[i], r.fd);
			else
				close(r.fd);
			break;
		case ChildFd::Action::keep:
			fcntl(r.fd, F_SETFD, 0);
			break;
		case ChildFd::Action::close:
			close(r.fd);
			break;
		}
	}
	// Everything else above 2 closed: the copies, and whatever the
	// starter was given or holds.
	int from = 3;
	for (int k : p.kept) {
		if (k < from)
			continue;
		close_from(from, k - 1);
		from = k + 1;
	}
	if (report >= from) {
		close_from(from, report - 1);
		close_from(report + 1, -1);
	} else {
		close_from(from, -1);
	}
}

}  // namespace

std::vector<char *> pointers(std::vector<std::string> &strings)
{
	std::vector<char *> out;
	out.reserve(strings.size() + 1);
	std::ranges::transform(strings, std::back_inserter(out), [](std::string &s) { return s.data(); });
	out.push_back(nullptr);
	return out;
}

// The child, between fork and exec: async-signal-safe calls alone.
[[noreturn]] void child(int report, const Plan &plan, bool foreground, const char *cwd,
			const std::vector<char *> &paths, char *const argv[], char *const envp[])
{
	setpgid(0, 0);
	struct sigaction dfl {};
	dfl.sa_handler = SIG_DFL;
	sigemptyset(&dfl.sa_mask);
	// A stop sent to the starter's group while this child was still in it
	// (Ctrl-Z typed in the instant of the fork) is the starter's to act
	// on: ignoring a signal throws away what of it is pending, so that the
	// child does not stop too, leaving two stops for one fg to continue.
	// Thrown away before the terminal is the job's: a Ctrl-Z typed from
	// then on is the job's own, and stops it at its exec.
	struct sigaction ign {};
	ign.sa_handler = SIG_IGN;
	sigemptyset(&ign.sa_mask);
	for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
		sigaction(sig, &ign, nullptr);
		sigaction(sig, &dfl, nullptr);
	}
	if (foreground)
		tcsetpgrp(0, getpid());  // every signal is blocked here, SIGTTOU too
	arrange(plan, report);
	for (int sig = 1; sig < NSIG; ++sig)
		if (sig != SIGKILL && sig != SIGSTOP)
			sigaction(sig, &dfl, nullptr);
	Failure f{1, 0};
	if (cwd && chdir(cwd) != 0) {
		f.error = errno;
	} else {
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		f.stage = 0;
		f.error = ENOENT;
		bool denied = false;
		for (char *path : paths) {
			if (!path)
				break;
			execve(path, argv, envp);
			int e = errno;
			struct stat st {};
			if (e == EACCES && stat(path, &st) == 0 && S_ISDIR(st.st_mode))
				e = EISDIR;
			if (e == EACCES) {
				denied = true;
			} else if (e != ENOENT && e != ENOTDIR) {
				f.error = e;
				break;
			}
		}
		if (denied && (f.error == ENOENT || f.error == ENOTDIR))
			f.error = EACCES;
	}
	[[maybe_unused]] ssize_t n = write(report, &f, sizeof f);
	_exit(f.stage == 0 && f.error == ENOENT ? 127 : 126);
}

}  // namespace tools::start
