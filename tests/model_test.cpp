// The reader of strace's record and the model made of it: which process did
// what, who made whom, what each descriptor names at every moment, and who
// holds each end of every pipe.  Records are written out here as strace
// writes them with -f -yy, so that no test needs strace.
#include "diagnosis.hpp"
#include "model.hpp"
#include "record.hpp"
#include "records.hpp"
#include "view.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <random>

using namespace tools;

namespace {

using Strings = std::vector<std::string>;

// A record read and modelled, and the text it was read from.
struct Traced {
	std::unique_ptr<std::string> text;
	Record record;
	Model m;

	explicit Traced(std::string t, std::string_view cwd = "/w", TraceEnd stop = {},
			const std::vector<Given> &given = {}, Shown shown = {})
	    : text(std::make_unique<std::string>(std::move(t))), record(read_record(*text, std::move(shown))),
	      m(model(record, cwd, stop, given))
	{
	}
	const Process &proc(int pid, int nth = 0) const
	{
		for (const Process &p : m.processes)
			if (p.pid == pid && nth-- == 0)
				return p;
		throw std::runtime_error("no process " + std::to_string(pid));
	}
	int index(const Process &p) const { return static_cast<int>(&p - m.processes.data()); }
	// "0 pipe:1 read end, 1 terminal" at the stop, or just after event `at`.
	std::string table(const Process &p, std::size_t at = never) const
	{
		std::string s;
		for (const Holding *h : m.table(index(p), at))
			s += (s.empty() ? "" : ", ") + std::to_string(h->fd) + " " +
			     m.objects[h->object].what();
		return s;
	}
	// The event of a process's that begins so.
	std::size_t find(const Process &p, std::string_view start) const
	{
		for (std::size_t at : p.calls)
			if (record.events[at].line.starts_with(start))
				return at;
		throw std::runtime_error("no call " + std::string(start));
	}
	Strings images(const Process &p) const
	{
		Strings v;
		for (std::size_t at : p.execs)
			v.emplace_back(image(record.events[at]));
		return v;
	}
};

const TraceEnd interrupted{.how = TraceEnd::How::signal, .signal = SIGINT};

TEST(Record, SplitCallsAreJoinedWhereTheyBegan)
{
	Traced t(R"(8414  close(3<pipe:[47377]> <unfinished ...>
8415  read(0</dev/pts/1>,  <unfinished ...>
8414  <... close resumed>)              = 0
8415  <... read resumed>"a, b\n", 4096) = 5
8416  execve("/bin/true", ["/bin/true"], [] <pid changed to 8417 ...>
8417  <... execve resumed>)             = 0
8418  wait4(-1,  <unfinished ...>
)");
	const auto &e = t.record.events;
	ASSERT_EQ(e.size(), 4u);
	EXPECT_EQ(e[0].name, "close");
	EXPECT_EQ(e[0].args, "3<pipe:[47377]>");
	EXPECT_EQ(e[0].result, "0");
	EXPECT_EQ(e[1].args, "0</dev/pts/1>, \"a, b\\n\", 4096");
	EXPECT_EQ(e[1].result, "5");
	EXPECT_EQ(e[1].value(), 5);
	EXPECT_EQ(e[2].pid, 8416);  // the thread that called it
	EXPECT_EQ(e[2].result, "0");
	EXPECT_TRUE(e[2].finished);
	EXPECT_FALSE(e[3].finished);  // the record ended first
	EXPECT_EQ(e[3].args, "-1");
	EXPECT_EQ(e[3].number, 7u);
}

TEST(Record, EveryKindOfLine)
{
	Traced t("[pid  12] write(1<pipe:[5]>, \"x) = 3\", 6) = 6\n"
		 "12 --- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER, si_pid=12, si_uid=0} ---\n"
		 "12 +++ killed by SIGPIPE (core dumped) +++\n"
		 "13 12:00:01.000001 exit_group(3) = ?\n"
		 "13 +++ exited with 3 +++\n"
		 "14 +++ superseded by execve in pid 15 +++\n"
		 "14 ????\n"
		 "not a line of strace's\n"
		 "-1 close(3) = 0\n"
		 "99999999999999999999 close(4) = 0\n");
	const auto &e = t.record.events;
	ASSERT_EQ(e.size(), 10u);
	EXPECT_EQ(e[0].pid, 12);
	EXPECT_EQ(e[0].args, "1<pipe:[5]>, \"x) = 3\", 6");
	EXPECT_EQ(e[0].result, "6");
	EXPECT_EQ(e[1].kind, Event::Kind::signal);
	EXPECT_EQ(e[1].name, "SIGPIPE");
	EXPECT_EQ(e[2].kind, Event::Kind::killed);
	EXPECT_TRUE(e[2].core);
	EXPECT_EQ(e[3].name, "exit_group");  // a time after the identifier
	EXPECT_EQ(e[4].kind, Event::Kind::exited);
	EXPECT_EQ(e[4].status, 3);
	EXPECT_EQ(e[5].kind, Event::Kind::superseded);
	EXPECT_EQ(e[5].status, 15);
	EXPECT_EQ(e[6].kind, Event::Kind::text);
	EXPECT_EQ(e[6].line, "14 ????");  // as it stands
	EXPECT_EQ(e[7].line, "not a line of strace's");
	// No identifier the kernel gives: the line as it stands, in the block before.
	EXPECT_EQ(e[8].kind, Event::Kind::text);
	EXPECT_EQ(e[8].line, "-1 close(3) = 0");
	EXPECT_EQ(e[9].kind, Event::Kind::text);
	EXPECT_EQ(e[9].line, "99999999999999999999 close(4) = 0");
	EXPECT_EQ(t.proc(14).calls, (std::vector<std::size_t>{5, 6, 7, 8, 9}));
}

// A resumed line is the rest of the call of its name that waits: of
// another name it is shown as it stands, and the call still waits for its own.
TEST(Record, AResumedLineJoinsOnlyTheCallOfItsName)
{
	Traced t(R"(20 read(0<pipe:[3]>, <unfinished ...>
20 <... write resumed>) = 1
20 <... read resumed>"y", 1) = 1
)");
	const auto &e = t.record.events;
	ASSERT_EQ(e.size(), 2u);
	EXPECT_EQ(e[0].line, R"(read(0<pipe:[3]>, "y", 1) = 1)");
	EXPECT_EQ(e[0].result, "1");
	EXPECT_EQ(e[1].kind, Event::Kind::text);
	EXPECT_EQ(e[1].line, "20 <... write resumed>) = 1");
}
TEST(Record, ArgumentsSplitOnlyBetweenThemselves)
{
	EXPECT_EQ(split_args(R"(3</a, b>, "x, \"y\", <z>", [1, 2], {a=1, b=2}, f(1, 2))"),
		  (std::vector<std::string_view>{"3</a, b>", R"("x, \"y\", <z>")", "[1, 2]", "{a=1, b=2}",
						 "f(1, 2)"}));
	EXPECT_EQ(split_args(R"("a\\", 1)"), (std::vector<std::string_view>{R"("a\\")", "1"}));
	EXPECT_EQ(split_args("5<UNIX:[1->2]>, 0"), (std::vector<std::string_view>{"5<UNIX:[1->2]>", "0"}));
	EXPECT_TRUE(split_args("").empty());
	EXPECT_EQ(nth_arg("a, [b, c], d", 1), "[b, c]");
	EXPECT_EQ(nth_arg("a", 3), "");
	Named n = named("0</dev/null<char 1:3>>, 1");
	EXPECT_EQ(n.fd, 0);
	EXPECT_EQ(n.path, "/dev/null<char 1:3>");
	EXPECT_EQ(named("3</d \\74x\\76/f>").path, "/d \\74x\\76/f");
	EXPECT_EQ(named("AT_FDCWD</w>").fd, -1);
}

