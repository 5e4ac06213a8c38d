// The tour's screen: paging, the prompt and its keys, notes, and lines
// fitted to the terminal.
#include "tour.hpp"

#include "picture.hpp"

#include <poll.h>
#include <sys/syscall.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace tour {

void Out::put(std::string_view s)
{
	if (closed_)
		lost(EBADF);
	if (signals_ == nullptr) {
		if (std::error_code e = sys::write_all(1, s))
			lost(e.value());
		return;
	}
	// A piece at a time, each once it can be taken whole, so that the
	// signal's descriptor is heard between them.
	bool hear = true;
	while (!s.empty()) {
		// What can be written is, even after a signal (the prompt taken
		// away, the last line ended); the signal ends the tour only where
		// the writing is held up.
		pollfd ready[2] = {{1, POLLOUT, 0}, {hear ? signals_->fd() : -1, POLLIN, 0}};
		if (poll(ready, 2, -1) < 0 && errno != EINTR)
			lost(errno);
		if (ready[0].revents == 0) {
			if (int sig = signals_->last())
				throw Leave::by(sig);
			// SIGTSTP is heard where the tour waits, not here: its
			// byte is left for there.
			if (ready[1].revents != 0)
				hear = false;
			continue;
		}
		std::size_t piece = std::min<std::size_t>(s.size(), PIPE_BUF);
		ssize_t n = write(1, s.data(), piece);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			lost(n < 0 ? errno : EIO);
		s.remove_prefix(static_cast<std::size_t>(n));
	}
}

tools::Fit fitting(std::size_t width, std::size_t hang, bool call)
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
		 "each step: Enter or space to go on, q to quit",
		 13},
		{"  --list       list the lessons, each with its README lesson", 13},
		{"  --help       show this help", 13},
		{"", 0},
		{"Only keys typed at a prompt count: those typed before it shows are thrown away, and q "
		 "while a step runs does nothing.  Ctrl-C ends the tour at any moment, with every "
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

// Lines of program output fitted to the width: a line continued is marked,
// so that no indent is taken for the program's own; the mark is ASCII
// where the locale's characters are not UTF-8 (LANG=C).
Lines output_lines(std::string_view text, std::size_t cols, const Style &st)
{
	static const std::string mark = tools::utf8_locale() ? "\u21aa" : ">";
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
		std::ranges::transform(tools::fit(rest, fitting(cols - 2)), std::back_inserter(out),
				       [&](const std::string &piece) {
					       std::string marked = st.dim;
					       marked += mark;
					       marked += st.off;
					       marked += ' ';
					       return marked + piece;
				       });
	}
	return out;
}

void append(Lines &to, const Lines &more) { to.insert(to.end(), more.begin(), more.end()); }

Lines styled(std::string_view text, const tools::Fit &how, const std::string &on, const std::string &off,
	     const std::string &indent)
{
	Lines out;
	std::ranges::transform(tools::fit(text, how), std::back_inserter(out),
			       [&](const std::string &piece) { return indent + on + piece + off; });
	return out;
}

void Tour::put_lines(const Lines &lines)
{
	std::string s;
	for (const auto &l : lines)
		s += l + "\n";
	out_.put(s);
}

Layout fixed(Lines lines)
{
	std::vector<Lines> pieces;
	pieces.reserve(lines.size());
	std::ranges::transform(lines, std::back_inserter(pieces),
			       [](std::string &l) { return Lines{std::move(l)}; });
	return [pieces = std::move(pieces)](std::size_t) { return pieces; };
}

// A block of text whole on one screen where it fits: at a terminal that
// waits, a block that would not fit below what is shown starts a new
// screen, and a block taller than a screen is shown a screen at a time.
// The lesson's heading goes with the first block after it.  Each screen is
// laid out at the terminal's size as it starts: where a resize came while
// the block was paged, what is not yet shown is laid out again, from the
// start of the piece that was partly shown.
void Tour::block(const Layout &layout, int live)
{
	measure();
	std::string title = std::move(heading_);
	heading_.clear();
	Lines lines;
	std::vector<std::size_t> starts, piece_of;  // each piece's first line; each line's piece
	std::size_t width = 0;
	auto lay_out = [&] {
		width = cols_;
		std::vector<Lines> pieces = layout(cols_);
		if (!title.empty()) {
			Lines head = styled("== " + title + " ==", fitting(cols_, 3), st_.bold + st_.cyan,
					    st_.off);
			head.insert(head.begin(), "");
			head.emplace_back();
			pieces.insert(pieces.begin(), std::move(head));
		}
		lines.clear();
		starts.clear();
		piece_of.clear();
		for (auto &piece : pieces) {
			starts.push_back(lines.size());
			for (auto &l : piece) {
				piece_of.push_back(starts.size() - 1);
				lines.push_back(std::move(l));
			}
		}
	};
	lay_out();
	if (!o_.pause) {
		put_lines(lines);
		return;
	}
	std::size_t from = 0;  // the first line not shown
	auto go_on = [&] {
		ask("go on");
		if (cols_ == width)
			return;
		std::size_t piece = from < lines.size() ? piece_of[from] : starts.size();
		lay_out();
		from = piece < starts.size() ? starts[piece] : lines.size();
	};
	auto left = [&] { return static_cast<int>(lines.size() - from); };
	auto room = [&] { return static_cast<int>(rows_) - 1; };  // the prompt takes the last row
	if (shown_ > 0 && shown_ + left() + live > room())
		go_on();
	// The blank lines that end a block only space it from the next: where
	// they would not fit they are left out, never a screen of their own.
	if (live == 0 && left() > 1 && lines.back().empty() && shown_ + left() > room() &&
	    (shown_ + left() - 1) % room() == 0)
		lines.pop_back();
	while (shown_ + left() + live > room() && left() > 0) {
		// cppcheck-suppress shadowFunction
		int take = std::min(left(), std::max(1, room() - shown_));
		auto begin = lines.begin() + static_cast<std::ptrdiff_t>(from);
		put_lines(Lines(begin, begin + take));
		from += static_cast<std::size_t>(take);
		shown_ += take;
		go_on();
	}
	put_lines(Lines(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end()));
	shown_ += left();
}

