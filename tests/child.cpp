/*
 * Runs a program under test, collects its output and the way its processes ended within time
 * limits, and looks up processes through /proc. The constructor builds a plan and starts it;
 * expect and send can then hold a dialogue with the running program, and wait gathers the rest.
 * Output read by expect is kept in early_, which wait moves into the result, so a dialogue takes
 * nothing away from it. Signals and waits address the group numbered pid_, so the started process
 * must lead a group of its own.
 */
#include "child.hpp"

#include "ends.hpp"
#include "wrapper.hpp"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace suite {

namespace {

using clock = std::chrono::steady_clock;

// Orphans of a run (join-two's writer, once the reader has ended) are
// handed to this process, so that their end can be observed too.  Writing
// to a pipe whose reader has gone must not kill the test itself.
void prepare_test_process()
{
	static const bool done = [] {
		if (prctl(PR_SET_CHILD_SUBREAPER, 1) == -1)
			throw std::system_error(errno, std::generic_category(), "prctl");
		// With SIGPIPE ignored such a write fails with EPIPE instead, which feed takes as the end
		// of the input.
		std::signal(SIGPIPE, SIG_IGN);
		return true;
	}();
	(void)done;
}

Plan plan_of(const Launch &launch, const Ends &ends)
{
	if (launch.terminal && launch.out != Sink::pty)
		throw std::logic_error("terminal: standard output is not a pseudo-terminal");
	return {.path = launch.program.string(),
		.argv = launch.argv,
		.env = launch.env,
		.cwd = launch.cwd.string(),
		.fds = ends.slots,
		.terminal = launch.terminal ? 1 : -1,
		.ignore_sigpipe = launch.ignore_sigpipe,
		.ignore_sigchld = launch.ignore_sigchld,
		.umask = launch.umask,
		.fd_limit = launch.fd_limit};
}

Ending ending(const siginfo_t &info)
{
	Ending e;
	e.pid = info.si_pid;
	// si_status holds the exit code after CLD_EXITED and the signal number otherwise.
	if (info.si_code == CLD_EXITED)
		e.status = info.si_status;
	else
		e.signal = info.si_status;
	return e;
}

}  // namespace

Child::Child(const Launch &launch) : launch_(launch), ends_(std::make_unique<Ends>(launch))
{
	prepare_test_process();
	Plan plan = plan_of(launch, *ends_);
	log_ = wrap(plan, launch.program, launch.cwd);
	if (ends_->terminal)
		modes_at_start_ = terminal_modes();
	// The clock starts before spawn, so starting up counts against the limit.
	start_ = clock::now();
	pid_ = spawn(plan);
	ends_->given.clear();
}

Child::~Child()
{
	if (!waited_) {
		kill();
		try {
			wait();
		} catch (...) {
		}
	}
}

void Child::kill() const
{
	// Without the check, a pid_ of 0 would signal this process's own group.
	if (pid_ > 0)
		::kill(-pid_, SIGKILL);
}

void Child::read_streams(Result &r)
{
	for (Fd *fd : {&ends_->out, &ends_->err}) {
		const bool out = fd == &ends_->out;
		char buf[65536];
		while (*fd) {
			ssize_t n = read(fd->get(), buf, sizeof buf);
			if (n > 0) {
				(out ? r.out : r.err).append(buf, n);
				if (out)
					r.out_chunks.push_back({clock::now() - start_, std::string(buf, n)});
				continue;
			}
			// EAGAIN means nothing to read for now: the descriptor stays open for the next round.
			if (n == -1 && errno == EINTR)
				continue;
			// End of a pipe, or EIO from a pty whose last slave has gone.
			if (n == 0 || errno != EAGAIN)
				fd->reset();
			break;
		}
	}
}

bool Child::expect(std::string_view text, ms limit)
{
	auto give_up = clock::now() + limit * time_scale();
	for (;;) {
		read_streams(early_);
		// The search resumes behind the last match: with "ok ok" read, a first expect("ok") sets
		// seen_ to 2 and a second one matches at 3, not at 0 again.
		std::size_t at = early_.out.find(text, seen_);
		if (at != std::string::npos) {
			seen_ = at + text.size();
			return true;
		}
		if (clock::now() >= give_up)
			return false;
		std::vector<pollfd> fds;
		for (const Fd *fd : {&ends_->out, &ends_->err})
			if (*fd)
				fds.push_back({fd->get(), POLLIN, 0});
		if (fds.empty())
			return false;
		poll(fds.data(), fds.size(), 5);
	}
}

void Child::send(std::string_view bytes)
{
	if (!ends_->terminal)
		throw std::logic_error("send: standard output is not a pseudo-terminal");
	for (std::size_t done = 0; done < bytes.size();) {
		ssize_t n = write(ends_->terminal.get(), bytes.data() + done, bytes.size() - done);
		if (n == -1 && errno != EINTR && errno != EAGAIN)
			throw std::system_error(errno, std::generic_category(), "write to the terminal");
		done += n > 0 ? n : 0;
	}
}

unsigned Child::terminal_modes() const
{
	termios t;
	if (!ends_->terminal || tcgetattr(ends_->terminal.get(), &t) == -1)
		throw std::logic_error("terminal_modes: standard output is not a pseudo-terminal");
	return t.c_lflag;
}