// Bytes of any kind, cut anywhere: every line comes back as an event.
TEST(Record, NothingItCannotReadIsLostOrFatal)
{
	std::mt19937 random(25);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same cases every run
	const std::string pieces[] = {
		"12 ",   "read(",     "3<pipe:[1]>",       "\"a\\\"", ", ",   ")",  " = ", "0",
		"<... ", " resumed>", " <unfinished ...>", "+++ ",    "--- ", "\n", "<",   ">",
		"\\",    "["};
	for (int round = 0; round < 200; ++round) {
		std::string text;
		for (int i = 0; i < 40; ++i)
			text += pieces[random() % std::size(pieces)];
		Traced t(text, "/", interrupted);
		diagnose(t.m);
		std::size_t lines = 0;
		for (std::size_t i = 0; i < text.size();) {
			std::size_t nl = text.find('\n', i);
			std::string_view line =
				std::string_view(text).substr(i, nl == text.npos ? text.npos : nl - i);
			lines += line.find_first_not_of(' ') != line.npos;
			i = nl == text.npos ? text.size() : nl + 1;
		}
		// Each line is an event of its own, or joined to the call it ends.
		EXPECT_EQ(t.record.events.size() + t.record.joined + t.record.dropped, lines) << text;
		EXPECT_EQ(t.m.owner.size(), t.record.events.size());
		// Each event's process is the one whose events hold it, or none.
		for (std::size_t i = 0; i < t.record.events.size(); ++i) {
			int holder = -1;
			for (std::size_t p = 0; p < t.m.processes.size(); ++p)
				if (std::ranges::binary_search(t.m.processes[p].calls, i))
					holder = static_cast<int>(p);
			EXPECT_EQ(t.m.owner[i], holder) << text << "\nevent " << i;
		}
	}
}

// A record comes in pieces, cut anywhere: read so, it is the same as read whole.
TEST(Record, ReadInPiecesCutAnywhere)
{
	const std::string text = R"(10 execve("./p", ["./p"], []) = 0
10 read(0</dev/pts/1>,  <unfinished ...>
11 write(1<pipe:[5]>, "a\nb", 3) = 3
10 <... read resumed>"x, y", 4096) = 4
10 rt_sigprocmask(SIG_BLOCK, [CHLD],  <unfinished ...>
11 +++ exited with 0 +++
10 <... rt_sigprocmask resumed>[], 8) = 0
10 futex(0x7f00, FUTEX_WAIT, 2, NULL <unfinished ...>
not a line of strace's
10 close(3<f>))";
	auto same = [](const Record &a, const Record &b) {
		if (a.events.size() != b.events.size())
			return testing::AssertionFailure()
			       << a.events.size() << " events, not " << b.events.size();
		for (std::size_t i = 0; i < a.events.size(); ++i) {
			const Event &x = a.events[i], &y = b.events[i];
			if (x.kind != y.kind || x.pid != y.pid || x.name != y.name || x.args != y.args ||
			    x.result != y.result || x.line != y.line || x.finished != y.finished ||
			    x.number != y.number)
				return testing::AssertionFailure()
				       << "event " << i << ": " << x.line << " | " << y.line;
		}
		return testing::AssertionSuccess();
	};
	const Record whole = read_record(text, shown_call);
	ASSERT_EQ(whole.events.size(), 7u);                     // rt_sigprocmask, joined, of no use
	EXPECT_EQ(whole.events.back().line, "10 close(3<f>)");  // a last line with no newline, as it stands
	for (std::size_t cut = 0; cut <= text.size(); ++cut)
		for (std::size_t second = cut; second <= text.size(); second += 7) {
			Reader r(0, shown_call);
			r.add(std::string_view(text).substr(0, cut));
			r.add(std::string_view(text).substr(cut, second - cut));
			r.add(std::string_view(text).substr(second));
			EXPECT_TRUE(same(r.finish(), whole)) << "cut at " << cut << " and " << second;
		}
}

// A call the view never shows (strace -f -yy with no -e trace=) is kept
// only where the model reads it, and then only what it reads.
struct Unshown {
	const char *what;
	const char *lines;
	const char *kept;  // the event's text; empty: not kept
};

TEST(Record, ACallTheViewNeverShowsIsKeptOnlyWhereItTellsOfADescriptor)
{
	const Unshown cases[] = {
		{"of no descriptor", "7 brk(NULL) = 0x55d3a4c5f000", ""},
		{"a bare number, not a descriptor",
		 "7 prlimit64(0, RLIMIT_STACK, NULL, {rlim_cur=8192*1024, rlim_max=RLIM64_INFINITY}) = 0",
		 ""},
		{"a descriptor named first", "7 fstat(3</w/f>, {st_mode=S_IFREG|0644, st_size=5, ...}) = 0",
		 "fstat(3</w/f>) = 0"},
		{"a descriptor made, its flags kept",
		 "7 socket(AF_UNIX, SOCK_STREAM|SOCK_CLOEXEC, 0) = 3<socket:[9]>",
		 "socket(AF_UNIX, SOCK_STREAM|SOCK_CLOEXEC, 0) = 3<socket:[9]>"},
		{"cut short by a signal",
		 "7 futex(0x7f00, FUTEX_WAIT, 2, NULL) = ? ERESTARTSYS (To be restarted)",
		 "futex(0x7f00) = ? ERESTARTSYS (To be restarted)"},
		{"split, and of no use once joined",
		 "7 rt_sigprocmask(SIG_BLOCK, [CHLD],  <unfinished ...>\n"
		 "8 exit_group(0) = ?\n"
		 "7 <... rt_sigprocmask resumed>[], 8) = 0",
		 ""},
		{"split, and made a descriptor",
		 "7 accept4(3<socket:[9]>,  <unfinished ...>\n"
		 "8 exit_group(0) = ?\n"
		 "7 <... accept4 resumed>NULL, NULL, SOCK_CLOEXEC) = 4<socket:[10]>",
		 "accept4(3<socket:[9]>, NULL, NULL, SOCK_CLOEXEC) = 4<socket:[10]>"},
		{"after a call a signal cut short, which it tells was left",
		 "7 read(0</dev/pts/1>, 0x55d0, 1) = ? ERESTARTSYS (To be restarted)\n"
		 "7 --- SIGALRM {si_signo=SIGALRM, si_code=SI_KERNEL} ---\n"
		 "7 brk(NULL) = 0x55",
		 "brk(NULL) = 0x55"},
		{"still waiting at the end, all of it",
		 "7 futex(0x7f00, FUTEX_WAIT, 2, NULL <unfinished ...>", "futex(0x7f00, FUTEX_WAIT, 2, NULL"},
	};
	for (const Unshown &c : cases) {
		Traced t(c.lines, "/w", {}, {}, shown_call);
		std::string kept;
		for (const Event &e : t.record.events)
			if (e.pid == 7)
				kept = e.line;
		EXPECT_EQ(kept, c.kept) << c.what;
	}
	// A line of no process (the program's own output) stays with the line
	// before it, though that one was not kept.
	// A descriptor past any a kernel gives is no crash.
	for (const char *big :
	     {"1 read(1048577<b>, \"\", 1) = 0\n", "101 clone(99999999<c> <unfinished ...>\n"})
		EXPECT_EQ(Traced(big, "/w", {}, {}, shown_call).record.events.size(), 1u) << big;
	Traced mixed("100 execve(\"/bin/a\", [\"a\"], []) = 0\n"
		     "101 execve(\"/bin/b\", [\"b\"], []) = 0\n"
		     "100 brk(NULL) = 0x55\n"
		     "hello from the program\n",
		     "/w", {}, {}, shown_call);
	EXPECT_EQ(mixed.record.events.size(), 3u);
	EXPECT_EQ(mixed.proc(100).calls.size(), 2u);
	// What is kept is what the model reads: the socket made close-on-exec.
	Traced t("7 socket(AF_UNIX, SOCK_STREAM|SOCK_CLOEXEC, 0) = 3<socket:[9]>\n"
		 "7 fstat(4</w/f>, {st_mode=S_IFREG|0644, st_size=5, ...}) = 0\n"
		 "7 execve(\"./p\", [\"./p\"], []) = 0\n",
		 "/w", {}, {}, shown_call);
	EXPECT_EQ(t.table(t.proc(7), 1), "3 socket:[9], 4 f");
	EXPECT_EQ(t.table(t.proc(7)), "4 f");
}

