// The picture laid out before it is drawn: the lanes in the view's order,
// the pipes and other things between them, an arrow for every descriptor
// from the call that gave it to the one that took it, the tables at each
// execve and the findings on what they are about.  Records are written
// out as strace writes them with -f -yy, so that no test needs strace.
#include "damage.hpp"
#include "diagnosis.hpp"
#include "model.hpp"
#include "patterns.hpp"
#include "picture.hpp"
#include "record.hpp"
#include "records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <unistd.h>

using namespace tools;

namespace {

using Strings = std::vector<std::string>;
using Wider = PictureOptions::Wider;

const Suite lessons{[](std::string_view path, std::string_view) {
	static const std::string_view names[] = {"join-two", "self-report", "endless-letter", "w", "r"};
	return path.starts_with("./") && std::ranges::find(names, path.substr(2)) != std::end(names);
}};

// A record read, modelled, diagnosed and laid out.
struct Drawn {
	std::unique_ptr<std::string> text;
	Record record;
	Model m;
	std::vector<Finding> found;
	Figure f;

	// As a live trace draws it, its start known, unless `saved`.
	explicit Drawn(std::string t, FigureOptions o = {}, TraceEnd stop = {}, bool saved = false)
	    : text(std::make_unique<std::string>(std::move(t))), record(read_record(*text)),
	      m(model(record, "/w", stop))
	{
		m.start_known = !saved;
		found = diagnose(m, lessons);
		f = lay_out(m, found, o);
	}
	int lane(int pid) const
	{
		for (std::size_t i = 0; i < f.lanes.size(); ++i)
			if (f.lanes[i].pid == pid)
				return static_cast<int>(i);
		return -1;
	}
	// The row of the first event of a process that begins so.
	std::size_t row(int pid, std::string_view start) const
	{
		for (std::size_t r = 0; r < f.rows.size(); ++r) {
			const Event &e = m.event(f.rows[r].event);
			if (e.pid == pid && e.line.starts_with(start))
				return r;
		}
		ADD_FAILURE() << "no row of " << pid << " " << start;
		return never;
	}
	// A lane's arrows, as their labels and the rows they go from and to.
	const Figure::Arrow *arrow(int pid, std::string_view label) const
	{
		for (const Figure::Arrow &a : f.arrows)
			if (a.lane == lane(pid) && a.label == label)
				return &a;
		ADD_FAILURE() << "no arrow " << label << " of " << pid;
		return nullptr;
	}
	Strings labels(int pid) const
	{
		Strings v;
		for (const Figure::Arrow &a : f.arrows)
			if (a.lane == lane(pid))
				v.push_back(a.label);
		return v;
	}
	std::vector<const Figure::Mark *> marks(int pid, Figure::Mark::Kind kind) const
	{
		std::vector<const Figure::Mark *> v;
		for (const Figure::Mark &k : f.marks)
			if (k.lane == lane(pid) && k.kind == kind)
				v.push_back(&k);
		return v;
	}
};

// The pipeline of the lessons: join-two puts a pipe between ./self-report
// and /bin/cat, with the C library's start-up and split lines as strace
// writes them.
const char *const pipeline =
	R"(8414  execve("./join-two", ["./join-two", "./self-report", "/bin/cat"], []) = 0
8414  openat(AT_FDCWD</w>, "/etc/ld.so.cache", O_RDONLY|O_CLOEXEC) = 3</etc/ld.so.cache>
8414  close(3</etc/ld.so.cache>)        = 0
8414  pipe2([3<pipe:[47377]>, 4<pipe:[47377]>], 0) = 0
8414  clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f172de66a10) = 8415
8414  close(4<pipe:[47377]>)            = 0
8414  dup2(3<pipe:[47377]>, 0</dev/pts/3>) = 0<pipe:[47377]>
8414  close(3<pipe:[47377]> <unfinished ...>
8415  close(3<pipe:[47377]> <unfinished ...>
8414  <... close resumed>)              = 0
8414  execve("/bin/cat", ["/bin/cat"], [] <unfinished ...>
8415  <... close resumed>)              = 0
8415  dup2(4<pipe:[47377]>, 1</dev/pts/3>) = 1<pipe:[47377]>
8414  <... execve resumed>)             = 0
8415  close(4<pipe:[47377]>)            = 0
8415  execve("./self-report", ["./self-report"], [] <unfinished ...>
8415  <... execve resumed>)             = 0
8414  read(0<pipe:[47377]>, "I am 8415\n", 131072) = 10
8415  write(1<pipe:[47377]>, "I am 8415\n", 10) = 10
8415  exit_group(0)                     = ?
8415  +++ exited with 0 +++
8414  write(1</dev/pts/3>, "I am 8415\n", 10) = 10
8414  read(0<pipe:[47377]>, "", 131072) = 0
8414  exit_group(0)                     = ?
8414  +++ exited with 0 +++
)";

