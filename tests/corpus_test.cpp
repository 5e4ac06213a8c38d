// Everyday programs nobody here wrote, traced for real through
// tour/trace.sh as a learner runs it: the view must say nothing is wrong
// where nothing is, and its table at each execve must be what the process
// really held.  Each case runs a real program (a pipeline, make, Python's
// subprocess, bash's process substitution and coproc, tar) that in turn
// starts the fd-probe fixture, which writes down the descriptors the kernel
// gave it; the view's table at the probe's execve is held to that.
// Skipped, saying why, where strace, or the program a case runs, is missing.
#include "patterns.hpp"
#include "runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

using namespace suite;

namespace {

using Strings = std::vector<std::string>;

// Why the traces cannot run here, or empty.
std::string cannot()
{
	if (sanitized)
		return "the sanitizers make system calls of their own";
	return cannot_trace();
}

// The search path every case runs with, and where a program is on it.
const char search_path[] = "/usr/bin:/bin";

std::optional<fs::path> installed(std::string_view name)
{
	std::istringstream dirs(search_path);
	for (std::string dir; std::getline(dirs, dir, ':');)
		if (fs::path p = fs::path(dir) / name; access(p.c_str(), X_OK) == 0)
			return p;
	return std::nullopt;
}

// One descriptor as the probe found it.
struct Held {
	std::string mode;  // "r", "w", "rw"
	bool cloexec = false;
	std::string target;  // readlink of /proc/self/fd/N
};

using Table = std::map<int, Held>;

Table read_probe(const fs::path &report)
{
	Table t;
	std::istringstream in(read_file(report));
	for (std::string line; std::getline(in, line);) {
		std::istringstream fields(line);
		int fd = -1;
		Held h;
		std::string cloexec;
		if (!(fields >> fd) || !(fields >> h.mode) || !(fields >> cloexec))
			throw std::runtime_error("a probe's line unread: " + line);
		fields.get();  // the tab before the target
		std::getline(fields, h.target);
		h.cloexec = cloexec == "1";
		t[fd] = h;
	}
	return t;
}

std::string listed(const Table &t)
{
	std::string s;
	for (const auto &[fd, h] : t)
		s += (s.empty() ? "" : ", ") + std::to_string(fd) + " " + h.target + " (" + h.mode +
		     (h.cloexec ? ", close-on-exec" : "") + ")";
	return s;
}

// One descriptor of the view's table: what it names, and where it came
// from (shown for those above 2).
struct Shown {
	std::string what, origin;
};

using ViewTable = std::map<int, Shown>;

// The view's table line, "  descriptors: 0 pipe:1 read end, 1 out, 3 f
// (made here)".
ViewTable read_view_table(std::string_view line)
{
	ViewTable t;
	const std::string_view head = "  descriptors:";
	if (!line.starts_with(head))
		return t;
	line.remove_prefix(head.size());
	Strings entries;
	int depth = 0;
	std::string entry;
	for (std::size_t i = 0; i < line.size(); ++i) {
		char c = line[i];
		depth += c == '(' ? 1 : c == ')' ? -1 : 0;
		if (depth == 0 && c == ',' && i + 1 < line.size() && line[i + 1] == ' ') {
			entries.push_back(entry);
			entry.clear();
			++i;
		} else {
			entry += c;
		}
	}
	entries.push_back(entry);
	for (std::string e : entries) {
		e.erase(0, e.find_first_not_of(' '));
		Shown shown;
		if (e.ends_with(')')) {
			// Back to the bracket that opens the origin.
			int d = 0;
			for (std::size_t i = e.size(); i-- > 0;) {
				d += e[i] == ')' ? 1 : e[i] == '(' ? -1 : 0;
				if (d == 0) {
					shown.origin = e.substr(i + 1, e.size() - i - 2);
					e.erase(i > 0 && e[i - 1] == ' ' ? i - 1 : i);
					break;
				}
			}
		}
		std::size_t space = e.find(' ');
		shown.what = space == std::string::npos ? "" : e.substr(space + 1);
		t[std::stoi(e.substr(0, space))] = shown;
	}
	return t;
}

// The view's table at the execve of the probe in process `pid`, or
// nothing where the view shows no such execve.  The view writes no table
// line where the table is empty.
std::optional<ViewTable> view_table(const std::string &view, pid_t pid)
{
	std::istringstream lines(view);
	const Regex head("process " + std::to_string(pid) + "([,:].*)?");
	const Regex probe(R"re(  execve\("[^"]*/fd-(probe|filter)", .*\) = 0)re");
	bool in_block = false;
	for (std::string line; std::getline(lines, line);) {
		if (line.starts_with("process ") || line.empty()) {
			in_block = regex_match(line, head);
			continue;
		}
		if (!in_block || !regex_match(line, probe))
			continue;
		std::string next;
		std::getline(lines, next);
		return read_view_table(next);
	}
	return std::nullopt;
}

// What the view must call the descriptor the probe held, where it is not a
// pipe: a terminal is "terminal", a path in the working folder is named
// from there, a socket by its inode.
bool names(const std::string &view, const std::string &target, const std::string &cwd)
{
	if (target.starts_with("/dev/pts/") || target == "/dev/tty")
		return view == "terminal";
	if (target.starts_with(cwd + "/"))
		return view == target.substr(cwd.size() + 1);
	if (target.starts_with("socket:[")) {
		// strace names it by its kind ("UNIX-STREAM:[4711]" or with its
		// peer, "UNIX-STREAM:[4711->4712]").
		std::string inode = target.substr(8, target.size() - 9);
		std::size_t at = view.find(":[" + inode);
		std::size_t after = at + inode.size() + 2;
		return at != std::string::npos && after < view.size() &&
		       !std::isdigit(static_cast<unsigned char>(view[after]));
	}
	return view == target;
}

// Each pipe of the case, by the probe's inode and by the view's number:
// one pipe has one number, in every table.
struct Pipes {
	std::map<std::string, std::string> number_of, inode_of;