// A record that strace saved tells how it ended: its command killed by
// Ctrl-C, it was stopped, and the reader killed in its read waited there.
TEST(Record, ASavedRecordTellsItWasStopped)
{
	const std::string start = "10 pipe2([3<pipe:[7]>, 4<pipe:[7]>], 0) = 0\n"
				  "10 dup2(3<pipe:[7]>, 0</dev/pts/1>) = 0<pipe:[7]>\n"
				  "10 read(0<pipe:[7]>, 0x55d0, 4096) = ? ERESTARTSYS (To be restarted)\n";
	const struct {
		const char *end;
		TraceEnd::How how;
		int signal;
	} cases[] = {
		{"10 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n10 +++ killed by SIGINT +++\n",
		 TraceEnd::How::signal, SIGINT},
		{"10 +++ killed by SIGTERM +++\n11 +++ killed by SIGTERM +++\n", TraceEnd::How::signal,
		 SIGTERM},
		{"10 +++ killed by SIGPIPE +++\n", TraceEnd::How::ended, 0},
		// The command killed by Ctrl-C, a child of its ending after it.
		{"10 +++ killed by SIGINT +++\n11 exit_group(0) = ?\n11 +++ exited with 0 +++\n",
		 TraceEnd::How::signal, SIGINT},
		// The command ended, and then the child it killed itself.
		{"10 kill(11, SIGTERM) = 0\n10 exit_group(0) = ?\n10 +++ exited with 0 +++\n"
		 "11 +++ killed by SIGTERM +++\n",
		 TraceEnd::How::ended, 0},
	};
	for (const auto &c : cases) {
		Record r = read_record(start + c.end);
		TraceEnd s = end_of(r);
		EXPECT_EQ(s.how, c.how) << c.end;
		EXPECT_EQ(s.signal, c.signal) << c.end;
	}
	Traced t(start + cases[0].end, "/w", end_of(read_record(start + cases[0].end)));
	EXPECT_NE(t.proc(10).end.waiting, never);
	EXPECT_TRUE(std::ranges::any_of(
		diagnose(t.m), [](const Finding &f) { return f.kind == Finding::Kind::read_waits; }));
}

// The stand-in record of trace.sh's tests: strace told of the vfork's
// return only after its child had ended, and the kernel gave the same
// identifier to the next child.
TEST(Processes, AChildSeenBeforeItsForkReturnedAndAnIdentifierUsedAgain)
{
	Traced t(R"(10 execve("./fd-system", ["./fd-system"], []) = 0
10 vfork( <unfinished ...>
11 execve("./shell-peer", ["./shell-peer"], []) = 0
11 exit_group(0) = ?
11 +++ exited with 0 +++
10 <... vfork resumed>) = 11
10 vfork() = 11
11 execve("./single-letter", ["./single-letter"], []) = 0
11 +++ exited with 0 +++
12 execve("./late", ["./late"], []) = 0
10 clone(child_stack=NULL, flags=SIGCHLD) = 12
10 +++ exited with 0 +++
)");
	ASSERT_EQ(t.m.processes.size(), 4u);
	const Process &top = t.proc(10), &first = t.proc(11), &again = t.proc(11, 1), &late = t.proc(12);
	EXPECT_EQ(top.parent, -1);
	EXPECT_EQ(first.parent, t.index(top));
	EXPECT_EQ(again.parent, t.index(top));
	EXPECT_EQ(late.parent, t.index(top));  // seen before its clone's line at all
	EXPECT_EQ(top.children, (std::vector<int>{t.index(first), t.index(again), t.index(late)}));
	EXPECT_EQ(t.images(first), Strings{"./shell-peer"});
	EXPECT_EQ(t.images(again), Strings{"./single-letter"});
	EXPECT_EQ(first.copy_of, "./fd-system");
	EXPECT_EQ(first.end.how, Outcome::How::exited);
	EXPECT_EQ(top.end.how, Outcome::How::exited);
}

// A shell's pipeline: the first child runs late, its first line read
// after its brother's.  The children are still in the order of the forks,
// and so are the view's and the picture's processes.
TEST(Processes, AChildThatRunsLateIsStillInTheOrderOfTheForks)
{
	Traced t(R"(10 execve("/bin/sh", ["sh"], []) = 0
10 clone(child_stack=NULL, flags=SIGCHLD) = 11
10 clone(child_stack=NULL, flags=SIGCHLD) = 12
12 execve("./b", ["./b"], []) = 0
11 execve("./a", ["./a"], []) = 0
11 +++ exited with 0 +++
12 +++ exited with 0 +++
10 +++ exited with 0 +++
)");
	const Process &top = t.proc(10), &a = t.proc(11), &b = t.proc(12);
	EXPECT_EQ(top.children, (std::vector<int>{t.index(a), t.index(b)}));
	EXPECT_EQ(parentage(t.m), (std::vector<int>{t.index(top), t.index(a), t.index(b)}));
}

// The first process 11's end is missing (a record cut and joined, or strace
// losing it): given again at the next fork, the identifier is a new
// process's, and what the first held went with it then.
TEST(Processes, AnIdentifierGivenAgainWhoseFirstOwnersEndIsMissing)
{
	Traced t(R"(10 execve("./top", ["./top"], []) = 0
10 pipe2([3<pipe:[7]>, 4<pipe:[7]>], 0) = 0
10 clone(child_stack=NULL, flags=SIGCHLD) = 11
11 close(3<pipe:[7]>) = 0
11 execve("./w", ["./w"], []) = 0
10 close(4<pipe:[7]>) = 0
10 clone(child_stack=NULL, flags=SIGCHLD) = 11
11 execve("./r", ["./r"], []) = 0
10 read(3<pipe:[7]>,  <unfinished ...>
)",
		 "/w", interrupted);
	ASSERT_EQ(t.m.processes.size(), 3u);
	const Process &first = t.proc(11), &again = t.proc(11, 1);
	EXPECT_EQ(t.images(first), Strings{"./w"});
	EXPECT_EQ(t.images(again), Strings{"./r"});
	EXPECT_EQ(first.end.lost, t.proc(10).calls[4]);  // the second clone
	EXPECT_EQ(t.table(first), "");
	EXPECT_EQ(t.table(again), "3 pipe:1 read end");
	EXPECT_TRUE(t.m.holders(1, Object::End::write).empty());
	t.m.start_known = true;  // its standard descriptors are not the point here
	std::string shown = view_text(t.m, {});
	EXPECT_NE(
		shown.find("process 11, child of 10: a copy of ./top, then ./w\n"
			   "  close(3<pipe:1>) = 0\n"
			   "  execve(\"./w\", [\"./w\"], []) = 0\n"
			   "  descriptors: 4 pipe:1 write end (inherited from 10)\n"
			   "  … gone, though its end is not in the record: its identifier was given again\n"),
		std::string::npos)
		<< shown;
}

// A tree as deep as a record may hold: each process shown, under its
// parent, and the descriptor its deepest first uses found in every table
// above it, one step at a time (no recursion as deep as the tree).
TEST(Processes, ATreeDeeperThanAnyLimitIsShownWhole)
{
	constexpr int deep = 30000;
	std::string record = "100000 execve(\"./top\", [\"./top\"], []) = 0\n";
	for (int i = 0; i < deep; ++i)
		record += std::to_string(100000 + i) +
			  " clone(child_stack=NULL, flags=SIGCHLD) = " + std::to_string(100001 + i) + "\n";
	const std::string last = std::to_string(100000 + deep);
	record += last + " execve(\"./leaf\", [\"./leaf\"], []) = 0\n" + last +
		  " write(1</dev/pts/0>, \"x\", 1) = 1\n";
	Traced t(record);
	ASSERT_EQ(t.m.processes.size(), static_cast<std::size_t>(deep) + 1);
	const Process &leaf = t.proc(100000 + deep);
	EXPECT_EQ(t.table(leaf, leaf.execs[0]), "1 terminal");
	EXPECT_EQ(t.table(t.proc(100000), 0), "1 terminal");
	EXPECT_EQ(t.m.who(t.index(leaf), leaf.fork), "process " + last + " (./top)");
	std::string shown = view_text(t.m, {});
	EXPECT_NE(shown.find("process " + last + ", child of " + std::to_string(100000 + deep - 1) +
			     ": a copy of ./top, then ./leaf\n"),
		  std::string::npos);
	std::size_t blocks = 0;
	for (std::size_t at = 0; (at = shown.find("process 1", at)) != std::string::npos; ++at)
		blocks += at == 0 || shown[at - 1] == '\n';
	EXPECT_EQ(blocks, static_cast<std::size_t>(deep) + 1);
}