TEST(Layout, ThePipelineIsTwoLanesAndOnePipeBetweenTheirEnds)
{
	Drawn d(pipeline);
	ASSERT_EQ(d.f.lanes.size(), 2u);
	EXPECT_EQ(d.f.lanes[0].pid, 8414);
	EXPECT_EQ(d.f.lanes[0].head, "8414 ./join-two, /bin/cat");
	EXPECT_EQ(d.f.lanes[1].pid, 8415);
	EXPECT_EQ(d.f.lanes[1].parent, 0);
	EXPECT_EQ(d.f.lanes[1].head, "8415 ./join-two, ./self-report");
	EXPECT_EQ(d.f.brief, 0u);
	// One pipe, and the terminal once, though 0 and 1 named it apart.
	ASSERT_EQ(d.f.things.size(), 2u);
	EXPECT_EQ(d.f.things[0].name, "pipe:1");
	EXPECT_EQ(d.f.things[0].pipe, 1);
	EXPECT_EQ(d.f.things[1].name, "terminal");
	// The C library's own file is no descriptor of the lesson's.
	for (const Figure::Arrow &a : d.f.arrows)
		EXPECT_EQ(a.label.find("ld.so"), std::string::npos) << a.label;
	EXPECT_EQ(d.labels(8414), (Strings{"terminal → 0", "1 → terminal", "pipe:1 → 3 (read end)",
					   "4 → pipe:1 (write end)", "pipe:1 → 0 (read end)"}));
	// Every holding of a pipe's end is an arrow to the pipe.
	std::size_t on_pipe = 0;
	for (const Figure::Arrow &a : d.f.arrows)
		on_pipe += a.thing == 0;
	std::size_t holdings = 0;
	for (const Holding &h : d.m.holdings)
		holdings += d.m.objects[h.object].kind == Object::Kind::pipe;
	EXPECT_EQ(on_pipe, holdings);
	// Each holder of each end of the pipe at the moment the writer writes.
	std::size_t write = 0;
	while (!d.m.event(write).is("write"))
		++write;
	Strings held;
	for (const Figure::Arrow &a : d.f.arrows)
		if (a.thing == 0 && d.f.rows[a.from].event <= write &&
		    (write < d.f.rows[a.to].event || a.went == Holding::Went::ended))
			held.push_back(std::to_string(d.f.lanes[a.lane].pid) + " " + a.label);
	EXPECT_EQ(held, (Strings{"8414 pipe:1 → 0 (read end)", "8415 1 → pipe:1 (write end)"}));
}

// A fork starts arrows on the child's lane, a dup2 starts one, a close
// ends one; the fork is marked on the parent's lane with the child's.
TEST(Layout, ArrowsGoFromTheCallThatGaveToTheCallThatTook)
{
	Drawn d(pipeline);
	struct Case {
		int pid;
		Holding::Came came;
		Holding::Went went;
		const char *label;
		const char *from, *to;  // the calls, by how their lines begin; "" for the lane's end
	};
	const Case cases[] = {
		{8414, Holding::Came::made, Holding::Went::closed, "pipe:1 → 3 (read end)", "pipe2(",
		 "close(3"},
		{8414, Holding::Came::made, Holding::Went::closed, "4 → pipe:1 (write end)", "pipe2(",
		 "close(4"},
		{8414, Holding::Came::before, Holding::Went::replaced, "terminal → 0",
		 "execve(\"./join-two\"", "dup2("},
		{8414, Holding::Came::copied, Holding::Went::ended, "pipe:1 → 0 (read end)", "dup2(", ""},
		{8415, Holding::Came::inherited, Holding::Went::closed, "pipe:1 → 3 (read end)", "",
		 "close(3"},
		{8415, Holding::Came::copied, Holding::Went::ended, "1 → pipe:1 (write end)", "dup2(", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.label);
		const Figure::Arrow *a = d.arrow(c.pid, c.label);
		ASSERT_NE(a, nullptr);
		const Figure::Lane &l = d.f.lanes[a->lane];
		EXPECT_EQ(a->from, *c.from ? d.row(c.pid, c.from) : l.first);
		EXPECT_EQ(a->to, *c.to ? d.row(c.pid, c.to) : l.last);
		EXPECT_EQ(a->came, c.came);
		EXPECT_EQ(a->went, c.went);
		EXPECT_EQ(a->thing, std::string_view(c.label).find("pipe") != std::string_view::npos ? 0 : 1);
	}
	// The child's lane begins at the parent's fork, which is marked with it.
	auto forks = d.marks(8414, Figure::Mark::Kind::fork);
	ASSERT_EQ(forks.size(), 1u);
	EXPECT_EQ(forks[0]->child, d.lane(8415));
	EXPECT_EQ(forks[0]->row, d.row(8414, "clone("));
	EXPECT_EQ(d.f.lanes[1].first, forks[0]->row);
	auto execs = d.marks(8415, Figure::Mark::Kind::exec);
	ASSERT_EQ(execs.size(), 1u);
	EXPECT_EQ(execs[0]->text, "./self-report");
	auto ends = d.marks(8415, Figure::Mark::Kind::end);
	ASSERT_EQ(ends.size(), 1u);
	EXPECT_EQ(ends[0]->text, "exited 0");
	EXPECT_EQ(ends[0]->row, d.f.lanes[1].last);
	EXPECT_EQ(d.f.lanes[1].last, d.row(8415, "+++ exited"));
	// Nothing drawn outside its lane's life, and the rows in the record's order.
	for (const Figure::Arrow &a : d.f.arrows) {
		const Figure::Lane &l = d.f.lanes[a.lane];
		EXPECT_TRUE(l.first <= a.from && a.from <= a.to && a.to <= l.last) << a.label;
	}
	EXPECT_TRUE(std::ranges::is_sorted(d.f.rows, {}, &Figure::Row::event));
}

// The table at each execve is what the view says there, in its words.
TEST(Layout, EachExecveHasItsTable)
{
	Drawn d(pipeline);
	auto table = [&](int pid, std::string_view program) {
		Strings v;
		for (const Figure::Table &t : d.f.tables)
			if (t.lane == d.lane(pid) &&
			    d.m.event(d.f.rows[t.row].event)
				    .line.starts_with("execve(\"" + std::string(program)))
				for (const auto &e : t.entries)
					v.push_back(std::to_string(e.fd) + " " + e.what + " (" + e.came +
						    ")");
		return v;
	};
	EXPECT_EQ(table(8414, "/bin/cat"),
		  (Strings{"0 pipe:1 read end (a copy of 3)", "1 terminal (open before the trace began)"}));
	EXPECT_EQ(table(8415, "./self-report"),
		  (Strings{"0 terminal (inherited from 8414)",
			   "1 pipe:1 write end (a copy of 4, itself inherited from 8414)"}));
	EXPECT_EQ(d.f.tables.size(), 3u);
	// A saved record does not tell what 2 was, which no call names.
	Drawn saved(pipeline, {}, {}, true);
	auto entries = [&](int pid) {
		Strings v;
		for (const Figure::Table &t : saved.f.tables)
			if (t.lane == saved.lane(pid))
				for (const auto &e : t.entries)
					v.push_back(std::to_string(e.fd) + " " + e.what);
		return v;
	};
	EXPECT_EQ(entries(8415), (Strings{"0 terminal", "1 pipe:1 write end", "2 not named in the record"}));
}

