// The tour's driver: every lesson run then and there, each command shown as
// a person would type it, with its real output, its system calls and what
// to notice.  Lessons are files of steps (lessons.hpp); this program runs
// each command as a foreground job, pages the screen, reads keys, and
// however the tour ends leaves no process, no scratch folder and the
// terminal as it found it.  tour/tour.sh and the installed launcher start
// it; what it accepts is in usage() (tour-screen.cpp).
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

// Ends the tour with one line on what is wrong: 2 for how it was started
// (its arguments, its lessons, its programs), 1 for what it could not do.
[[noreturn]] void wrong(const std::string &message, int status)
{
	(void)sys::write_all(2, "tour: " + message + "\n");
	throw Leave{status};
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
	suite_ = tools::suite_in(o_.bin).value_or(tools::Suite{});
	for (const auto &p : programs_)
		if (access((o_.bin / p).c_str(), X_OK) != 0)
			wrong((o_.bin / p).string() + " is missing: " + build);
}

// The system calls are shown where strace traces, as the view finds and
// tries it, on the tour's own PATH; else a note says why once.
void Tour::find_tracer()
{
	const tools::Strace &strace = tools::strace();
	if (std::string why = strace.cannot(); !why.empty()) {
		note("(" + why + ", so the system calls behind each lesson are not shown.)");
		return;
	}
	tracing_ = true;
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
	measure();

	// Ctrl-C, Ctrl-\, SIGTERM, SIGHUP and Ctrl-Z are the tour's to act on
	// from here, each where it waits.
	signals_.emplace(true);
	out_.heed(&*signals_);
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
	std::error_code ec;
	for (fs::directory_iterator e(o.lessons, ec), end; !ec && e != end; e.increment(ec))
		if (e->path().extension() == ".lesson")
			names.push_back(tools::lesson_name(e->path()));
	if (ec)
		wrong("cannot read the lessons in " + o.lessons.string() + ": " + ec.message());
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

}  // namespace tour

int main(int argc, char **argv)
{
	using namespace tour;
	// SIGCHLD ignored by whoever started the tour would reap its jobs
	// before it could wait for them.
	sys::default_job_signals();
	// The pty, the pipes and the record, and room for the lessons' own.
	if (std::string why = sys::too_few_descriptors("the tour", 16); !why.empty()) {
		(void)sys::write_all(2, "tour: " + why + "\n");
		return 1;
	}
	Out out;
	try {
		Tour tour(parse(argc, argv), out);
		return tour.run();
	} catch (const Leave &s) {
		// The tour is given back by now: its jobs ended, its scratch
		// folder gone, the terminal's modes restored.
		if (s.signal != 0)
			sys::end_by_signal(s.signal, s.typed);
		return s.status;
	} catch (const std::exception &e) {
		// Whatever went wrong, said in one line once everything is
		// given back: the jobs ended, the scratch folder gone, the
		// terminal's modes restored.
		(void)sys::write_all(2, std::string("tour: ") + e.what() + "\n");
		return 1;
	}
}
