// The tour's driver in its parts, each in a file of its own: its command
// line and lessons (tour.cpp), its screen: paging, the prompt, notes and
// the fitting of lines (tour-screen.cpp), its stage: a step's command run
// as a job (tour-stage.cpp), and its steps, one function a kind
// (tour-steps.cpp).  What they share is here.
#pragma once

#include "fit.hpp"
#include "job.hpp"
#include "lessons.hpp"
#include "model.hpp"
#include "picture.hpp"
#include "record.hpp"
#include "sys.hpp"
#include "terminal.hpp"
#include "view.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tour {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using tools::Step;

// What a block shows, laid out at a width in columns: its pieces, each a
// line of the lesson's or of the view's folded, or a figure.  The same
// pieces at every width, so that a terminal resized while a block is paged
// lays out again what is not yet shown, the piece partly shown whole again.
using Layout = std::function<std::vector<Lines>(std::size_t cols)>;
// Lines that are the same at every width, each a piece.
Layout fixed(Lines lines);

// A trace as the tour read it, kept for as long as its lesson shows it: its
// calls laid out again, and drawn as the figure, at the width of the screen
// they are shown on.
struct Traced {
	tools::Record calls;
	tools::Model model;
	std::vector<tools::Finding> findings;
	tools::Figure figure;
};

// Thrown to end the tour with a status, once everything is given back;
// where a signal ends it (Ctrl-C, Ctrl-\\, SIGTERM, SIGHUP), by that
// signal itself, so that a script that started it stops there too.
struct Leave {
	int status;
	int signal = 0;
	bool typed = false;  // a key the job heard, and neither the tour nor its starter
	static Leave by(int sig, bool typed = false) { return {128 + sig, sig, typed}; }
};

// The tour's own output.  One that cannot be written ends the tour: quietly
// when its reader has gone (141, as the broken-pipe signal would), else with
// one message.  With SIGPIPE ignored by whoever started the tour, a reader
// gone is told like any other failure.
class Out {
public:
	// Once the tour's signals are caught: a signal that ends the tour ends
	// it also while a reader that has stopped reading (or a terminal held
	// by Ctrl-S) holds the writing up.
	void heed(const tools::Signals *signals) { signals_ = signals; }
	void put(std::string_view s);
	[[noreturn]] void lost(int error) const
	{
		int status = pipe_.status(error);
		if (status == 1)
			(void)sys::write_all(2, "tour: cannot write its output\n");
		throw Leave{status};
	}

private:
	sys::BrokenPipe pipe_;
	const tools::Signals *signals_ = nullptr;
	// Made first thing, before the tour opens anything that could take
	// the number of a standard output the caller closed.
	bool closed_ = fcntl(1, F_GETFD) < 0;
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

// --- The screen (tour-screen.cpp) ---------------------------------------------

tools::Fit fitting(std::size_t width, std::size_t hang = 0, bool call = false);
// The terminal's columns, at least 20, when standard output is one.
std::optional<std::size_t> terminal_columns();
void usage(Out &out, const Options &o, std::size_t width);
// Lines of program output fitted to the width, a line continued marked.
Lines output_lines(std::string_view text, std::size_t cols, const Style &st);
void append(Lines &to, const Lines &more);
Lines styled(std::string_view text, const tools::Fit &how, const std::string &on, const std::string &off,
	     const std::string &indent = "");
Lines note_pieces(const std::string &text, std::size_t width);

// --- The command line and lessons (tour.cpp) --------------------------------

// Ends the tour with one line on what is wrong: 2 for how it was started
// (its arguments, its lessons, its programs), 1 for what it could not do.
[[noreturn]] void wrong(const std::string &message, int status = 2);
[[noreturn]] void failed(const std::string &message);
std::string read_text(const fs::path &path);
std::vector<tools::Lesson> read_lessons(const fs::path &folder);
Options parse(int argc, char **argv);

// --- The stage (tour-stage.cpp) ------------------------------------------------

std::string state_of(pid_t pid);
std::string name_of(pid_t pid);
sys::Fd process_fd(pid_t pid);
bool ends_within(const sys::Fd &pidfd, std::chrono::milliseconds limit);
std::string how_ended(const tools::Ending &e);
std::string status_value(const tools::Ending &e);

// Output of a job, read as it comes through a pipe of the tour's own: it
// never passes through the temporary folder, so a full one cannot empty it.
class Capture {
public:
	Capture()
	{
		std::error_code ec;
		// cppcheck-suppress useInitializationList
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

class Tour {
public:
	Tour(Options o, Out &out) : o_(std::move(o)), out_(out) {}
	Tour(const Tour &) = delete;
	Tour &operator=(const Tour &) = delete;
	~Tour() { out_.heed(nullptr); }
	int run();

private:
	// The screen.
	void put_lines(const Lines &lines);
	void block(const Layout &layout, int live = 0);
	void block(Lines lines, int live = 0) { block(fixed(std::move(lines)), live); }
	void ask(const char *what);
	bool hold(tools::Job *job);
	void clear_prompt();
	void measure();
	void note(const std::string &text);
	void seen(const std::string &text);
	Lines command(const std::string &cmd, std::size_t cols) const;

	// Running commands.
	tools::Command shell(const std::string &cmd, int out) const;
	tools::Ending wait(tools::Job &job, sys::Pty *relay = nullptr,
			   std::optional<std::chrono::milliseconds> limit = std::nullopt,
			   Capture *capture = nullptr);
	void ended(const tools::Ending &e) const;
	std::string take(const std::string &cmd, tools::Ending *how = nullptr);
	void relay(sys::Pty &pty, bool last);
	void heed();
	void read_trace(const fs::path &record, const tools::TraceEnd &stop,
			const std::vector<tools::Given> &given);
	std::vector<Lines> calls_at(std::size_t cols);

	// The steps.
	void lesson(const tools::Lesson &l);
	void step(const Step &s);
	void run_step(const Step &s);
	void live_step(const Step &s);
	void stopped_step(const Step &s);
	void calls_step(const Step &s);
	void picture_step(const Step &s);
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
	std::size_t cols_ = 80, rows_ = 24;
	bool at_terminal_ = false;
	int shown_ = 0;
	std::string heading_;           // the lesson's title, shown with its first block
	std::string prompt_;            // on the screen while not empty
	bool tracing_ = false;          // strace traces here
	tools::Suite suite_;            // the suite's own programs, for the diagnosis
	std::vector<std::string> env_;  // the environment of every command
	tools::Values seen_;
	std::vector<std::string> each_;   // the programs of compare and walks
	std::unique_ptr<Traced> traced_;  // the lesson's last trace
	std::string partial_;             // relayed output not yet ended by a newline
	int relayed_ = 0;
	bool failed_ = false;
};

}  // namespace tour