// A stopped trace: the reader waits while a write end is still held, by
// the reader itself; the same done right, the reader's own closed.
const std::string stopped_reader = records::join_two(30, 31, 7, false) + R"(31 exit_group(0) = ?
31 +++ exited with 0 +++
30 read(0<pipe:[7]>,  <unfinished ...>
)";

TEST(Layout, TheWriteEndStillHeldIsMarkedOnItsHolderAndPipe)
{
	const TraceEnd limit{.how = TraceEnd::How::time_limit, .signal = SIGTERM};
	Drawn d(stopped_reader, {}, limit);
	auto ends = d.marks(30, Figure::Mark::Kind::end);
	ASSERT_EQ(ends.size(), 1u);
	EXPECT_EQ(ends[0]->text, "still running, waiting in read");
	EXPECT_EQ(d.f.lanes[0].last, d.f.rows.size() - 1);
	auto it = std::ranges::find(d.f.flags, "write end still held", &Figure::Flag::text);
	ASSERT_NE(it, d.f.flags.end());
	EXPECT_EQ(it->lane, d.lane(30));
	EXPECT_EQ(it->thing, 0);
	ASSERT_GE(it->arrow, 0);
	EXPECT_EQ(d.f.arrows[it->arrow].label, "4 → pipe:1 (write end)");
	EXPECT_EQ(d.f.arrows[it->arrow].lane, d.lane(30));
	EXPECT_EQ(it->heading, d.found[static_cast<std::size_t>(it->finding)].lines[0]);

	std::string right = stopped_reader;
	right.insert(right.find("30 execve(\"./r\""), "30 close(4<pipe:[7]>) = 0\n");
	Drawn done(right, {}, limit);
	EXPECT_EQ(std::ranges::count(done.f.flags, "write end still held", &Figure::Flag::text), 0);
}

TEST(Layout, AZombieAndAFullPipeAreFlagged)
{
	// The child ends and is never waited for while its parent runs on.
	Drawn zombie(records::unwaited_child, {}, {.how = TraceEnd::How::signal, .signal = SIGINT});
	auto z = std::ranges::find(zombie.f.flags, zombie.lane(41), &Figure::Flag::lane);
	ASSERT_NE(z, zombie.f.flags.end());
	EXPECT_EQ(z->text, "zombie: never waited for");
	// The same, waited for: no zombie, and the wait marked with how the child ended.
	Drawn waited(R"(40 execve("./w", ["./w"], []) = 0
40 clone(child_stack=NULL, flags=SIGCHLD) = 41
41 exit_group(3) = ?
41 +++ exited with 3 +++
40 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=41, si_uid=0, si_status=3} ---
40 wait4(-1, [{WIFEXITED(s) && WEXITSTATUS(s) == 3}], 0, NULL) = 41
40 nanosleep({tv_sec=5, tv_nsec=0},  <unfinished ...>
)",
		     {}, {.how = TraceEnd::How::signal, .signal = SIGINT});
	EXPECT_TRUE(waited.f.flags.empty());
	auto w = waited.marks(40, Figure::Mark::Kind::wait);
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0]->text, "waited for 41: exited 3");
	EXPECT_EQ(w[0]->child, waited.lane(41));
	// Marked where it returned, after the child ended.
	EXPECT_GT(w[0]->row, waited.f.lanes[waited.lane(41)].last);

	// A writer waits in its write to a pipe no one reads, its reader alive.
	Drawn full(records::join_two(50, 51, 9, true) +
			   R"(50 nanosleep({tv_sec=100, tv_nsec=0},  <unfinished ...>
51 write(1<pipe:[9]>, "AAAA"..., 65536) = 65536
51 write(1<pipe:[9]>, "AAAA"...,  <unfinished ...>
)",
		   {}, {.how = TraceEnd::How::signal, .signal = SIGINT});
	auto f = std::ranges::find(full.f.flags, "pipe full", &Figure::Flag::text);
	if (f == full.f.flags.end()) {
		std::string all;
		for (const Finding &x : full.found)
			all += x.lines.empty() ? "" : x.lines[0] + "\n";
		FAIL() << "no full pipe flagged; findings:\n" << all;
	}
	EXPECT_EQ(f->lane, full.lane(51));
	EXPECT_EQ(f->thing, 0);
	ASSERT_GE(f->arrow, 0);
	EXPECT_EQ(full.f.arrows[f->arrow].label, "1 → pipe:1 (write end)");

	// The same done right: the reader reads, and the writer's write returns.
	Drawn read(records::join_two(50, 51, 9, true) + R"(51 write(1<pipe:[9]>, "AAAA"..., 65536) = 65536
50 read(0<pipe:[9]>, "AAAA"..., 65536) = 65536
51 write(1<pipe:[9]>, "AAAA"..., 65536) = 65536
51 exit_group(0) = ?
51 +++ exited with 0 +++
50 read(0<pipe:[9]>, "AAAA"..., 65536) = 65536
50 read(0<pipe:[9]>, "", 65536) = 0
50 exit_group(0) = ?
50 +++ exited with 0 +++
)");
	EXPECT_EQ(std::ranges::count(read.f.flags, "pipe full", &Figure::Flag::text), 0);
}

