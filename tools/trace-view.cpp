// The system calls behind a command, as strace records them, shown the way
// the lessons draw them: a block a process, descriptors named, each
// process's table where it changes hands, and what went wrong, in words.
// The command runs as a foreground job; Ctrl-C, Ctrl-\, SIGTERM, SIGHUP or
// the time limit end it, and what was recorded until then is shown.  A
// record saved earlier (strace -f -yy -o FILE ...) is shown the same way.
// tour/trace.sh starts it; its messages are the script's ("trace: ...").
#include "diagnosis.hpp"
#include "fit.hpp"
#include "job.hpp"
#include "model.hpp"
#include "record.hpp"
#include "strace.hpp"
#include "view.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr int misused = 2;      // a wrong option, or no strace to trace with
constexpr int timed_out = 124;  // as timeout(1) ends when its limit passes

void say(std::string_view text)
{
	while (!text.empty()) {
		ssize_t n = write(2, text.data(), text.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		text.remove_prefix(static_cast<std::size_t>(n));
	}
}

const char usage_text[] = "Usage: trace.sh [-o FILE] [-w WIDTH] [--env] [--raw] [-t SECONDS]\n"
			  "                -- COMMAND [ARG...]\n"
			  "       trace.sh [-o FILE] [-w WIDTH] [--env] [--raw] -r RECORD\n"
			  "  -o FILE     write the calls into FILE (else onto standard error, after\n"
			  "              what the command itself wrote)\n"
			  "  -w WIDTH    no line wider than WIDTH columns, 20 at least (else 80, or\n"
			  "              the terminal's width where that is narrower)\n"
			  "  --env       every environment in full (else only counted past four)\n"
			  "  --raw       strace's own lines, unchanged\n"
			  "  -t SECONDS  stop the command after SECONDS (such as 2 or 0.5) and show\n"
			  "              what it did until then (the status is then 124)\n"
			  "  -r RECORD   show a record saved with:\n"
			  "              strace -f -yy -o RECORD COMMAND [ARG...]\n";

[[noreturn]] void usage(std::string_view why = {})
{
	if (!why.empty())
		say("trace: " + std::string(why) + "\n");
	say(usage_text);
	std::exit(misused);
}

// The columns of the terminal on `fd`, or 0 where it is none.
std::size_t terminal_columns(int fd)
{
	struct winsize ws {};
	if (!isatty(fd) || ioctl(fd, TIOCGWINSZ, &ws) != 0)
		return 0;
	return ws.ws_col;
}

constexpr std::size_t narrowest = 20;

struct Options {
	std::string out;  // empty: standard error
	std::size_t width = 80;
	bool env = false, raw = false;
	std::optional<milliseconds> limit;
	std::optional<std::string> record;  // a record saved earlier, in place of a command
	std::vector<std::string> command;
};

std::optional<std::size_t> whole(std::string_view s)
{
	std::size_t n = 0;
	auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
	if (ec != std::errc() || end != s.data() + s.size() || s.empty())
		return std::nullopt;
	return n;
}

constexpr double longest = 86400;  // a day, in seconds

// Plain decimal seconds ("2", "0.5", ".25"), more than none and a day at
// most: no sign, exponent, hexadecimal or spaces.
std::optional<milliseconds> seconds(const std::string &s)
{
	std::size_t digits = 0, dots = 0;
	for (char c : s) {
		if (c >= '0' && c <= '9')
			++digits;
		else if (c == '.')
			++dots;
		else
			return std::nullopt;
	}
	if (digits == 0 || dots > 1)
		return std::nullopt;
	double d = std::strtod(s.c_str(), nullptr);
	if (!(d > 0) || d > longest)
		return std::nullopt;
	return milliseconds(static_cast<long long>(std::ceil(d * 1000)));
}

// The usage on standard output, each line folded to a terminal narrower
// than 80 columns.
void help()
{
	std::size_t cols = terminal_columns(1);
	std::size_t width = cols > 0 && cols < 80 ? std::max(cols, narrowest) : 80;
	std::string text;
	std::string_view rest = usage_text;
	while (!rest.empty()) {
		std::size_t nl = rest.find('\n');
		tools::fit(rest.substr(0, nl), {.width = width, .hang = 12}, [&](std::string_view piece) {
			text += piece;
			text += '\n';
		});
		rest.remove_prefix(nl + 1);
	}
	std::string_view left = text;
	while (!left.empty()) {
		ssize_t n = write(1, left.data(), left.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		left.remove_prefix(static_cast<std::size_t>(n));
	}
}

Options parse(int argc, char **argv)
{
	Options o;
	bool width_given = false;
	int i = 1;
	auto value = [&]() -> std::string {
		if (i + 1 >= argc)
			usage();
		return argv[++i];
	};
	for (; i < argc; ++i) {
		std::string_view a = argv[i];
		if (a == "--") {
			++i;
			break;
		}
		if (a == "-o") {
			o.out = value();
		} else if (a == "-w") {
			std::string v = value();
			auto w = whole(v);
			if (!w || *w < narrowest)
				usage("-w wants a whole number of columns, 20 at least, not '" + v + "'");
			o.width = *w;
			width_given = true;
		} else if (a == "-t") {
			std::string v = value();
			o.limit = seconds(v);
			if (!o.limit)
				usage("-t wants seconds such as 2 or 0.5, above 0 and 86400 at most, not '" +
				      v + "'");
		} else if (a == "-r" || a == "--record") {
			o.record = value();
		} else if (a == "--env") {
			o.env = true;
		} else if (a == "--raw") {
			o.raw = true;
		} else if (a == "-h" || a == "--help") {
			help();
			std::exit(0);
		} else if (a.starts_with('-')) {
			say("trace: unknown option '" + std::string(a) + "' (the command comes after --)\n");
			std::exit(misused);
		} else {
			break;
		}
	}
	for (; i < argc; ++i)
		o.command.emplace_back(argv[i]);
	// A command, or a record, and a time limit only for a command.
	if (o.command.empty() && !o.record)
		usage("no command given (it comes after --)");
	if (!o.command.empty() && o.record)
		usage("a command or a record (-r), not both");
	if (o.record && o.limit)
		usage("a time limit (-t) is for a command, not a record");
	// The view read at a terminal narrower than 80 columns fits it.
	if (!width_given && o.out.empty())
		if (std::size_t cols = terminal_columns(2); cols > 0 && cols < o.width)
			o.width = std::max(cols, narrowest);
	return o;
}

// Whether the command can be started, as the shell would tell before
// starting it: 127 and "not found", or 126 and why it cannot run; else 0.
int startable(const std::string &name)
{
	auto why = [&](int status, const char *what) {
		say("trace: " + name + ": " + what + "\n");
		return status;
	};
	auto runs = [](const fs::path &p, bool &seen) {
		struct stat st {};
		if (stat(p.c_str(), &st) != 0)
			return false;
		seen = true;
		return !S_ISDIR(st.st_mode) && access(p.c_str(), X_OK) == 0;
	};
	bool seen = false;
	if (name.find('/') != std::string::npos) {
		if (runs(name, seen))
			return 0;
		return seen ? why(126, "Permission denied") : why(127, "not found");
	}
	const char *search = std::getenv("PATH");
	std::string path = search ? search : "/usr/local/bin:/usr/bin:/bin";
	for (std::size_t at = 0; !name.empty();) {
		std::size_t colon = path.find(':', at);
		std::string dir = path.substr(at, colon == std::string::npos ? colon : colon - at);
		if (runs(fs::path(dir.empty() ? "." : dir) / name, seen))
			return 0;
		if (colon == std::string::npos)
			break;
		at = colon + 1;
	}
	return seen ? why(126, "Permission denied") : why(127, "not found");
}

// A folder of its own for strace's record, under TMPDIR or /tmp, gone with
// everything in it at the end.
class Scratch {
public:
	Scratch()
	{
		const char *tmp = std::getenv("TMPDIR");
		std::string t = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/trace.XXXXXX";
		if (mkdtemp(t.data()))
			path_ = fs::absolute(t);
	}
	Scratch(const Scratch &) = delete;
	Scratch &operator=(const Scratch &) = delete;
	~Scratch()
	{
		std::error_code ec;
		if (!path_.empty())
			fs::remove_all(path_, ec);
	}
	const fs::path &path() const { return path_; }

private:
	fs::path path_;
};

// Where the calls go: standard error, or FILE.  A failed write is told
// once, at the end; quietly when the reader has gone.
class Output {
public:
	Output(std::string named, bool closed)
	    : named_(std::move(named)), lost_(closed && named_.empty() ? EBADF : 0)
	{
	}
	Output(const Output &) = delete;
	Output &operator=(const Output &) = delete;
	~Output()
	{
		if (fd_ > 2)
			close(fd_);
	}
	// Opened at the first write or at the end, where not before: FILE is
	// left as it was until there is something to write into it.
	bool open()
	{
		if (std::exchange(opened_, true) || named_.empty())
			return fd_ >= 0;
		fd_ = ::open(named_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
		if (fd_ < 0)
			lost_ = errno;
		return fd_ >= 0;
	}
	void put(std::string_view text)
	{
		buf_ += text;
		if (buf_.size() >= 1 << 16)
			flush();
	}
	void line(std::string_view text)
	{
		buf_ += text;
		buf_ += '\n';
		if (buf_.size() >= 1 << 16)
			flush();
	}
	// 0, or 1 once a write failed (having said so where it could).
	int finish()
	{
		flush();
		if (fd_ > 2 && close(std::exchange(fd_, -1)) != 0 && !lost_)
			lost_ = errno;
		if (!lost_)
			return 0;
		if (!named_.empty() && lost_ != EPIPE)
			say("trace: cannot write " + named_ + "\n");
		return 1;
	}

private:
	void flush()
	{
		open();
		std::string_view rest = buf_;
		while (!rest.empty() && !lost_) {
			ssize_t n = write(fd_, rest.data(), rest.size());
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0)
				lost_ = errno;
			else
				rest.remove_prefix(static_cast<std::size_t>(n));
		}
		buf_.clear();
	}
	std::string named_;
	int fd_ = 2;
	bool opened_ = false;
	int lost_ = 0;
	std::string buf_;
};

// A record read a piece at a time and never held whole, each piece handed
// to `each`: what a big record costs is what the view keeps of it.
// Whether its last line was ended; nothing, with errno, where it cannot be
// read.  It closes `fd`.
template <class Each>
std::optional<bool> read_pieces(int fd, Each each)
{
	bool ended = true;
	std::vector<char> buf(1 << 18);
	bool ok = true;
	for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) != 0;) {
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			ok = false;
			break;
		}
		auto got = static_cast<std::size_t>(n);
		ended = buf[got - 1] == '\n';
		each(std::string_view(buf.data(), got));
	}
	int saved = errno;
	close(fd);
	errno = saved;
	if (!ok)
		return std::nullopt;
	return ended;
}

