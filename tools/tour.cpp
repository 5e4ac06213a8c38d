// The tour's driver: every lesson run then and there, each command shown as
// a person would type it, with its real output, its system calls and what
// to notice.  Lessons are files of steps (lessons.hpp); this program runs
// each command as a foreground job, pages the screen, reads keys, and
// however the tour ends leaves no process, no scratch folder and the
// terminal as it found it.  tour/tour.sh and the installed launcher start
// it; what it accepts is in usage() below.
#include "fit.hpp"
#include "job.hpp"
#include "lessons.hpp"
#include "strace.hpp"
#include "sys.hpp"
#include "terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using tools::Step;

namespace {

// Thrown to end the tour with a status, once everything is given back.
struct Stop {
	int status;
};

// The tour's own output.  One that cannot be written ends the tour: quietly
// when its reader has gone (141, as the broken-pipe signal would), else with
// one message.  With SIGPIPE ignored by whoever started the tour, a reader
// gone is told like any other failure.
class Out {
public:
	void put(std::string_view s)
	{
		if (std::error_code e = sys::write_all(1, s))
			lost(e.value());
	}
	[[noreturn]] void lost(int error) const
	{
		int status = pipe_.status(error);
		if (status == 1)
			(void)sys::write_all(2, "tour: cannot write its output\n");
		throw Stop{status};
	}

private:
	sys::BrokenPipe pipe_;
};

struct Style {
	std::string bold, dim, cyan, off;
};

// What the tour was asked to do, and where its parts are.
struct Options {
	std::string entry = "tour.sh";  // the name it was started by, for --help
	fs::path lessons, source, default_bin, programs, bin;
	bool pause = true, list = false, help = false;
	std::vector<std::string> chosen;  // lesson names or README numbers
};

tools::Fit fitting(std::size_t width, std::size_t hang = 0, bool call = false)
{
	tools::Fit f;
	f.width = width;
	f.hang = hang;
	f.call = call;
	return f;
}

// The terminal's columns, at least 20, when standard output is one.
std::optional<std::size_t> terminal_columns()
{
	auto size = sys::window_size(1);
	if (!size)
		return std::nullopt;
	return std::max<std::size_t>(size->columns, 20);
}

// Each line of the help whole, folded to the width with the indent that
// lines it up under its own.
void usage(Out &out, const Options &o, std::size_t width)
{
	bool bin = o.programs.empty();  // the installed launcher gives its own
	std::vector<std::pair<std::string, std::size_t>> lines = {
		{"Usage: " + o.entry + " [--no-pause] " + (bin ? "[BIN_DIR] " : "") + "[LESSON...]", 7},
		{"       " + o.entry + " --list | --help", 0},
		{"", 0},
		{"Runs every lesson of the Unix process lessons, or the ones named, each command shown "
		 "as typed, with its real output and what to notice in it.",
		 0},
		{"", 0},
		{"  LESSON       a lesson's name, or the number of a README lesson (1 to " +
			 std::to_string(tools::readme_lessons) +
			 ") for all of its lessons, as --list gives them",
		 13},
		{"  --no-pause   go straight through; without it, at a terminal the tour waits after "
		 "each step: Enter or space to go on, q to stop",
		 13},
		{"  --list       list the lessons, each with its README lesson", 13},
		{"  --help       show this help", 13},
		{"", 0},
		{"Only keys typed at a prompt count: those typed before it shows are thrown away, and q "
		 "while a step runs does nothing.  Ctrl-C stops the tour at any moment, with every "
		 "program it started; Ctrl-Z holds it until fg.  NO_COLOR, set and not empty, turns "
		 "emphasis off.",
		 0},
	};
	if (bin)
		lines.insert(lines.begin() + 5,
			     {"  BIN_DIR      the folder of the built programs (build/bin by default)", 13});
	std::string u;
	for (const auto &[line, hang] : lines) {
		for (const auto &piece : tools::fit(line, fitting(width, hang)))
			u += piece + "\n";
	}
	out.put(u);
}

// Ends the tour with one line on what is wrong: 2 for how it was started
// (its arguments, its lessons, its programs), 1 for what it could not do.
[[noreturn]] void wrong(const std::string &message, int status = 2)
{
	(void)sys::write_all(2, "tour: " + message + "\n");
	throw Stop{status};
}

[[noreturn]] void failed(const std::string &message) { wrong(message, 1); }

std::string read_text(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

// The lessons in the tour's order: their files sort in it.
std::vector<tools::Lesson> read_lessons(const fs::path &folder)
{
	std::vector<fs::path> files;
	std::error_code ec;
	for (const auto &e : fs::directory_iterator(folder, ec))
		if (e.path().extension() == ".lesson")
			files.push_back(e.path());
	std::ranges::sort(files);
	if (files.empty())
		wrong(folder.string() + " holds no lessons");
	std::vector<tools::Lesson> lessons;
	for (const auto &f : files) {
		try {
			lessons.push_back(
				tools::read_lesson(read_text(f), tools::lesson_name(f), {"terminal"}));
		} catch (const tools::LessonError &e) {
			wrong(f.string() + ": " + e.what());
		}
	}
	return lessons;
}

// Lines of program output fitted to the width: a line continued is marked,
// so that no indent is taken for the program's own.
Lines output_lines(std::string_view text, std::size_t cols, const Style &st)
{
	Lines out;
	while (!text.empty()) {
		std::size_t end = text.find('\n');
		std::string_view line = text.substr(0, end);
		text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
		if (tools::columns(line) <= cols) {
			out.emplace_back(line);
			continue;
		}
		// The first piece as wide as the screen, the rest beside the mark.
		std::string first = tools::fit(line, fitting(cols)).front();
		// A word cut that would fit beside the mark goes there whole.
		std::size_t indent = line.find_first_not_of(' ');
		if (first.size() < line.size() && line[first.size()] != ' ') {
			std::size_t space = first.rfind(' ');
			std::size_t word = line.find(' ', first.size());
			std::size_t tail = (word == std::string_view::npos ? line.size() : word) - space - 1;
			if (space != std::string::npos && space > indent && tail <= cols - 2)
				first.resize(space);
		}
		std::string_view rest = line.substr(std::min(first.size(), line.size()));
		while (rest.starts_with(' '))
			rest.remove_prefix(1);
		out.push_back(first);
		std::ranges::transform(
			tools::fit(rest, fitting(cols - 2)), std::back_inserter(out),
			[&](const std::string &piece) { return st.dim + "\u21aa" + st.off + " " + piece; });
	}
	return out;
}

void append(Lines &to, const Lines &more) { to.insert(to.end(), more.begin(), more.end()); }

Lines styled(std::string_view text, const tools::Fit &how, const std::string &on, const std::string &off,
	     const std::string &indent = "")
{
	Lines out;
	std::ranges::transform(tools::fit(text, how), std::back_inserter(out),
			       [&](const std::string &piece) { return indent + on + piece + off; });
	return out;
}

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

// Output of a job, read as it comes through a pipe of the tour's own: it
// never passes through the temporary folder, so a full one cannot empty it.
class Capture {
public:
	Capture()
	{
		std::error_code ec;
		ends_ = sys::pipe(ec);
		if (ec)
			failed("cannot make a pipe: " + ec.message());
		fcntl(ends_.read.get(), F_SETFL, fcntl(ends_.read.get(), F_GETFL) | O_NONBLOCK);
	}
	int fd() const { return ends_.write.get(); }
	// The tour's copy of the writing end, once the job has its own.
	void started() { ends_.write.reset(); }
	// What has come since the last time.
	void take()
	{
		char buf[65536];
		for (ssize_t n; (n = read(ends_.read.get(), buf, sizeof buf)) != 0;) {
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0)
				break;
			text_.append(buf, static_cast<std::size_t>(n));
		}
	}
	const std::string &text() const { return text_; }

private:
	sys::Pipe ends_;
	std::string text_;
};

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

// A word quoted for sh.
std::string quoted(const std::string &word)
{
	std::string q = "'";
	for (char c : word)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
}

class Tour {
public:
	Tour(Options o, Out &out) : o_(std::move(o)), out_(out) {}
	int run();

private:
	// The screen.
	void put_lines(const Lines &lines);
	void block(Lines lines, int live = 0);
	void ask(const char *what);
	bool hold(tools::Job *job);
	void clear_prompt();
	void note(const std::string &text);
	void seen(const std::string &text);
	Lines command(const std::string &cmd) const;

