#include "runner.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace suite {

namespace {

[[noreturn]] void fail(const std::string &what)
{
	throw std::system_error(errno, std::generic_category(), what);
}

int check(int r, const char *what)
{
	if (r == -1)
		fail(what);
	return r;
}

// Orphans of a run (join-two's writer, once the reader has ended) are
// handed to this process, so that their end can be observed too.  Writing
// to a pipe whose reader has gone must not kill the test itself.
void prepare_test_process()
{
	static const bool done = [] {
		check(prctl(PR_SET_CHILD_SUBREAPER, 1), "prctl");
		std::signal(SIGPIPE, SIG_IGN);
		return true;
	}();
	(void)done;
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

// The wrapper (valgrind, say) that the suite's programs run under, from the
// environment, so that the same tests serve more than one preset.  "%L" in
// it stands for the descriptor of a log that every process of a run shares.
std::vector<std::string> wrapper()
{
	std::vector<std::string> w;
	if (const char *s = std::getenv("SUITE_WRAPPER")) {
		std::istringstream words(s);
		for (std::string word; words >> word;)
			w.push_back(word);
	}
	return w;
}

// Only the suite's own programs are wrapped, not the tests' fixtures nor
// the system's programs that tests use as witnesses.
bool is_suite_program(const fs::path &program)
{
	std::error_code ec;
	return fs::canonical(program, ec).parent_path() == fs::canonical(SUITE_BIN, ec);
}

// A command word as the shell would find it.
std::string on_path(const std::string &word)
{
	if (word.find('/') != std::string::npos)
		return word;
	const char *path = std::getenv("PATH");
	std::istringstream dirs(path ? path : "/usr/bin:/bin");
	for (std::string dir; std::getline(dirs, dir, ':');)
		if (access((fs::path(dir) / word).c_str(), X_OK) == 0)
			return fs::path(dir) / word;
	return word;
}

// The wrapper's log, open in every process of a wrapped run.
constexpr int wrapper_log_fd = 900;

// valgrind adds entries of its own to the environment of the programs it
// runs; they, and the lines that show them, are not the program's.
bool is_wrapper_entry(const std::string &text)
{
	return text.find("vgpreload_") != std::string::npos ||
	       text.find("VALGRIND_LIB=") != std::string::npos;
}

std::string without_wrapper_lines(const std::string &text)
{
	std::string kept;
	std::istringstream lines(text);
	for (std::string line; std::getline(lines, line);) {
		if (!is_wrapper_entry(line))
			kept += line + (lines.eof() ? "" : "\n");
	}
	return kept;
}

Ending ending(const siginfo_t &info)
{
	Ending e;
	e.pid = info.si_pid;
	if (info.si_code == CLD_EXITED)
		e.status = info.si_status;
	else
		e.signal = info.si_status;
	return e;
}

}  // namespace

fs::path bin(std::string_view name) { return fs::path(SUITE_BIN) / name; }

const std::vector<std::string> &programs()
{
	static const std::vector<std::string> names = [] {
		std::vector<std::string> v;
		std::istringstream in(SUITE_PROGRAMS);
		for (std::string name; in >> name;)
			v.push_back(name);
		return v;
	}();
	return names;
}

const std::vector<std::string> &listers()
{
	static const std::vector<std::string> names = [] {
		std::vector<std::string> v;
		for (const auto &name : programs())
			if (name.starts_with("envlist-"))
				v.push_back(name);
		return v;
	}();
	return names;
}

fs::path fixture(std::string_view name) { return fs::path(SUITE_FIXTURES) / name; }

void PrintTo(Sink s, std::ostream *os)
{
	static const char *const names[] = {"Pipe", "File", "Pty", "Full", "Null", "Closed", "Inherit"};
	*os << names[static_cast<int>(s)];
}

struct Process::Stream {
	int fd;       // our end: pipe read end or pty master
	bool chunks;  // standard output, kept as it arrived too
};

Process::Process(const Launch &launch) : launch_(launch)
{
	prepare_test_process();

	// Descriptors in the test, to be placed in the child: {target, source}.
	std::vector<std::pair<int, int>> place;
	std::vector<int> close_after_fork;  // the child's ends, closed here
	std::vector<int> closed;            // targets left closed
	int out_fd[2] = {-1, -1};           // our ends for standard output, error

	switch (launch.in) {
	case Source::bytes: {
		int p[2];
		check(pipe2(p, O_CLOEXEC), "pipe");
		in_ = p[1];
		check(fcntl(in_, F_SETFL, O_NONBLOCK), "fcntl");
		place.emplace_back(0, p[0]);
		close_after_fork.push_back(p[0]);
		break;
	}
	case Source::null: {
		int fd = check(open("/dev/null", O_RDONLY | O_CLOEXEC), "open /dev/null");
		place.emplace_back(0, fd);
		close_after_fork.push_back(fd);
		break;
	}
	case Source::closed:
		closed.push_back(0);
		break;
	case Source::inherit:
		place.emplace_back(0, 0);
		break;
	}

	for (int target : {1, 2}) {
		Sink sink = target == 1 ? launch.out : launch.err;
		int child = -1;
		switch (sink) {
		case Sink::pipe: {
			int p[2];
			check(pipe2(p, O_CLOEXEC), "pipe");
			out_fd[target - 1] = p[0];
			child = p[1];
			break;
		}
		case Sink::pty: {
			int master, slave;
			winsize size = {launch.rows, launch.columns, 0, 0};
			check(openpty(&master, &slave, nullptr, nullptr, &size), "openpty");
			termios t;
			check(tcgetattr(slave, &t), "tcgetattr");
			t.c_oflag &= ~OPOST;  // bytes arrive as written: no "\r\n"
			check(tcsetattr(slave, TCSANOW, &t), "tcsetattr");
			check(fcntl(master, F_SETFD, FD_CLOEXEC), "fcntl");
			check(fcntl(slave, F_SETFD, FD_CLOEXEC), "fcntl");
			out_fd[target - 1] = master;
			if (target == 1)
				pty_ = check(fcntl(master, F_DUPFD_CLOEXEC, 0), "fcntl");
			child = slave;
			break;
		}
		case Sink::file: {
			std::string p = (fs::temp_directory_path() / "suite-out-XXXXXX").string();
			child = check(mkostemp(p.data(), O_CLOEXEC), "mkostemp");
			files_.push_back(p);
			break;
		}
		case Sink::full:
			child = check(open("/dev/full", O_WRONLY | O_CLOEXEC), "open /dev/full");
			break;
		case Sink::null:
			child = check(open("/dev/null", O_WRONLY | O_CLOEXEC), "open /dev/null");
			break;
		case Sink::closed:
			closed.push_back(target);
			break;
		case Sink::inherit:
			place.emplace_back(target, target);
			break;
		}
		if (child != -1) {
			place.emplace_back(target, child);
			close_after_fork.push_back(child);
		}
	}
	for (auto [target, source] : launch.fds)
		place.emplace_back(target, source);

	std::vector<std::string> args = launch.argv;
	std::string path = launch.program.string();
	std::vector<std::string> w = wrapper();
	if (!w.empty() && is_suite_program(launch.program)) {
		logs_ = TempDir::make("suite-log-") / "log";
		log_fd_ = check(open(logs_->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600),
				"open log");
		place.emplace_back(wrapper_log_fd, log_fd_);
		for (auto &word : w)
			for (std::size_t at; (at = word.find("%L")) != std::string::npos;)
				word.replace(at, 2, std::to_string(wrapper_log_fd));
		// The wrapper passes on the path it was given as argument 0, so
		// give it the test's own where that names the same program.
		std::error_code ec;
		const std::string zero = launch.argv.empty() ? "" : launch.argv.front();
		bool same = !zero.empty() && fs::equivalent(launch.cwd / zero, launch.program, ec);
		path = on_path(w.front());
		// Debian's valgrind is a script that adds environment entries of
		// its own; the program it runs is valgrind.bin, where there is one.
		if (w.front() == "valgrind" && access(on_path("valgrind.bin").c_str(), X_OK) == 0)
			path = on_path("valgrind.bin");
		args = w;
		args.push_back(same ? zero : fs::absolute(launch.program).string());
		if (!launch.argv.empty())
			args.insert(args.end(), launch.argv.begin() + 1, launch.argv.end());
	}
	std::vector<std::string> env = launch.env;
	std::vector<char *> argv = c_vector(args), envp = c_vector(env);
	std::string cwd = launch.cwd.string();

	int report[2];  // carries errno from the child when it cannot start
	check(pipe2(report, O_CLOEXEC), "pipe");

	std::vector<std::pair<int, int>> staged(place.size());
	start_ = std::chrono::steady_clock::now();
	pid_ = fork();
	if (pid_ == -1)
		fail("fork");
	if (pid_ == 0) {
		// Only async-signal-safe calls from here on.  A session of its
		// own, a process group of its own as well, leaves the terminal of
		// the person running the tests behind: nothing the run starts can
		// open it as /dev/tty.
		setsid();
		// Sources are first copied out of the way, so that placing one
		// cannot overwrite another that is still to be placed.
		const int high = 1000;
		for (std::size_t i = 0; i < place.size(); ++i)
			staged[i] = {place[i].first, fcntl(place[i].second, F_DUPFD_CLOEXEC, high)};
		for (auto [target, source] : staged)
			dup2(source, target);  // dup2 clears close-on-exec
		close_range(high, ~0U, 0);
		for (int t : closed)
			close(t);
		if (launch.terminal)
			ioctl(1, TIOCSCTTY, 0);
		for (int fd = 3; fd < high; ++fd) {
			bool keep = false;
			for (auto [target, source] : staged)
				keep = keep || target == fd;
			if (!keep)
				close(fd);
		}
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		signal(SIGPIPE, launch.ignore_sigpipe ? SIG_IGN : SIG_DFL);
		signal(SIGCHLD, launch.ignore_sigchld ? SIG_IGN : SIG_DFL);
		if (launch.umask)
			umask(*launch.umask);
		if (launch.fd_limit) {
			rlimit lim = {*launch.fd_limit, *launch.fd_limit};
			setrlimit(RLIMIT_NOFILE, &lim);
		}
		if (chdir(cwd.c_str()) == 0)
			execve(path.c_str(), argv.data(), envp.data());
		int e = errno;
		(void)!write(report[1], &e, sizeof e);
		_exit(127);
	}
	close(report[1]);
	for (int fd : close_after_fork)
		close(fd);
	int e = 0;
	ssize_t n = read(report[0], &e, sizeof e);
	close(report[0]);
	if (n == sizeof e) {
		waitpid(pid_, nullptr, 0);
		finished_ = true;
		errno = e;
		fail("cannot start " + path);
	}
	for (int i = 0; i < 2; ++i)
		if (out_fd[i] != -1) {
			check(fcntl(out_fd[i], F_SETFL, O_NONBLOCK), "fcntl");
			streams_.push_back({out_fd[i], i == 0});
		}
}

Process::~Process()
{
	if (!finished_) {
		kill(-pid_, SIGKILL);
		try {
			finish();
		} catch (...) {
		}
	}
	for (const auto &s : streams_)
		if (s.fd != -1)
			close(s.fd);
	if (in_ != -1)
		close(in_);
	if (pty_ != -1)
		close(pty_);
	for (auto &p : files_)
		fs::remove(p);
	if (log_fd_ != -1)
		close(log_fd_);
	if (logs_)
		fs::remove_all(logs_->parent_path());
}

void Process::read_streams(Result &r)
{
	for (auto &s : streams_) {
		if (s.fd == -1)
			continue;
		char buf[65536];
		for (;;) {
			ssize_t n = read(s.fd, buf, sizeof buf);
			if (n > 0) {
				(s.chunks ? r.out : r.err).append(buf, n);
				if (s.chunks)
					r.out_chunks.push_back({std::chrono::steady_clock::now() - start_,
								std::string(buf, n)});
				continue;
			}
			if (n == -1 && errno == EINTR)
				continue;
			// End of a pipe, or EIO from a pty whose last slave has gone.
			if (n == 0 || (n == -1 && errno != EAGAIN)) {
				close(s.fd);
				s.fd = -1;
			}
			break;
		}
	}
}

bool Process::expect(std::string_view text, ms limit)
{
	auto give_up = std::chrono::steady_clock::now() + limit * time_scale();
	for (;;) {
		read_streams(early_);
		std::size_t at = early_.out.find(text, seen_);
		if (at != std::string::npos) {
			seen_ = at + text.size();
			return true;
		}
		if (std::chrono::steady_clock::now() >= give_up)
			return false;
		std::vector<pollfd> fds;
		for (auto &s : streams_)
			if (s.fd != -1)
				fds.push_back({s.fd, POLLIN, 0});
		if (fds.empty())
			return false;
		poll(fds.data(), fds.size(), 5);
	}
}

void Process::send(std::string_view bytes)
{
	if (launch_.out != Sink::pty || streams_.empty())
		throw std::logic_error("send: standard output is not a pseudo-terminal");
	for (std::size_t done = 0; done < bytes.size();) {
		ssize_t n = write(streams_.front().fd, bytes.data() + done, bytes.size() - done);
		if (n == -1 && errno != EINTR && errno != EAGAIN)
			fail("write to the terminal");
		done += n > 0 ? n : 0;
	}
}

unsigned Process::terminal_modes() const
{
	termios t;
	if (pty_ == -1 || tcgetattr(pty_, &t) == -1)
		throw std::logic_error("terminal_modes: standard output is not a pseudo-terminal");
	return t.c_lflag;
}

Result Process::finish()
{
	Result r = std::move(early_);
	r.pid = pid_;
	finished_ = true;

	using clock = std::chrono::steady_clock;
	// A wrapper slows every start many times over, the more so on a
	// machine with few cores: its preset stretches the limits.
	const int scale = time_scale();
	auto deadline = start_ + launch_.limit * scale;
	auto hard = deadline + sec(3) * scale;  // after the stop signal, SIGKILL
	auto give_up = hard + sec(2) * scale;
	bool stopped = false, killed = false, main_done = false, group_done = false;

	for (;;) {
		// Collect whatever in the group has ended.
		while (!group_done) {
			siginfo_t info{};
			if (waitid(P_PGID, pid_, &info, WEXITED | WNOHANG) == -1) {
				if (errno == EINTR)
					continue;
				group_done = true;  // ECHILD: nobody left in the group
				break;
			}
			if (info.si_pid == 0)
				break;
			Ending e = ending(info);
			if (e.pid == pid_) {
				static_cast<Ending &>(r) = e;
				main_done = true;
			} else {
				r.others.push_back(e);
			}
		}

		bool open_streams = false;
		std::vector<pollfd> fds;
		for (auto &s : streams_)
			if (s.fd != -1) {
				fds.push_back({s.fd, POLLIN, 0});
				open_streams = true;
			}
		if (in_ != -1)
			fds.push_back({in_, POLLOUT, 0});
		if (main_done && group_done && !open_streams)
			break;

		auto now = clock::now();
		if (!stopped && now >= deadline) {
			r.timed_out = stopped = true;
			kill(-pid_, launch_.stop_signal);
		}
		if (!killed && now >= hard) {
			killed = true;
			kill(-pid_, SIGKILL);
		}
		if (now >= give_up)
			break;

		poll(fds.data(), fds.size(), 5);

		read_streams(r);
		while (in_ != -1) {
			ssize_t n = 0;
			if (in_done_ < launch_.input.size())
				n = write(in_, launch_.input.data() + in_done_,
					  launch_.input.size() - in_done_);
			if (n > 0) {
				in_done_ += n;
				continue;
			}
			if (n == -1 && errno == EAGAIN)
				break;
			// All of it written, or the program closed its end: drop the rest.
			close(in_);
			in_ = -1;
		}
	}

	for (std::size_t i = 0; i < files_.size(); ++i) {
		bool out = launch_.out == Sink::file && i == 0;
		(out ? r.out : r.err) = read_file(files_[i]);
	}
	if (logs_) {
		r.out = without_wrapper_lines(r.out);
		// Any error that memcheck found in any process of the run fails
		// the test that made the run.
		static const std::regex errors(R"(ERROR SUMMARY: [1-9])");
		std::string text = read_file(*logs_);
		if (std::regex_search(text, errors))
			ADD_FAILURE() << "memcheck found errors in a run of " << launch_.program << ":\n"
				      << text;
		fs::remove_all(logs_->parent_path());
		logs_.reset();
	}
	return r;
}

bool wrapped() { return !wrapper().empty(); }

std::string strace_path()
{
	for (const char *p : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"})
		if (access(p, X_OK) == 0)
			return p;
	return "";
}

std::string cannot_trace()
{
	std::string strace = strace_path();
	if (strace.empty())
		return "strace is not installed";
	Result r = run({.program = strace, .argv = {"strace", "-qq", "-e", "trace=none", "/bin/true"}});
	return r.exited(0) ? "" : "strace may not trace here: " + r.err;
}

int time_scale()
{
	const char *scale = std::getenv("SUITE_TIME_SCALE");
	return scale ? std::max(1, std::atoi(scale)) : 1;
}

Result run(const Launch &launch)
{
	Process p(launch);
	return p.finish();
}

fs::path TempDir::make(std::string_view prefix)
{
	std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
	if (!mkdtemp(tmpl.data()))
		fail("mkdtemp");
	return tmpl;
}

TempDir::TempDir() : path_(make("suite-")) {}

TempDir::~TempDir()
{
	std::error_code ec;
	// Tests take write and search rights away; give them back to remove.
	for (auto &e : fs::recursive_directory_iterator(path_, ec))
		if (e.is_directory(ec) && !e.is_symlink(ec))
			fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
	fs::remove_all(path_, ec);
}

void TempDir::link(const fs::path &target, std::string_view name) const
{
	fs::create_symlink(target, path_ / name);
}

void link_programs(const fs::path &folder)
{
	for (const auto &name : programs())
		fs::create_symlink(bin(name), folder / name);
	fs::create_symlink(bin(".programs"), folder / ".programs");
}

std::vector<pid_t> strays()
{
	std::vector<pid_t> left;
	for (auto &task : fs::directory_iterator("/proc/self/task")) {
		std::istringstream children(read_file(task.path() / "children"));
		for (pid_t pid; children >> pid;) {
			std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
			if (stat.substr(stat.rfind(") ") + 2, 1) == "Z")
				waitpid(pid, nullptr, 0);  // ended: only its status was left
			else
				left.push_back(pid);
		}
	}
	for (pid_t pid : left) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
	return left;
}

Fd &Fd::operator=(Fd &&o) noexcept
{
	if (this != &o) {
		if (fd_ != -1)
			close(fd_);
		fd_ = std::exchange(o.fd_, -1);
	}
	return *this;
}

Fd::~Fd()
{
	if (fd_ != -1)
		close(fd_);
}

Fd open_fd(const fs::path &path, int flags, mode_t mode)
{
	return Fd(check(open(path.c_str(), flags | O_CLOEXEC, mode), ("open " + path.string()).c_str()));
}

std::string read_file(const fs::path &path)
{
	std::ifstream f(path, std::ios::binary);
	if (!f)
		throw std::runtime_error("cannot read " + path.string());
	return {std::istreambuf_iterator<char>(f), {}};
}

void write_file(const fs::path &path, std::string_view bytes)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	if (!f)
		throw std::runtime_error("cannot write " + path.string());
}

const FdInfo *Report::fd(int n) const
{
	for (auto &[number, info] : fds)
		if (number == n)
			return &info;
	return nullptr;
}

std::vector<int> Report::fd_numbers() const
{
	std::vector<int> v;
	for (auto &[number, info] : fds)
		v.push_back(number);
	return v;
}

// The probe writes records "key\0value\0"; an fd's value is
// "number\ttarget\tpos\tflags" with flags in octal, as /proc shows them.
Report read_report(const fs::path &path)
{
	std::string all = read_file(path);
	Report r;
	const bool wrapped_run = wrapped();
	std::size_t at = 0;
	auto next = [&] {
		std::size_t end = all.find('\0', at);
		if (end == std::string::npos)
			throw std::runtime_error("truncated report " + path.string());
		std::string s = all.substr(at, end - at);
		at = end + 1;
		return s;
	};
	while (at < all.size()) {
		std::string key = next(), value = next();
		if (key == "pid")
			r.pid = std::stoi(value);
		else if (key == "ppid")
			r.ppid = std::stoi(value);
		else if (key == "arg")
			r.args.push_back(value);
		else if (key == "env" && !(wrapped_run && is_wrapper_entry(value)))
			r.env.push_back(value);
		else if (key == "ancestor")
			r.ancestors.push_back(std::stoi(value));
		else if (key == "fd") {
			std::istringstream in(value);
			int n;
			std::string flags;
			FdInfo info;
			in >> n;
			in.ignore();
			std::getline(in, info.target, '\t');
			in >> info.pos >> flags;
			info.flags = std::stoi(flags, nullptr, 8);
			// valgrind leaks its log and its own reserved descriptors,
			// far above the ones tests use, into programs it does not trace.
			if (!(wrapped_run && (n == wrapper_log_fd || n >= 1000)))
				r.fds.emplace_back(n, info);
		}
	}
	return r;
}

}  // namespace suite
