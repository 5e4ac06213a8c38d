#include "strace.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <vector>

namespace tools {

namespace {

namespace fs = std::filesystem;

bool runnable(const fs::path &p)
{
	struct stat st {};
	return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

fs::path look_for()
{
	if (const char *named = std::getenv("STRACE"); named && *named)
		return runnable(named) ? fs::path(named) : fs::path();
	const char *path = std::getenv("PATH");
	std::string_view rest = path ? path : "";
	for (bool more = !rest.empty(); more;) {
		std::size_t colon = rest.find(':');
		std::string_view dir = rest.substr(0, colon);
		if (!dir.empty() && runnable(fs::path(dir) / "strace"))
			return fs::path(dir) / "strace";
		more = colon != std::string_view::npos;
		rest.remove_prefix(more ? colon + 1 : rest.size());
	}
	const fs::path usual[] = {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"};
	auto found = std::ranges::find_if(usual, runnable);
	return found == std::end(usual) ? fs::path() : *found;
}

// Runs strace on a shell that does nothing, its standard input and output
// on /dev/null and its standard error kept for the reason.  It runs as a
// job of its own process group, and is given `limit`: a strace that does
// not end by then (a stand-in that never does, a tracer stuck) is killed,
// its whole group with it, and has not answered.
bool try_tracing(const fs::path &strace, std::string &said, bool &answered, std::chrono::milliseconds limit)
{
	answered = true;
	int err[2];
	if (pipe2(err, O_CLOEXEC) != 0)
		return false;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_adddup2(&actions, err[1], 2);
	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	sigset_t none, all;
	sigemptyset(&none);
	sigfillset(&all);
	posix_spawnattr_setsigmask(&attr, &none);
	posix_spawnattr_setsigdefault(&attr, &all);
	posix_spawnattr_setpgroup(&attr, 0);
	posix_spawnattr_setflags(&attr,
				 POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
	std::string path = strace.string();
	const char *words[] = {"strace", "-qq", "-e", "trace=none", "/bin/sh", "-c", ":", nullptr};
	std::vector<char *> argv;
	std::ranges::transform(words, std::back_inserter(argv),
			       [](const char *w) { return const_cast<char *>(w); });
	pid_t pid = -1;
	int failed = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attr);
	close(err[1]);
	auto deadline = std::chrono::steady_clock::now() + limit;
	int status = 0;
	bool reaped = false;
	char buf[512];
	// Standard error until it ends (or the limit passes: a process it
	// started may keep it open), then the status, waited for until the
	// limit too.
	for (bool open = true; failed == 0;) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		if (!open) {
			pid_t got = waitpid(pid, &status, WNOHANG);
			if (got == pid || (got < 0 && errno != EINTR)) {
				reaped = got == pid;
				break;
			}
		}
		if (left.count() <= 0) {
			answered = false;
			break;
		}
		pollfd p{.fd = open ? err[0] : -1, .events = POLLIN, .revents = 0};
		int ready = poll(
			&p, 1, static_cast<int>(std::min<long long>(left.count(), open ? left.count() : 20)));
		if (ready <= 0 || !open)
			continue;
		ssize_t n = read(err[0], buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			open = false;
			continue;
		}
		if (said.size() < 4096)
			said.append(buf, static_cast<std::size_t>(n));
	}
	close(err[0]);
	if (failed != 0)
		return false;
	if (!reaped) {
		kill(-pid, SIGKILL);
		kill(pid, SIGKILL);
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
		}
	}
	return answered && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string Strace::cannot() const
{
	if (path.empty())
		return "strace is not installed (on Debian and Ubuntu: apt-get install strace)";
	if (!answered)
		return "strace did not answer: " + path.string() +
		       " was tried on a shell doing nothing and had not ended " +
		       std::to_string(limit.count() / 1000) + " seconds later";
	if (!traces)
		return "strace may not trace here (ptrace is not permitted)";
	return "";
}

Strace find_strace()
{
	Strace s;
	s.path = look_for();
	if (!s.path.empty())
		s.traces = try_tracing(s.path, s.said, s.answered, Strace::limit);
	return s;
}

const Strace &strace()
{
	static const Strace found = find_strace();
	return found;
}

}  // namespace tools