// Whether the box-drawing characters are drawn is the locale's to say, as
// a C program reads it, and the program's own locale is left as it was.
TEST(Picture, TheLocaleSaysWhetherTheLinesAreBoxDrawing)
{
	const char *before = std::getenv("LC_ALL");
	std::string was = before ? before : "";
	std::string program = std::setlocale(LC_CTYPE, nullptr);
	setenv("LC_ALL", "C", 1);
	EXPECT_FALSE(utf8_locale());
	setenv("LC_ALL", "C.UTF-8", 1);
	bool known = std::setlocale(LC_CTYPE, "") != nullptr;
	std::setlocale(LC_CTYPE, program.c_str());
	if (known) {
		EXPECT_TRUE(utf8_locale());
	}
	EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), program);
	if (before)
		setenv("LC_ALL", was.c_str(), 1);
	else
		unsetenv("LC_ALL");
}

// A big record: beyond the detail asked for, lanes keep their head and
// end, and the figure counts them.
TEST(Layout, BeyondTheDetailLanesKeepHeadAndEnd)
{
	std::string t = "1 execve(\"./loop\", [\"./loop\"], []) = 0\n";
	for (int c = 2; c <= 6; ++c)
		t += "1 clone(child_stack=NULL, flags=SIGCHLD) = " + std::to_string(c) + "\n" +
		     std::to_string(c) + " execve(\"/bin/true\", [\"/bin/true\"], []) = 0\n" +
		     std::to_string(c) + " exit_group(0) = ?\n" + std::to_string(c) +
		     " +++ exited with 0 +++\n" +
		     "1 wait4(-1, [{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, NULL) = " + std::to_string(c) +
		     "\n";
	t += "1 exit_group(0) = ?\n1 +++ exited with 0 +++\n";
	for (std::size_t detail : {std::size_t{0}, std::size_t{2}, std::size_t{6}, std::size_t{64}}) {
		SCOPED_TRACE(detail);
		Drawn d(t, {.detail = detail});
		ASSERT_EQ(d.f.lanes.size(), 6u);
		EXPECT_EQ(d.f.brief, 6 - std::min<std::size_t>(detail, 6));
		for (std::size_t lane = 0; lane < 6; ++lane) {
			bool detailed = lane < detail;
			auto count = [&](auto &all) {
				return std::ranges::count_if(
					all, [&](auto &x) { return x.lane == static_cast<int>(lane); });
			};
			EXPECT_EQ(count(d.f.tables), detailed ? 1 : 0) << lane;
			if (!detailed) {
				EXPECT_EQ(count(d.f.arrows), 0) << lane;
			}
			EXPECT_EQ(d.marks(d.f.lanes[lane].pid, Figure::Mark::Kind::end).size(), 1u);
			EXPECT_EQ(d.marks(d.f.lanes[lane].pid, Figure::Mark::Kind::exec).size(),
				  detailed ? 1u : 0u);
		}
		// Every fork is marked on the parent, brief or not; its waits only in detail.
		EXPECT_EQ(d.marks(1, Figure::Mark::Kind::fork).size(), 5u);
		EXPECT_EQ(d.marks(1, Figure::Mark::Kind::wait).size(), detail > 0 ? 5u : 0u);
		// A brief lane still goes from its fork to its end.
		const Figure::Lane &last = d.f.lanes[5];
		EXPECT_EQ(last.first, d.row(1, "clone(child_stack=NULL, flags=SIGCHLD) = 6"));
		EXPECT_EQ(last.last, d.row(6, "+++"));
	}
}

// The lanes in the view's order, however the identifiers go.
TEST(Layout, LanesAreInParentageOrder)
{
	Drawn d(R"(10 execve("./top", ["./top"], []) = 0
10 clone(child_stack=NULL, flags=SIGCHLD) = 12
12 clone(child_stack=NULL, flags=SIGCHLD) = 3
10 clone(child_stack=NULL, flags=SIGCHLD) = 11
11 execve("./b", ["./b"], []) = 0
3 execve("./c", ["./c"], []) = 0
)");
	std::vector<int> pids;
	for (const Figure::Lane &l : d.f.lanes)
		pids.push_back(l.pid);
	EXPECT_EQ(pids, (std::vector<int>{10, 12, 3, 11}));
	EXPECT_EQ(d.f.lanes[2].parent, 1);
	EXPECT_EQ(d.f.lanes[3].parent, 0);
	EXPECT_EQ(d.f.lanes[3].head, "11 ./top, ./b");
	EXPECT_EQ(d.marks(10, Figure::Mark::Kind::end)[0]->text, "still running");
}

}  // namespace

// --- The picture drawn ---------------------------------------------------------

namespace {

// Columns as a terminal shows them: two for a wide character of the East
// Asian scripts used here, one for any other.
std::size_t columns_of(std::string_view s)
{
	std::size_t n = 0;
	for (char b : s) {
		auto c = static_cast<unsigned char>(b);
		if ((c & 0xC0) == 0x80)
			continue;
		n += c == 0xE6 || c == 0xE7 || c == 0xE8 || c == 0xE9 ? 2 : 1;  // U+6000 to U+9FFF
	}
	return n;
}

std::string joined(const std::vector<std::string> &lines)
{
	std::string s;
	for (const std::string &l : lines)
		s += l + "\n";
	return s;
}

// Every line within the width, in ASCII alone where asked, and nothing a
// terminal would obey.
void fits(const std::vector<std::string> &lines, const PictureOptions &o)
{
	for (const std::string &l : lines) {
		EXPECT_LE(columns_of(l), o.width) << l << "\nin\n" << joined(lines);
		EXPECT_FALSE(has_controls(l)) << l;
		if (!o.unicode) {
			EXPECT_TRUE(std::ranges::all_of(l, [](char c) {
				return static_cast<unsigned char>(c) < 0x80;
			})) << l;
		}
	}
}

}  // namespace

