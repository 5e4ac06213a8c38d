// The picture laid out before it is drawn: the lanes in the view's order,
// the pipes and other things between them, an arrow for every descriptor
// from the call that gave it to the one that took it, the tables at each
// execve and the findings on what they are about.  Records are written
// out as strace writes them with -f -yy, so that no test needs strace.
#include "diagnosis.hpp"
#include "model.hpp"
#include "picture.hpp"
#include "record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>

using namespace tools;

namespace {

using Strings = std::vector<std::string>;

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

	explicit Drawn(std::string t, FigureOptions o = {}, Stop stop = {})
	    : text(std::make_unique<std::string>(std::move(t))), record(read_record(*text)),
	      m(model(record, "/w", stop)), found(diagnose(m, lessons)), f(lay_out(m, found, o))
	{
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
		const char *label;
		const char *from, *to;  // the calls, by how their lines begin; "" for the lane's end
		Holding::Came came;
		Holding::Went went;
	};
	const Case cases[] = {
		{8414, "pipe:1 → 3 (read end)", "pipe2(", "close(3", Holding::Came::made,
		 Holding::Went::closed},
		{8414, "4 → pipe:1 (write end)", "pipe2(", "close(4", Holding::Came::made,
		 Holding::Went::closed},
		{8414, "terminal → 0", "execve(\"./join-two\"", "dup2(", Holding::Came::before,
		 Holding::Went::replaced},
		{8414, "pipe:1 → 0 (read end)", "dup2(", "", Holding::Came::copied, Holding::Went::ended},
		{8415, "pipe:1 → 3 (read end)", "", "close(3", Holding::Came::inherited,
		 Holding::Went::closed},
		{8415, "1 → pipe:1 (write end)", "dup2(", "", Holding::Came::copied, Holding::Went::ended},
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
}

// A stopped trace: the reader waits while a write end is still held, by
// the reader itself; the same done right, the reader's own closed.
const char *const stopped_reader = R"(30 execve("./join-two", ["./join-two", "./w", "./r"], []) = 0
30 pipe2([3<pipe:[7]>, 4<pipe:[7]>], 0) = 0
30 clone(child_stack=NULL, flags=SIGCHLD) = 31
31 close(3<pipe:[7]>) = 0
31 dup2(4<pipe:[7]>, 1</dev/pts/0>) = 1<pipe:[7]>
31 close(4<pipe:[7]>) = 0
31 execve("./w", ["./w"], []) = 0
30 dup2(3<pipe:[7]>, 0</dev/pts/0>) = 0<pipe:[7]>
30 close(3<pipe:[7]>) = 0
30 execve("./r", ["./r"], []) = 0
31 exit_group(0) = ?
31 +++ exited with 0 +++
30 read(0<pipe:[7]>,  <unfinished ...>
)";

TEST(Layout, TheWriteEndStillHeldIsMarkedOnItsHolderAndPipe)
{
	const Stop limit{.how = Stop::How::time_limit, .signal = SIGTERM};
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
	Drawn zombie(R"(40 execve("./w", ["./w"], []) = 0
40 clone(child_stack=NULL, flags=SIGCHLD) = 41
41 exit_group(0) = ?
41 +++ exited with 0 +++
40 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=41, si_uid=0, si_status=0} ---
40 nanosleep({tv_sec=5, tv_nsec=0},  <unfinished ...>
)",
		     {}, {.how = Stop::How::signal, .signal = SIGINT});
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
		     {}, {.how = Stop::How::signal, .signal = SIGINT});
	EXPECT_TRUE(waited.f.flags.empty());
	auto w = waited.marks(40, Figure::Mark::Kind::wait);
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0]->text, "waited for 41: exited 3");
	EXPECT_EQ(w[0]->child, waited.lane(41));

	// A writer waits in its write to a pipe no one reads, its reader alive.
	Drawn full(R"(50 execve("./join-two", ["./join-two", "./w", "./r"], []) = 0
50 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0
50 clone(child_stack=NULL, flags=SIGCHLD) = 51
51 close(3<pipe:[9]>) = 0
51 dup2(4<pipe:[9]>, 1</dev/pts/0>) = 1<pipe:[9]>
51 close(4<pipe:[9]>) = 0
51 execve("./w", ["./w"], []) = 0
50 dup2(3<pipe:[9]>, 0</dev/pts/0>) = 0<pipe:[9]>
50 close(3<pipe:[9]>) = 0
50 close(4<pipe:[9]>) = 0
50 execve("./r", ["./r"], []) = 0
50 nanosleep({tv_sec=100, tv_nsec=0},  <unfinished ...>
51 write(1<pipe:[9]>, "AAAA"..., 65536) = 65536
51 write(1<pipe:[9]>, "AAAA"...,  <unfinished ...>
)",
		   {}, {.how = Stop::How::signal, .signal = SIGINT});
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