	// Running commands.
	tools::Command shell(const std::string &cmd, int out) const;
	tools::Ending wait(tools::Job &job, sys::Pty *relay = nullptr,
			   std::optional<std::chrono::milliseconds> limit = std::nullopt,
			   Capture *capture = nullptr);
	void ended(const tools::Ending &e) const;
	std::string take(const std::string &cmd, tools::Ending *how = nullptr);
	void relay(sys::Pty &pty, bool last);

	// The steps.
	void lesson(const tools::Lesson &l);
	void step(const Step &s);
	void run_step(const Step &s);
	void live_step(const Step &s);
	void stopped_step(const Step &s);
	void calls_step(const Step &s);
	void terminal_step(const Step &s);
	void compare_step(const Step &s);
	void walks_step(const Step &s);

	void check_programs();
	void find_tracer();

	Options o_;
	Out &out_;
	std::optional<tools::Terminal> term_;
	std::optional<tools::Signals> signals_;
	std::optional<sys::TempDir> scratch_;
	fs::path here_;  // the lesson's folder
	std::vector<std::string> programs_;
	Style st_;
	std::size_t cols_ = 80, rows_ = 24, wide_ = 80;
	bool at_terminal_ = false;
	int shown_ = 0;
	Lines heading_;
	std::string prompt_;               // on the screen while not empty
	std::vector<std::string> tracer_;  // the view's command, empty if none
	std::vector<std::string> env_;     // the environment of every command
	tools::Values seen_;
	std::vector<std::string> each_;  // the programs of compare and walks
	std::string partial_;            // relayed output not yet ended by a newline
	int relayed_ = 0;
	bool failed_ = false;
};

void Tour::put_lines(const Lines &lines)
{
	std::string s;
	for (const auto &l : lines)
		s += l + "\n";
	out_.put(s);
}

// A block of text whole on one screen where it fits: at a terminal that
// waits, a block that would not fit below what is shown starts a new
// screen, and a block taller than a screen is shown a screen at a time.
// The lesson's heading goes with the first block after it.
void Tour::block(Lines lines, int live)
{
	lines.insert(lines.begin(), heading_.begin(), heading_.end());
	heading_.clear();
	if (!o_.pause) {
		put_lines(lines);
		return;
	}
	int room = static_cast<int>(rows_) - 1;  // the prompt takes the last row
	int n = static_cast<int>(lines.size());
	if (shown_ > 0 && shown_ + n + live > room)
		ask("go on");
	// The blank lines that end a block only space it from the next: where
	// they would not fit they are left out, never a screen of their own.
	if (live == 0 && n > 1 && lines.back().empty() && shown_ + n > room && (shown_ + n - 1) % room == 0) {
		lines.pop_back();
		--n;
	}
	int from = 0;
	while (shown_ + (n - from) + live > room && n - from > 0) {
		int take = std::max(1, room - shown_);
		put_lines(Lines(lines.begin() + from, lines.begin() + std::min(n, from + take)));
		from = std::min(n, from + take);
		shown_ += take;
		ask("go on");
	}
	put_lines(Lines(lines.begin() + from, lines.end()));
	shown_ += n - from;
}

void Tour::clear_prompt()
{
	if (prompt_.empty())
		return;
	std::size_t width = tools::columns(prompt_);
	prompt_.clear();
	out_.put("\r" + std::string(width, ' ') + "\r");
}

// Waits for Enter or space (go on) or q (stop) at the terminal, with what
// was typed before the prompt showed thrown away.
void Tour::ask(const char *what)
{
	// A prompt wider than the screen would wrap, and could not be taken
	// away whole.
	std::string text = std::string("-- Enter or space: ") + what + ", q: stop --";
	if (tools::columns(text) >= cols_)
		text = "-- Enter, q: stop --";
	for (;;) {
		// What was typed before the prompt shows is thrown away; what
		// is typed once it shows is its answer.
		term_->discard();
		prompt_ = text;
		out_.put(st_.dim + text + st_.off);
		std::optional<char> key;
		for (;;) {
			key = term_->key(signals_->fd());
			if (key)
				break;
			bool tstp = false;
			while (int sig = signals_->take())
				tstp = tstp || sig == SIGTSTP;
			if (!tstp || signals_->last() != 0)
				break;
			// Ctrl-Z: held, and the prompt shown again once continued.
			clear_prompt();
			if (!hold(nullptr))
				break;
			term_->discard();
			prompt_ = text;
			out_.put(st_.dim + text + st_.off);
		}
		if (!key) {
			// A signal, or the terminal gone.  Continued in the
			// background by the signal that ends it (bash's kill %1), the
			// tour leaves the terminal alone: it is the shell's.
			if (term_->foreground())
				clear_prompt();
			int sig = signals_->last();
			throw Stop{sig != 0 ? 128 + sig : 0};
		}
		if (*key == '\n' || *key == '\r' || *key == ' ')
			break;
		if (*key == 'q' || *key == 'Q') {
			// Keys typed with it are the tour's too, not the shell's after it.
			term_->discard();
			clear_prompt();
			throw Stop{0};
		}
		clear_prompt();
	}
	clear_prompt();
	shown_ = 0;
}

// Ctrl-Z: the terminal's modes given back, the tour stopped with its job,
// both continued by fg.  False where a signal that ends the tour came with
// the continue (bash's kill %1 sends SIGTERM, then SIGCONT): the job and
// the terminal are left as they are, for the tour to end.
bool Tour::hold(tools::Job *job)
{
	// The job's stop gave the terminal back to the tour already.
	if (term_ && term_->open())
		term_->restore();
	signals_->stop_self();
	if (signals_->last() != 0)
		return false;
	shown_ += 3;  // the shell's word that the tour stopped, its prompt, and fg
	if (term_ && term_->open())
		term_->resume();
	if (job != nullptr)
		job->resume();
	return true;
}

// A note at its width, or a little narrower where that keeps as many
// lines and leaves the last one more than a word or two: the fitter keeps
// one short word from standing alone, not two.
Lines note_pieces(const std::string &text, std::size_t width)
{
	auto stub = [](const Lines &ls) {
		return ls.size() > 1 && std::ranges::count(ls.back(), ' ') < 2;  // two words or fewer
	};
	Lines best = tools::fit(text, fitting(width));
	for (std::size_t w = width - 1; stub(best) && w >= width - width / 6; --w)
		if (Lines f = tools::fit(text, fitting(w)); f.size() == best.size() && !stub(f))
			return f;
	return best;
}

void Tour::note(const std::string &text)
{
	Lines lines;
	std::ranges::transform(note_pieces(text, wide_ - 2), std::back_inserter(lines),
			       [&](const std::string &piece) { return "  " + st_.dim + piece + st_.off; });
	lines.emplace_back();
	block(lines);
}

void Tour::seen(const std::string &text) { block(styled(text, fitting(cols_, 4), st_.dim, st_.off)); }

Lines Tour::command(const std::string &cmd) const
{
	return styled("$ " + cmd, fitting(cols_, 4), st_.bold, st_.off);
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
			job.stop(sig);
			throw Stop{128 + sig};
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
	const int ending[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE};
	if (std::ranges::find(ending, e.signal) != std::end(ending))
		throw Stop{e.status};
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
	Lines lines = output_lines(std::string_view(partial_).substr(0, end + 1), cols_, st_);
	partial_.erase(0, end + 1);
	put_lines(lines);
	relayed_ += static_cast<int>(lines.size());
}

void Tour::run_step(const Step &s)
{
	Lines lines = command(s.text);
	tools::Ending e;
	std::string got = take(s.text, &e);
	append(lines, output_lines(got, cols_, st_));
	if (s.status) {
		lines.push_back(st_.dim + "[" + how_ended(e) + "]" + st_.off);
		seen_["status"] = status_value(e);
	}
	block(lines);
}

// Output as it comes: at a terminal through one of the tour's own, so that
// the program sees a terminal and its lines are fitted; else into a file,
// as into any pipe or file, shown once the command ends.
void Tour::live_step(const Step &s)
{
	if (!at_terminal_) {
		Step plain = s;
		plain.status = false;
		run_step(plain);
		return;
	}
	block(command(s.text), s.lines);
	sys::Pty pty(static_cast<int>(rows_), static_cast<int>(cols_));
	if (!pty.open())
		failed("cannot open a pseudo-terminal for a live step");
	relayed_ = 0;
	tools::Job job(shell(s.text, pty.slave()));
	tools::Ending e = wait(job, &pty);
	relay(pty, true);
	shown_ += relayed_;
	ended(e);
}

// The pipeline lesson's step: live for a while, then each process's state
// shown as it is, and stopped as the shell's Ctrl-C would not: SIGTERM to
// the first process alone, SIGKILL if it stays, and whether the rest of the
// job then ended of itself.
void Tour::stopped_step(const Step &s)
{
	block(command(s.text), 4);
	std::optional<sys::Pty> pty;
	if (at_terminal_)
		pty.emplace(static_cast<int>(rows_), static_cast<int>(cols_));
	Capture file;
	relayed_ = 0;
	std::optional<tools::Job> job;
	job.emplace(shell("exec " + s.text, pty && pty->open() ? pty->slave() : file.fd()));
	file.started();
	auto limit = std::chrono::milliseconds(static_cast<long>(s.seconds * 1000));
	auto start = std::chrono::steady_clock::now();
	tools::Ending e = wait(*job, pty ? &*pty : nullptr, limit, &file);
	pid_t leader = job->pid();
	std::string how, child = "?", state = "unknown", child_ended = "not seen: it had no child";
	bool stopped = e.how == tools::Ending::How::timed_out;
	if (stopped) {
		// The shell ran the command in its own process: the job's first.
		std::vector<pid_t> kids = tools::children(leader);
		sys::Fd child_fd;
		if (!kids.empty()) {
			child = std::to_string(kids.front());
			sys::Fd fd = process_fd(kids.front());
			// Still its child once the descriptor is held: the same process.
			auto again = tools::children(leader);
			if (std::ranges::find(again, kids.front()) != again.end())
				child_fd = std::move(fd);
		}
		std::string before = "[before the stop: process " + std::to_string(leader) + " " +
				     name_of(leader) + ", state " + state_of(leader);
		for (pid_t k : kids) {
			std::string st = state_of(k);
			if (k == kids.front())
				state = st;
			before += "; process " + std::to_string(k) + " " + name_of(k) + ", state " + st;
		}
		before += "]";
		sys::Fd leader_fd = process_fd(leader);
		job->signal_leader(SIGTERM);
		how = "SIGTERM";
		if (!ends_within(leader_fd, 200ms)) {
			job->signal_leader(SIGKILL);
			how = "SIGTERM, ignored, then SIGKILL";
			ends_within(leader_fd, 1000ms);
		}
		if (!kids.empty())
			child_ended = ends_within(child_fd, 200ms)
					      ? "yes"
					      : "no, still running, so the tour ended it";
		e = wait(*job, nullptr, std::nullopt, &file);
		file.take();
		if (pty)
			relay(*pty, true);
		shown_ += relayed_;
		if (!at_terminal_)
			block(output_lines(file.text(), cols_, st_));
		seen(before);
		char after[32];
		std::snprintf(after, sizeof after, "%g", s.seconds);
		seen(std::string("[stopped after ") + after + " s with " + how + ": " + how_ended(e) + "]");
	} else {
		if (pty)
			relay(*pty, true);
		shown_ += relayed_;
		ended(e);
		auto after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		char buf[64];
		std::snprintf(buf, sizeof buf, "%.1f", after);
		// Killed by another's signal, it did not end of itself.
		if (e.how == tools::Ending::How::killed) {
			how = "nothing: it was " + how_ended(e) + " first";
			seen("[" + how_ended(e) + " after " + buf + " s]");
		} else {
			how = "nothing: it ended of itself";
			seen(std::string("[ended of itself after ") + buf + " s: " + how_ended(e) + "]");
		}
	}
	seen_["stopped"] = stopped ? "yes" : "no";
	seen_["status"] = status_value(e);
	seen_["how"] = how;
	seen_["pid"] = std::to_string(leader);
	seen_["child"] = child;
	seen_["child state"] = state;
	seen_["child ended"] = child_ended;
}

void Tour::calls_step(const Step &s)
{
	if (tracer_.empty())
		return;
	fs::path calls = scratch_->path() / "calls";
	std::error_code ec;
	fs::remove(calls, ec);
	std::string line;
	for (const auto &w : tracer_)
		line += quoted(w) + " ";
	line += "-w " + std::to_string(cols_) + " -o " + quoted(calls.string()) + " -- " + s.text;
	line += s.pipe ? " 2>/dev/null | cat >/dev/null" : " >/dev/null 2>&1";
	tools::Ending e;
	take(line, &e);
	// Ctrl-C or Ctrl-\ at the terminal reached the traced command, which
	// the view ended and told as a shell would: the tour ends with it.
	if (e.how == tools::Ending::How::exited && (e.status == 128 + SIGINT || e.status == 128 + SIGQUIT))
		throw Stop{e.status};
	Lines lines = styled("Its system calls (tour/trace.sh -- " + s.text + (s.pipe ? " | cat" : "") + "):",
			     fitting(cols_, 4), st_.dim, st_.off);
	std::string text = read_text(calls);
	if (text.empty()) {
		// No call shown is no lesson shown: the tour fails.
		text = "  (tour/trace.sh showed no calls: it ended with " + how_ended(e) + ")\n";
		failed_ = true;
	}
	std::string_view rest = text;
	while (!rest.empty()) {
		std::size_t end = rest.find('\n');
		append(lines, tools::fit(rest.substr(0, end), fitting(cols_, 4, true)));
		rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
	}
	lines.emplace_back();
	block(lines);
}

// The same command at a terminal and into a pipe, side by side where both
// fit the width, each folded to its half where they must; else one above
// the other.
void Tour::terminal_step(const Step &s)
{
	std::string at;
	{
		sys::Pty pty(static_cast<int>(rows_), static_cast<int>(cols_));
		if (!pty.open())
			failed("cannot open a pseudo-terminal");
		tools::Job job(shell(s.text, pty.slave()));
		tools::Ending e = wait(job);
		ended(e);
		at = pty.take();
	}
	std::string piped = take(s.text + " | cat");
	std::string lt = "$ " + s.text + "   (at a terminal)", rt = "$ " + s.text + " | cat";
	auto split = [](std::string_view text) {
		Lines out;
		std::istringstream in{std::string(text)};
		for (std::string l; std::getline(in, l);)
			out.push_back(l);
		return out;
	};
	Lines left = split(at), right = split(piped);
	auto widest = [](const Lines &ls, std::size_t w) {
		for (const auto &l : ls)
			w = std::max(w, tools::columns(l));
		return w;
	};
	std::size_t lw = widest(left, 0), rw = widest(right, 0);
	Lines out;
	auto folded = [&](const Lines &ls, std::size_t w) {
		Lines f;
		for (const auto &l : ls)
			append(f, output_lines(l, w, {}));
		return f;
	};
	auto pad = [](const std::string &s, std::size_t w) {
		std::size_t c = tools::columns(s);
		return s + std::string(w > c ? w - c : 0, ' ');
	};
	auto beside = [&](Lines lh, Lines rh, std::size_t w1, std::size_t w2) {
		Lines l = folded(left, w1), r = folded(right, w2);
		for (std::size_t i = 0; i < std::max(lh.size(), rh.size()); ++i) {
			std::string line =
				pad(i < lh.size() ? lh[i] : "", w1) + "   " + (i < rh.size() ? rh[i] : "");
			while (!line.empty() && line.back() == ' ')
				line.pop_back();
			out.push_back(st_.bold + line + st_.off);
		}
		for (std::size_t i = 0; i < std::max(l.size(), r.size()); ++i) {
			std::string line =
				pad(i < l.size() ? l[i] : "", w1) + "   " + (i < r.size() ? r[i] : "");
			while (!line.empty() && line.back() == ' ')
				line.pop_back();
			out.push_back(line);
		}
	};
	std::size_t lhw = std::max(lw, tools::columns(lt)), rhw = std::max(rw, tools::columns(rt));
	if (lhw + 3 + rhw <= cols_) {
		beside({lt}, {rt}, lhw, rhw);
	} else if (cols_ >= 51) {
		// Each column folded in its half, the headings on lines of their own.
		std::size_t w1 = std::min(lw, (cols_ - 3) / 2), w2 = cols_ - 3 - w1;
		Lines lh = tools::fit("$ " + s.text, fitting(w1, 2));
		lh.emplace_back("(at a terminal)");
		beside(lh, tools::fit(rt, fitting(w2, 2)), w1, w2);
	} else {
		append(out, styled(lt, fitting(cols_), st_.bold, st_.off));
		append(out, folded(left, cols_));
		append(out, styled(rt, fitting(cols_), st_.bold, st_.off));
		append(out, folded(right, cols_));
	}
	out.emplace_back();
	block(out);
}

void Tour::compare_step(const Step &s)
{
	std::string first;
	bool same = true;
	for (std::size_t i = 0; i < each_.size(); ++i) {
		std::string cmd = s.text;
		cmd.replace(cmd.find("{}"), 2, each_[i]);
		std::string got = take(cmd);
		if (i == 0)
			first = got;
		else if (got != first)
			same = false;
	}
	seen_["same"] = same ? "yes" : "no";
}

// Each program's walk, from its source: the lines of main's body up to its
// fflush, on one line.
void Tour::walks_step(const Step &s)
{
	Lines lines;
	for (const auto &p : each_) {
		std::string path = s.text;
		path.replace(path.find("{}"), 2, p);
		std::string text = read_text(o_.source / path);
		std::size_t open = text.find("\n{\n");
		std::size_t flush = text.find("fflush", open == std::string::npos ? 0 : open);
		if (open == std::string::npos || flush == std::string::npos)
			continue;
		std::size_t end = text.rfind('\n', flush);
		std::string walk;
		for (const auto &w : tools::words(text.substr(open + 3, end - open - 3)))
			walk += (walk.empty() ? "" : " ") + w;
		append(lines, tools::fit("  " + p, fitting(cols_, 2)));
		append(lines, tools::fit("    " + walk, fitting(cols_, 4)));
	}
	lines.emplace_back();
	block(lines);
}

void Tour::step(const Step &s)
{
	if (s.when && !s.when->holds(seen_))
		return;
	switch (s.kind) {
	case Step::Kind::run:
		run_step(s);
		break;
	case Step::Kind::live:
		live_step(s);
		break;
	case Step::Kind::stopped:
		stopped_step(s);
		break;
	case Step::Kind::calls:
		calls_step(s);
		break;
	case Step::Kind::terminal:
		terminal_step(s);
		break;
	case Step::Kind::capture:
		seen_[s.name] = take(s.text);
		break;
	case Step::Kind::programs:
		each_ = tools::words(s.text);
		break;
	case Step::Kind::compare:
		compare_step(s);
		break;
	case Step::Kind::walks:
		walks_step(s);
		break;
	case Step::Kind::note:
		note(tools::expand(s.text, seen_));
		break;
	case Step::Kind::seen:
		seen(tools::expand(s.text, seen_));
		break;
	case Step::Kind::fail:
		failed_ = true;
		break;
	}
}

// Each lesson in a scratch folder of its own, holding links to the
// programs by name.
void Tour::lesson(const tools::Lesson &l)
{
	// A lesson named twice runs twice, the second time afresh.
	here_ = scratch_->path() / l.name;
	fs::remove_all(here_);
	fs::create_directory(here_);
	for (const auto &p : programs_)
		fs::create_symlink(o_.bin / p, here_ / p);
	seen_ = {{"terminal", at_terminal_ ? "yes" : "no"}};
	each_.clear();
	heading_ = styled("== " + l.title + " ==", fitting(cols_, 3), st_.bold + st_.cyan, st_.off);
	heading_.insert(heading_.begin(), "");
	heading_.emplace_back();
	for (const auto &s : l.steps)
		step(s);
}

void Tour::check_programs()
{
	const std::string build = "build the suite first: cmake --workflow --preset tour";
	std::string list = read_text(o_.bin / ".programs");
	programs_ = tools::words([&] {
		std::replace(list.begin(), list.end(), '\n', ' ');
		return list;
	}());
	if (programs_.empty())
		wrong(o_.bin.string() + " holds no suite: " + build);
	for (const auto &p : programs_)
		if (access((o_.bin / p).c_str(), X_OK) != 0)
			wrong((o_.bin / p).string() + " is missing: " + build);
}

// The view of the system calls: the program beside this one, or the
// script where that is not built.  strace is found and tried as the view
// finds it, on the tour's own PATH; the view is then told which it is.
void Tour::find_tracer()
{
	const tools::Strace &strace = tools::strace();
	if (std::string why = strace.cannot(); !why.empty()) {
		note("(" + why + ", so the system calls behind each lesson are not shown.)");
		return;
	}
	std::error_code ec;
	fs::path view = fs::read_symlink("/proc/self/exe", ec).parent_path() / "trace-view";
	if (access(view.c_str(), X_OK) == 0)
		tracer_ = {view.string()};
	else
		tracer_ = {"sh", (o_.lessons.parent_path() / "trace.sh").string()};
	// The view's job has the commands' PATH: told which strace where that
	// would find another, or none.
	if (sys::find_program("strace", "/usr/bin:/bin:/usr/local/bin") != strace.path)
		tracer_.insert(tracer_.begin(), {"env", "STRACE=" + strace.path.string()});
}

int Tour::run()
{
	if (o_.help) {
		usage(out_, o_, terminal_columns().value_or(80));
		return 0;
	}
	auto lessons = read_lessons(o_.lessons);
	if (o_.list) {
		// A lesson a line into a pipe, for whatever reads it; at a
		// terminal, folded under the titles.
		auto width = terminal_columns();
		std::string s;
		for (const auto &l : lessons) {
			char buf[256];
			std::snprintf(buf, sizeof buf, "%d  %-12s %s", l.readme, l.name.c_str(),
				      l.title.c_str());
			for (const auto &piece :
			     width ? tools::fit(buf, fitting(*width, 16)) : std::vector<std::string>{buf})
				s += piece + "\n";
		}
		out_.put(s);
		return 0;
	}
	std::vector<const tools::Lesson *> to_run;
	// A name, or a README lesson's number for each of its lessons.
	for (const auto &l : lessons)
		if (o_.chosen.empty())
			to_run.push_back(&l);
	for (const auto &c : o_.chosen)
		for (const auto &l : lessons)
			if (l.name == c || std::to_string(l.readme) == c)
				to_run.push_back(&l);
	check_programs();

	// Emphasis only for a person at a terminal that has it, who has not
	// asked for none.  Lines fit the terminal, at least 20 columns; notes
	// stay at a readable width.  Keys come from the terminal itself.
	at_terminal_ = isatty(1) != 0;
	const char *no_color = std::getenv("NO_COLOR");
	const char *term = std::getenv("TERM");
	if (at_terminal_ && (no_color == nullptr || *no_color == '\0') && term != nullptr &&
	    std::string_view(term) != "dumb" && *term != '\0')
		st_ = {"\033[1m", "\033[2m", "\033[36m", "\033[0m"};
	if (auto size = sys::window_size(1); at_terminal_ && size) {
		cols_ = size->columns;
		rows_ = size->rows;
	}
	cols_ = std::max<std::size_t>(cols_, 20);
	rows_ = std::max<std::size_t>(rows_, 8);
	wide_ = std::min<std::size_t>(cols_, 100);

	// Ctrl-C, Ctrl-\, SIGTERM, SIGHUP and Ctrl-Z are the tour's to act on
	// from here, each where it waits.
	signals_.emplace(true);
	term_.emplace();
	o_.pause = o_.pause && at_terminal_ && term_->open();
	if (term_->open())
		term_->echo(false);  // keys typed while a lesson runs are not shown in it
	try {
		scratch_.emplace("tour", "the lessons");
	} catch (const std::runtime_error &e) {
		failed(e.what());
	}
	// Outputs never pass through it, but the lessons' files and the traces'
	// records do: a folder with no room would show lessons of nothing.
	if (std::error_code e = scratch_->room(1 << 20))
		failed(sys::temp_trouble(e, "the lessons"));
	env_ = {"PATH=/usr/bin:/bin", "LANG=C"};
	std::string small = "PATH=/usr/bin:/bin and LANG=C";
	if (sys::temp_from_env()) {
		env_.push_back("TMPDIR=" + sys::temp_base().string());
		small = "PATH=/usr/bin:/bin, LANG=C and TMPDIR";
	}

	block(styled("A tour of the Unix process lessons", fitting(cols_), st_.bold, st_.off));
	note("Commands run in a scratch folder holding links to the programs in " + o_.bin.string() +
	     ", with a small environment: " + small + ", and the PWD that the shell adds.");
	find_tracer();
	for (const tools::Lesson *l : to_run) {
		if (l != to_run.front() && o_.pause)
			ask("next lesson");
		lesson(*l);
	}
	return failed_ ? 1 : 0;
}

Options parse(int argc, char **argv)
{
	Options o;
	int i = 1;
	for (; i < argc && std::string_view(argv[i]) != "--"; i += 2) {
		std::string_view opt = argv[i];
		if (i + 1 >= argc)
			wrong("tour-driver: start it through tour/tour.sh");
		const char *v = argv[i + 1];
		if (opt == "--entry")
			o.entry = v;
		else if (opt == "--lessons")
			o.lessons = fs::absolute(v);
		else if (opt == "--source")
			o.source = fs::absolute(v);
		else if (opt == "--default-bin")
			o.default_bin = v;
		else if (opt == "--programs")
			o.programs = v;
		else
			wrong("tour-driver: start it through tour/tour.sh");
	}
	if (o.lessons.empty() || i >= argc)
		wrong("tour-driver: start it through tour/tour.sh");
	std::vector<std::string> names;
	for (const auto &e : fs::directory_iterator(o.lessons, std::filesystem::directory_options::none))
		if (e.path().extension() == ".lesson")
			names.push_back(tools::lesson_name(e.path()));
	auto is_lesson = [&](const std::string &a) {
		if (std::ranges::find(names, a) != names.end())
			return true;
		for (int n = 1; n <= tools::readme_lessons; ++n)
			if (a == std::to_string(n))
				return true;
		return false;
	};
	for (++i; i < argc; ++i) {
		std::string arg = argv[i];
		if (arg == "--list")
			o.list = true;
		else if (arg == "--no-pause")
			o.pause = false;
		else if (arg == "-h" || arg == "--help")
			o.help = true;
		else if (arg.starts_with("-"))
			wrong("unknown option '" + arg + "' (see --help)");
		else if (is_lesson(arg))
			o.chosen.push_back(arg);
		else if (o.programs.empty() && o.bin.empty() && o.chosen.empty() && fs::is_directory(arg))
			o.bin = fs::absolute(arg);
		else if (o.programs.empty() && o.bin.empty() && o.chosen.empty() &&
			 arg.find('/') != std::string::npos)
			wrong(arg + ": no such folder of programs");
		else
			wrong("no lesson '" + arg + "' (see --list for the lessons)");
	}
	if (o.bin.empty())
		o.bin = fs::absolute(o.programs.empty() ? o.default_bin : o.programs);
	return o;
}

}  // namespace

int main(int argc, char **argv)
{
	// SIGCHLD ignored by whoever started the tour would reap its jobs
	// before it could wait for them.
	sys::default_job_signals();
	Out out;
	try {
		Tour tour(parse(argc, argv), out);
		return tour.run();
	} catch (const Stop &s) {
		return s.status;
	} catch (const std::exception &e) {
		// Whatever went wrong, said in one line once everything is
		// given back: the jobs ended, the scratch folder gone, the
		// terminal's modes restored.
		(void)sys::write_all(2, std::string("tour: ") + e.what() + "\n");
		return 1;
	}
}