TEST(Picture, ThePipelineIsTwoLanesSideBySideWithThePipeBetween)
{
	Drawn d(pipeline);
	for (bool unicode : {true, false}) {
		SCOPED_TRACE(unicode);
		auto lines = picture(d.f, {.width = 80, .unicode = unicode, .wider = Wider::option});
		fits(lines, {.width = 80, .unicode = unicode, .wider = Wider::option});
		std::string all = joined(lines);
		// Both heads on the lines they begin, side by side: the child's at the fork.
		ASSERT_FALSE(lines.empty());
		EXPECT_TRUE(lines[0].starts_with("8414 ./join-two, /bin/cat")) << all;
		auto fork = std::ranges::find_if(
			lines, [](const std::string &l) { return l.find("fork") != l.npos; });
		ASSERT_NE(fork, lines.end()) << all;
		EXPECT_NE(fork->find("8415 ./join-two, ./self-report"), std::string::npos) << all;
		std::size_t tube = 0;
		for (const std::string &l : lines)
			tube += l.find(unicode ? "┃" : "#") != l.npos;
		EXPECT_GT(tube, 10u) << all;
		// Every arrow's label, once where it comes, in the characters asked for.
		for (const Figure::Arrow &a : d.f.arrows) {
			if (d.f.things[a.thing].kind != Object::Kind::pipe)
				continue;
			std::string label = a.label;
			if (!unicode)
				label.replace(label.find("→"), std::string_view("→").size(), "->");
			EXPECT_NE(all.find(label), std::string::npos) << label << "\nin\n" << all;
		}
		// The pipe named once, over its tube where it is made: a line of
		// nothing else but lifelines and tubes.
		auto bare = [](std::string l) {
			for (std::string_view g : {"│", "┃", "|", "#", " "})
				for (std::size_t at; (at = l.find(g)) != std::string::npos;)
					l.erase(at, g.size());
			return l;
		};
		EXPECT_EQ(std::ranges::count_if(lines,
						[&](const std::string &l) { return bare(l) == "pipe:1"; }),
			  1)
			<< all;
		// The zombie is the lesson's point, not marked as a fault.
		EXPECT_NE(all.find("* The lesson's point: process 8415 (./self-report)"), std::string::npos)
			<< all;
		EXPECT_EQ(all.find("! "), std::string::npos) << all;
	}
}

// However wide or narrow, nothing past the width and nothing lost: where
// lanes do not fit side by side, one process a block; where some do not,
// those drawn below the lanes, one a block, and how to see them beside
// the others, in the words of where the picture is shown.
TEST(Picture, EveryWidthIsKept)
{
	Drawn d(pipeline);
	for (std::size_t width : {1u, 8u, 20u, 23u, 24u, 30u, 47u, 57u, 58u, 80u, 200u})
		for (bool unicode : {true, false})
			for (Wider wider : {Wider::option, Wider::window}) {
				SCOPED_TRACE(width);
				PictureOptions o{.width = width, .unicode = unicode, .wider = wider};
				auto lines = picture(d.f, o);
				if (width >= 8) {
					fits(lines, o);
				}
				EXPECT_FALSE(lines.empty());
				if (width < 20)
					continue;
				std::string all = joined(lines);
				// Each process drawn whole: its head, its calls, its end.
				for (const char *part : {"8414 ./join-two", "8415 ./join-two",
							 "exec ./self-report", "exec /bin/cat"})
					EXPECT_NE(all.find(part), std::string::npos) << part << " in\n"
										     << all;
				EXPECT_EQ(std::ranges::count_if(lines,
								[](const std::string &l) {
									return l.find("exited 0") !=
									       std::string::npos;
								}),
					  2)
					<< all;
				bool side = all.find(unicode ? "─▶ 8415" : "-> 8415") != all.npos &&
					    all.find("fork -> 8415") == all.npos;
				bool below =
					all.find("1 more process, 8415, does not fit beside this lane in " +
						 std::to_string(width) + " columns") != all.npos;
				EXPECT_TRUE(!side || !below) << all;
				EXPECT_EQ(side, width >= 57) << all;
				// Where one lane is drawn and not the other, what would draw
				// both side by side, in words the reader can act on.
				std::string flat = regex_replace(all, suite::Regex(R"(\s+)"), " ");
				if (below && wider == Wider::option) {
					EXPECT_NE(
						flat.find("with -w 57, or in a page, with --page FILE.html"),
						std::string::npos)
						<< all;
				}
				if (below && wider == Wider::window) {
					EXPECT_NE(
						flat.find("A window 57 columns wide shows it side by side."),
						std::string::npos)
						<< all;
					EXPECT_EQ(flat.find("-w"), std::string::npos) << all;
					EXPECT_EQ(flat.find("--page"), std::string::npos) << all;
				}
			}
}

// The record's bytes never reach the terminal raw, and a wide name takes
// its two columns a character.
TEST(Picture, NamesAreEscapedAndMeasuredAsShown)
{
	Drawn d("9 execve(\"./\xe6\x97\xa5\xe6\x9c\xac\x1b[2J\", [\"x\"], []) = 0\n"
		"9 openat(AT_FDCWD</w>, "
		"\"\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5\xe6"
		"\x9c\xac\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5\", O_WRONLY) = "
		"3</w/"
		"\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5\xe6\x9c"
		"\xac\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5>\n"
		"9 pipe2([4<pipe:[3]>, 5<pipe:[3]>], 0) = 0\n"
		"9 exit_group(0) = ?\n");
	for (std::size_t width : {24u, 30u, 80u})
		for (bool unicode : {true, false}) {
			PictureOptions o{.width = width, .unicode = unicode, .wider = Wider::option};
			auto lines = picture(d.f, o);
			fits(lines, o);
			EXPECT_NE(joined(lines).find("\\33[2J"), std::string::npos) << joined(lines);
		}
}

