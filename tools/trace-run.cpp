#include "trace-run.hpp"

#include "record.hpp"
#include "sys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

namespace tools {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// Every process strace traces, its children's children too.
std::vector<pid_t> traced_by(pid_t strace)
{
	std::vector<pid_t> out = children(strace);
	for (std::size_t i = 0; i < out.size() && out.size() < 100000; ++i) {
		std::vector<pid_t> kids = children(out[i]);
		out.insert(out.end(), kids.begin(), kids.end());
	}
	return out;
}

// The signal that stopped every process of the command, where each is
// stopped (a zombie aside) and the record ends telling so
// ("--- stopped by SIGSTOP ---"); else 0.
int stopped_itself(pid_t strace, const fs::path &record)
{
	std::size_t stopped = 0;
	for (pid_t p : traced_by(strace)) {
		auto st = proc_state(p);
		if (!st || st->code == 'Z')
			continue;
		if (st->code != 't' && st->code != 'T')
			return 0;
		++stopped;
	}
	if (stopped == 0)
		return 0;
	int fd = open(record.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return 0;
	char buf[4096];
	off_t size = lseek(fd, 0, SEEK_END);
	off_t from = std::max<off_t>(0, size - static_cast<off_t>(sizeof buf));
	ssize_t n = pread(fd, buf, sizeof buf, from);
	close(fd);
	if (n <= 0)
		return 0;
	std::string_view tail(buf, static_cast<std::size_t>(n));
	std::size_t at = tail.rfind("--- stopped by ");
	if (at == std::string_view::npos)
		return 0;
	std::string_view name = tail.substr(at + 15, tail.find(' ', at + 15) - (at + 15));
	for (int sig : {SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU})
		if (name == std::string("SIG") + sigabbrev_np(sig))
			return sig;
	return 0;
}

// The terminal's keys for a trace that strace itself does not hear.  strace
// ignores Ctrl-C and Ctrl-\ (-I3), so one typed while it starts, before its
// command runs, or after the command ended would reach no process that
// heeds it, and the trace would go on as if none had been typed.  A small
// process of this program's joins the job's group, where the terminal sends
// them, and tells each on a pipe.  The job is given the terminal only once
// it is there (a key typed before is this program's own, which it heeds);
// as the job's first process ends, it hands the terminal back to this
// program's group and ends, so that a key is never typed to a group with
// no one to hear it, and it never holds the job's ending up.
class Keys {
public:
	explicit Keys(pid_t group)
	{
		int ends[2];
		if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
			return;
		read_.reset(ends[0]);
		sys::Fd write_end(ends[1]);
		pid_t starter = getpgrp();
		sys::BlockSignals blocked{SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTOU};
		pid_ = fork();
		if (pid_ == 0) {
			told = write_end.get();
			struct sigaction sa {};
			sa.sa_handler = on_key;
			sigemptyset(&sa.sa_mask);
			sigaction(SIGINT, &sa, nullptr);
			sigaction(SIGQUIT, &sa, nullptr);
			for (int sig : {SIGTERM, SIGHUP, SIGTSTP, SIGWINCH, SIGPIPE})
				signal(sig, SIG_DFL);
			if (getpgrp() != group && setpgid(0, group) != 0)
				_exit(0);
			unsigned char ready = 0;
			if (::write(told, &ready, 1) != 1)
				_exit(0);
			int leader = -1;
#ifdef SYS_pidfd_open
			leader = static_cast<int>(syscall(SYS_pidfd_open, group, 0));
#endif
			sigset_t keys;
			sigemptyset(&keys);
			sigaddset(&keys, SIGTTOU);
			sigprocmask(SIG_SETMASK, &keys, nullptr);  // all but SIGTTOU
			pollfd ended{leader, POLLIN, 0};
			while (leader < 0 || poll(&ended, 1, -1) <= 0)
				if (leader < 0)
					pause();
			// Keys are this program's again, unless the job has given
			// the terminal up already (stopped, or ended and taken back).
			sigset_t all;
			sigfillset(&all);
			sigprocmask(SIG_SETMASK, &all, nullptr);
			if (tcgetpgrp(0) == group)
				tcsetpgrp(0, starter);
			_exit(0);
		}
		if (pid_ < 0)
			return;
		// Joined from here too, as a shell places each process of a job,
		// and then told once it is there with its catchers set.
		setpgid(pid_, group);
		write_end.reset();
		pollfd ready{read_.get(), POLLIN, 0};
		while (poll(&ready, 1, 1000) < 0 && errno == EINTR) {
		}
		unsigned char byte = 1;
		if (read(read_.get(), &byte, 1) == 1 && byte != 0)
			typed_ = byte;
	}
	Keys(const Keys &) = delete;
	Keys &operator=(const Keys &) = delete;
	// Ended, where the job has not ended and reaped it already: a reaped
	// one's identifier may be another process's.
	~Keys()
	{
		siginfo_t info{};
		if (pid_ > 0 &&
		    waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
			if (info.si_pid == 0)
				kill(pid_, SIGKILL);
			while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
			}
		}
	}
	// Once the job has ended: the process gives the terminal back and ends
	// at once, and a key it heard in between is read too.
	int settled()
	{
		for (int tick = 0; pid_ > 0 && tick < 100; ++tick) {
			siginfo_t info{};
			if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
			    info.si_pid != 0)
				break;  // ended, or reaped with the job
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return typed();
	}
	// The key's signal, once typed; else 0.
	int typed()
	{
		unsigned char sig = 0;
		while (read_ && read(read_.get(), &sig, 1) == 1)
			if (sig != 0)
				typed_ = sig;
		return typed_;
	}

private:
	static inline int told = -1;
	static void on_key(int sig)
	{
		unsigned char byte = static_cast<unsigned char>(sig);
		[[maybe_unused]] ssize_t n = ::write(told, &byte, 1);
		_exit(0);
	}
	sys::Fd read_;
	pid_t pid_ = -1;
	int typed_ = 0;
};

// The record as strace writes it, taken through a FIFO beside it into its
// file: strace never meets a full disk itself (it would say so at every
// line of the record, thousands of lines on the terminal), and the first
// write that fails is kept, what strace writes after it read and dropped,
// so that strace goes on unhindered until it is ended.
class Pump {
public:
	explicit Pump(const fs::path &record) : fifo_(record.string() + ".fifo")
	{
		std::error_code ec;
		fs::remove(fifo_, ec);
		if (mkfifo(fifo_.c_str(), 0600) != 0) {
			// A folder that holds no FIFO (some filesystems cannot):
			// strace writes the record itself, as it would anyway.
			fifo_ = record;
			return;
		}
		// Read first, without waiting for a writer; a writing end of its
		// own keeps the end of the input away until strace has ended.
		read_.reset(open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
		if (read_)
			keep_.reset(open(fifo_.c_str(), O_WRONLY | O_CLOEXEC));
		file_.reset(open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
		if (!read_ || !keep_ || !file_) {
			int e = errno;
			fs::remove(fifo_, ec);
			throw std::system_error(e, std::generic_category(), "cannot make " + record.string());
		}
		fcntl(read_.get(), F_SETFL, fcntl(read_.get(), F_GETFL) & ~O_NONBLOCK);
		// Every signal is the starter's, never this thread's.
		sys::BlockSignals all{SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCHLD, SIGPIPE, SIGWINCH};
		thread_ = std::thread([this] { carry(); });
	}
	Pump(const Pump &) = delete;
	Pump &operator=(const Pump &) = delete;
	~Pump() { finish(); }

	// Where strace writes: the FIFO, or the record itself where none could be made.
	const fs::path &fifo() const { return fifo_; }
	// Why the record could not be written whole, once it could not.
	std::error_code lost() const
	{
		int e = error_.load();
		return e ? std::error_code(e, std::generic_category()) : std::error_code();
	}
	// Once strace has ended: the rest carried, the FIFO gone.
	void finish()
	{
		if (!thread_.joinable())
			return;
		keep_.reset();
		thread_.join();
		std::error_code ec;
		fs::remove(fifo_, ec);
		if (close(file_.release()) != 0 && error_.load() == 0)
			error_ = errno;
	}

private:
	void carry()
	{
		std::vector<char> buf(1 << 16);
		for (;;) {
			ssize_t n = read(read_.get(), buf.data(), buf.size());
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				break;
			if (error_.load() != 0)
				continue;
			std::error_code e = sys::write_all(
				file_.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)));
			if (e)
				error_ = e.value();
		}
	}
	fs::path fifo_;
	sys::Fd read_, keep_, file_;
	std::atomic<int> error_{0};
	std::thread thread_;
};

// Held with a stopped job: as the caller holds itself, else stopped as a
// shell's job is, until continued.
void held(const TraceRun &o)
{
	if (o.hold)
		o.hold();
	else
		kill(getpid(), SIGTSTP);
}

}  // namespace