// Every process strace traces, its children's children too.
std::vector<pid_t> traced_by(pid_t strace)
{
	std::vector<pid_t> out = tools::children(strace);
	for (std::size_t i = 0; i < out.size() && out.size() < 100000; ++i) {
		std::vector<pid_t> kids = tools::children(out[i]);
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
		auto st = tools::proc_state(p);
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

// strace's -e for the calls the view shows and those the model follows:
// "trace=?execve,...".  A call this kernel or this strace does not know
// (pidfd_open is new) is left out quietly, by its '?'.
std::string trace_expression()
{
	std::string e = "trace=";
	for (std::string_view c : tools::traced_calls()) {
		if (e.size() > 6)
			e += ',';
		e += '?';
		e += c;
	}
	return e;
}

// Runs the command under strace, as a job, into `record`; how the trace
// ended goes to `stop`.  The status is the command's as a shell gives it.
// A command that stops itself where no terminal will continue it (this
// program has none, or is not in its foreground) is ended, and `stopped`
// says by which signal; the status is then 128 + that signal, as a shell
// gives for a stopped job.  At a terminal this process stops with it, as a
// shell's job does, and `fg` continues both.
int trace(const Options &o, const fs::path &strace, const fs::path &record, tools::Stop &stop, int &stopped)
{
	// Whether the job will have the terminal: Ctrl-C and Ctrl-\ then reach
	// it there, and not this process.
	bool foreground = isatty(0) && tcgetpgrp(0) == getpgrp();
	tools::Signals signals;
	tools::Command c;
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
	c.argv = {strace.string(),    "-f", "-yy",          "-q", "-s", "48", "-I3", "-e",
		  trace_expression(), "-o", record.string()};
	if (!o.raw || o.env)
		c.argv.push_back("-v");
	c.argv.push_back("--");
	c.argv.insert(c.argv.end(), o.command.begin(), o.command.end());
	c.name = "trace";
	tools::Job job(c);
	auto deadline = o.limit ? std::optional(std::chrono::steady_clock::now() + *o.limit) : std::nullopt;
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
		if (deadline)
			left = std::min(tick,
					std::max(milliseconds(0),
						 std::chrono::duration_cast<milliseconds>(
							 *deadline - std::chrono::steady_clock::now())));
		tools::Ending e = job.wait(left);
		if (e.how == tools::Ending::How::timed_out &&
		    (!deadline || std::chrono::steady_clock::now() < *deadline)) {
			int sig = fs::file_size(record, ec) == continued_at
					  ? 0
					  : stopped_itself(job.pid(), record);
			seen = sig ? seen + 1 : 0;
			if (seen < 2)
				continue;
			seen = 0;
			if (foreground) {
				continued_at = fs::file_size(record, ec);
				kill(getpid(), SIGTSTP);
				job.resume();
				continue;
			}
			job.signal_leader(SIGKILL);
			job.wait();
			stop = {tools::Stop::How::signal, SIGKILL};
			stopped = sig;
			return 128 + sig;
		}
		if (e.how == tools::Ending::How::stopped) {
			// Ctrl-Z: this process stops too, for the shell to see, and
			// continues the job when it is continued.
			kill(getpid(), SIGTSTP);
			job.resume();
			continue;
		}
		if (e.how == tools::Ending::How::timed_out) {
			job.signal_leader(SIGKILL);
			job.wait();
			stop = {tools::Stop::How::time_limit, SIGKILL};
			return timed_out;
		}
		if (int sig = signals.last())
			stop = {tools::Stop::How::signal, sig};
		else if (foreground && e.how == tools::Ending::How::killed &&
			 (e.signal == SIGINT || e.signal == SIGQUIT))
			stop = {tools::Stop::How::signal, e.signal};
		return e.status;
	}
}

// What the command is given, by number, named as strace names them:
// "/dev/pts/3", "pipe:[4711]", a file's path, "/dev/null"; none for a
// number not given.  It is every descriptor this process had when it
// started that is not close-on-exec, read before it opens any of its own:
// the job's child keeps each of them (tools::Command closes nothing) and
// strace passes them on, so the command starts with exactly these (the
// fd-taken lesson's 3 and 4 too).
std::vector<std::string> given_descriptors()
{
	std::vector<std::string> names;
	std::error_code ec;
	// The folder read is open meanwhile, close-on-exec: it is left out.
	for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
		auto fd = whole(it->path().filename().string());
		if (!fd || *fd >= std::size_t{1} << 20)
			continue;
		int flags = fcntl(static_cast<int>(*fd), F_GETFD);
		if (flags < 0 || (flags & FD_CLOEXEC))
			continue;
		std::error_code link_ec;
		fs::path to = fs::read_symlink(it->path(), link_ec);
		if (link_ec)
			continue;
		if (names.size() <= *fd)
			names.resize(*fd + 1);
		names[*fd] = to.string();
	}
	return names;
}