// Whatever a record holds, damaged every way, it is drawn, or said in
// one line why not: never a crash, never a line too wide.
TEST(Picture, AnyRecordIsDrawn)
{
	const std::string seeds[] = {
		pipeline, stopped_reader,
		"1 clone(child_stack=NULL, flags=SIGCHLD) = 2\n2 clone(child_stack=NULL, "
		"flags=SIGCHLD) = 1\n1 wait4(-1, NULL, 0, NULL) = 2\n2 +++ exited with 0 +++\n"};
	const std::string_view words[] = {" <unfinished ...>",
					  "<... close resumed>",
					  "[pid 1] ",
					  "+++ ",
					  "--- ",
					  " = ",
					  "pipe:[",
					  "\xc2\x9b",
					  "\x9b",
					  "?",
					  "dup2(",
					  "clone("};
	suite::Damage damage(32, words);
	auto pick = [&](std::size_t n) { return damage.pick(n); };
	for (int round = 0; round < 1500; ++round) {
		std::string t = damage(seeds[pick(std::size(seeds))]);
		Drawn d(t, {.detail = pick(3)},
			round % 3 ? TraceEnd{} : TraceEnd{.how = TraceEnd::How::signal, .signal = 2},
			round % 2 == 0);
		PictureOptions o{.width = 20 + pick(80), .unicode = round % 2 == 1, .wider = Wider::option};
		auto lines = picture(d.f, o);
		ASSERT_FALSE(lines.empty()) << t;
		for (const std::string &l : lines) {
			ASSERT_LE(columns_of(l), o.width) << l << "\nof\n" << t;
			ASSERT_FALSE(has_controls(l)) << t;
		}
		for (const Figure::Arrow &a : d.f.arrows) {
			const Figure::Lane &l = d.f.lanes[a.lane];
			ASSERT_TRUE(l.first <= a.from && a.from <= a.to && a.to <= l.last) << t;
		}
	}
	// Nothing to draw, said in one line.
	Drawn none("not a line of strace's\n");
	EXPECT_EQ(picture(none.f), (Strings{"No process to draw: the record tells of none."}));
}

// The number after `word` in `text`, where it is there; 0 where not.
std::size_t after_word(const std::string &text, const std::string &word)
{
	std::size_t at = text.find(word);
	return at == std::string::npos ? 0 : std::stoul(text.substr(at + word.size()));
}

// What a drawing of `all` processes, `full` of them in full, says of what
// it draws: the lanes and the blocks below them add up, in both of its
// lines, and the processes drawn in full are as many as it says.
void agree(const std::string &all_words, std::size_t all, std::size_t full)
{
	std::size_t more = after_word(all_words, "… ");
	std::size_t lanes = more == 0 ? 0 : all - more;
	if (all <= full) {
		EXPECT_EQ(all_words.find("Drawn in full"), std::string::npos) << all_words;
		return;
	}
	std::size_t brief = all - full;
	std::string said = all_words.substr(std::min(all_words.find("Drawn in full: "), all_words.size()));
	if (more == 0 || full == lanes) {
		std::string expected = more == 0 ? "Drawn in full: the first " + std::to_string(full) +
							   " processes; the other " + std::to_string(brief)
						 : "Drawn in full: the " + std::to_string(lanes) +
							   " lanes; the " + std::to_string(brief) +
							   " blocks below";
		EXPECT_TRUE(said.starts_with(expected)) << said;
	} else if (full > lanes) {
		EXPECT_TRUE(said.starts_with("Drawn in full: the " + std::to_string(lanes) + " lane"))
			<< said;
		EXPECT_EQ(after_word(said, "and the first "), full - lanes) << said;
		EXPECT_EQ(after_word(said, "; the other "), brief) << said;
		EXPECT_EQ(full - lanes + brief, more) << said;
	} else {
		EXPECT_EQ(after_word(said, "Drawn in full: the first "), full) << said;
		EXPECT_EQ(after_word(said, "; the other "), lanes - full) << said;
		EXPECT_EQ(after_word(said, " and the "), more) << said;
	}
	EXPECT_NE(said.find(brief == 1 ? "only from its start to its end."
				       : "only from their start to their end."),
		  std::string::npos)
		<< said;
}

// A record of more processes than any width shows, drawn at every width:
// a block a process where no lane fits, else as many lanes as fit.
TEST(Picture, AThousandProcessesAreDrawnAtEveryWidth)
{
	std::string t =
		"1 execve(\"./loop\", [\"./loop\"], []) = 0\n1 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0\n";
	for (int c = 2; c <= 1200; ++c) {
		for (std::string_view part : {"1 clone(child_stack=NULL, flags=SIGCHLD) = @\n",
					      "@ dup2(4<pipe:[9]>, 1</dev/pts/0>) = 1<pipe:[9]>\n",
					      "@ exit_group(0) = ?\n", "@ +++ exited with 0 +++\n"}) {
			std::string line(part);
			line.replace(line.find('@'), 1, std::to_string(c));
			t += line;
		}
	}
	Drawn d(t);
	EXPECT_EQ(d.f.brief, 1200u - 64u);
	for (std::size_t width : {20u, 24u, 80u, 200u}) {
		SCOPED_TRACE(width);
		PictureOptions o{.width = width, .unicode = true, .wider = Wider::option};
		auto lines = picture(d.f, o);
		fits(lines, o);
		// The words as they were before they were folded.
		std::string all;
		for (const std::string &l : lines)
			all += " " + l.substr(std::min(l.find_first_not_of(' '), l.size()));
		// One lane and its pipe take 33 columns: below, a block a process.
		EXPECT_EQ(all.find("more process") == std::string::npos, width < 33);
		agree(all, 1200, 64);
	}
}