bool Child::reap(Result &r)
{
	// Collects every member that has ended so far; true means that some are still running, false
	// that the group has no children left to wait for.
	for (;;) {
		siginfo_t info{};
		if (waitid(P_PGID, pid_, &info, WEXITED | WNOHANG) == -1) {
			if (errno == EINTR)
				continue;
			return false;  // ECHILD: nobody left in the group
		}
		if (info.si_pid == 0)
			return true;
		Ending e = ending(info);
		if (e.pid == pid_) {
			static_cast<Ending &>(r) = e;
			ended_ = true;
		} else {
			r.others.push_back(e);
		}
	}
}

// Writes what the pipe takes of the input; once all of it is written, or
// the program has closed its end, the pipe is closed and the rest dropped.
void Child::feed()
{
	Fd &in = ends_->input;
	while (in) {
		ssize_t n = 0;
		// With all input written, or none given, n stays 0 and control falls through to the reset,
		// which gives the program its end of input.
		if (fed_ < launch_.input.size())
			n = write(in.get(), launch_.input.data() + fed_, launch_.input.size() - fed_);
		if (n > 0) {
			fed_ += n;
			continue;
		}
		if (n == -1 && (errno == EAGAIN || errno == EINTR))
			break;
		in.reset();
	}
}

Result Child::wait()
{
	Result r = std::move(early_);
	r.pid = pid_;
	// Set before anything below can throw, so that the destructor does not wait a second time.
	waited_ = true;

	// A wrapper slows every start many times over, the more so on a
	// machine with few cores: its preset stretches the limits.
	const int scale = time_scale();
	// With a limit of 10 s and a scale of 4, the stop signal goes out at 40 s, SIGKILL at 52 s,
	// and the loop gives up at 60 s.
	const auto deadline = start_ + launch_.limit * scale;
	const auto hard = deadline + sec(3) * scale;  // after the stop signal, SIGKILL
	const auto give_up = hard + sec(2) * scale;
	bool stopped = false, killed = false, group_left = true;

	for (;;) {
		if (group_left)
			group_left = reap(r);
		std::vector<pollfd> fds;
		for (const Fd *fd : {&ends_->out, &ends_->err})
			if (*fd)
				fds.push_back({fd->get(), POLLIN, 0});
		// An ended program is not enough: other group members may still run, and a stream may
		// still hold unread output.
		if (ended_ && !group_left && fds.empty())
			break;
		if (ends_->input)
			fds.push_back({ends_->input.get(), POLLOUT, 0});

		auto now = clock::now();
		if (!stopped && now >= deadline) {
			r.timed_out = stopped = true;
			::kill(-pid_, launch_.stop_signal);
		}
		if (!killed && now >= hard) {
			killed = true;
			kill();
		}
		if (now >= give_up)
			break;

		// The end of a process wakes no descriptor here, so the 5 ms timeout brings the loop back
		// to reap.
		poll(fds.data(), fds.size(), 5);
		read_streams(r);
		feed();
	}

	if (!ends_->out_file.empty())
		r.out = read_file(ends_->out_file);
	if (!ends_->err_file.empty())
		r.err = read_file(ends_->err_file);
	if (log_) {
		r.out = without_wrapper_lines(r.out);
		r.wrapper_errors = log_->errors();
		log_.reset();
	}
	return r;
}

int time_scale()
{
	const char *scale = std::getenv("SUITE_TIME_SCALE");
	// Unset, zero, negative or non-numeric values all give 1, so limits are never shortened.
	return scale ? std::max(1, std::atoi(scale)) : 1;
}

std::vector<pid_t> strays()
{
	std::vector<pid_t> left;
	for (auto &task : fs::directory_iterator("/proc/self/task")) {
		std::istringstream children(read_file(task.path() / "children"));
		for (pid_t pid; children >> pid;) {
			std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
			// The state follows the last ") ", since a process name may itself contain
			// parentheses.
			if (stat.substr(stat.rfind(") ") + 2, 1) == "Z")
				waitpid(pid, nullptr, 0);  // ended: only its status was left
			else
				left.push_back(pid);
		}
	}
	for (pid_t pid : left) {
		::kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
	return left;
}

bool blocked_below(pid_t root, std::string_view comm, std::string_view where, std::chrono::milliseconds limit)
{
	// A process may end while it is read: what it no longer has is empty.
	auto read = [](const fs::path &path) {
		std::ifstream f(path, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(f), {});
	};
	auto deadline = std::chrono::steady_clock::now() + limit;
	do {
		std::vector<pid_t> todo{root};
		while (!todo.empty()) {
			std::string at = "/proc/" + std::to_string(todo.back());
			todo.pop_back();
			std::error_code ec;
			// With ec, a process already gone yields an empty walk instead of an exception.
			for (auto &task : fs::directory_iterator(at + "/task", ec)) {
				std::istringstream children(read(task.path() / "children"));
				for (pid_t pid; children >> pid;)
					todo.push_back(pid);
			}
			std::string name = read(at + "/comm");
			// /proc ends the name with a newline, so "cat" is compared as "cat\n".
			if (name != std::string(comm) + "\n")
				continue;
			std::string wchan = read(at + "/wchan");
			if (wchan.empty() || wchan == "0" || wchan.find(where) != std::string::npos)
				return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	} while (std::chrono::steady_clock::now() < deadline);
	return false;
}

}  // namespace suite