// The suite's own programs: those named in the .programs list of the folder
// they were built or installed in (build/bin beside this program's
// build/tools, or the installed folder above its tools), each known by
// being that very file, wherever a learner runs it from (a link to it
// too).  A learner's own program of the same name is not one.
tools::Suite suite()
{
	std::error_code ec;
	fs::path tools_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
	if (ec)
		return {};
	for (const fs::path &folder : {tools_dir.parent_path() / "bin", tools_dir.parent_path()}) {
		int fd = open((folder / ".programs").c_str(), O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			continue;
		std::string list;
		read_pieces(fd, [&](std::string_view piece) { list += piece; });
		std::vector<std::string> names;
		for (std::size_t at = 0; at < list.size();) {
			std::size_t nl = std::min(list.find('\n', at), list.size());
			if (nl > at)
				names.emplace_back(list.substr(at, nl - at));
			at = nl + 1;
		}
		return {[folder, names](std::string_view path, std::string_view cwd) {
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
	return {};
}

// The record open on `in` shown, and closed; false, with errno, where it
// cannot be read.  `stop`: how the trace ended, or none for a record saved
// earlier, which tells it itself.
bool show(int in, const Options &o, std::optional<tools::Stop> stop, std::string_view cwd, Output &out,
	  const std::vector<std::string> &given = {})
{
	// strace left the record in the middle of a line where the call had
	// not returned: the line is ended as strace ends such a call, so that
	// the record, shown raw and read again, tells the same.
	const std::string_view unfinished = " <unfinished ...>\n";
	if (o.raw) {
		auto ended = read_pieces(in, [&](std::string_view piece) { out.put(piece); });
		if (ended && !*ended)
			out.put(unfinished);
		return ended.has_value();
	}
	struct stat st {};
	tools::Reader reader(fstat(in, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size)
									: 0,
			     tools::shown_call);
	auto ended = read_pieces(in, [&](std::string_view piece) { reader.add(piece); });
	if (!ended)
		return false;
	if (!*ended)
		reader.add(unfinished);
	tools::Record record = reader.finish();
	std::vector<tools::Given> table;
	for (std::size_t fd = 0; fd < given.size(); ++fd)
		if (!given[fd].empty())
			table.push_back({static_cast<int>(fd), given[fd]});
	tools::Model model = tools::model(record, cwd, stop ? *stop : tools::stop_of(record), table);
	std::vector<tools::Finding> findings = tools::diagnose(model, suite());
	tools::ViewOptions how;
	how.width = o.width;
	how.env = o.env;
	tools::view(model, findings, how, [&](std::string_view line) { out.line(line); });
	return true;
}

}  // namespace

int main(int argc, char **argv)
{
	Options o = parse(argc, argv);
	// Read before this program opens anything: what the command is given.
	const std::vector<std::string> given = o.record ? std::vector<std::string>{} : given_descriptors();
	// A standard descriptor the caller closed stays closed for the command,
	// but none of this program's may take its number meanwhile (and so
	// receive the calls, or reach the command).
	bool closed[3] = {};
	for (int fd = 0; fd < 3; ++fd)
		if (fcntl(fd, F_GETFD) < 0)
			closed[fd] = open("/dev/null", O_RDWR | O_CLOEXEC) == fd;
	// A reader of the calls that has gone is told by EPIPE, not SIGPIPE.
	signal(SIGPIPE, SIG_IGN);
	Output out(o.out, closed[2]);

	if (o.record) {
		int fd = open(o.record->c_str(), O_RDONLY | O_CLOEXEC);
		struct stat st {};
		if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
			close(fd);
			fd = -1;
			errno = EISDIR;
		}
		if (fd < 0) {
			say("trace: cannot read " + *o.record + ": " + std::strerror(errno) + "\n");
			return 1;
		}
		struct stat to {};
		if (!o.out.empty() && stat(o.out.c_str(), &to) == 0 && to.st_dev == st.st_dev &&
		    to.st_ino == st.st_ino) {
			close(fd);
			say("trace: -o " + o.out + " is the record itself, which it would overwrite\n");
			return misused;
		}
		// The calls are written only once the record could be read.
		if (!show(fd, o, std::nullopt, {}, out)) {
			say("trace: cannot read " + *o.record + ": " + std::strerror(errno) + "\n");
			return 1;
		}
		return out.finish();
	}

	const tools::Strace &strace = tools::strace();
	if (std::string why = strace.cannot(); !why.empty()) {
		say("trace: " + why + "\n");
		return misused;
	}
	if (int status = startable(o.command.front()))
		return status;
	if (!out.open())
		return out.finish();
	Scratch scratch;
	if (scratch.path().empty()) {
		int why = errno;
		const char *tmpdir = std::getenv("TMPDIR");
		std::string dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
		// /proc, say, is a folder where no folder can be made, whatever
		// errno the kernel gives.
		std::error_code ec;
		say("trace: the temporary folder " + dir + (tmpdir && *tmpdir ? " (TMPDIR)" : "") +
		    " cannot be used: " +
		    (fs::is_directory(dir, ec) ? std::string("no folder for the record can be made in it")
					       : std::string(std::strerror(why))) +
		    "\n");
		return 1;
	}
	fs::path record = scratch.path() / "record";
	tools::Stop stop;
	int stopped = 0;
	int status = trace(o, strace.path, record, stop, stopped);
	int fd = open(record.c_str(), O_RDONLY | O_CLOEXEC);
	struct stat st {};
	bool empty = fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0;
	if (empty && stop.stopped()) {
		if (fd >= 0)
			close(fd);
		say(stop.how == tools::Stop::How::time_limit
			    ? "trace: the time limit passed before strace recorded any call of the command\n"
			    : "trace: the command was stopped before strace recorded any call of it\n");
		return status;
	}
	if (fd < 0)
		return status;  // strace did not start: it said why
	std::error_code ec;
	std::string cwd = fs::current_path(ec).string();
	// The terminal echoed ^C or ^\: the calls begin on a line of their own,
	// as a shell's prompt does after it.
	if (stop.how == tools::Stop::How::signal && (stop.signal == SIGINT || stop.signal == SIGQUIT) &&
	    o.out.empty() && isatty(2))
		out.put("\n");
	show(fd, o, stop, cwd, out, given);
	if (int failed = out.finish())
		return failed;
	if (stopped)
		say("trace: the command stopped itself (SIG" + std::string(sigabbrev_np(stopped)) +
		    "), with no terminal to continue it:\ntrace: it was ended, status " +
		    std::to_string(status) + " (128 + the signal, as a shell gives for a stopped job)\n");
	return status;
}