// A program run from a descriptor (fexecve) is named on its lane and at
// its mark, as one run by execve is.
TEST(Layout, AProgramRunFromADescriptorIsNamed)
{
	Drawn d("5 execve(\"./p\", [\"./p\"], []) = 0\n"
		"5 openat(AT_FDCWD</w>, \"/bin/echo\", O_RDONLY|O_CLOEXEC) = 3</usr/bin/echo>\n"
		"5 execveat(3</usr/bin/echo>, \"\", [\"echo\"], [], AT_EMPTY_PATH) = 0\n"
		"5 exit_group(0) = ?\n5 +++ exited with 0 +++\n");
	ASSERT_EQ(d.f.lanes.size(), 1u);
	EXPECT_EQ(d.f.lanes[0].head, "5 ./p, /usr/bin/echo");
	std::vector<std::string> execs;
	for (const Figure::Mark &k : d.f.marks)
		if (k.kind == Figure::Mark::Kind::exec)
			execs.push_back(k.text);
	EXPECT_EQ(execs, (std::vector<std::string>{"./p", "/usr/bin/echo"}));
}

// A chain of forks deeper than the processes drawn in full, whose blocks
// are far more than the lanes beside them.
TEST(Picture, ADeepTreeSaysAlikeWhatIsDrawnAndHow)
{
	for (int depth : {3, 40, 65, 3000}) {
		SCOPED_TRACE(depth);
		std::string t;
		for (int p = 1; p < depth; ++p)
			t += std::to_string(p) +
			     " clone(child_stack=NULL, flags=SIGCHLD) = " + std::to_string(p + 1) + "\n";
		for (int p = depth; p >= 1; --p)
			t += std::to_string(p) + " exit_group(0) = ?\n" + std::to_string(p) +
			     " +++ exited with 0 +++\n";
		Drawn d(t);
		for (std::size_t width : {20u, 80u, 200u}) {
			SCOPED_TRACE(width);
			std::string all;
			for (const std::string &l :
			     picture(d.f, {.width = width, .unicode = true, .wider = Wider::option}))
				all += " " + l.substr(std::min(l.find_first_not_of(' '), l.size()));
			agree(all, static_cast<std::size_t>(depth), 64);
		}
	}
}

// The pipeline's reader never waits for its writer: the lesson's point,
// marked on the writer, and nothing else.
TEST(Layout, ThePipelinesZombieIsItsOnlyFlag)
{
	Drawn d(pipeline);
	ASSERT_EQ(d.f.flags.size(), 1u);
	EXPECT_EQ(d.f.flags[0].text, "zombie: never waited for");
	EXPECT_EQ(d.f.flags[0].lane, d.lane(8415));
	EXPECT_EQ(d.f.flags[0].arrow, -1);
}