// A thread is its process's: its calls are in the process's block, a fork
// it makes names the process as parent, and its execve replaces the
// process, as strace records it (with -qq: no "+++ exited" lines).
TEST(Processes, ThreadsBelongToTheirProcess)
{
	Traced t(R"(20 execve("./th", ["./th"], []) = 0
20 clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM, child_tid=0x7f2a59ec6990, exit_signal=0, stack=0x7f2a596c6000, stack_size=0x7fff80} => {parent_tid=[21]}, 88) = 21
21 clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f2a59ec6990) = 22
21 wait4(22,  <unfinished ...>
22 exit_group(0)                     = ?
21 <... wait4 resumed>NULL, 0, NULL) = 22
21 exit(0)                           = ?
23 write(1</dev/pts/0>, "early", 5) = 5
20 clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM} => {parent_tid=[23]}, 88) = 23
23 execve("/bin/true", ["/bin/true"], [] <pid changed to 20 ...>
20 +++ superseded by execve in pid 23 +++
20 <... execve resumed>)             = 0
20 exit_group(0)                     = ?
)");
	ASSERT_EQ(t.m.processes.size(), 2u);
	const Process &p = t.proc(20), &child = t.proc(22);
	EXPECT_EQ(p.threads, (std::vector<int>{21, 23}));
	EXPECT_EQ(child.parent, t.index(p));
	EXPECT_EQ(child.copy_of, "./th");
	EXPECT_EQ(t.images(p), (Strings{"./th", "/bin/true"}));
	EXPECT_EQ(p.end.how, Outcome::How::exited);
	EXPECT_EQ(t.m.owner[t.find(p, "write")], t.index(p));  // seen before its clone returned
	for (std::size_t i = 0; i < t.record.events.size(); ++i)
		EXPECT_GE(t.m.owner[i], 0) << i;
}

// As strace writes them without -qq: a thread's own "+++ exited", and an
// execve from a thread resumed under the process's identifier, the
// process's own thread waiting in a call of its own meanwhile.
TEST(Processes, AThreadsEndAndItsExecveAreItsProcesss)
{
	Traced t(R"(20 execve("./th", ["./th"], []) = 0
20 clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM} => {parent_tid=[21]}, 88) = 21
21 clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD) = 22
22 exit_group(0) = ?
22 +++ exited with 0 +++
21 exit(0) = ?
21 +++ exited with 0 +++
20 clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM} => {parent_tid=[23]}, 88) = 23
20 futex(0x7f, FUTEX_WAIT_BITSET|FUTEX_CLOCK_REALTIME, 23, NULL, FUTEX_BITSET_MATCH_ANY <unfinished ...>
23 execve("/bin/echo", ["echo"], [] <unfinished ...>
20 <... futex resumed>) = ?
20 +++ superseded by execve in pid 23 +++
20 <... execve resumed>) = 0
20 exit_group(0) = ?
20 +++ exited with 0 +++
)");
	ASSERT_EQ(t.m.processes.size(), 2u);
	const Process &p = t.proc(20);
	EXPECT_EQ(p.threads, (std::vector<int>{21, 23}));
	EXPECT_EQ(t.images(p), (Strings{"./th", "/bin/echo"}));
	EXPECT_EQ(t.proc(22).parent, t.index(p));
	for (const Event &e : t.record.events)
		EXPECT_NE(e.kind, Event::Kind::text) << e.line;
	EXPECT_EQ(p.end.how, Outcome::How::exited);
}

TEST(Processes, EndingsAndWhereEachWaitedAtTheStop)
{
	Traced t(R"(30 execve("./join-two", ["./join-two", "./endless-letter", "./slow-echo"], []) = 0
30 pipe2([3<pipe:[50471]>, 4<pipe:[50471]>], 0) = 0
30 clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f3dc804da10) = 31
30 close(4<pipe:[50471]>)            = 0
31 close(3<pipe:[50471]>) = 0
31 dup2(4<pipe:[50471]>, 1</dev/pts/0>) = 1<pipe:[50471]>
31 close(4<pipe:[50471]>)            = 0
30 dup2(3<pipe:[50471]>, 0</dev/pts/0>) = 0<pipe:[50471]>
30 close(3<pipe:[50471]>) = 0
30 execve("./slow-echo", ["./slow-echo"], []) = 0
31 execve("./endless-letter", ["./endless-letter"], []) = 0
31 write(1<pipe:[50471]>, "AAAA"..., 4096) = 4096
30 read(0<pipe:[50471]>, "AAAA"..., 4096) = 4096
31 write(1<pipe:[50471]>, "AAAA"..., 4096) = ? ERESTARTSYS (To be restarted if SA_RESTART is set)
30 --- SIGINT {si_signo=SIGINT, si_code=SI_USER, si_pid=8417, si_uid=0} ---
31 --- SIGINT {si_signo=SIGINT, si_code=SI_USER, si_pid=8417, si_uid=0} ---
31 +++ killed by SIGINT +++
30 +++ killed by SIGINT +++
32 read(0</dev/pts/0>,  <unfinished ...>
)",
		 "/w", interrupted);
	const Process &reader = t.proc(30), &writer = t.proc(31), &other = t.proc(32);
	EXPECT_TRUE(writer.end.by_stop);
	EXPECT_EQ(writer.end.signal, "SIGINT");
	EXPECT_EQ(writer.end.waiting, t.find(writer, "write(1<pipe:[50471]>, \"AAAA\"..., 4096) = ?"));
	EXPECT_TRUE(reader.end.by_stop);
	EXPECT_EQ(reader.end.waiting, never);  // asleep between calls: none is told
	EXPECT_EQ(other.end.how, Outcome::How::running);
	EXPECT_EQ(other.end.waiting, t.find(other, "read("));
	EXPECT_EQ(t.m.who(t.index(reader)), "process 30 (./slow-echo)");
	EXPECT_EQ(t.m.who(t.index(writer), writer.fork), "process 31 (./join-two)");

	// Not stopped, a kill by SIGINT is the command's own.
	Traced own(*t.text);
	EXPECT_FALSE(own.proc(31).end.by_stop);
}

// The lesson's figure: which process holds which end of the pipe, and
// how it came by it.
TEST(Descriptors, ThePipeHandedToEachSide)
{
	Traced t(records::join_two(30, 31, 7, false) + R"(30 read(0<pipe:[7]>,  <unfinished ...>
31 write(2</dev/pts/0>, "x", 1) = 1
)",
		 "/w", interrupted);
	const Process &reader = t.proc(30), &writer = t.proc(31);
	// Its 0 is the parent's, first seen after the fork: a fork copies it all.
	EXPECT_EQ(t.table(writer, writer.execs[0]), "0 terminal, 1 pipe:1 write end, 2 terminal");
	// The reader never closed its copy of the write end.
	EXPECT_EQ(t.table(reader, reader.execs[1]),
		  "0 pipe:1 read end, 1 terminal, 2 terminal, 4 pipe:1 write end");
	EXPECT_EQ(t.table(reader, t.find(reader, "pipe2")),
		  "0 terminal, 1 terminal, 2 terminal, 3 pipe:1 read end, 4 pipe:1 write end");
	auto writers = t.m.holders(1, Object::End::write);
	ASSERT_EQ(writers.size(), 2u);
	EXPECT_EQ(writers[0]->process, t.index(reader));
	EXPECT_EQ(writers[0]->came, Holding::Came::made);
	EXPECT_EQ(writers[1]->process, t.index(writer));
	EXPECT_EQ(writers[1]->came, Holding::Came::copied);
	EXPECT_EQ(writers[1]->from_fd, 4);
	const Holding &four = t.m.holdings[writers[1]->from];
	EXPECT_EQ(four.came, Holding::Came::inherited);
	EXPECT_EQ(four.went, Holding::Went::closed);
	EXPECT_EQ(t.m.holdings[four.from].process, t.index(reader));
	// 1 and 2 were first seen in the writer, after the fork: the reader had
	// them too, and has them still.
	EXPECT_EQ(t.table(reader), "0 pipe:1 read end, 1 terminal, 2 terminal, 4 pipe:1 write end");
}

