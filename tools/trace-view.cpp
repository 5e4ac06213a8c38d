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
#include "picture.hpp"
#include "record.hpp"
#include "strace.hpp"
#include "sys.hpp"
#include "trace-output.hpp"
#include "trace-run.hpp"
#include "view.hpp"

#include <fcntl.h>
#include <poll.h>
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
using tools::Output;

constexpr int misused = 2;  // a wrong option, or no strace to trace with

void say(std::string_view text) { (void)sys::write_all(2, text); }

// A file's name as a message shows it: what a terminal would obey escaped.
std::string shown(std::string_view name)
{
	std::string out;
	tools::escape_controls(name, out);
	return out;
}

// Set once main has caught the signals that end it.
tools::Signals *caught = nullptr;
// The record's folder, while there is one.
const fs::path *scratch_path = nullptr;

// A signal that ends this program (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP) came
// while it read or wrote, with no job to pass it to: it ends at once, as
// the signal would have ended it, for whoever waits for it to see, and
// leaves nothing behind (the job has ended, and its record's folder goes).
// Nothing is unwound: a big record's model would take longer to give back
// than to be left to the kernel.
[[noreturn]] void end_by(int sig)
{
	if (scratch_path != nullptr) {
		std::error_code ec;
		fs::remove_all(*scratch_path, ec);
	}
	if (!Output::partial().empty())
		unlink(Output::partial().c_str());
	sys::end_by_signal(sig);
}

// The signal that ended a live trace, where one did that reached this
// program or was typed at its terminal: once the calls are shown and
// everything is given back, this program ends by it too.
int ends_by = 0;
bool typed_to_job = false;  // the key reached only the job

// The signals that end this program.
const sigset_t &ending()
{
	static const sigset_t set = [] {
		sigset_t s;
		sigemptyset(&s);
		for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
			sigaddset(&s, sig);
		return s;
	}();
	return set;
}

// One that came since the last look (those that came while the command
// ran were passed on to it, and taken then).
void check_signals()
{
	if (caught != nullptr)
		if (int sig = caught->take())
			end_by(sig);
}

const char usage_text[] = "Usage: trace.sh [-o FILE] [-w WIDTH] [--env] [--raw] [--picture]\n"
			  "                [--page FILE] [-t SECONDS] -- COMMAND [ARG...]\n"
			  "       trace.sh [-o FILE] [-w WIDTH] [--env] [--raw] [--picture]\n"
			  "                [--page FILE] -r RECORD\n"
			  "  -o FILE     write the calls into FILE (else onto standard error, after\n"
			  "              what the command itself wrote)\n"
			  "  -w WIDTH    no line wider than WIDTH columns, 20 at least (else 80, or\n"
			  "              the terminal's width where that is narrower)\n"
			  "  --env       every environment in full (else only counted past four)\n"
			  "  --raw       strace's own lines, unchanged\n"
			  "  --picture   the processes drawn side by side, time going down, with\n"
			  "              their descriptors as arrows to the pipes between them\n"
			  "  --page FILE the calls drawn as a figure, on one HTML page written into\n"
			  "              FILE, in place of the calls (open it in a browser)\n"
			  "  -t SECONDS  end the command after SECONDS (such as 2 or 0.5) and show\n"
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
	auto size = sys::window_size(fd);
	return size ? size->columns : 0;
}

constexpr std::size_t narrowest = 20;

