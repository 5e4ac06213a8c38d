// The tour's steps: one function a kind of step, each run in the
// lesson's own folder.
#include "tour.hpp"

#include "strace.hpp"
#include "trace-run.hpp"

#include <poll.h>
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

void Tour::run_step(const Step &s)
{
	tools::Ending e;
	std::string got = take(s.text, &e);
	if (s.status)
		seen_["status"] = status_value(e);
	block([&](std::size_t cols) {
		std::vector<Lines> pieces{command(s.text, cols)};
		// A piece a line of the program's.
		for (std::string_view rest = got; !rest.empty();) {
			std::size_t end = rest.find('\n');
			end = end == std::string_view::npos ? rest.size() : end + 1;
			pieces.push_back(output_lines(rest.substr(0, end), cols, st_));
			rest.remove_prefix(end);
		}
		if (s.status)
			pieces.push_back({st_.dim + "[" + how_ended(e) + "]" + st_.off});
		return pieces;
	});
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
	block([&](std::size_t cols) { return std::vector<Lines>{command(s.text, cols)}; }, s.lines);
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
	block([&](std::size_t cols) { return std::vector<Lines>{command(s.text, cols)}; }, 4);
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
			block(output_lines(file.text(), cols_, st_));  // no terminal: no resize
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

// The calls behind a command, as tour/trace.sh shows them with the
// command's output left out: its 1 and 2 on /dev/null (into a pipe: its 1
// into a pipe the tour reads and drops, as `| cat >/dev/null`), which the
// heading says, for the tables show them so.  strace is run as a job, on
// the lesson's own words and redirections, and its record read, modelled,
// diagnosed and viewed here, each line fitted once.
void Tour::calls_step(const Step &s)
{
	if (!tracing_)
		return;
	std::optional<tools::Plain> plain = tools::plain_command(s.text);
	if (!plain)
		wrong("a calls step's command needs a shell: " + s.text);
	std::string head =
		"Its system calls (tour/trace.sh -- " + s.text +
		(s.pipe ? " | cat >/dev/null), its 2 on /dev/null:" : "), its 1 and 2 on /dev/null:");
	auto heading = [&](std::size_t cols) { return styled(head, fitting(cols, 4), st_.dim, st_.off); };
	tools::TraceRun traced;
	traced.command = plain->argv;
	traced.env = env_;
	traced.env->push_back("PWD=" + here_.string());  // as the shell that ran it before added it
	traced.cwd = here_;
	sys::Fd null(open("/dev/null", O_RDWR | O_CLOEXEC));
	if (!null)
		failed(std::string("cannot open /dev/null: ") + std::strerror(errno));
	// Into a pipe whose reader is the tour, which reads as the trace goes
	// and keeps nothing: cat >/dev/null.
	std::optional<Capture> pipe;
	if (s.pipe) {
		pipe.emplace();
		traced.meanwhile = [&] { pipe->take(); };
	}
	traced.fds = {{1, tools::ChildFd::Action::from, s.pipe ? pipe->fd() : null.get()},
		      {2, tools::ChildFd::Action::from, null.get()}};
	std::vector<sys::Fd> opened;
	for (const auto &r : plain->redirects) {
		fs::path path = fs::path(r.path).is_absolute() ? fs::path(r.path) : here_ / r.path;
		sys::Fd fd(r.input ? open(path.c_str(), O_RDONLY | O_CLOEXEC)
				   : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
		if (!fd) {
			// As a shell says it, and runs nothing.
			std::string why = "  (cannot open " + r.path + ": " + std::strerror(errno) + ")";
			block([&](std::size_t cols) {
				return std::vector<Lines>{
					heading(cols), tools::fit(why, fitting(cols, 4)), {""}};
			});
			failed_ = true;
			return;
		}
		traced.fds.push_back({r.fd, tools::ChildFd::Action::from, fd.get()});
		opened.push_back(std::move(fd));
	}
	// What the command was given, named as strace names them.
	std::vector<std::pair<int, std::string>> named;
	for (int n = 0; n <= 9; ++n) {
		// The last rule for a descriptor counts.
		auto rule = std::find_if(traced.fds.rbegin(), traced.fds.rend(),
					 [n](const tools::ChildFd &r) { return r.fd == n; });
		int source = rule == traced.fds.rend() ? n : rule->source;
		std::error_code ec;
		fs::path to = fs::read_symlink("/proc/self/fd/" + std::to_string(source), ec);
		if ((n <= 2 || source != n) && !ec)
			named.emplace_back(n, to.string());
	}
	std::vector<tools::Given> given;
	given.reserve(named.size());
	for (const auto &[fd, path] : named)
		given.push_back({fd, path});
	traced.hold = [&] { hold(nullptr); };

	traced_.reset();
	fs::path record = scratch_->path() / "record";
	std::error_code ec;
	fs::remove(record, ec);
	tools::TraceEnd end;
	int stopped = 0;
	std::error_code unwritten;
	int status = tools::trace(traced, tools::strace().path, record, *signals_, end, stopped, unwritten);
	pipe.reset();
	if (term_->open())
		term_->resume();  // whatever the job left the modes at
	// A signal that ends the tour ended the trace; Ctrl-C or Ctrl-\ at
	// the terminal reached the traced command, and the tour ends as the
	// command did.
	heed();
	if (status == 128 + SIGINT || status == 128 + SIGQUIT)
		throw Leave::by(status - 128, true);
	if (unwritten)
		failed(sys::temp_trouble(unwritten, "the lessons") +
		       ": strace's record of the calls was cut short, and the command ended");
	if (std::error_code e = scratch_->room(1 << 12))
		failed(sys::temp_trouble(e, "the lessons") +
		       ": strace's record of the calls may be cut short");
	read_trace(record, end, given);
	fs::remove(record, ec);
	// No call shown is no lesson shown: the tour fails.
	std::string none =
		"  (the trace showed no calls: it ended with exit status " + std::to_string(status) + ")";
	bool shown = false;
	block([&](std::size_t cols) {
		std::vector<Lines> pieces{heading(cols)};
		std::ranges::move(calls_at(cols), std::back_inserter(pieces));
		if (pieces.size() == 1)
			pieces.push_back(tools::fit(none, fitting(cols, 4)));
		else
			shown = true;
		pieces.push_back({""});
		return pieces;
	});
	failed_ = failed_ || !shown;
}

// The calls just shown, drawn as the figure a learner would draw by hand:
// each process a lane, time going down, each descriptor an arrow to what it
// names.  Where no calls could be shown, neither is a picture.
void Tour::picture_step(const Step &s)
{
	if (!tracing_ || !traced_)
		return;
	// The figure whole is one piece: a screen resized while it is paged
	// shows it again from its top, laid out to the new width.
	block([&](std::size_t cols) {
		return std::vector<Lines>{
			styled(s.text, fitting(cols, 4), st_.dim, st_.off),
			tools::picture(traced_->figure, {.width = cols,
							 .unicode = tools::utf8_locale(),
							 .wider = tools::PictureOptions::Wider::window}),
			{""}};
	});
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
	block([&](std::size_t cols) {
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
				std::string line = pad(i < lh.size() ? lh[i] : "", w1) + "   " +
						   (i < rh.size() ? rh[i] : "");
				while (!line.empty() && line.back() == ' ')
					line.pop_back();
				out.push_back(st_.bold + line + st_.off);
			}
			for (std::size_t i = 0; i < std::max(l.size(), r.size()); ++i) {
				std::string line = pad(i < l.size() ? l[i] : "", w1) + "   " +
						   (i < r.size() ? r[i] : "");
				while (!line.empty() && line.back() == ' ')
					line.pop_back();
				out.push_back(line);
			}
		};
		std::size_t lhw = std::max(lw, tools::columns(lt)), rhw = std::max(rw, tools::columns(rt));
		if (lhw + 3 + rhw <= cols) {
			beside({lt}, {rt}, lhw, rhw);
		} else if (cols >= 51) {
			// Each column folded in its half, the headings on lines of their own.
			std::size_t w1 = std::min(lw, (cols - 3) / 2), w2 = cols - 3 - w1;
			Lines lh = tools::fit("$ " + s.text, fitting(w1, 2));
			lh.emplace_back("(at a terminal)");
			beside(lh, tools::fit(rt, fitting(w2, 2)), w1, w2);
		} else {
			append(out, styled(lt, fitting(cols), st_.bold, st_.off));
			append(out, folded(left, cols));
			append(out, styled(rt, fitting(cols), st_.bold, st_.off));
			append(out, folded(right, cols));
		}
		return std::vector<Lines>{out, {""}};
	});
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
	std::vector<std::pair<std::string, std::string>> walks;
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
		walks.emplace_back(p, walk);
	}
	block([&](std::size_t cols) {
		std::vector<Lines> pieces;
		for (const auto &[p, walk] : walks) {
			pieces.push_back(tools::fit("  " + p, fitting(cols, 2)));
			pieces.push_back(tools::fit("    " + walk, fitting(cols, 4)));
		}
		pieces.push_back({""});
		return pieces;
	});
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
	case Step::Kind::picture:
		picture_step(s);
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
	// A terminal resized meanwhile is followed from the lesson's first
	// screen on, where the tour goes straight through too.
	measure();
	// A lesson named twice runs twice, the second time afresh.
	here_ = scratch_->path() / l.name;
	fs::remove_all(here_);
	fs::create_directory(here_);
	for (const auto &p : programs_)
		fs::create_symlink(o_.bin / p, here_ / p);
	seen_ = {{"terminal", at_terminal_ ? "yes" : "no"}};
	each_.clear();
	heading_ = l.title;
	traced_.reset();
	for (const auto &s : l.steps)
		step(s);
}

}  // namespace tour