// A pipe opened again by its name, as bash opens /dev/fd/63 for >(...):
// the end is the one its access mode asks for, or both.
TEST(Descriptors, APipeOpenedByItsNameIsTheEndItsModeAsks)
{
	Traced t(R"(50 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0
50 openat(AT_FDCWD</w>, "/dev/fd/4", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 5<pipe:[9]>
50 openat(AT_FDCWD</w>, "/dev/fd/3", O_RDONLY) = 6<pipe:[9]>
50 openat(AT_FDCWD</w>, "/proc/self/fd/3", O_RDWR) = 7<pipe:[9]>
50 execve("./p", ["./p"], []) = 0
)");
	const Process &p = t.proc(50);
	EXPECT_EQ(t.table(p, p.execs[0]), "3 pipe:1 read end, 4 pipe:1 write end, 5 pipe:1 write end, "
					  "6 pipe:1 read end, 7 pipe:1 read and write end");
	// The one opened read-write holds both ends.
	EXPECT_EQ(t.m.holders(1, Object::End::write).size(), 3u);
	EXPECT_EQ(t.m.holders(1, Object::End::read).size(), 3u);
}

// The command's own 0, 1 and 2, known where the view started it: each in
// the first table from the start, every child given them at its fork,
// though the record never uses them; a pipe numbered where the record
// first names it, or after all the record's own where it never does.
TEST(Descriptors, TheStandardOnesGivenAtTheStartAreInEveryTable)
{
	const std::string record = R"(50 execve("./join-two", ["./join-two"], []) = 0
50 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0
50 clone(child_stack=NULL, flags=SIGCHLD) = 51
51 dup2(4<pipe:[9]>, 1<pipe:[5]>) = 1<pipe:[9]>
51 execve("./w", ["./w"], []) = 0
50 read(0<pipe:[8]>, "a", 1) = 1
)";
	Traced t(record, "/w", {}, {{0, "pipe:[8]"}, {1, "pipe:[5]"}, {2, "/dev/pts/4"}, {7, "/w/out"}});
	const Process &first = t.proc(50), &child = t.proc(51);
	EXPECT_EQ(t.table(first, first.execs[0]), "0 pipe:3 read end, 1 pipe:2 write end, 2 terminal, 7 out");
	EXPECT_EQ(t.table(child, child.execs[0]),
		  "0 pipe:3 read end, 1 pipe:1 write end, 2 terminal, 3 pipe:1 read end, "
		  "4 pipe:1 write end, 7 out");
	for (const Holding *h : t.m.table(t.index(first), first.execs[0]))
		EXPECT_EQ(h->came, Holding::Came::before) << h->fd;
	EXPECT_EQ(t.m.pipes, 3);
	// Unknown (a record saved earlier): what the record shows in use, and
	// what the parent had from before the trace in the child it made before
	// using it (its 0 here), as in every child its fork copied it to.
	Traced saved(record);
	EXPECT_EQ(saved.table(saved.proc(50), saved.proc(50).execs[0]),
		  "0 pipe:3 read end, 1 pipe:2 write end");
	EXPECT_EQ(saved.table(saved.proc(51), saved.proc(51).execs[0]),
		  "0 pipe:3 read end, 1 pipe:1 write end, 3 pipe:1 read end, 4 pipe:1 write end");
	EXPECT_EQ(saved.m.table(saved.index(saved.proc(51)))[0]->came, Holding::Came::inherited);
}

// A descriptor first seen in use, made by no call of the record (glibc's
// socket to nscd, where a trace left socket out): held from there on, in
// that process alone, and said so; not guessed into its earlier tables,
// its parent, or the children it made before.  A saved record's 0, 1 and 2
// are the command's own from its start, as every shell gives them; a live
// trace knows what it gave, and guesses none.
TEST(Descriptors, OneFirstSeenInUseIsHeldFromThereInThatProcessAlone)
{
	const std::string record = R"(80 execve("./top", ["./top"], []) = 0
80 clone(child_stack=NULL, flags=SIGCHLD) = 81
81 clone(child_stack=NULL, flags=SIGCHLD) = 82
81 execve("./tar", ["./tar"], []) = 0
81 write(3<UNIX-STREAM:[9]>, "x", 1) = 1
81 write(1</dev/pts/0>, "y", 1) = 1
81 clone(child_stack=NULL, flags=SIGCHLD) = 83
81 close(3<UNIX-STREAM:[9]>) = 0
81 write(3<UNIX-STREAM:[9]>, "z", 1) = 1
81 execve("./b", ["./b"], []) = 0
83 execve("./c", ["./c"], []) = 0
82 getpid() = 82
)";
	Traced saved(record);
	const Process &top = saved.proc(80), &tar = saved.proc(81), &early = saved.proc(82),
		      &late = saved.proc(83);
	EXPECT_EQ(saved.table(tar, tar.execs[0]), "1 terminal");
	EXPECT_EQ(saved.table(tar, tar.execs[1]), "1 terminal, 3 UNIX-STREAM:[9]");
	EXPECT_EQ(saved.table(top), "1 terminal");
	EXPECT_EQ(saved.table(early, saved.find(early, "getpid")), "1 terminal");
	EXPECT_EQ(saved.table(late, late.execs[0]), "1 terminal, 3 UNIX-STREAM:[9]");
	for (const Holding *h : saved.m.table(saved.index(tar)))
		if (h->fd == 3) {
			EXPECT_EQ(h->came, Holding::Came::seen);
			EXPECT_EQ(h->since, saved.find(tar, "write(3<UNIX-STREAM:[9]>, \"z\""));
		}
	// Its 0 and 2, which no call names, are not guessed.
	std::string shown = view_text(saved.m, {}, {.width = 200});
	EXPECT_NE(
		shown.find("  descriptors: 1 terminal, 3 UNIX-STREAM:[9] (first seen in use here); 0 and 2: "
			   "not named in the record\n"),
		std::string::npos)
		<< shown;

	// Given its 0 and 2 (its 1 closed), the first process's 1 is no guess.
	Traced live(record, "/w", {}, {{0, "/dev/null"}, {2, "/dev/pts/0"}});
	const Process &ltop = live.proc(80), &ltar = live.proc(81);
	EXPECT_EQ(live.table(ltop), "0 /dev/null, 2 terminal");
	EXPECT_EQ(live.table(ltar, ltar.execs[0]), "0 /dev/null, 2 terminal");
	EXPECT_EQ(live.table(ltar, ltar.execs[1]), "0 /dev/null, 1 terminal, 2 terminal, 3 UNIX-STREAM:[9]");
}