struct Options {
	std::string out;    // empty: standard error
	bool page = false;  // the figure's page, into `out`, in place of the calls
	std::size_t width = 80;
	bool env = false, raw = false, picture = false;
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
	(void)sys::write_all(1, text);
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
	auto file = [&]() {
		std::string v = value();
		if (v.empty())
			usage(std::string(argv[i - 1]) + " wants the name of a file, not ''");
		return v;
	};
	for (; i < argc; ++i) {
		std::string_view a = argv[i];
		if (a == "--") {
			++i;
			break;
		}
		if (a == "-o") {
			if (o.page)
				usage("the calls into a file (-o) or a page of their figure (--page), one of "
				      "them, once");
			o.out = file();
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
			o.record = file();
		} else if (a == "--page") {
			if (!o.out.empty() || o.page)
				usage("the calls into a file (-o) or a page of their figure (--page), one of "
				      "them, once");
			o.out = file();
			o.page = true;
		} else if (a == "--env") {
			o.env = true;
		} else if (a == "--raw") {
			o.raw = true;
		} else if (a == "--picture") {
			o.picture = true;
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
	if (o.raw && o.picture)
		usage("strace's own lines (--raw) or a picture of them (--picture), not both");
	if (o.page && o.raw)
		usage("strace's own lines (--raw) or a page of their figure (--page), not both");
	if (o.page && o.picture)
		usage("a picture here (--picture) or a page of it (--page), not both");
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
	if (!name.empty())
		for (const fs::path &dir : sys::search_dirs(sys::path_variable()))
			// cppcheck-suppress useStlAlgorithm
			if (runs(dir / name, seen))
				return 0;
	return seen ? why(126, "Permission denied") : why(127, "not found");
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
		if (!fd || *fd > std::size_t{0x7fffffff})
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

// The suite's own programs: those of the folder they were built or
// installed in (build/bin beside this program's build/tools, or the
// installed folder above its tools).
tools::Suite suite()
{
	std::error_code ec;
	fs::path tools_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
	if (ec)
		return {};
	for (const fs::path &folder : {tools_dir.parent_path() / "bin", tools_dir.parent_path()})
		// cppcheck-suppress useStlAlgorithm
		if (auto found = tools::suite_in(folder))
			return *found;
	return {};
}

// The record open on `in` shown, and closed; false, with errno, where it
// cannot be read.  `trace_end`: how the trace ended, or none for a record saved
// earlier, which tells it itself.
// What show() did: shown the record; not read it (errno says why); or found
// it empty, a record saved earlier that holds nothing to show.
enum class Shown { done, unread, empty };

Shown show(int in, const Options &o, std::optional<tools::TraceEnd> trace_end, std::string_view cwd,
	   Output &out, const std::vector<std::string> &given = {}, std::string *drawn = nullptr)
{
	// strace left the record in the middle of a line where the call had
	// not returned: the line is ended as strace ends such a call, so that
	// the record, shown raw and read again, tells the same.
	const std::string_view unfinished = " <unfinished ...>\n";
	// A saved record with not a byte in it is told as such: shown, it
	// would be nothing at all.
	std::size_t read = 0;
	if (o.raw) {
		auto ended = tools::read_pieces(in, [&](std::string_view piece) {
			check_signals();
			read += piece.size();
			out.put(piece);
		});
		if (ended && read == 0 && !trace_end)
			return Shown::empty;
		if (ended && !*ended)
			out.put(unfinished);
		return ended ? Shown::done : Shown::unread;
	}
	struct stat st {};
	tools::Reader reader(fstat(in, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size)
									: 0,
			     tools::shown_call);
	std::optional<bool> ended;
	if (auto mapping = tools::Mapping::of(in)) {
		// A file is read where it lies, never copied: the events refer
		// into it, and its pages are given back as they are read.
		std::string_view all = mapping->bytes();
		read = all.size();
		reader.borrow(std::move(mapping));
		close(in);
		for (std::size_t at = 0; at < all.size(); at += 1 << 20) {
			check_signals();
			reader.add(all.substr(at, 1 << 20));
		}
		ended = all.back() == '\n';
	} else {
		// A pipe's is read a piece at a time, and what is kept of it copied.
		ended = tools::read_pieces(
			in,
			[&](std::string_view piece) {
				check_signals();
				read += piece.size();
				reader.add(piece);
			},
			caught->fd(), check_signals);
	}
	if (!ended)
		return Shown::unread;
	if (read == 0 && !trace_end)
		return Shown::empty;
	if (!*ended)
		reader.cut_short();
	tools::Record record = reader.finish();
	if (record.cut > 0) {
		const std::string mb = std::to_string(tools::longest_line >> 20) + " MB";
		say("trace: line " + std::to_string(record.first_cut) + " of the record" +
		    (record.cut > 1 ? " and " + std::to_string(record.cut - 1) + " more are longer than " +
					      mb + ": only the first " + mb + " of each were read\n"
				    : " is longer than " + mb + ": only its first " + mb + " were read\n"));
	}
	std::vector<tools::Given> table;
	for (std::size_t fd = 0; fd < given.size(); ++fd)
		if (!given[fd].empty())
			table.push_back({static_cast<int>(fd), given[fd]});
	// A signal that ends this program is heeded between pieces of the
	// work, however big the record.
	tools::Model model = tools::model(record, cwd, trace_end ? *trace_end : tools::end_of(record), table,
					  check_signals);
	model.start_known = trace_end.has_value();
	std::vector<tools::Finding> findings = tools::diagnose(model, suite());
	if (o.page) {
		std::string title = o.record ? "the record " + *o.record : tools::shell_words(o.command);
		tools::Figure figure = tools::lay_out(model, findings);
		out.put(tools::page(figure, title));
		auto counted = [](std::size_t n, const char *one, const char *more) {
			return std::to_string(n) + " " + (n == 1 ? one : more);
		};
		if (drawn)
			*drawn = counted(model.processes.size(), "process", "processes") + ", " +
				 counted(static_cast<std::size_t>(model.pipes), "pipe", "pipes") + ", " +
				 counted(figure.arrows.size(), "descriptor", "descriptors");
		return Shown::done;
	}
	if (o.picture) {
		for (const std::string &line : tools::picture(model, findings,
							      {.width = o.width,
							      .unicode = tools::utf8_locale(),
							      .wider = tools::PictureOptions::Wider::option}))
			out.line(line);
		return Shown::done;
	}
	tools::ViewOptions how{.width = o.width,
			       .env = o.env,
			       .unicode = tools::utf8_locale(),
			       .between = check_signals,
			       .begins = {}};
	tools::view_into(model, findings, how, [&](std::string_view text) { out.put(text); });
	if (tools::Mapping::cut())
		say("trace: the record was cut shorter while it was read: its lost end reads as zeros\n");
	return Shown::done;
}

// The output's status; a page written is told where, and what it draws.
int written(const Options &o, int status, const std::string &drawn)
{
	if (status == 0 && o.page)
		say("trace: wrote the figure's page into " + shown(o.out) + "\ntrace: it draws " + drawn +
		    "\n");
	return status;
}

// The descriptors above 2 this program was given, before it opens any.
std::vector<int> given_above_two()
{
	std::vector<int> listed;
	std::error_code ec;
	for (fs::directory_iterator i("/proc/self/fd", ec), end; !ec && i != end; i.increment(ec)) {
		int fd = 0;
		std::string name = i->path().filename().string();
		auto [at, err] = std::from_chars(name.data(), name.data() + name.size(), fd);
		if (err == std::errc() && at == name.data() + name.size() && fd > 2)
			listed.push_back(fd);
	}
	// The listing's own descriptor is among them, and closed by now.
	std::erase_if(listed, [](int fd) { return fcntl(fd, F_GETFD) < 0; });
	std::ranges::sort(listed);
	return listed;
}

int run(int argc, char **argv, const std::vector<int> &given_fds)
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
	sys::BrokenPipe pipe;
	// A record opened before any signal is caught: a FIFO's open, waiting
	// for its writer, ends by the signal as any program's would.
	int fd = o.record ? open(o.record->c_str(), O_RDONLY | O_CLOEXEC) : -1;
	// The signals that end a job are this program's to act on from here on,
	// while it reads and writes too: its record is never left behind.
	// A signal that comes as this program ends is heeded too: held from the
	// last look until the handlers it was started with are back, and then
	// acted on as they say.
	struct Unhold {
		~Unhold() { sigprocmask(SIG_UNBLOCK, &ending(), nullptr); }
	} unhold;
	tools::Signals signals;
	caught = &signals;
	struct Uncatch {
		~Uncatch() { caught = nullptr; }
	} uncatch;
	struct LastLook {
		~LastLook()
		{
			sigprocmask(SIG_BLOCK, &ending(), nullptr);
			check_signals();
		}
	} last_look;
	Output out(o.out, closed[2], pipe, check_signals, signals.fd());

	if (o.record) {
		struct stat st {};
		if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
			close(fd);
			fd = -1;
			errno = EISDIR;
		}
		if (fd < 0) {
			say("trace: cannot read " + shown(*o.record) + ": " + std::strerror(errno) + "\n");
			return 1;
		}
		struct stat to {};
		if (!o.out.empty() && stat(o.out.c_str(), &to) == 0 && to.st_dev == st.st_dev &&
		    to.st_ino == st.st_ino) {
			close(fd);
			say("trace: " + std::string(o.page ? "--page " : "-o ") + o.out +
			    " is the record itself, which it would overwrite\n");
			return misused;
		}
		// The calls are written only once the record could be read.
		std::string drawn;
		Shown done = show(fd, o, std::nullopt, {}, out, {}, &drawn);
		if (done == Shown::unread) {
			say("trace: cannot read " + shown(*o.record) + ": " + std::strerror(errno) + "\n");
			return 1;
		}
		if (done == Shown::empty) {
			say("trace: " + shown(*o.record) + " is empty: it holds no calls to show\n");
			return 1;
		}
		return written(o, out.finish(), drawn);
	}

	const tools::Strace &strace = tools::strace();
	check_signals();  // one that came while strace was tried is heeded first
	if (std::string why = strace.cannot(); !why.empty()) {
		say("trace: " + why + "\n");
		return misused;
	}
	if (int status = startable(o.command.front()))
		return status;
	if (!out.open())
		return out.finish();
	std::optional<sys::TempDir> scratch;
	try {
		scratch.emplace("trace", "the record");
	} catch (const std::runtime_error &e) {
		say(std::string("trace: ") + e.what() + "\n");
		return 1;
	}
	// A record cut short by a full disk would show a command that never
	// ended: no room is said, before and after.
	if (std::error_code e = scratch->room(1 << 16)) {
		say("trace: " + sys::temp_trouble(e, "the record") + "\n");
		return 1;
	}
	fs::path record = *scratch / "record";
	scratch_path = &scratch->path();
	struct Unnamed {
		~Unnamed() { scratch_path = nullptr; }
	} unnamed;
	tools::TraceEnd ended;
	int stopped = 0;
	check_signals();
	tools::TraceRun run;
	run.command = o.command;
	run.environments = !o.raw || o.env;
	run.limit = o.limit;
	// Every descriptor this program was given reaches the command, as a
	// shell's redirections would ("trace.sh -- ./fd-exec 3</dev/null").
	for (int kept : given_fds)
		run.fds.push_back({kept, tools::ChildFd::Action::keep});
	std::error_code unwritten;
	int status = tools::trace(run, strace.path, record, signals, ended, stopped, unwritten);
	// Ctrl-C or Ctrl-\ at the terminal, or SIGINT, SIGQUIT, SIGTERM or
	// SIGHUP sent here: the status says which, as a shell gives it.
	if (ended.how == tools::TraceEnd::How::signal && status == 128 + ended.signal &&
	    sigismember(&ending(), ended.signal) == 1) {
		ends_by = ended.signal;
		typed_to_job = signals.last() == 0;
	}
	if (unwritten) {
		say("trace: " + sys::temp_trouble(unwritten, "the record") +
		    ": strace's record of the calls was cut short, and the command ended\n");
		return 1;
	}
	if (std::error_code e = scratch->room(1 << 12)) {
		say("trace: " + sys::temp_trouble(e, "the record") +
		    ": strace's record of the calls may be cut short\n");
		return 1;
	}
	fd = open(record.c_str(), O_RDONLY | O_CLOEXEC);
	struct stat st {};
	bool empty = fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0;
	if (empty && ended.cut_short()) {
		if (fd >= 0)
			close(fd);
		say(ended.how == tools::TraceEnd::How::time_limit
			    ? "trace: the time limit passed before strace recorded any call of the command\n"
			    : "trace: the command was stopped before strace recorded any call of it\n");
		return status;
	}
	if (fd < 0 || empty) {
		if (fd >= 0)
			close(fd);
		return status;  // strace did not start: it said why
	}
	std::error_code ec;
	std::string cwd = fs::current_path(ec).string();
	// The terminal echoed ^C or ^\: the calls begin on a line of their own,
	// as a shell's prompt does after it.
	if (ended.how == tools::TraceEnd::How::signal &&
	    (ended.signal == SIGINT || ended.signal == SIGQUIT) && o.out.empty() && isatty(2))
		out.put("\n");
	std::string drawn;
	show(fd, o, ended, cwd, out, given, &drawn);
	if (int failed = written(o, out.finish(), drawn))
		return failed;
	if (stopped)
		say("trace: the command stopped itself (SIG" + std::string(sigabbrev_np(stopped)) +
		    "), with no terminal to continue it:\ntrace: it was ended, status " +
		    std::to_string(status) + " (128 + the signal, as a shell gives for a stopped job)\n");
	return status;
}

}  // namespace

int main(int argc, char **argv)
{
	// Its pipes, the record, strace's and the job's own: told at once,
	// not as whichever of them fails first.
	if (std::string why = sys::too_few_descriptors("the view", 10); !why.empty()) {
		say("trace: " + why + "\n");
		return 1;
	}
	std::vector<int> given = given_above_two();
	try {
		int status = run(argc, argv, given);
		if (ends_by != 0)
			sys::end_by_signal(ends_by, typed_to_job);
		return status;
	} catch (const std::exception &e) {
		say(std::string("trace: ") + e.what() + "\n");
		return 1;
	}
}
