// The tour's stage: a step's command run as a foreground job in a small
// environment, its output taken through a pipe or a pseudo-terminal, and
// how it ended, in words.
#include "tour.hpp"

#include "model.hpp"
#include "picture.hpp"
#include "record.hpp"
#include "trace-run.hpp"
#include "view.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace tour {

// A process's state as ps gives it, and where it waits if the kernel says.
std::string state_of(pid_t pid)
{
	auto st = tools::proc_state(pid);
	if (!st)
		return "ended";
	std::string state(1, st->code);
	if (!st->wchan.empty() && st->wchan != "0")
		state += ", in " + st->wchan;
	return state;
}

std::string name_of(pid_t pid)
{
	std::string name = read_text("/proc/" + std::to_string(pid) + "/comm");
	if (!name.empty() && name.back() == '\n')
		name.pop_back();
	return name;
}

// A process's descriptor that tells when it ends, whoever its parent: it
// names that process alone, whatever its number becomes later.
sys::Fd process_fd(pid_t pid) { return sys::Fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))); }

bool ends_within(const sys::Fd &pidfd, std::chrono::milliseconds limit)
{
	if (pidfd.get() < 0)
		return false;
	pollfd p{.fd = pidfd.get(), .events = POLLIN, .revents = 0};
	return poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

// How a job ended, as the tour tells it: its exit status, or the signal
// that killed it.  A shell gives the latter as 128 plus the signal, which
// no exit status of the program's own is.
std::string how_ended(const tools::Ending &e)
{
	if (e.how != tools::Ending::How::killed)
		return "exit status " + std::to_string(e.status);
	const char *name = sigabbrev_np(e.signal);
	return "killed by " +
	       (name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(e.signal));
}

// The status a note names: the shell's number, with the signal behind it.
std::string status_value(const tools::Ending &e)
{
	std::string n = std::to_string(e.status);
	return e.how == tools::Ending::How::killed ? n + " (" + how_ended(e) + ")" : n;
}

// Every command runs under this small environment, so that listings stay
// short; the shell that runs it adds PWD of its own.  Its output and errors
// go to `out`; it is given no other descriptor of the tour's.
tools::Command Tour::shell(const std::string &cmd, int out) const
{
	tools::Command c{.argv = {"sh", "-c", cmd}, .env = env_, .cwd = here_, .name = "tour", .fds = {}};
	c.fd(1, tools::ChildFd::Action::from, out).fd(2, tools::ChildFd::Action::from, out);
	return c;
}

// Waits for a job, holding the tour with it on Ctrl-Z; a signal that
// reaches the tour ends the job and then the tour.
tools::Ending Tour::wait(tools::Job &job, sys::Pty *pty, std::optional<std::chrono::milliseconds> limit,
			 Capture *capture)
{
	auto until = std::chrono::steady_clock::now() + limit.value_or(0ms);
	for (;;) {
		auto slice = std::chrono::milliseconds(100);
		if (limit)
			slice = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(
						   until - std::chrono::steady_clock::now()),
					   0ms, slice);
		tools::Ending e = job.wait(slice);
		if (pty != nullptr)
			relay(*pty, false);
		if (capture != nullptr)
			capture->take();
		// The job was given the signal, and its grace, as it came.
		if (int sig = signals_->last(); sig != 0) {
			job.end(sig);
			throw Leave::by(sig);
		}
		if (e.how == tools::Ending::How::stopped) {
			// Ctrl-Z, or SIGTSTP to the tour: the time held does not
			// count against the job's.
			auto held = std::chrono::steady_clock::now();
			hold(&job);
			until += std::chrono::steady_clock::now() - held;
			continue;
		}
		if (e.how != tools::Ending::How::timed_out) {
			if (term_->open())
				term_->resume();  // whatever the job left the modes at
			return e;
		}
		if (limit && std::chrono::steady_clock::now() >= until)
			return e;
	}
}

// A job ended by Ctrl-C or Ctrl-\ at the terminal, or by a signal that
// ends a tour, ends the tour too.
void Tour::ended(const tools::Ending &e) const
{
	if (e.how != tools::Ending::How::killed)
		return;
	const int ending[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
	if (std::ranges::find(ending, e.signal) != std::end(ending))
		throw Leave::by(e.signal, e.signal == SIGINT || e.signal == SIGQUIT);
	if (e.signal == SIGPIPE)
		throw Leave{e.status};
}

// Runs a command with its output and errors into a pipe of the tour's;
// what it wrote.
std::string Tour::take(const std::string &cmd, tools::Ending *how)
{
	Capture out;
	tools::Job job(shell(cmd, out.fd()));
	out.started();
	tools::Ending e = wait(job, nullptr, std::nullopt, &out);
	out.take();
	ended(e);
	if (how != nullptr)
		*how = e;
	return out.text();
}

// Relayed output of a live command, a whole line at a time.
void Tour::relay(sys::Pty &pty, bool last)
{
	partial_ += pty.take();
	if (last && !partial_.empty() && partial_.back() != '\n')
		partial_ += '\n';
	std::size_t end = partial_.rfind('\n');
	if (end == std::string::npos)
		return;
	measure();  // a terminal resized while the command writes
	Lines lines = output_lines(std::string_view(partial_).substr(0, end + 1), cols_, st_);
	partial_.erase(0, end + 1);
	put_lines(lines);
	relayed_ += static_cast<int>(lines.size());
}

// A signal that came since the last look: Ctrl-Z holds the tour, one that
// ends it ends it.
void Tour::heed()
{
	while (int sig = signals_->take())
		if (sig == SIGTSTP && signals_->last() == 0)
			hold(nullptr);
	if (int sig = signals_->last())
		throw Leave::by(sig);
}

// A trace's record read, modelled and diagnosed, and laid out as the figure
// (at no width yet); none kept where the record holds no call.
void Tour::read_trace(const fs::path &record, const tools::TraceEnd &trace_end,
		      const std::vector<tools::Given> &given)
{
	traced_.reset();
	int fd = open(record.c_str(), O_RDONLY | O_CLOEXEC);
	struct stat st {};
	if (fd < 0)
		return;  // strace did not start: it said why
	if (fstat(fd, &st) != 0 || st.st_size == 0) {
		close(fd);
		return;
	}
	tools::Reader reader(static_cast<std::size_t>(st.st_size), tools::shown_call);
	auto ended = tools::read_pieces(fd, [&](std::string_view piece) {
		heed();
		reader.add(piece);
	});
	if (!ended)
		failed("cannot read the record of the calls: " + std::string(std::strerror(errno)));
	if (!*ended)
		reader.cut_short();
	// Built in place: the model reads its calls where they are.
	auto t = std::make_unique<Traced>();
	t->calls = reader.finish();
	t->model = tools::model(t->calls, here_.string(), trace_end, given);
	t->model.start_known = true;
	t->findings = tools::findings_of(t->model, suite_);
	t->figure = tools::lay_out(t->model, t->findings);
	traced_ = std::move(t);
}

// The calls of the lesson's last trace, as the system-call view shows them
// at a width: a piece a line of the view's, folded.
std::vector<Lines> Tour::calls_at(std::size_t cols)
{
	std::vector<Lines> pieces;
	if (!traced_)
		return pieces;
	tools::ViewOptions how;
	how.width = cols;
	how.unicode = tools::utf8_locale();
	how.begins = [&] { pieces.emplace_back(); };
	tools::view(traced_->model, traced_->findings, how, [&](std::string_view line) {
		heed();
		if (pieces.empty())
			pieces.emplace_back();
		pieces.back().emplace_back(line);
	});
	return pieces;
}

}  // namespace tour