// Descriptor 3 and above are told with where they came from.
TEST(Descriptors, EachAboveTheStandardOnesSaysWhereItCameFrom)
{
	Traced t(R"(90 openat(AT_FDCWD</w>, "f", O_RDONLY) = 3</w/f>
90 dup(3</w/f>) = 4</w/f>
90 clone(child_stack=NULL, flags=SIGCHLD) = 91
91 execve("./c", ["./c"], []) = 0
)",
		 "/w", {}, {{0, "/dev/null"}, {5, "/w/g"}});
	std::string shown = view_text(t.m, {});
	EXPECT_NE(shown.find("  descriptors: 0 /dev/null, 3 f (inherited from 90), 4 f (inherited from 90),\n"
			     "      5 g (inherited from 90)\n"),
		  std::string::npos)
		<< shown;
	const Process &parent = t.proc(90);
	std::vector<std::string> origins;
	for (const Holding *h : t.m.table(t.index(parent)))
		origins.push_back(std::to_string(h->fd) + " " + std::to_string(static_cast<int>(h->came)));
	EXPECT_EQ(origins, (Strings{"0 0", "3 1", "4 2", "5 0"}));

	// A copy the child made of what it inherited is the child's own copy.
	Traced copied(R"(90 openat(AT_FDCWD</w>, "f", O_RDONLY) = 3</w/f>
90 clone(child_stack=NULL, flags=SIGCHLD) = 91
91 dup2(3</w/f>, 25) = 25</w/f>
91 execve("./c", ["./c"], []) = 0
)",
		      "/w", {}, {{0, "/dev/null"}});
	EXPECT_NE(view_text(copied.m, {}).find("25 f (a copy of 3, itself inherited from 90)"),
		  std::string::npos)
		<< view_text(copied.m, {});
}

struct Table {
	const char *what;
	std::string calls;          // of process 40, after its first execve
	std::string before, after;  // its table before and after its second execve
};

void PrintTo(const Table &c, std::ostream *os) { *os << c.what; }

class CloseOnExec : public testing::TestWithParam<Table> {};

TEST_P(CloseOnExec, DropsWhatIsMarkedAtTheExecve)
{
	const Table &c = GetParam();
	Traced t("40 execve(\"./a\", [\"./a\"], []) = 0\n" + c.calls +
		 "40 execve(\"./b\", [\"./b\"], []) = 0\n40 exit_group(0) = ?\n");
	const Process &p = t.proc(40);
	ASSERT_EQ(p.execs.size(), 2u);
	EXPECT_EQ(t.table(p, p.execs[1] - 1), c.before);
	EXPECT_EQ(t.table(p, p.execs[1]), c.after);
	EXPECT_EQ(t.table(p), "");  // all gone with its end
	// Followed, and still not shown: the view shows what it showed before.
	for (std::size_t at = 0; at < t.record.events.size(); ++at) {
		if (!traced(t.record.events[at].name)) {
			EXPECT_EQ(shown(t.m, at), "") << t.record.events[at].line;
		}
	}
}

std::string case_name(const testing::TestParamInfo<Table> &info)
{
	std::string s;
	for (char c : std::string(info.param.what))
		if (std::isalnum(static_cast<unsigned char>(c)))
			s += c;
	return s;
}

INSTANTIATE_TEST_SUITE_P(
	Cases, CloseOnExec,
	testing::Values(Table{"dup2 kept",
			      "40 openat(AT_FDCWD</w>, \"f\", O_WRONLY|O_CREAT, 0600) = 3</w/f>\n40 "
			      "dup2(3</w/f>, 5) = 5</w/f>\n",
			      "3 f, 5 f", "3 f, 5 f"},
			Table{"O_CLOEXEC, but not its dup2",
			      "40 openat(AT_FDCWD</w>, \"f\", O_RDONLY|O_CLOEXEC) = 3</w/f>\n40 "
			      "dup2(3</w/f>, 0) = 0</w/f>\n",
			      "0 f, 3 f", "0 f"},
			Table{"pipe2 O_CLOEXEC", "40 pipe2([3<pipe:[9]>, 4<pipe:[9]>], O_CLOEXEC) = 0\n",
			      "3 pipe:1 read end, 4 pipe:1 write end", ""},
			Table{"dup3 O_CLOEXEC",
			      "40 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0\n40 dup3(4<pipe:[9]>, 7, "
			      "O_CLOEXEC) = 7<pipe:[9]>\n",
			      "3 pipe:1 read end, 4 pipe:1 write end, 7 pipe:1 write end",
			      "3 pipe:1 read end, 4 pipe:1 write end"},
			Table{"F_SETFD, then F_DUPFD and F_DUPFD_CLOEXEC",
			      "40 creat(\"f\", 0600) = 3</w/f>\n40 fcntl(3</w/f>, F_SETFD, FD_CLOEXEC) = 0\n"
			      "40 fcntl(3</w/f>, F_DUPFD, 10) = 10</w/f>\n40 fcntl(3</w/f>, F_DUPFD_CLOEXEC, "
			      "0) = 4</w/f>\n",
			      "3 f, 4 f, 10 f", "10 f"},
			Table{"F_SETFD 0 clears it",
			      "40 openat(AT_FDCWD</w>, \"f\", O_RDONLY|O_CLOEXEC) = 3</w/f>\n40 "
			      "fcntl(3</w/f>, F_SETFD, 0) = 0\n",
			      "3 f", "3 f"},
			Table{"close_range",
			      "40 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0\n40 socketpair(AF_UNIX, "
			      "SOCK_STREAM, 0, [5<UNIX:[1->2]>, "
			      "6<UNIX:[2->1]>]) = 0\n40 close_range(4, 5, 0) = 0\n",
			      "3 pipe:1 read end, 6 UNIX:[2->1]", "3 pipe:1 read end, 6 UNIX:[2->1]"},
			Table{"close_range CLOSE_RANGE_CLOEXEC to the end",
			      "40 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0\n40 close_range(4, ~0U, "
			      "CLOSE_RANGE_CLOEXEC) = 0\n",
			      "3 pipe:1 read end, 4 pipe:1 write end", "3 pipe:1 read end"},
			Table{"a close that failed closes nothing",
			      "40 openat(AT_FDCWD</w>, \"f\", O_RDONLY) = 3</w/f>\n40 close(3) = -1 EBADF "
			      "(Bad file descriptor)\n",
			      "3 f", "3 f"}),
	case_name);