// A flag is drawn as a fault only where its finding is one: the lessons'
// zombie and SIGPIPE are their point, marked apart (with * in the lines,
// in the page's neutral colour); the same endings in a program that
// should have waited, or that wrote after it had seen its reader end, are
// faults (with !, in red).
TEST(Picture, OnlyAFaultIsMarkedAsOne)
{
	const struct {
		const char *name;
		std::string record;
		TraceEnd stop;
		const char *flag;
		bool fault;
	} cases[] = {
		{"the pipeline's zombie: join-two's reader never waits, by design",
		 pipeline,
		 {},
		 "zombie: never waited for",
		 false},
		{"a zombie of a parent that runs on without waiting",
		 records::unwaited_child,
		 {.how = TraceEnd::How::signal, .signal = SIGINT},
		 "zombie: never waited for",
		 true},
		{"lesson one's writer, ended by SIGPIPE", records::lesson_one, {}, "no read end left", false},
		{"a writer that waited for its reader's end, and wrote on",
		 records::wrote_after_its_reader_ended,
		 {},
		 "no read end left",
		 true},
		{"a reader that waits on its own write end",
		 stopped_reader,
		 {.how = TraceEnd::How::time_limit, .signal = SIGTERM},
		 "write end still held",
		 true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Drawn d(c.record, {}, c.stop);
		auto it = std::ranges::find(d.f.flags, std::string(c.flag), &Figure::Flag::text);
		ASSERT_NE(it, d.f.flags.end());
		EXPECT_EQ(it->fault, c.fault);
		const std::string mark = c.fault ? "! " : "* ", other = c.fault ? "* " : "! ";
		for (bool unicode : {false, true}) {
			std::string all = joined(
				picture(d.f, {.width = 100, .unicode = unicode, .wider = Wider::option}));
			EXPECT_NE(all.find(mark + c.flag), std::string::npos) << all;
			EXPECT_EQ(all.find(other + c.flag), std::string::npos) << all;
			// Below the drawing: a fault's heading as it is, the lesson's
			// point said to be one.
			std::string told = c.fault ? "\n! " : "\n* The lesson's point: ";
			EXPECT_NE(all.find(told + it->heading.substr(0, 20)), std::string::npos) << all;
		}
		// On the page: marked ⚠ and in red for a fault alone, ★ and in
		// the neutral colour for the lesson's point.  (The stopped reader
		// is join-two's too, whose other child is the lesson's zombie.)
		std::string p = page(d.f, c.name);
		std::string number = std::to_string(it - d.f.flags.begin() + 1);
		EXPECT_NE(p.find((c.fault ? " ⚠" : " ★") + number + "<"), std::string::npos) << p;
		std::string li = c.fault ? "<li>" : "<li class=\"lesson\">";
		EXPECT_NE(p.find(li + c.flag + ": " + it->heading.substr(0, 20)), std::string::npos) << p;
		EXPECT_NE(p.find(c.fault ? " flagged\"" : " lesson\""), std::string::npos) << p;
		if (d.f.flags.size() == 1) {
			EXPECT_EQ(p.find(c.fault ? " lesson\"" : " flagged\""), std::string::npos) << p;
		}
	}
}

// The write end still held by another process than the reader: marked on
// the reader's lane, naming whose descriptor it is.
TEST(Picture, TheWriteEndStillHeldNamesItsHolder)
{
	Drawn d(R"(30 execve("./join-two", ["./join-two", "./w", "./r"], []) = 0
30 pipe2([3<pipe:[7]>, 4<pipe:[7]>], 0) = 0
30 clone(child_stack=NULL, flags=SIGCHLD) = 31
30 clone(child_stack=NULL, flags=SIGCHLD) = 32
31 close(3<pipe:[7]>) = 0
31 dup2(4<pipe:[7]>, 1</dev/pts/0>) = 1<pipe:[7]>
31 close(4<pipe:[7]>) = 0
31 execve("./w", ["./w"], []) = 0
31 exit_group(0) = ?
31 +++ exited with 0 +++
32 close(3<pipe:[7]>) = 0
32 wait4(-1,  <unfinished ...>
30 dup2(3<pipe:[7]>, 0</dev/pts/0>) = 0<pipe:[7]>
30 close(3<pipe:[7]>) = 0
30 close(4<pipe:[7]>) = 0
30 execve("./r", ["./r"], []) = 0
30 read(0<pipe:[7]>,  <unfinished ...>
)",
		{}, {.how = TraceEnd::How::time_limit, .signal = SIGTERM});
	auto it = std::ranges::find(d.f.flags, "write end still held", &Figure::Flag::text);
	ASSERT_NE(it, d.f.flags.end());
	ASSERT_GE(it->arrow, 0);
	EXPECT_EQ(d.f.arrows[it->arrow].lane, d.lane(32));
	EXPECT_EQ(it->lane, d.lane(30));
	for (std::size_t width : {80u, 120u}) {
		std::string all = joined(picture(d.f, {.width = width}));
		EXPECT_NE(all.find("held: 4 of 32"), std::string::npos) << all;  // folded where narrow
	}
	// A lane still running goes on dotted beside every line of where it
	// waits, folded as it is at 80 columns.
	for (bool unicode : {true, false}) {
		std::vector<std::string> lines = picture(d.f, {.width = 80, .unicode = unicode});
		auto at = std::ranges::find_if(lines, [](const std::string &l) {
			return l.find(" still running,") != std::string::npos;
		});
		ASSERT_NE(at, lines.end()) << joined(lines);
		ASSERT_NE(at + 1, lines.end());
		std::string lead = at->substr(0, at->find(" still running,"));
		EXPECT_TRUE(at[1].starts_with(lead + " ")) << joined(lines);
		EXPECT_NE(at[1].find("waiting in read"), std::string::npos) << joined(lines);
	}
}

// --- The lessons' pictures, checked once by eye and held -------------------

namespace {

struct Golden {
	const char *name;          // tests/fixtures/records/NAME.strace, tests/golden/NAME.*.txt
	std::vector<Given> given;  // as the lesson's command was given them
};

void PrintTo(const Golden &g, std::ostream *os) { *os << g.name; }

std::string read_all(const std::filesystem::path &p)
{
	std::ifstream in(p, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The suite's own programs, for the lessons' findings.
const Suite suite_programs{[](std::string_view path, std::string_view) {
	static const std::string_view names[] = {"join-two",  "self-report", "fd-exec",  "exec-peer",
						 "fd-system", "shell-peer",  "exec-show"};
	return path.starts_with("./") && std::ranges::find(names, path.substr(2)) != std::end(names);
}};

class Lessons : public testing::TestWithParam<Golden> {};

}  // namespace

// Each record was made by the lesson's command at a terminal, in a folder
// named /w here; the picture is drawn as a live trace draws it, the
// command's table at its start known.
TEST_P(Lessons, AreDrawnAsHeld)
{
	const Golden &g = GetParam();
	namespace fs = std::filesystem;
	const fs::path source = SUITE_SOURCE;
	std::string text = read_all(source / "tests/fixtures/records" / (std::string(g.name) + ".strace"));
	ASSERT_FALSE(text.empty()) << g.name;
	Record r = read_record(text, {});
	Model m = model(r, "/w", end_of(r), g.given);
	m.start_known = true;
	auto found = diagnose(m, suite_programs);
	for (bool unicode : {false, true}) {
		std::string kind = unicode ? "unicode" : "ascii";
		PictureOptions o{.width = 80, .unicode = unicode, .wider = Wider::option};
		auto lines = picture(m, found, o);
		fits(lines, o);
		std::string got = joined(lines);
		fs::path held = source / "tests/golden" / (std::string(g.name) + "." + kind + ".txt");
		std::string want = read_all(held);
		if (got != want) {
			// What was drawn, beside the test's scratch files, to compare.
			fs::path out =
				fs::temp_directory_path() / ("picture_test." + std::to_string(getpid()));
			fs::create_directories(out);
			std::ofstream(out / held.filename(), std::ios::binary) << got;
			ADD_FAILURE() << held << " differs from the picture drawn, in "
				      << (out / held.filename()) << ":\n"
				      << got;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(
	Records, Lessons,
	testing::Values(Golden{"pipeline", {{0, "/dev/pts/0"}, {1, "/dev/pts/0"}, {2, "/dev/pts/0"}}},
			Golden{"fd-exec", {{0, "/dev/pts/0"}, {1, "/dev/pts/0"}, {2, "/dev/pts/0"}}},
			Golden{"fd-system", {{0, "/dev/pts/0"}, {1, "/dev/pts/0"}, {2, "/dev/pts/0"}}},
			Golden{"fd-taken",
			       {{0, "/dev/pts/0"},
				{1, "/dev/pts/0"},
				{2, "/dev/pts/0"},
				{3, "/dev/null"},
				{4, "/dev/null"}}},
			Golden{"exec-show", {{0, "/dev/pts/0"}, {1, "pipe:[6327814]"}, {2, "/dev/pts/0"}}},
			// A fault of the diagnosis's fixtures: the reader's own write end
			// kept, and the trace stopped while it waited.
			Golden{"kept-write-end", {{0, "/dev/pts/0"}, {1, "/dev/pts/0"}, {2, "/dev/pts/0"}}}),
	[](const testing::TestParamInfo<Golden> &i) {
		std::string n = i.param.name;
		std::ranges::replace(n, '-', '_');
		return n;
	});