// strace's -e for the calls the view shows and those the model follows:
// "trace=?execve,...".  A call this kernel or this strace does not know
// (pidfd_open is new) is left out quietly, by its '?'.
std::string trace_expression()
{
	std::string e = "trace=";
	for (std::string_view c : traced_calls()) {
		if (e.size() > 6)
			e += ',';
		e += '?';
		e += c;
	}
	return e;
}

namespace {

// The trace itself, its record carried by `pump`.
int traced(const TraceRun &o, const fs::path &strace, const fs::path &record, Pump &pump, Signals &signals,
	   TraceEnd &ended, int &stopped)
{
	// Whether the job will have the terminal: Ctrl-C and Ctrl-\ then reach
	// it there, and not this process.
	bool foreground = isatty(0) && tcgetpgrp(0) == getpgrp();
	Command c;
	c.fds = o.fds;
	c.env = o.env;
	c.cwd = o.cwd;
	// -I3: strace itself ignores the signals that end a job, so that a
	// Ctrl-C at the terminal (which reaches strace too) or a signal the job
	// passes on ends only the traced processes, and strace records each
	// one killed where it waited.  At the time limit strace is stopped
	// first, with SIGKILL: the kernel lets go of every process it traced,
	// and the record ends with each still in the call it waited in; the
	// job then ends them.  The calls are those of the lessons and of every
	// descriptor's life; -v: environments in full, for --env and for the
	// count of entries.  strace's own lines (--raw) are a record a learner
	// may send: every environment's first bytes stay out of it, counted
	// only, unless --env asks for them.
	c.argv = {strace.string(),     "-f", "-yy", "-q", "-s", "48", "-I3", "-e", trace_expression(), "-o",
		  pump.fifo().string()};
	if (o.environments)
		c.argv.push_back("-v");
	c.argv.push_back("--");
	c.argv.insert(c.argv.end(), o.command.begin(), o.command.end());
	c.name = "trace";
	c.foreground_at_once = false;
	Job job(c);
	std::optional<Keys> keys;
	if (foreground)
		keys.emplace(job.pid());
	job.give_terminal();
	const bool limited = o.limit.has_value();
	const auto deadline = std::chrono::steady_clock::now() + o.limit.value_or(milliseconds(0));
	// Under strace a process that stops stays in strace's hands and strace
	// goes on: the job itself never stops.  It is looked at each tick, and
	// taken as stopped when seen so twice running, the record unchanged
	// since the last time it was continued.
	constexpr milliseconds tick{100};
	int seen = 0;
	std::error_code ec;
	std::uintmax_t continued_at = static_cast<std::uintmax_t>(-1);
	for (;;) {
		milliseconds left = tick;
		if (limited)
			left = std::min(tick, std::max(milliseconds(0),
						       std::chrono::duration_cast<milliseconds>(
							       deadline - std::chrono::steady_clock::now())));
		Ending e = job.wait(left);
		if (o.meanwhile)
			o.meanwhile();
		// No room for the record: the trace is ended at once, and the
		// caller tells why.
		if (pump.lost() && !job.done()) {
			job.signal_leader(SIGKILL);
			job.wait();
			ended = {TraceEnd::How::signal, SIGKILL};
			return 1;
		}
		// A key strace did not hear ends the job as the key would have:
		// its signal, the grace, then SIGKILL.  Typed once the command
		// had ended, the trace is whole, and the status the key's.
		int typed = !keys ? 0 : job.done() ? keys->settled() : keys->typed();
		// At a terminal, Ctrl-C and Ctrl-\ reach this program only while
		// it holds the terminal itself, before the job had it or once it
		// handed it back: a key typed then is as one the job heard.
		if (int sig = signals.last(); !typed && foreground && (sig == SIGINT || sig == SIGQUIT))
			typed = sig;
		if (typed) {
			if (e.how == Ending::How::timed_out || e.how == Ending::How::stopped) {
				// strace may start the command only after the key:
				// whatever the command did then, the key ended the trace.
				job.end(typed);
				ended = {TraceEnd::How::signal, typed};
				return 128 + typed;
			}
			if (e.how == Ending::How::killed && (e.signal == SIGINT || e.signal == SIGQUIT))
				ended = {TraceEnd::How::signal, e.signal};
			return 128 + typed;
		}
		if (e.how == Ending::How::timed_out &&
		    (!limited || std::chrono::steady_clock::now() < deadline)) {
			int sig = fs::file_size(record, ec) == continued_at
					  ? 0
					  : stopped_itself(job.pid(), record);
			seen = sig ? seen + 1 : 0;
			if (seen < 2)
				continue;
			seen = 0;
			if (foreground) {
				continued_at = fs::file_size(record, ec);
				held(o);
				job.resume();
				continue;
			}
			job.signal_leader(SIGKILL);
			job.wait();
			ended = {TraceEnd::How::signal, SIGKILL};
			stopped = sig;
			return 128 + sig;
		}
		if (e.how == Ending::How::stopped) {
			// Ctrl-Z: this process stops too, for the shell to see, and
			// continues the job when it is continued.
			held(o);
			job.resume();
			continue;
		}
		if (e.how == Ending::How::timed_out) {
			job.signal_leader(SIGKILL);
			job.wait();
			ended = {TraceEnd::How::time_limit, SIGKILL};
			return timed_out;
		}
		if (int sig = signals.last())
			ended = {TraceEnd::How::signal, sig};
		else if (foreground && e.how == Ending::How::killed &&
			 (e.signal == SIGINT || e.signal == SIGQUIT))
			ended = {TraceEnd::How::signal, e.signal};
		return e.status;
	}
}

}  // namespace