// Every call that makes a descriptor, brings one in or marks it, though
// the view shows none of them.
INSTANTIATE_TEST_SUITE_P(
	Followed, CloseOnExec,
	testing::Values(
		// dup2 onto itself returns it and changes nothing: its flag stays.
		Table{"dup2 of a close-on-exec descriptor onto itself",
		      "40 openat(AT_FDCWD</w>, \"f\", O_RDONLY|O_CLOEXEC) = 3</w/f>\n"
		      "40 dup2(3</w/f>, 3</w/f>) = 3</w/f>\n",
		      "3 f", ""},
		// Python's os.set_inheritable.
		Table{"ioctl FIONCLEX clears it, FIOCLEX sets it",
		      "40 openat(AT_FDCWD</w>, \"f\", O_RDONLY|O_CLOEXEC) = 3</w/f>\n"
		      "40 openat(AT_FDCWD</w>, \"g\", O_RDONLY) = 4</w/g>\n"
		      "40 ioctl(3</w/f>, FIONCLEX) = 0\n40 ioctl(4</w/g>, FIOCLEX) = 0\n"
		      "40 ioctl(4</w/g>, TCGETS, 0x7ffd) = -1 ENOTTY (Inappropriate ioctl for device)\n",
		      "3 f, 4 g", "3 f"},
		Table{"a file named as a flag is no flag",
		      "40 openat(AT_FDCWD</w>, \"O_CLOEXEC\", O_RDONLY) = 3</w/O_CLOEXEC>\n", "3 O_CLOEXEC",
		      "3 O_CLOEXEC"},
		Table{"each kind of descriptor made, with its close-on-exec flag and without",
		      "40 socket(AF_UNIX, SOCK_STREAM, 0) = 3<UNIX-STREAM:[1]>\n"
		      "40 socket(AF_UNIX, SOCK_DGRAM|SOCK_CLOEXEC, 0) = 4<UNIX:[2]>\n"
		      "40 eventfd2(0, EFD_CLOEXEC) = 5<anon_inode:[eventfd]>\n"
		      "40 signalfd4(-1, [USR1], 8, SFD_CLOEXEC) = 6<anon_inode:[signalfd]>\n"
		      "40 timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC) = 7<anon_inode:[timerfd]>\n"
		      "40 epoll_create1(EPOLL_CLOEXEC) = 8<anon_inode:[eventpoll]>\n"
		      "40 inotify_init1(IN_CLOEXEC) = 9<anon_inode:inotify>\n"
		      "40 memfd_create(\"x\", MFD_CLOEXEC) = 10</memfd:x>(deleted)\n"
		      "40 pidfd_open(41, 0) = 11<pid:41>\n"
		      "40 openat2(AT_FDCWD</w>, \"/dev/null\", {flags=O_RDONLY|O_CLOEXEC, resolve=0}, 24) = "
		      "12</dev/null<char 1:3>>\n"
		      "40 eventfd2(0, 0) = 13<anon_inode:[eventfd]>\n"
		      "40 accept4(3<UNIX-STREAM:[1]>, NULL, NULL, SOCK_CLOEXEC) = 14<UNIX-STREAM:[3]>\n"
		      "40 accept(3<UNIX-STREAM:[1]>, NULL, NULL) = 15<UNIX-STREAM:[4]>\n",
		      "3 UNIX-STREAM:[1], 4 UNIX:[2], 5 anon_inode:[eventfd], 6 anon_inode:[signalfd], "
		      "7 anon_inode:[timerfd], 8 anon_inode:[eventpoll], 9 anon_inode:inotify, "
		      "10 /memfd:x, 11 pid:41, 12 /dev/null, 13 anon_inode:[eventfd], "
		      "14 UNIX-STREAM:[3], 15 UNIX-STREAM:[4]",
		      "3 UNIX-STREAM:[1], 13 anon_inode:[eventfd], 15 UNIX-STREAM:[4]"},
		// strace 6 writes the flags as a number and the new one unnamed,
		// named where it is used.
		Table{"the terminal's other side, by ioctl TIOCGPTPEER",
		      "40 openat(AT_FDCWD</w>, \"/dev/ptmx\", O_RDWR|O_NOCTTY) = 3</dev/ptmx<char 5:2>>\n"
		      "40 ioctl(3</dev/ptmx<char 5:2>>, TIOCGPTPEER, 0x80102) = 4\n"
		      "40 ioctl(3</dev/ptmx<char 5:2>>, TIOCGPTPEER, O_RDWR|O_NOCTTY) = 5\n"
		      "40 write(5</dev/pts/7<char 136:7>>, \"x\", 1) = 1\n",
		      "3 /dev/ptmx, 4 terminal, 5 terminal", "3 /dev/ptmx, 5 terminal"},
		// Descriptors sent over a socket are new in the receiver.
		Table{"received with SCM_RIGHTS, with MSG_CMSG_CLOEXEC and without",
		      "40 socketpair(AF_UNIX, SOCK_STREAM, 0, [3<UNIX-STREAM:[1->2]>, "
		      "4<UNIX-STREAM:[2->1]>]) = 0\n"
		      "40 recvmsg(4<UNIX-STREAM:[2->1]>, {msg_name=NULL, msg_namelen=0, "
		      "msg_iov=[{iov_base=\"cmsg_data=[9</w/no>]\", iov_len=20}], msg_iovlen=1, "
		      "msg_control=[{cmsg_len=24, cmsg_level=SOL_SOCKET, cmsg_type=SCM_RIGHTS, "
		      "cmsg_data=[5</dev/null<char 1:3>>, 6</memfd:x>(deleted)]}], msg_controllen=24, "
		      "msg_flags=MSG_CMSG_CLOEXEC}, MSG_CMSG_CLOEXEC) = 20\n"
		      "40 recvmmsg(4<UNIX-STREAM:[2->1]>, [{msg_hdr={msg_name=NULL, msg_namelen=0, "
		      "msg_iov=[{iov_base=\"x\", iov_len=1}], msg_iovlen=1, msg_control=[{cmsg_len=20, "
		      "cmsg_level=SOL_SOCKET, cmsg_type=SCM_RIGHTS, cmsg_data=[7</w/f>]}], "
		      "msg_controllen=24, msg_flags=0}, msg_len=1}], 1, 0, NULL) = 1\n",
		      "3 UNIX-STREAM:[1->2], 4 UNIX-STREAM:[2->1], 5 /dev/null, 6 /memfd:x, 7 f",
		      "3 UNIX-STREAM:[1->2], 4 UNIX-STREAM:[2->1], 7 f"},
		// strace without -yy: a descriptor made is told by its number, and
		// is held all the same.
		Table{"a record that names no descriptor",
		      "40 openat(AT_FDCWD, \"f\", O_RDONLY) = 3\n"
		      "40 openat(AT_FDCWD, \"g\", O_RDONLY|O_CLOEXEC) = 4\n"
		      "40 socket(AF_UNIX, SOCK_STREAM, 0) = 5\n"
		      "40 write(5, \"x\", 1) = 1\n40 read(5, \"y\", 1) = 1\n",
		      "3 ?, 4 ?, 5 ?", "3 ?, 5 ?"},
		Table{"the kernel's own close-on-exec and the mount calls' flags",
		      "40 landlock_create_ruleset({handled_access_fs=LANDLOCK_ACCESS_FS_EXECUTE}, 16, 0) = "
		      "3<anon_inode:landlock-ruleset>\n"
		      "40 bpf(BPF_MAP_CREATE, {map_type=BPF_MAP_TYPE_ARRAY}, 72) = 4<anon_inode:bpf-map>\n"
		      "40 fsopen(\"tmpfs\", FSOPEN_CLOEXEC) = 5<anon_inode:[fscontext]>\n"
		      "40 open_tree(AT_FDCWD</w>, \"/w\", OPEN_TREE_CLONE) = 6</w>\n"
		      "40 mq_open(\"q\", O_RDWR|O_CREAT, 0600, NULL) = 7</q>\n",
		      "3 anon_inode:landlock-ruleset, 4 anon_inode:bpf-map, 5 anon_inode:[fscontext], 6 /w, "
		      "7 /q",
		      "6 /w"},
		// The parent's alone, close-on-exec whatever the flags.
		Table{"a pidfd from clone and clone3 with CLONE_PIDFD",
		      "40 clone(child_stack=NULL, flags=CLONE_PIDFD|SIGCHLD, parent_tid=[3<pid:41>]) = 41\n"
		      "40 clone3({flags=CLONE_PIDFD, pidfd=0x7ffd4f59519c, exit_signal=SIGCHLD, stack=NULL, "
		      "stack_size=0} => {pidfd=[4<pid:42>]}, 88) = 42\n"
		      "40 clone(child_stack=NULL, flags=CLONE_PARENT_SETTID|SIGCHLD, parent_tid=[43]) = 43\n"
		      "41 exit_group(0) = ?\n",
		      "3 pid:41, 4 pid:42", ""}),
	case_name);

// Close-on-exec is each process's own, copied at the fork: what either
// sets after it is not the other's, and an execve drops only its own.
TEST(Descriptors, CloseOnExecIsCopiedAtTheForkAndEachProcesssOwnAfter)
{
	Traced t(R"(70 openat(AT_FDCWD</w>, "f", O_RDONLY|O_CLOEXEC) = 3</w/f>
70 openat(AT_FDCWD</w>, "g", O_RDONLY) = 4</w/g>
70 clone(child_stack=NULL, flags=SIGCHLD) = 71
70 ioctl(4</w/g>, FIOCLEX) = 0
70 fcntl(3</w/f>, F_SETFD, 0) = 0
71 execve("./c", ["./c"], []) = 0
70 execve("./p", ["./p"], []) = 0
)");
	const Process &parent = t.proc(70), &child = t.proc(71);
	EXPECT_EQ(t.table(child, child.execs[0]), "4 g");
	EXPECT_EQ(t.table(parent, parent.execs[0]), "3 f");
}