	bool same(const std::string &inode, const std::string &number)
	{
		auto [a, fresh_a] = number_of.try_emplace(inode, number);
		auto [b, fresh_b] = inode_of.try_emplace(number, inode);
		return a->second == number && b->second == inode;
	}
};

// Where the view's table and the probe's own differ, in words; empty where
// they are the same.  In a live trace only what the command was given
// (`given`, and 0 to 2) was open before the trace began.
Strings differences(const ViewTable &view, const Table &probe, const std::vector<int> &given,
		    const std::string &cwd, Pipes &pipes)
{
	Strings out;
	const Regex pipe_end(R"(pipe:(\d+) (read|write) end)");
	for (const auto &[fd, h] : probe) {
		auto v = view.find(fd);
		if (v == view.end()) {
			out.push_back("the view leaves out " + std::to_string(fd) + " (" + h.target + ")");
			continue;
		}
		const std::string &what = v->second.what;
		bool right = false;
		Match m;
		if (h.target.starts_with("pipe:[")) {
			right = regex_match(what, m, pipe_end) && (m[2] == "read") == (h.mode == "r") &&
				pipes.same(h.target, m[1]);
		} else {
			right = names(what, h.target, cwd);
		}
		if (!right)
			out.push_back("the view shows " + std::to_string(fd) + " as " + what + ", which is " +
				      h.target + " (" + h.mode + ")");
		if (v->second.origin == "open before the trace began" && std::ranges::count(given, fd) == 0)
			out.push_back("the view says " + std::to_string(fd) + " (" + what +
				      ") was open before the trace began, which the command was not given");
	}
	for (const auto &[fd, shown] : view)
		if (!probe.contains(fd))
			out.push_back("the view shows " + std::to_string(fd) + " (" + shown.what +
				      "), which the process did not hold");
	return out;
}

// A real program that starts the probe, run in a scratch folder holding
// the probe (as ./fd-probe, which ends at once, and as ./fd-filter, which
// copies its input to its output) and the case's files.
struct Case {
	const char *name;
	Strings command;
	Strings needs;   // programs it runs, skipped where one is missing
	int probes = 1;  // how many times it starts the probe
	std::vector<std::pair<const char *, const char *>> files = {};
	std::vector<int> given = {};  // descriptors the command is given, on /dev/null
	// What the probe must have held and not held, so that the case shows
	// what it is there to show whatever the program's version.
	std::vector<int> held = {}, lacked = {};
	// A command that must succeed for the case to be run, where the
	// program may lack what the case uses (an older version, another make).
	Strings ready = {};
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const char make_file[] = "all: one.out two.out\n"
			 "%.out: %.in\n"
			 "\t./fd-probe\n"
			 "\tcp $< $@\n";
const char make_through_shell[] = "all: one.out two.out\n"
				  "%.out: %.in\n"
				  "\t./fd-probe && cp $< $@\n";

const Case cases[] = {
	{"SortUniq",
	 {"/bin/sh", "-c", "sort words | uniq -c | ./fd-filter"},
	 {"sort", "uniq"},
	 1,
	 {{"words", "b\na\nb\n"}}},
	// The commonest ending of a pipeline: head has what it wants and ends,
	// and yes is ended by SIGPIPE at its next write.  Nothing is wrong.
	{"YesHead", {"/bin/sh", "-c", "yes | head -n 1 | ./fd-filter"}, {"yes", "head"}, 1},
	// Whether 4 reaches the probe is the shell's choice: mksh, as ksh does,
	// sets close-on-exec on what exec opens above 2.
	{"ShellRedirections",
	 {"/bin/sh", "-c", "exec 3<words 4>written; ./fd-probe 5<&3 3<&- 6>&4"},
	 {},
	 1,
	 {{"words", "a\n"}},
	 {},
	 {5, 6},
	 {3}},
	// Standard streams closed: the table has no 0 or 2 at all.
	{"ClosedStandardStreams", {"/bin/sh", "-c", "./fd-probe <&- 2>&-"}, {}, 1, {}, {}, {1}, {0, 2}},
	// A mistyped command before the one meant: the shell reports it and
	// goes on, as it should.
	{"ShellCommandNotFound", {"/bin/sh", "-c", "no-such-command 2>/dev/null; ./fd-probe"}},
	// Descriptors the command was given, which no process touches.
	{"GivenDescriptors", {"/bin/sh", "-c", "./fd-probe; true"}, {}, 1, {}, {3, 4}, {3, 4}},
	// make runs each recipe line itself where it needs no shell, with two
	// jobs at once: one has make's standard input, the other a pipe.
	{"MakeTwoJobs",
	 {"make", "-j2"},
	 {"make", "cp"},
	 2,
	 {{"Makefile", make_file}, {"one.in", "1\n"}, {"two.in", "2\n"}}},
	{"MakeTwoJobsThroughTheShell",
	 {"make", "-j2"},
	 {"make", "cp"},
	 2,
	 {{"Makefile", make_through_shell}, {"one.in", "1\n"}, {"two.in", "2\n"}}},
	// subprocess closes every descriptor above 2 unless asked not to.
	{"PythonSubprocess",
	 {"python3", "-c",
	  "import os, subprocess; os.dup2(os.pipe()[1], 7); "
	  "subprocess.run(['./fd-probe'])"},
	 {"python3"},
	 1,
	 {},
	 {},
	 {},
	 {7}},
	{"PythonSubprocessKeepingDescriptors",
	 {"python3", "-c",
	  "import os, subprocess; os.dup2(os.pipe()[1], 7); "
	  "subprocess.run(['./fd-probe'], close_fds=False)"},
	 {"python3"},
	 1,
	 {},
	 {},
	 {7}},
	{"PythonSubprocessPassingADescriptor",
	 {"python3", "-c",
	  "import os, subprocess; os.dup2(os.pipe()[1], 7, inheritable=False); "
	  "subprocess.run(['./fd-probe'], pass_fds=[7])"},
	 {"python3"},
	 1,
	 {},
	 {},
	 {7}},
	// os.set_inheritable clears close-on-exec with ioctl(FIONCLEX), and
	// sets it with ioctl(FIOCLEX).
	{"PythonSetInheritable",
	 {"python3", "-c",
	  "import os, subprocess; os.dup2(os.pipe()[1], 7, inheritable=False); os.set_inheritable(7, True); "
	  "subprocess.run(['./fd-probe'], close_fds=False)"},
	 {"python3"},
	 1,
	 {},
	 {},
	 {7}},
	{"PythonSetNotInheritable",
	 {"python3", "-c",
	  "import os, subprocess; os.dup2(os.pipe()[1], 7); "
	  "os.set_inheritable(7, False); subprocess.run(['./fd-probe'], close_fds=False)"},
	 {"python3"},
	 1,
	 {},
	 {},
	 {},
	 {7}},
	{"PythonCapturingOutput",
	 {"python3", "-c", "import subprocess; subprocess.run(['./fd-probe'], capture_output=True)"},
	 {"python3"}},
	// A program that is not there: the child tells its parent through a
	// pipe and ends; the parent goes on, as it should.
	{"PythonSubprocessOfAMissingProgram",
	 {"python3", "-c",
	  "import subprocess\n"
	  "try:\n    subprocess.run(['./no-such-program'])\nexcept OSError:\n    pass\n"
	  "subprocess.run(['./fd-probe'])"},
	 {"python3"},
	 1},
	// With SIGCHLD ignored the kernel reaps each child at once: no
	// zombie, though Python never waits.
	{"PythonIgnoringSigchld",
	 {"python3", "-c",
	  "import signal, subprocess; signal.signal(signal.SIGCHLD, signal.SIG_IGN); "
	  "p = subprocess.Popen(['./fd-filter'], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE); "
	  "p.stdout.read()"},
	 {"python3"},
	 1},
	// A listening socket handed to a child, as a server hands it to its
	// workers; and an eventfd kept across the exec.
	{"PythonPassingASocket",
	 {"python3", "-c",
	  "import socket, subprocess; s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM); s.bind('sock'); "
	  "s.listen(); subprocess.run(['./fd-probe'], pass_fds=[s.fileno()])"},
	 {"python3"}},
	{"PythonEventfd",
	 {"python3", "-c",
	  "import os, subprocess; e = os.eventfd(0, 0); subprocess.run(['./fd-probe'], close_fds=False)"},
	 {"python3"},
	 1,
	 {},
	 {},
	 {},
	 {},
	 {"python3", "-c", "import os; os.eventfd"}},
	// Each <(...) is a child of bash, which then runs cat in its own
	// process: cat never waits for them, and their end is cat's to meet.
	{"BashProcessSubstitution", {"bash", "-c", "cat <(./fd-probe) <(./fd-probe)"}, {"bash", "cat"}, 2},
	// bash opens /dev/fd/63, the pipe's write end, for writing onto 1.
	{"BashOutputProcessSubstitution", {"bash", "-c", "./fd-probe > >(cat)"}, {"bash", "cat"}, 1},
	// bash puts {fd} at 10 or above, and 4<&3- moves 3 onto 4.
	{"BashNamedDescriptor",
	 {"bash", "-c", "exec {fd}<words; ./fd-probe"},
	 {"bash"},
	 1,
	 {{"words", "a\n"}}},
	{"BashMovedDescriptor",
	 {"bash", "-c", "exec 3<words; ./fd-probe 4<&3-"},
	 {"bash"},
	 1,
	 {{"words", "a\n"}},
	 {},
	 {4},
	 {3}},
	{"BashCoproc", {"bash", "-c", "coproc ./fd-probe; wait"}, {"bash"}},
	{"BashCoprocTalkedTo",
	 {"bash", "-c",
	  "coproc P { ./fd-filter; }; echo hi >&\"${P[1]}\"; exec {P[1]}>&-; read -r line <&\"${P[0]}\"; "
	  "wait; [ \"$line\" = hi ]"},
	 {"bash"}},
	// Perl opens with O_CLOEXEC, then clears it (fcntl F_SETFD) on what it
	// opens at or below $^F: 3 is closed at the exec, 4 is kept.
	{"PerlSystem",
	 {"perl", "-e",
	  "open(my $f, '<', 'words') or die; $^F = 10; open(my $g, '<', 'words') or die; "
	  "system('./fd-probe') == 0 or die"},
	 {"perl"},
	 1,
	 {{"words", "a\n"}},
	 {},
	 {4},
	 {3}},
	// The programs that start others for a living: find, xargs, timeout.
	{"FindExec",
	 {"find", ".", "-maxdepth", "1", "-name", "words", "-exec", "./fd-probe", "{}", "+"},
	 {"find"},
	 1,
	 {{"words", "a\n"}}},
	{"Xargs", {"/bin/sh", "-c", "echo words | xargs ./fd-probe"}, {"xargs"}},
	{"Timeout", {"timeout", "60", "./fd-probe"}, {"timeout"}},
	// script gives the command a terminal of its own, a pseudo-terminal.
	{"Script",
	 {"script", "-qec", "./fd-probe", "/dev/null"},
	 {"script"},
	 1,
	 {},
	 {},
	 {},
	 {},
	 {"script", "-qec", "true", "/dev/null"}},
	// A named pipe, opened by a reader in the background and a writer:
	// each open waits for the other.
	{"ShellFifo",
	 {"/bin/sh", "-c", "mkfifo ff && { ./fd-probe 3<ff & exec 4>ff; wait; }"},
	 {"mkfifo"},
	 1,
	 {},
	 {},
	 {3}},
	// tar starts its compressor with pipes on each side: the probe, as a
	// filter, stands in for gzip.  The C library asks nscd for the owners'
	// names through a socket it makes and closes.
	{"TarToTar",
	 {"/bin/sh", "-c", "tar -cf - -I ./fd-filter src | tar -xf - -I ./fd-filter -C dst"},
	 {"tar"},
	 2,
	 {{"src/a", "hello\n"}, {"dst/.keep", ""}}},
};

class Corpus : public testing::TestWithParam<Case> {};

TEST_P(Corpus, NoFindingAndEachTableAsTheProcessHeldIt)
{
	if (std::string why = cannot(); !why.empty())
		GTEST_SKIP() << why;
	const Case &c = GetParam();
	for (const std::string &tool : c.needs)
		if (!installed(tool))
			GTEST_SKIP() << tool << " is not installed";
	if (!c.command[0].starts_with('/') && !installed(c.command[0]))
		GTEST_SKIP() << c.command[0] << " is not installed";
	if (!c.ready.empty()) {
		Result r = run({.program = *installed(c.ready[0]),
				.argv = c.ready,
				.env = {std::string("PATH=") + search_path},
				.out = Sink::null,
				.err = Sink::null,
				.limit = sec(30)});
		if (!r.exited(0)) {
			std::string words;
			for (const std::string &w : c.ready)
				words += (words.empty() ? "" : " ") + w;
			GTEST_SKIP() << "the " << c.ready[0] << " here cannot: " << words;
		}
	}

	TempDir dir, tmp;
	dir.link(fixture("fd-probe"), "fd-probe");
	dir.link(fixture("fd-probe"), "fd-filter");
	fs::create_directory(dir / "seen");
	for (const auto &[name, bytes] : c.files) {
		fs::create_directories((dir / name).parent_path());
		write_file(dir / name, bytes);
	}
	std::vector<Fd> given;
	Launch l{.program = "/bin/sh",
		 .argv = {"sh", SUITE_TRACE, "-w", "100000", "-o", (dir / "calls").string(), "--"},
		 .env = {std::string("PATH=") + search_path, "LANG=C", "TMPDIR=" + tmp.path().string(),
			 "FD_PROBE_DIR=" + (dir / "seen").string(),
			 std::string("LESSONS_BUILD=") + SUITE_BUILD},
		 .cwd = dir.path(),
		 .limit = sec(60)};
	l.argv.insert(l.argv.end(), c.command.begin(), c.command.end());
	for (int fd : c.given) {
		given.push_back(open_fd("/dev/null", O_RDONLY));
		l.fds.emplace_back(fd, given.back().get());
	}
	Result r = run(l);
	EXPECT_TRUE(r.exited(0)) << r.status << " " << r.signal << "\n" << r.err;
	EXPECT_FALSE(r.timed_out);
	const std::string view = fs::exists(dir / "calls") ? read_file(dir / "calls") : "";
	ASSERT_FALSE(view.empty()) << r.err;

	// Nothing is wrong, and nothing here is one of the suite's lessons.
	EXPECT_EQ(view.find("Diagnosis:"), std::string::npos) << view;
	EXPECT_EQ(view.find("lesson"), std::string::npos) << view;

	const std::string cwd = fs::canonical(dir.path()).string();
	Pipes pipes;
	int probes = 0;
	for (const auto &report : fs::directory_iterator(dir / "seen")) {
		if (report.path().extension() != ".fds")
			continue;
		++probes;
		const pid_t pid = std::stoi(report.path().stem().string());
		const Table probe = read_probe(report.path());
		auto table = view_table(view, pid);
		if (!table) {
			ADD_FAILURE() << "no execve of the probe in process " << pid << " shown in\n" << view;
			continue;
		}
		Strings wrong = differences(*table, probe, c.given, cwd, pipes);
		std::string said;
		for (const std::string &w : wrong)
			said += "  " + w + "\n";
		EXPECT_TRUE(wrong.empty()) << "process " << pid << ":\n"
					   << said << "the probe held: " << listed(probe) << "\n"
					   << view;
		for (int fd : c.held)
			EXPECT_TRUE(probe.contains(fd)) << fd << " in " << listed(probe);
		for (int fd : c.lacked)
			EXPECT_FALSE(probe.contains(fd)) << fd << " in " << listed(probe);
	}
	EXPECT_EQ(probes, c.probes) << r.err;

	// The view's folder for the record is gone, and nothing is left running.
	EXPECT_TRUE(fs::is_empty(tmp.path()));
	EXPECT_EQ(strays(), std::vector<pid_t>{});
}

std::string case_name(const testing::TestParamInfo<Case> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Programs, Corpus, testing::ValuesIn(cases), case_name);

}  // namespace