// Runs the command under strace, as a job, into `record`; how the trace
// ended goes to `ended`.  The status is the command's as a shell gives it.
// A command that stops itself where no terminal will continue it (this
// program has none, or is not in its foreground) is ended, and `stopped`
// says by which signal; the status is then 128 + that signal, as a shell
// gives for a stopped job.  At a terminal this process stops with it, as a
// shell's job does, and `fg` continues both.
int trace(const TraceRun &o, const fs::path &strace, const fs::path &record, Signals &signals,
	  TraceEnd &ended, int &stopped, std::error_code &unwritten)
{
	Pump pump(record);
	int status = traced(o, strace, record, pump, signals, ended, stopped);
	pump.finish();  // strace has ended: the record is whole, or the first failure is known
	unwritten = pump.lost();
	return status;
}

std::optional<Suite> suite_in(const fs::path &folder)
{
	int fd = open((folder / ".programs").c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return std::nullopt;
	std::string list;
	read_pieces(fd, [&](std::string_view piece) { list += piece; });
	std::vector<std::string> names;
	for (std::size_t at = 0; at < list.size();) {
		std::size_t nl = std::min(list.find('\n', at), list.size());
		if (nl > at)
			names.emplace_back(list.substr(at, nl - at));
		at = nl + 1;
	}
	return Suite{[folder, names](std::string_view path, std::string_view cwd) {
		fs::path p(path);
		std::string name = p.filename().string();
		if (std::ranges::find(names, name) == names.end())
			return false;
		std::error_code failed;
		if (p.is_relative())
			p = (cwd.empty() ? fs::current_path(failed) : fs::path(cwd)) / p;
		return fs::equivalent(p, folder / name, failed) && !failed;
	}};
}

std::string shell_words(const std::vector<std::string> &command)
{
	std::string out;
	for (const std::string &word : command) {
		if (!out.empty())
			out += ' ';
		bool plain = !word.empty() &&
			     word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
						    "0123456789_./=:,+-@%") == std::string::npos;
		if (plain) {
			out += word;
			continue;
		}
		out += '\'';
		for (char c : word)
			out += c == '\'' ? std::string("'\\''") : std::string(1, c);
		out += '\'';
	}
	return out;
}

}  // namespace tools