// The highest descriptor a process may have (1048575 where the limit is
// the kernel's default) is followed like any other, and costs what one
// descriptor costs: a record of hundreds of processes each reading one
// once took a megabyte of table each.
TEST(Descriptors, AHighDescriptorIsFollowedAndCostsWhatOneCosts)
{
	Traced t(R"(60 openat(AT_FDCWD</w>, "f", O_RDONLY) = 1048575</w/f>
60 openat(AT_FDCWD</w>, "g", O_RDONLY|O_CLOEXEC) = 700000</w/g>
60 clone(child_stack=NULL, flags=SIGCHLD) = 61
60 close_range(3, 4294967295, 0) = 0
61 read(1048575</w/f>, "", 1) = 0
61 execve("./c", ["./c"], []) = 0
61 close_range(1000000, 1048575, 0) = 0
61 execve("./d", ["./d"], []) = 0
)");
	const Process &parent = t.proc(60), &child = t.proc(61);
	EXPECT_EQ(t.table(parent, t.find(parent, "clone")), "700000 g, 1048575 f");
	EXPECT_EQ(t.table(parent), "");
	EXPECT_EQ(t.table(child, child.execs[0]), "1048575 f");
	EXPECT_EQ(t.table(child), "");

	std::string many;
	for (int pid = 100; pid < 400; ++pid)
		many += std::to_string(pid) + " read(1048575</x>, \"\", 1) = 0\n";
	rusage before{};
	getrusage(RUSAGE_SELF, &before);
	Traced wide(many);
	rusage after{};
	getrusage(RUSAGE_SELF, &after);
	EXPECT_EQ(wide.m.processes.size(), 300U);
	EXPECT_EQ(wide.table(wide.proc(399)), "1048575 /x");
	// ru_maxrss in kilobytes: 300 tables of a megabyte and more each would
	// pass this many times over.
	EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L * 1024);
}

// A descriptor may have any number up to INT_MAX (a process with a raised
// RLIMIT_NOFILE, or dup2 onto a high number): it is followed as any other.
// A number past INT_MAX names none, and is no other descriptor either.
TEST(Descriptors, EveryNumberUpToTheLargestIsFollowed)
{
	Traced t(R"(60 openat(AT_FDCWD</w>, "f", O_RDONLY) = 2147483646</w/f>
60 dup2(2147483646</w/f>, 2147483647) = 2147483647</w/f>
60 fcntl(2147483647</w/f>, F_DUPFD, 1999999999) = 1999999999</w/f>
60 clone(child_stack=NULL, flags=SIGCHLD) = 61
61 read(2147483647</w/f>, "", 1) = 0
61 close(2147483646</w/f>) = 0
61 fcntl(1999999999</w/f>, F_SETFD, FD_CLOEXEC) = 0
61 execve("./c", ["./c"], []) = 0
60 read(2147483648</w/x>, "", 1) = 0
60 read(21474836470</w/y>, "", 1) = 0
)");
	const Process &parent = t.proc(60), &child = t.proc(61);
	EXPECT_EQ(t.table(parent, t.find(parent, "clone")), "1999999999 f, 2147483646 f, 2147483647 f");
	EXPECT_EQ(t.table(child, child.execs[0]), "2147483647 f");
	EXPECT_EQ(t.table(parent), "1999999999 f, 2147483646 f, 2147483647 f");
	EXPECT_EQ(t.record.events[0].returned().fd(), 2147483646);
	EXPECT_EQ(t.record.events[1].arg(1).fd(), 2147483647);
	EXPECT_EQ(t.record.events[8].arg(0).fd(), -1);
	EXPECT_EQ(named("2147483647</w/f>").fd, 2147483647);
	EXPECT_EQ(named("2147483648</w/x>").fd, -1);
}

// clone with CLONE_FILES: one table for both, each one's change the
// other's, until an unshare (or an execve) gives one a copy of its own.
TEST(Descriptors, ATableSharedByCloneIsOneUntilUnshared)
{
	Traced t(R"(110 openat(AT_FDCWD</w>, "f", O_RDONLY) = 3</w/f>
110 clone(child_stack=NULL, flags=CLONE_FILES|SIGCHLD) = 111
111 openat(AT_FDCWD</w>, "g", O_RDONLY) = 4</w/g>
110 close(3</w/f>) = 0
111 unshare(CLONE_FILES) = 0
111 openat(AT_FDCWD</w>, "h", O_RDONLY) = 3</w/h>
110 fcntl(4</w/g>, F_SETFD, FD_CLOEXEC) = 0
110 execve("./p", ["./p"], []) = 0
111 execve("./c", ["./c"], []) = 0
)");
	const Process &parent = t.proc(110), &child = t.proc(111);
	EXPECT_EQ(t.table(parent, parent.execs[0] - 1), "4 g");
	EXPECT_EQ(t.table(parent, parent.execs[0]), "");
	EXPECT_EQ(t.table(child, child.execs[0]), "3 h, 4 g");

	// close_range's CLOSE_RANGE_UNSHARE closes in a copy of its own.
	Traced range(R"(120 openat(AT_FDCWD</w>, "f", O_RDONLY) = 3</w/f>
120 clone(child_stack=NULL, flags=CLONE_FILES|SIGCHLD) = 121
121 close_range(3, ~0U, CLOSE_RANGE_UNSHARE) = 0
121 exit_group(0) = ?
120 execve("./p", ["./p"], []) = 0
)");
	EXPECT_EQ(range.table(range.proc(120), range.proc(120).execs[0]), "3 f");
}

TEST(Descriptors, AVforkAndAClone3CopyTheTable)
{
	Traced t(R"(50 openat(AT_FDCWD</w>, "f", O_WRONLY|O_CREAT|O_TRUNC, 0600) = 3</w/f>
50 dup2(3</w/f>, 5) = 5</w/f>
50 vfork( <unfinished ...>
51 close(3</w/f>) = 0
51 execve("./peer", ["./peer"], []) = 0
50 <... vfork resumed>) = 51
50 clone3({flags=CLONE_VM|CLONE_VFORK, exit_signal=SIGCHLD, stack=0x7f0d1a5fb000, stack_size=0x9000}, 88) = 52
52 exit_group(1) = ?
)");
	const Process &peer = t.proc(51), &other = t.proc(52);
	EXPECT_EQ(t.table(peer, peer.execs[0]), "5 f");
	EXPECT_EQ(t.table(other, other.fork), "3 f, 5 f");
	EXPECT_EQ(other.parent, t.index(t.proc(50)));
	EXPECT_EQ(other.end.status, 1);
}

TEST(Descriptors, PathsInAnOddWorkingFolderAreNamedFromIt)
{
	// The folder "/tmp/d é<x>:y", as strace escapes it in a name.
	Traced t(
		R"(60 openat(AT_FDCWD</tmp/d \303\251\74x\76:y>, "f<\303\251>", O_WRONLY|O_CREAT, 0666) = 3</tmp/d \303\251\74x\76:y/f\74\303\251\76>
60 openat(AT_FDCWD</tmp/d \303\251\74x\76:y>, "g", O_RDONLY) = 4</tmp/d \303\251\74x\76:yz/g>
)",
		"/tmp/d \xc3\xa9<x>:y");
	const Process &p = t.proc(60);
	EXPECT_EQ(t.table(p), "3 f\\74\\303\\251\\76, 4 /tmp/d \\303\\251\\74x\\76:yz/g");
	EXPECT_EQ(t.m.path("/tmp/d \\303\\251\\74x\\76:y"),
		  "/tmp/d \\303\\251\\74x\\76:y");  // the folder itself
}

// Numbers joined as the view's and the picture's words join them.
TEST(Model, NumbersListedAsWordsJoinThem)
{
	const std::pair<std::vector<int>, const char *> cases[] = {{{}, ""},
								   {{2}, "2"},
								   {{0, 2}, "0 and 2"},
								   {{0, 1, 2}, "0, 1 and 2"},
								   {{3, 5, 7, 9}, "3, 5, 7 and 9"}};
	for (const auto &[numbers, said] : cases)
		EXPECT_EQ(listed(numbers), said);
}

}  // namespace