void Tour::clear_prompt()
{
	if (prompt_.empty())
		return;
	std::size_t width = tools::columns(prompt_);
	prompt_.clear();
	std::string wipe(width + 2, ' ');
	wipe.front() = wipe.back() = '\r';
	out_.put(wipe);
}

// Waits for Enter or space (go on) or q (quit) at the terminal, with what
// was typed before the prompt showed thrown away.
void Tour::ask(const char *what)
{
	// A prompt wider than the screen would wrap, and could not be taken
	// away whole.
	std::string text = std::string("-- Enter or space: ") + what + ", q: quit --";
	if (tools::columns(text) >= cols_)
		text = "-- Enter, q: quit --";
	for (;;) {
		// Continued in the background by a stop and bg from outside
		// the tour (SIGSTOP), the prompt waits for the foreground too.
		if (!await_terminal())
			throw Leave{128 + signals_->last()};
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
			throw sig != 0 ? Leave::by(sig) : Leave{0};
		}
		if (*key == '\n' || *key == '\r' || *key == ' ')
			break;
		if (*key == 'q' || *key == 'Q') {
			// Keys typed with it are the tour's too, not the shell's after it.
			term_->discard();
			clear_prompt();
			throw Leave{0};
		}
		clear_prompt();
	}
	clear_prompt();
	shown_ = 0;
	measure();  // a terminal resized meanwhile is followed from this screen on
}

// Lines fit the terminal, at least 20 columns and 8 rows; notes stay at a
// readable width.
void Tour::measure()
{
	if (auto size = sys::window_size(1); at_terminal_ && size) {
		cols_ = size->columns;
		rows_ = size->rows;
	}
	cols_ = std::max<std::size_t>(cols_, 20);
	rows_ = std::max<std::size_t>(rows_, 8);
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
	if (!await_terminal())
		return false;
	shown_ += 3;  // the shell's word that the tour stopped, its prompt, and fg
	if (term_ && term_->open())
		term_->resume();
	if (job != nullptr)
		job->resume();
	return true;
}

// Continued in the background (bg), the tour never touches the terminal
// from there: it is the shell's, or another job's.  It stops again, as a
// job that reads the terminal from the background is stopped (SIGTTIN),
// until it is in the foreground.  False where a signal that ends the tour
// came meanwhile (bash's kill %1: SIGTERM, then SIGCONT), for the tour to
// end on it.
bool Tour::await_terminal()
{
	for (;;) {
		if (signals_->last() != 0)
			return false;
		// A terminal gone (its foreground unknown) is waited for no more.
		if (!term_ || !term_->open() || !term_->background())
			return true;
		signals_->stop_self(SIGTTIN);
		// Continued: a signal sent with the continue (a shell's kill %1
		// may send SIGCONT first, its SIGTERM just after) is waited for a
		// moment, every signal let through, before it stops again.
		pollfd p{signals_->fd(), POLLIN, 0};
		const timespec moment{0, 100'000'000};
		sigset_t none;
		sigemptyset(&none);
		ppoll(&p, 1, &moment, &none);
	}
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
	block([&](std::size_t cols) {
		Lines lines;
		std::ranges::transform(
			note_pieces(text, std::min<std::size_t>(cols, 100) - 2), std::back_inserter(lines),
			[&](const std::string &piece) { return "  " + st_.dim + piece + st_.off; });
		return std::vector<Lines>{lines, {""}};
	});
}

void Tour::seen(const std::string &text)
{
	block([&](std::size_t cols) {
		return std::vector<Lines>{styled(text, fitting(cols, 4), st_.dim, st_.off)};
	});
}

Lines Tour::command(const std::string &cmd, std::size_t cols) const
{
	return styled("$ " + cmd, fitting(cols, 4), st_.bold, st_.off);
}

}  // namespace tour
