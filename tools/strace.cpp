#include "strace.hpp"

#include "sys.hpp"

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

fs::path look_for(std::string &named)
{
	if (const char *given = std::getenv("STRACE"); given && *given) {
		named = given;
		// A bare name is looked for on PATH, as a shell would.
		return sys::find_program(named, sys::path_variable()).value_or(fs::path());
	}
	if (auto on_path = sys::find_program("strace", sys::path_variable()))
		return *on_path;
	return sys::find_program("strace", "/usr/bin:/bin:/usr/local/bin").value_or(fs::path());
}

// Runs strace on a shell that does nothing, its standard input and output
// on /dev/null and its standard error kept: the shell's execve, as strace
// writes it, or the reason it could not trace.  It runs as a job of its own
// process group, and is given `limit`: a strace that does not end by then
// (a stand-in that never does, a tracer stuck) is killed, its whole group
// with it, and has not answered.  A program that ends well without telling
// the call is not strace.
bool try_tracing(const fs::path &strace, std::string &said, bool &answered, bool &is_strace,
		 std::chrono::milliseconds limit, bool &interrupted)
{
	interrupted = false;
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
	const char *words[] = {"strace", "-qq", "-e", "trace=execve", "/bin/sh", "-c", ":", nullptr};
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
	// Signalled only while it is still this process's child, not reaped:
	// a reaped one's identifier may be another process's by now.
	siginfo_t info{};
	if (!reaped && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
		if (info.si_pid == 0) {
			kill(-pid, SIGKILL);
			kill(pid, SIGKILL);
		}
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
		}
		reaped = true;
	}
	// A key typed in the instant it was started, while it was still in
	// this process's group, ended it: no answer, to be asked again.
	const int keys[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
	if (answered && reaped && WIFSIGNALED(status) &&
	    std::ranges::find(keys, WTERMSIG(status)) != std::end(keys)) {
		interrupted = true;
		return false;
	}
	bool ended_well = answered && reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
	// strace that may not trace says so and fails: "strace: ptrace(
	// PTRACE_TRACEME, ...): Operation not permitted", or "attach: ptrace(
	// PTRACE_SEIZE, 8): ...".  A program that fails saying neither, or that
	// ends well telling no call, is some other program.
	bool told_call = said.find("execve(") != std::string::npos;
	bool failed_as_strace =
		!answered || !reaped || !WIFEXITED(status) || said.find("ptrace") != std::string::npos;
	is_strace = told_call || (!ended_well && failed_as_strace);
	if (ended_well && is_strace)
		said.clear();
	return ended_well && is_strace;
}

}  // namespace

std::string Strace::cannot() const
{
	if (path.empty() && !named.empty()) {
		// A path or name of one program, never a command line.
		std::error_code ec;
		bool there = named.find('/') != std::string::npos && fs::exists(named, ec);
		return "STRACE names " + named + ", which " +
		       (there ? "is not a program it may run" : "is not found") +
		       (named.find(' ') != std::string::npos ? " (STRACE is a program's path or name alone, "
							       "with no options)"
							     : "");
	}
	if (path.empty())
		return "strace is not installed (on Debian and Ubuntu: apt-get install strace)";
	if (!is_strace)
		return (named.empty() ? path.string() : "STRACE names " + path.string() + ", which") +
		       " does not answer as strace: it was to trace a shell, and told none of its calls";
	if (!answered)
		return "strace did not answer: " + path.string() +
		       " was tried on a shell doing nothing and had not ended " +
		       std::to_string(limit.count() / 1000) + " seconds later";
	if (!traces)
		return "strace may not trace here (ptrace is not permitted)";
	return "";
}

namespace {

Strace find_strace()
{
	Strace s;
	sys::default_job_signals();
	s.path = look_for(s.named);
	bool interrupted = true;
	for (int tries = 0; !s.path.empty() && interrupted && tries < 3; ++tries) {
		s.said.clear();
		s.traces = try_tracing(s.path, s.said, s.answered, s.is_strace, Strace::limit, interrupted);
	}
	return s;
}

}  // namespace

const Strace &strace()
{
	static const Strace found = find_strace();
	return found;
}

}  // namespace tools
