// The reader of strace's record on its own: each line read into a typed
// call (its arguments as items, its result), the record's forms and
// decorations as strace writes them, what it keeps of the calls its caller
// does not show, and the escaping of every byte a terminal could obey.
// Records are small literal texts here, and real ones where strace is
// installed.
#include "damage.hpp"
#include "diagnosis.hpp"
#include "model.hpp"
#include "record.hpp"
#include "runner.hpp"
#include "view.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

using namespace tools;

namespace {

using Kind = Item::Kind;

std::string kind_name(Kind k)
{
	switch (k) {
	case Kind::none:
		return "none";
	case Kind::integer:
		return "integer";
	case Kind::descriptor:
		return "descriptor";
	case Kind::string:
		return "string";
	case Kind::flags:
		return "flags";
	case Kind::structure:
		return "structure";
	case Kind::array:
		return "array";
	case Kind::text:
		return "text";
	}
	return "?";
}

// The first call of a record (its text is the record's).
Event call_of(const Record &r)
{
	auto it = std::ranges::find(r.events, Event::Kind::call, &Event::kind);
	return it == r.events.end() ? Event{} : *it;
}

struct ItemCase {
	const char *text;
	long long value = 0;
	const char *path = "";
	const char *bytes = "";
	const char *key = "";
	Kind kind = Kind::none;
	bool cut = false;
};

TEST(Items, EachIsReadAsWhatItIs)
{
	const ItemCase cases[] = {
		{.text = "42", .value = 42, .kind = Kind::integer},
		{.text = "-1", .value = -1, .kind = Kind::integer},
		{.text = "0x7f00", .value = 0x7f00, .kind = Kind::integer},
		{.text = "0644", .value = 0644, .kind = Kind::integer},  // a mode, octal
		{.text = "3</tmp/f>", .value = 3, .path = "/tmp/f", .kind = Kind::descriptor},
		{.text = "0</dev/null<char 1:3>>", .path = "/dev/null<char 1:3>", .kind = Kind::descriptor},
		{.text = "5<UNIX:[1->2]>", .value = 5, .path = "UNIX:[1->2]", .kind = Kind::descriptor},
		{.text = "3</d \\74x\\76/f>", .value = 3, .path = "/d \\74x\\76/f", .kind = Kind::descriptor},
		{.text = "AT_FDCWD</w>", .path = "/w", .kind = Kind::flags},
		{.text = "O_RDONLY|O_CLOEXEC", .kind = Kind::flags},
		{.text = "S_IFREG|0644", .kind = Kind::flags},
		{.text = "NULL", .kind = Kind::flags},
		{.text = R"("a, \"b\" <c>")", .bytes = R"(a, \"b\" <c>)", .kind = Kind::string},
		{.text = R"("\177ELF\2\1"...)", .bytes = R"(\177ELF\2\1)", .kind = Kind::string, .cut = true},
		{.text = R"("a\\")", .bytes = R"(a\\)", .kind = Kind::string},
		{.text = "{st_mode=S_IFREG|0644, st_size=5, ...}", .kind = Kind::structure},
		{.text = "[3<pipe:[1]>, 4<pipe:[1]>]", .kind = Kind::array},
		{.text = "child_stack=NULL", .key = "child_stack", .kind = Kind::flags},
		{.text = "st_rdev=makedev(0x88, 0x1)", .key = "st_rdev", .kind = Kind::text},
		{.text = "si_pid=8", .value = 8, .key = "si_pid", .kind = Kind::integer},
		{.text = "8192*1024", .value = 8192, .kind = Kind::text},
		{.text = "0x7ffd5c62c10 /* 44 vars */", .value = 0x7ffd5c62c10, .kind = Kind::text},
		{.text = "WIFEXITED(s) && WEXITSTATUS(s) == 0", .kind = Kind::text},
		{.text = "~[RTMIN RT_1]", .kind = Kind::text},
		{.text = "\"unclosed", .kind = Kind::text},
		{.text = "[1, 2", .kind = Kind::text},
		{.text = "", .kind = Kind::none},
		{.text = "99999999999999999999999", .value = -1, .kind = Kind::integer},  // past 64 bits
	};
	for (const ItemCase &c : cases) {
		Item i = read_item(c.text);
		EXPECT_EQ(kind_name(i.kind), kind_name(c.kind)) << c.text;
		EXPECT_EQ(i.value, c.value) << c.text;
		EXPECT_EQ(i.path, c.path) << c.text;
		EXPECT_EQ(i.bytes, c.bytes) << c.text;
		EXPECT_EQ(i.cut, c.cut) << c.text;
		EXPECT_EQ(i.key, c.key) << c.text;
	}
}

// A structure or an array keeps its items, read when asked, to any depth:
// a descriptor passed with SCM_RIGHTS is found inside recvmsg's message.
TEST(Items, StructuresAndArraysHoldTheirItems)
{
	Item st = read_item("{st_mode=S_IFREG|0644, st_size=5, ...}");
	ASSERT_EQ(st.items().size(), 3u);
	EXPECT_EQ(st.field("st_size").value, 5);
	EXPECT_TRUE(st.field("st_mode").has_flag("S_IFREG"));
	EXPECT_EQ(st.at(2).text, "...");
	EXPECT_FALSE(st.field("st_ino"));
	EXPECT_FALSE(st.at(3));

	Item ends = read_item("[3<pipe:[7]>, 4<pipe:[7]>]");
	ASSERT_EQ(ends.items().size(), 2u);
	EXPECT_EQ(ends.at(1).fd(), 4);
	EXPECT_EQ(ends.at(1).path, "pipe:[7]");
	EXPECT_TRUE(read_item("[]").items().empty());

	Record r = read_record(
		"9 recvmsg(3<UNIX:[5->6]>, {msg_name=NULL, msg_namelen=0, msg_iov=[{iov_base=\"x\", "
		"iov_len=1}], msg_iovlen=1, msg_control=[{cmsg_len=20, cmsg_level=SOL_SOCKET, "
		"cmsg_type=SCM_RIGHTS, cmsg_data=[7</w/f>]}], msg_controllen=24, msg_flags=0}, "
		"MSG_CMSG_CLOEXEC) = 1\n");
	Event e = call_of(r);
	ASSERT_EQ(e.arg_count(), 3u);
	Item passed = e.arg(1).field("msg_control").at(0).field("cmsg_data").at(0);
	EXPECT_EQ(passed.fd(), 7);
	EXPECT_EQ(passed.path, "/w/f");
	EXPECT_TRUE(e.has_flag("SCM_RIGHTS"));
	EXPECT_TRUE(e.arg(2).has_flag("MSG_CMSG_CLOEXEC"));
	EXPECT_EQ(e.arg(1).field("msg_iov").at(0).field("iov_base").bytes, "x");

	// A signal's information is its one argument.
	Record s = read_record("9 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=30485, "
			       "si_uid=0, si_status=0, si_utime=0, si_stime=0} ---\n");
	ASSERT_EQ(s.events.size(), 1u);
	EXPECT_EQ(s.events[0].arg(0).field("si_pid").value, 30485);
	EXPECT_EQ(s.events[0].field("si_status").value, 0);
	EXPECT_FALSE(s.events[0].field("si_pi"));
	Record w =
		read_record("9 waitid(P_ALL, 0, {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=12, si_uid=0, "
			    "si_status=3, si_utime=0, si_stime=0}, WEXITED, NULL) = 0\n");
	EXPECT_EQ(call_of(w).field("si_pid").value, 12);
	EXPECT_EQ(call_of(w).field("si_status").value, 3);
	EXPECT_TRUE(s.events[0].arg(0).field("si_code").has_flag("CLD_EXITED"));
}

// A flag is one of a flag set's names, whole: never a part of a longer
// name, nor a path or a string that holds the same letters.
TEST(Items, AFlagIsAWholeNameOfAFlagSet)
{
	const struct {
		const char *line, *flag;
		bool has;
	} cases[] = {
		{"openat(AT_FDCWD</w>, \"f\", O_RDONLY|O_CLOEXEC) = 3</w/f>", "O_CLOEXEC", true},
		{"openat(AT_FDCWD</w>, \"/tmp/O_CLOEXEC\", O_RDONLY) = 3</tmp/O_CLOEXEC>", "O_CLOEXEC",
		 false},
		{"openat(AT_FDCWD</w/O_CLOEXEC>, \"f\", O_RDONLY) = 3</w/O_CLOEXEC/f>", "O_CLOEXEC", false},
		{"write(1</w/f>, \"O_CLOEXEC|CLONE_THREAD\", 22) = 22", "CLONE_THREAD", false},
		{"pipe2([3<pipe:[1]>, 4<pipe:[1]>], O_NONBLOCK) = 0", "O_CLOEXEC", false},
		{"clone(child_stack=NULL, flags=CLONE_VM|CLONE_VFORK|SIGCHLD) = 9", "CLONE_VM", true},
		{"clone(child_stack=NULL, flags=CLONE_VM|CLONE_VFORK|SIGCHLD) = 9", "CLONE_V", false},
		{"clone(child_stack=NULL, flags=CLONE_VM|CLONE_VFORK|SIGCHLD) = 9", "SIGCHLD", true},
		{"clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM, "
		 "child_tid=0x7f12, parent_tid=0x7f12, exit_signal=0, stack=0x7f11, stack_size=0x7fff00, "
		 "tls=0x7f13} => {parent_tid=[12346]}, 88) = 12346",
		 "CLONE_THREAD", true},
		{"execve(\"./CLONE_THREAD\", [\"CLONE_THREAD\"], []) = 0", "CLONE_THREAD", false},
		{"rt_sigaction(SIGCHLD, {sa_handler=SIG_IGN, sa_mask=[], sa_flags=SA_RESTORER|SA_NOCLDWAIT, "
		 "sa_restorer=0x7f}, NULL, 8) = 0",
		 "SA_NOCLDWAIT", true},
		{"ioctl(3</w/f>, FIOCLEX) = 0", "FIOCLEX", true},
		{"ioctl(3</w/FIOCLEX>, TCGETS, 0x7ffe) = -1 ENOTTY (Inappropriate ioctl for device)",
		 "FIOCLEX", false},
		{"fcntl(3</w/f>, F_DUPFD_CLOEXEC, 0) = 4</w/f>", "F_DUPFD", false},
	};
	for (const auto &c : cases) {
		Record r = read_record(std::string("7 ") + c.line + "\n");
		Event e = call_of(r);
		ASSERT_EQ(e.kind, Event::Kind::call) << c.line;
		EXPECT_EQ(e.has_flag(c.flag), c.has) << c.line << " / " << c.flag;
	}
}

TEST(Results, EachIsReadAsWhatItIs)
{
	using R = Result::Kind;
	const struct {
		const char *text;
		long long value = 0;
		const char *path = "", *error = "", *message = "";
		R kind = R::none;
		bool interrupted = false;
	} cases[] = {
		{.text = "0", .kind = R::value},
		{.text = "4096", .value = 4096, .kind = R::value},
		{.text = "0x55d3a4c5f000", .value = 0x55d3a4c5f000, .kind = R::value},
		{.text = "3</tmp/f>", .value = 3, .path = "/tmp/f", .kind = R::descriptor},
		{.text = "0<pipe:[7]>", .path = "pipe:[7]", .kind = R::descriptor},
		{.text = "1 (in [3])", .value = 1, .message = "in [3]", .kind = R::value},
		{.text = "0x1 (flags FD_CLOEXEC)",
		 .value = 1,
		 .message = "flags FD_CLOEXEC",
		 .kind = R::value},
		{.text = "-1 ENOENT (No such file or directory)",
		 .value = -1,
		 .error = "ENOENT",
		 .message = "No such file or directory",
		 .kind = R::error},
		{.text = "-1 EINTR (Interrupted system call)",
		 .value = -1,
		 .error = "EINTR",
		 .message = "Interrupted system call",
		 .kind = R::error,
		 .interrupted = true},
		{.text = "-1 EPIPE (Broken pipe)",
		 .value = -1,
		 .error = "EPIPE",
		 .message = "Broken pipe",
		 .kind = R::error},
		{.text = "? ERESTARTSYS (To be restarted if SA_RESTART is set)",
		 .error = "ERESTARTSYS",
		 .message = "To be restarted if SA_RESTART is set",
		 .kind = R::unknown,
		 .interrupted = true},
		{.text = "? ERESTART_RESTARTBLOCK (Interrupted by signal)",
		 .error = "ERESTART_RESTARTBLOCK",
		 .message = "Interrupted by signal",
		 .kind = R::unknown,
		 .interrupted = true},
		{.text = "?", .kind = R::unknown},
	};
	for (const auto &c : cases) {
		Result r = read_result(c.text);
		EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(c.kind)) << c.text;
		EXPECT_EQ(r.value, c.value) << c.text;
		EXPECT_EQ(r.path, c.path) << c.text;
		EXPECT_EQ(r.error, c.error) << c.text;
		EXPECT_EQ(r.message, c.message) << c.text;
		Record one = read_record(std::string("7 read(0</dev/null>, \"\", 1) = ") + c.text + "\n");
		Event e = call_of(one);
		EXPECT_EQ(e.interrupted(), c.interrupted) << c.text;
		EXPECT_EQ(e.returned().error, c.error) << c.text;
	}
	// An unfinished call has returned nothing.
	Record r = read_record("7 read(0</dev/pts/1>,  <unfinished ...>\n");
	ASSERT_EQ(r.events.size(), 1u);
	EXPECT_EQ(r.events[0].returned().kind, R::none);
	EXPECT_EQ(r.events[0].arg(0).fd(), 0);
}

// A descriptor's table, as the model has it after event `at` (or at the stop).
std::string table(const Model &m, int pid, std::size_t at = never)
{
	for (std::size_t p = 0; p < m.processes.size(); ++p)
		if (m.processes[p].pid == pid) {
			std::string s;
			for (const Holding *h : m.table(static_cast<int>(p), at))
				s += (s.empty() ? "" : ", ") + std::to_string(h->fd) + " " +
				     m.objects[static_cast<std::size_t>(h->object)].what();
			return s;
		}
	return "no process " + std::to_string(pid);
}

// The model reads flags as flags: a path that holds a flag's name sets
// nothing, and a flag that only begins as another is not that one.
TEST(Items, TheModelReadsFlagsNotTheirLetters)
{
	const struct {
		const char *what, *lines, *after;
	} cases[] = {
		{"a path named like the flag: not close-on-exec",
		 "7 openat(AT_FDCWD</w>, \"/w/O_CLOEXEC\", O_RDONLY) = 3</w/O_CLOEXEC>\n", "3 O_CLOEXEC"},
		{"the flag itself: closed at the execve",
		 "7 openat(AT_FDCWD</w>, \"/w/f\", O_RDONLY|O_CLOEXEC) = 3</w/f>\n", ""},
		{"a working folder named like the flag",
		 "7 openat(AT_FDCWD</w/O_CLOEXEC>, \"f\", O_RDONLY) = 3</w/O_CLOEXEC/f>\n", "3 O_CLOEXEC/f"},
		{"a socket's flag", "7 socket(AF_UNIX, SOCK_STREAM|SOCK_CLOEXEC, 0) = 3<socket:[9]>\n", ""},
		// F_DUPFD_QUERY asks whether two descriptors name one file: no copy.
		{"a query that only begins as F_DUPFD",
		 "7 openat(AT_FDCWD</w>, \"/w/f\", O_RDONLY) = 3</w/f>\n"
		 "7 fcntl(3</w/f>, F_DUPFD_QUERY, 3</w/f>) = 1\n",
		 "3 f"},
		{"a copy by F_DUPFD",
		 "7 openat(AT_FDCWD</w>, \"/w/f\", O_RDONLY) = 3</w/f>\n"
		 "7 fcntl(3</w/f>, F_DUPFD, 10) = 10</w/f>\n",
		 "3 f, 10 f"},
	};
	for (const auto &c : cases) {
		Record r = read_record(std::string(c.lines) + "7 execve(\"./p\", [\"./p\"], []) = 0\n");
		Model m = model(r, "/w");
		EXPECT_EQ(table(m, 7), c.after) << c.what;
	}
}

// What the caller does not show is kept only as far as the model reads it;
// what the caller shows is its decision, handed in.
TEST(Record, TheCallerSaysWhatIsShownAndTheModelsCallsAreKept)
{
	const std::string text =
		"7 brk(NULL) = 0x55d3a4c5f000\n"
		"7 fstat(3</w/f>, {st_mode=S_IFREG|0644, st_size=5, ...}) = 0\n"
		"7 ioctl(3</w/f>, FIOCLEX) = 0\n"
		"7 rt_sigaction(SIGCHLD, {sa_handler=SIG_IGN, sa_mask=[], sa_flags=SA_RESTORER, "
		"sa_restorer=0x7f}, NULL, 8) = 0\n"
		"7 rt_sigaction(SIGINT, {sa_handler=SIG_IGN, sa_mask=[], sa_flags=SA_RESTORER, "
		"sa_restorer=0x7f}, NULL, 8) = 0\n"
		"7 ioctl(1</dev/pts/1>, TCGETS, {c_iflag=ICRNL|IXON, c_oflag=NL0}) = 0\n"
		"7 getpid() = 7\n";
	auto lines = [](const Record &r) {
		std::vector<std::string> out;
		for (const Event &e : r.events)
			out.emplace_back(e.line);
		return out;
	};
	using Lines = std::vector<std::string>;
	// No filter: every call whole.
	EXPECT_EQ(lines(read_record(text)).size(), 7u);
	// Nothing shown: what the model reads, and no more.
	EXPECT_EQ(lines(read_record(text, [](const Event &) { return false; })),
		  (Lines{"fstat(3</w/f>) = 0", "ioctl(3</w/f>, FIOCLEX) = 0",
			 "rt_sigaction(SIGCHLD, {sa_handler=SIG_IGN, sa_mask=[], sa_flags=SA_RESTORER, "
			 "sa_restorer=0x7f}, NULL, 8) = 0",
			 "ioctl(1</dev/pts/1>) = 0"}));
	// The caller's own choice: brk shown, the rest as the model needs it.
	Record brk = read_record(text, [](const Event &e) { return e.is("brk"); });
	EXPECT_EQ(lines(brk).front(), "brk(NULL) = 0x55d3a4c5f000");
	EXPECT_EQ(lines(brk).size(), 5u);
	// The view's own filter.
	EXPECT_EQ(lines(read_record(text, shown_call)).back(), "getpid() = 7");
}

// Split calls of no use are given up as the record is read, and a call
// still waiting meanwhile keeps its place, its line and its number.
TEST(Record, SplitCallsOfNoUseAreGivenUpAndTheRestKeepTheirPlaces)
{
	std::string text = "7 read(0</dev/pts/1>,  <unfinished ...>\n"
			   "9 execve(\"./p\", [\"./p\"], []) = 0\n"
			   "9 futex(0x7f00, FUTEX_WAIT, 2, NULL <unfinished ...>\n";
	for (int i = 0; i < 20000; ++i)
		text += "8 rt_sigprocmask(SIG_BLOCK, [CHLD],  <unfinished ...>\n"
			"7 getpid() = 7\n"
			"8 <... rt_sigprocmask resumed>[], 8) = 0\n";
	text += "7 <... read resumed>\"x\", 1) = 1\n8 write(1</dev/pts/1>, \"y\", 1) = 1\n";
	Record r = read_record(text, shown_call);
	ASSERT_EQ(r.events.size(), 20004u);
	EXPECT_EQ(r.dropped, 20000u);
	EXPECT_EQ(r.events[0].line, "read(0</dev/pts/1>, \"x\", 1) = 1");
	EXPECT_EQ(r.events[0].number, 1u);
	EXPECT_EQ(r.events[1].number, 2u);
	EXPECT_EQ(r.events[2].line, "futex(0x7f00, FUTEX_WAIT, 2, NULL");  // waiting at the end
	EXPECT_FALSE(r.events[2].finished);
	EXPECT_EQ(r.events[3].line, "getpid() = 7");
	EXPECT_EQ(r.events.back().line, "write(1</dev/pts/1>, \"y\", 1) = 1");
}

// An event keeps the process it is of and the line it began on, however
// many processes share the events near it, however far apart their lines
// are, and wherever split calls given up move it to.
TEST(Record, EveryEventKeepsItsProcessAndItsLine)
{
	struct Kept {
		int pid;
		std::size_t number;
	};
	std::vector<Kept> kept;
	std::string text;
	std::size_t line = 0;
	auto put = [&](auto... parts) {
		(text.append(parts), ...);
		text += '\n';
		++line;
	};
	for (int i = 0; i < 12000; ++i) {
		// Hundreds of processes among the events of one stretch, a call
		// of no use split around each kept one.
		const std::string pid = std::to_string(1000 + (i * 7) % 701);
		put(pid, " futex(0x7f00, FUTEX_WAIT, 2, NULL <unfinished ...>");
		put(pid, " getpid() = ", pid);
		kept.push_back({std::stoi(pid), line});
		put(pid, " <... futex resumed>) = 0");
		// And now and then a long way between two kept lines.
		if (i % 4000 == 3999)
			for (int k = 0; k < 70000; ++k)
				put("7 rt_sigprocmask(SIG_BLOCK, [CHLD], [], 8) = 0");
	}
	Record r = read_record(text, shown_call);
	ASSERT_EQ(r.events.size(), kept.size());
	for (std::size_t i = 0; i < kept.size(); ++i) {
		ASSERT_EQ(r.events.pid(i), kept[i].pid) << i;
		ASSERT_EQ(r.events[i].pid, kept[i].pid) << i;
		ASSERT_EQ(r.events[i].number, kept[i].number) << i;
	}
}

// One record, as strace writes it with -f -o FILE, for its decorations to be
// put on: a pipe between two processes, split calls, a signal, the ends.
const char plain[] = R"(100 execve("/bin/sh", ["sh", "-c", "echo hi | cat"], []) = 0
100 pipe2([3<pipe:[7]>, 4<pipe:[7]>], 0) = 0
100 clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f10) = 101
101 close(3<pipe:[7]> <unfinished ...>
100 close(4<pipe:[7]> <unfinished ...>
101 <... close resumed>) = 0
100 <... close resumed>) = 0
101 write(1</dev/pts/1>, "hi\n", 3) = 3
100 wait4(-1,  <unfinished ...>
101 exit_group(0) = ?
101 +++ exited with 0 +++
100 <... wait4 resumed>[{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, NULL) = 101
100 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=101, si_uid=0, si_status=0, si_utime=0, si_stime=0} ---
100 read(0</dev/pts/1>, 0x7ffe, 1) = ? ERESTARTSYS (To be restarted if SA_RESTART is set)
100 exit_group(0) = ?
100 +++ exited with 0 +++
)";

// Each line of `text` with `before` put after its identifier, and `after`
// after the result of each call that returned.
std::string decorated(std::string_view text, std::string_view before, std::string_view after)
{
	std::string out;
	for (std::size_t i = 0; i < text.size();) {
		std::size_t nl = text.find('\n', i);
		std::string_view line = text.substr(i, nl - i);
		std::size_t sp = line.find(' ');
		out.append(line.substr(0, sp + 1));
		out.append(before);
		out.append(line.substr(sp + 1));
		bool returned = line.find(") = ") != line.npos && !line.ends_with("...>");
		if (returned)
			out.append(after);
		out += '\n';
		i = nl + 1;
	}
	return out;
}

testing::AssertionResult same_events(const Record &a, const Record &b)
{
	if (a.events.size() != b.events.size())
		return testing::AssertionFailure() << a.events.size() << " events, not " << b.events.size();
	for (std::size_t i = 0; i < a.events.size(); ++i) {
		const Event &x = a.events[i], &y = b.events[i];
		if (x.kind != y.kind || x.pid != y.pid || x.name != y.name || x.args != y.args ||
		    x.result != y.result || x.finished != y.finished || x.status != y.status)
			return testing::AssertionFailure()
			       << "event " << i << ": " << x.line << " | " << y.line;
	}
	return testing::AssertionSuccess();
}

// Time, duration, instruction pointer and the call's number are read past,
// on every kind of line: the record reads as it does without them.
TEST(Record, DecorationsAreReadPast)
{
	const struct {
		const char *flags, *before, *after;
	} cases[] = {
		{"-t", "10:11:12 ", ""},
		{"-tt", "10:11:12.123456 ", ""},
		{"-ttt", "1700000000.123456 ", ""},
		{"-r", "     0.000123 ", ""},
		{"-T", "", " <0.000012>"},
		{"-i", "[00007f161435db1d] ", ""},
		{"-n", "[ 59] ", ""},
		{"-n, a big number", "[ 435] ", ""},
		{"-tt -T -n -i", "08:58:00.248320 [ 257] [00007f161435db1d] ", " <0.000114>"},
		{"-ttt -T", "1797670683.640256 ", " <12.5>"},
	};
	const Record bare = read_record(plain);
	ASSERT_EQ(bare.events.size(), 13u);
	for (const auto &c : cases) {
		std::string text = decorated(plain, c.before, c.after);
		Record r = read_record(text);
		EXPECT_TRUE(same_events(r, bare)) << c.flags << "\n" << text;
		// And so the model: every process ended, none still running.
		Model m = model(r, "/w");
		ASSERT_EQ(m.processes.size(), 2u) << c.flags;
		for (const Process &p : m.processes)
			EXPECT_EQ(p.end.how, Outcome::How::exited) << c.flags << " " << p.pid;
	}
	// -i on the lines strace writes of a process's end has no address.
	Record ended = read_record("100 [????????????????] +++ exited with 3 +++\n");
	ASSERT_EQ(ended.events.size(), 1u);
	EXPECT_EQ(ended.events[0].kind, Event::Kind::exited);
	EXPECT_EQ(ended.events[0].status, 3);
	// A call that never returned: " <unavailable>" under -T.
	Record unavailable = read_record("100 exit_group(0) = ? <unavailable>\n");
	Event gone = call_of(unavailable);
	EXPECT_EQ(gone.result, "?");
}

struct Form {
	const char *what;
	const char *text;
	std::vector<int> pids;      // the processes, in the order first seen
	std::vector<int> parents;   // each one's parent's identifier, 0 for none
	std::vector<int> statuses;  // how each exited
};

// Without -o, strace -f writes onto standard error, each line of the first
// process unprefixed until a second exists, and any line unprefixed while
// one process alone is traced; its word that a process was attached may
// come in the middle of another's line.  Read whole, with no "process 0".
TEST(Record, TheStandardErrorFormIsReadWhole)
{
	const Form forms[] = {
		{"a child, then the first alone again",
		 R"(execve("/bin/sh", ["sh", "-c", "echo hi | cat"], 0x7ffc /* 4 vars */) = 0
pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0
clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7fd2) = 30485
[pid 30485] close(3<pipe:[9]> <unfinished ...>
[pid 30484] close(4<pipe:[9]> <unfinished ...>
[pid 30485] <... close resumed>) = 0
[pid 30484] <... close resumed>) = 0
[pid 30485] write(1<pipe:[9]>, "hi\n", 3) = 3
[pid 30485] exit_group(0) = ?
[pid 30485] +++ exited with 0 +++
--- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=30485, si_uid=0, si_status=0, si_utime=0, si_stime=0} ---
wait4(-1, [{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, NULL) = 30485
exit_group(2) = ?
+++ exited with 2 +++
)",
		 {30484, 30485},
		 {0, 30484},
		 {2, 0}},
		{"the fork returns after the child's first line",
		 R"(execve("./p", ["./p"], []) = 0
clone(child_stack=NULL, flags=SIGCHLD <unfinished ...>
[pid 12346] getpid() = 12346
[pid 12345] <... clone resumed>, child_tidptr=0x7f10) = 12346
[pid 12346] exit_group(1) = ?
[pid 12346] +++ exited with 1 +++
exit_group(0) = ?
+++ exited with 0 +++
)",
		 {12345, 12346},
		 {0, 12345},
		 {0, 1}},
		{"strace's word of the child in the middle of the fork's line",
		 R"(execve("./p", ["./p"], []) = 0
clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLDstrace: Process 30344 attached
, child_tidptr=0x7f2c) = 30344
[pid 30344] exit_group(0) = ?
[pid 30343] wait4(-1, [{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, NULL) = 30344
[pid 30344] +++ exited with 0 +++
exit_group(0) = ?
+++ exited with 0 +++
)",
		 {30343, 30344},
		 {0, 30343},
		 {0, 0}},
		{"the first process ends first: its child goes on unprefixed",
		 R"(execve("./p", ["./p"], []) = 0
fork() = 501
[pid   500] exit_group(0) = ?
[pid   500] +++ exited with 0 +++
write(1</dev/null<char 1:3>>, "late", 4) = 4
exit_group(0) = ?
+++ exited with 0 +++
)",
		 {500, 501},
		 {0, 500},
		 {0, 0}},
		{"identifiers of five digits and more, padded or not",
		 R"(100 fork() = 12345
100 fork() = 1234567
[pid 12345] exit_group(3) = ?
[pid 1234567] exit_group(4) = ?
[pid  12345] +++ exited with 3 +++
[pid 1234567] +++ exited with 4 +++
100 exit_group(0) = ?
100 +++ exited with 0 +++
)",
		 {100, 12345, 1234567},
		 {0, 100, 100},
		 {0, 3, 4}},
		{"strace without -f: one process, its identifier told by its own calls",
		 R"(execve("./p", ["./p"], []) = 0
set_tid_address(0x7f2c285ada10) = 4242
write(1</dev/null<char 1:3>>, "x", 1) = 1
exit_group(0) = ?
+++ exited with 0 +++
)",
		 {4242},
		 {0},
		 {0}},
	};
	for (const Form &f : forms) {
		Record r = read_record(f.text);
		Model m = model(r, "/w");
		std::vector<int> pids, parents, statuses;
		for (const Process &p : m.processes) {
			pids.push_back(p.pid);
			parents.push_back(p.parent < 0 ? 0
						       : m.processes[static_cast<std::size_t>(p.parent)].pid);
			statuses.push_back(p.end.how == Outcome::How::exited ? p.end.status : -1);
		}
		EXPECT_EQ(pids, f.pids) << f.what;
		EXPECT_EQ(parents, f.parents) << f.what;
		EXPECT_EQ(statuses, f.statuses) << f.what;
		for (const Event &e : r.events)
			EXPECT_NE(e.kind, Event::Kind::text) << f.what << ": " << e.line;
	}
	// The joined fork is one call, with all its arguments.
	Record joined = read_record(forms[2].text);
	Event clone = joined.events[1];
	EXPECT_EQ(clone.arg(2).key, "child_tidptr");
	EXPECT_EQ(clone.value(), 30344);
	// The program's own output among strace's lines stays a line of no process.
	Record mixed = read_record("execve(\"./p\", [\"./p\"], []) = 0\nhello\nexit_group(0) = ?\n");
	ASSERT_EQ(mixed.events.size(), 3u);
	EXPECT_EQ(mixed.events[1].kind, Event::Kind::text);
	EXPECT_EQ(mixed.events[1].pid, 0);
	EXPECT_EQ(mixed.events[0].pid, mixed.events[2].pid);
}

// A record made without -yy is told once, before the calls, with how to
// make one that names descriptors; one made with it, or one that uses no
// descriptor at all, is not.
TEST(Record, ARecordWithoutNamesIsToldOnce)
{
	const struct {
		const char *what, *text;
		bool named, bare, told;
	} cases[] = {
		{"with -yy",
		 "7 openat(AT_FDCWD</w>, \"f\", O_RDONLY) = 3</w/f>\n7 close(3</w/f>) = 0\n7 close(9) = -1 "
		 "EBADF "
		 "(Bad file descriptor)\n",
		 true, true, false},
		{"without",
		 "7 openat(AT_FDCWD, \"f\", O_RDONLY) = 3\n7 read(3, \"x\", 1) = 1\n7 close(3) = 0\n", false,
		 true, true},
		{"a pipe, without", "7 pipe2([3, 4], 0) = 0\n7 close(3) = 0\n7 close(4) = 0\n", false, true,
		 true},
		{"no descriptor at all", "7 getpid() = 7\n7 getpid() = 7\n", false, false, false},
	};
	for (const auto &c : cases) {
		Record r = read_record(c.text);
		EXPECT_EQ(r.named_descriptors, c.named) << c.what;
		EXPECT_EQ(r.bare_descriptors, c.bare) << c.what;
		Model m = model(r, "/w");
		std::string out = view_text(m, diagnose(m));
		std::size_t told = 0;
		for (std::size_t at = 0; (at = out.find("strace -f -yy -o FILE COMMAND", at)) != out.npos;
		     ++at)
			++told;
		EXPECT_EQ(told, c.told ? 1u : 0u) << c.what << "\n" << out;
		if (c.told) {
			EXPECT_TRUE(out.starts_with("This record does not name its descriptors")) << out;
		}
	}
}

// Every byte a terminal could obey is escaped, C1 controls too, whether
// UTF-8 encoded or raw; whole UTF-8 characters are left as they are.
TEST(Escaping, EveryControlAndNoCharacterIsEscaped)
{
	const struct {
		const char *in, *out;
	} cases[] = {
		{"plain text", "plain text"},
		{"tab\there", "tab\\there"},  // a raw tab would move the columns the view counts
		{"\x1b[2J", "\\33[2J"},
		{"\r\n\a\b\v\f", "\\r\\n\\a\\b\\v\\f"},
		{"\x01"
		 "2",
		 "\\0012"},  // three digits where a digit follows
		{"\x7f", "\\177"},
		{"a\xc2\x9b"
		 "31mb",
		 "a\\302\\23331mb"},  // CSI, UTF-8 encoded
		{"\xc2\x80\xc2\x9f", "\\302\\200\\302\\237"},
		{"\x9b", "\\233"},  // CSI, a raw byte
		{"\x9d"
		 "0;x",
		 "\\2350;x"},
		{"\xff\xfe", "\\377\\376"},
		{"\xc0\xaf", "\\300\\257"},           // an overlong '/'
		{"\xed\xa0\x80", "\\355\\240\\200"},  // a surrogate
		{"\xe2\x80", "\\342\\200"},           // cut short
		// Direction overrides and invisible characters, which make a path
		// read as another: U+202E, U+2066, U+200B, U+FEFF.
		// NOLINTNEXTLINE(misc-misleading-bidirectional)
		{"evil\xe2\x80\xaetxt.exe", "evil\\342\\200\\256txt.exe"},
		// NOLINTNEXTLINE(misc-misleading-bidirectional)
		{"\xe2\x81\xa6\xe2\x80\x8b\xef\xbb\xbf", "\\342\\201\\246\\342\\200\\213\\357\\273\\277"},
		{"\xc2\xa0\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80",
		 "\xc2\xa0\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80"},
	};
	for (const auto &c : cases) {
		std::string out;
		escape_controls(c.in, out);
		EXPECT_EQ(out, c.out) << c.in;
		EXPECT_EQ(has_controls(c.in), std::string_view(c.in) != c.out) << c.in;
		EXPECT_FALSE(has_controls(out)) << out;
	}
	// The other characters that show as nothing or turn the line around,
	// each between two letters: escaped, byte by byte.  The variation
	// selectors, and the characters either side of each range, pass.
	const struct {
		unsigned point;
		bool hidden;
	} points[] = {
		{0x00ad, true},   {0x00ac, false},  {0x034f, true},   {0x034e, false},  {0x061c, true},
		{0x061b, false},  {0x115f, true},   {0x1160, true},   {0x1161, false},  {0x180e, true},
		{0x180d, false},  {0x200a, false},  {0x200b, true},   {0x200f, true},   {0x2010, false},
		{0x2027, false},  {0x2028, true},   {0x2029, true},   {0x202a, true},   {0x202e, true},
		{0x202f, false},  {0x205f, false},  {0x2060, true},   {0x2069, true},   {0x206a, true},
		{0x206f, true},   {0x2070, false},  {0x3164, true},   {0x3163, false},  {0xfe00, false},
		{0xfe0f, false},  {0xfeff, true},   {0xffa0, true},   {0xffa1, false},  {0xfff8, false},
		{0xfff9, true},   {0xfffb, true},   {0xfffc, false},  {0xe0000, false}, {0xe0001, true},
		{0xe0002, false}, {0xe001f, false}, {0xe0020, true},  {0xe007f, true},  {0xe0080, false},
		{0xe0100, false}, {0xe01ef, false}, {0x1f600, false},
	};
	auto utf8 = [](unsigned u) {
		std::string s;
		if (u < 0x800) {
			s += static_cast<char>(0xc0 | u >> 6);
		} else if (u < 0x10000) {
			s += static_cast<char>(0xe0 | u >> 12);
			s += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
		} else {
			s += static_cast<char>(0xf0 | u >> 18);
			s += static_cast<char>(0x80 | ((u >> 12) & 0x3f));
			s += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
		}
		s += static_cast<char>(0x80 | (u & 0x3f));
		return s;
	};
	for (const auto &p : points) {
		std::string ch = utf8(p.point), in = "a" + ch + "b", escaped = "a";
		for (char b : ch) {
			auto v = static_cast<unsigned char>(b);
			escaped +=
				{'\\', static_cast<char>('0' + (v >> 6)),
				 static_cast<char>('0' + ((v >> 3) & 7)), static_cast<char>('0' + (v & 7))};
		}
		escaped += "b";
		std::string out;
		escape_controls(in, out);
		EXPECT_EQ(out, p.hidden ? escaped : in) << std::hex << p.point;
		EXPECT_EQ(has_controls(in), p.hidden) << std::hex << p.point;
		EXPECT_EQ(hidden_character(p.point), p.hidden) << std::hex << p.point;
	}
	// Through the view: nothing of a record's reaches the screen raw.
	std::string text = "7 write(1</w/\xc2\x9b\x9d>, \"x\", 1) = 1\n"
			   "7 program output \xc2\x9b"
			   "31m \x9b\x9d\x1b]0;x\x07 \x7f \xe2\x80\xa6\n"
			   "\x9b"
			   "2J\n";
	Record r = read_record(text);
	Model m = model(r, "/w");
	std::string out = view_text(m, diagnose(m));
	for (std::size_t i = 0, nl; (nl = out.find('\n', i)) != out.npos; i = nl + 1)
		EXPECT_FALSE(has_controls(std::string_view(out).substr(i, nl - i))) << out;
	EXPECT_NE(out.find("\\302\\23331m"), out.npos) << out;
	EXPECT_NE(out.find("\xe2\x80\xa6"), out.npos) << out;
	EXPECT_EQ(shown(m, 0).find('\x9b'), std::string::npos);
}

// Whatever a record holds, reading, modelling and showing it ends, and
// without a crash: records strace writes, mutated every way a few thousand
// times.
// A record that ends in the middle of a line, where strace was stopped:
// a call whose result is there returned; one cut before it had not.
TEST(Record, ALastLineCutShortIsEndedAsStraceEndsIt)
{
	const struct {
		const char *last;
		bool finished;
		const char *result;
	} cases[] = {
		{"1 execve(\"/bin/sh\", [\"sh\"], 0x1 /* 1 var */) = 0", true, "0"},
		{"1 read(0</dev/null>, ", false, ""},
		{"1 write(1</dev/null>, \"a) = b\", 6", false, ""},  // a result's look in a string
		{"1 openat(AT_FDCWD, \"f\", O_RDONLY) = 3</w/f", true, "3</w/f"},
	};
	for (const auto &c : cases) {
		Reader reader;
		reader.add(c.last);
		reader.cut_short();
		Record r = reader.finish();
		ASSERT_EQ(r.events.size(), 1u) << c.last;
		EXPECT_EQ(r.events[0].finished, c.finished) << c.last;
		EXPECT_EQ(r.events[0].result, c.result) << c.last;
	}
}

TEST(Record, AnyRecordIsReadToItsEnd)
{
	const std::string seeds[] = {
		plain, decorated(plain, "10:11:12.123456 [ 59] ", " <0.000012>"),
		"execve(\"./p\", [\"./p\"], []) = 0\nclone(child_stack=NULL, "
		"flags=SIGCHLD <unfinished ...>\n[pid 12346] getpid() = 12346\n"
		"[pid 12345] <... clone resumed>, child_tidptr=0x7f10) = 12346\n"
		"exit_group(0) = ?\n+++ exited with 0 +++\n",
		"7 recvmsg(3<UNIX:[5->6]>, {msg_control=[{cmsg_type=SCM_RIGHTS, "
		"cmsg_data=[7</w/f>]}]}, 0) = 1\n7 ioctl(7</w/f>, FIOCLEX) = 0\n"
		"7 execve(\"./p\", [\"./p\"], [\"A=1\"]) = 0\n7 +++ killed by SIGINT +++\n"};
	const std::string_view words[] = {" <unfinished ...>",
					  "<... close resumed>",
					  "[pid 1] ",
					  "+++ ",
					  "--- ",
					  " = ",
					  "strace: Process 9 attached",
					  "\xc2\x9b",
					  "\x9b",
					  "?"};
	suite::Damage damage(30, words);
	auto pick = [&](std::size_t n) { return damage.pick(n); };
	for (int round = 0; round < 3000; ++round) {
		std::string t = damage(seeds[pick(std::size(seeds))]);
		Record r = round % 2 ? read_record(t) : read_record(t, shown_call);
		Model m = model(r, "/w",
				round % 3 ? TraceEnd{} : TraceEnd{.how = TraceEnd::How::signal, .signal = 2});
		std::string out = view_text(m, diagnose(m), {.width = 20 + pick(60)});
		for (std::size_t i = 0, nl; (nl = out.find('\n', i)) != out.npos; i = nl + 1)
			ASSERT_FALSE(has_controls(std::string_view(out).substr(i, nl - i))) << t;
		for (const Event &e : r.events) {
			// Every typed reading of every event ends too.
			(void)e.arguments();
			(void)e.returned();
			(void)e.has_flag("O_CLOEXEC");
			(void)e.first_descriptor();
		}
	}
}

// No line of strace's is longer than some megabytes: a longer one (a file
// of no newline, /dev/zero) is read as its start, the rest passed over, and
// told; the lines after it are read as ever.  However long it goes on, what
// is held stays the longest line's size.
TEST(Record, ALineLongerThanAnyOfStracesIsReadAsItsStart)
{
	const std::string mb(1 << 20, 'x');
	for (const bool ends : {true, false}) {
		SCOPED_TRACE(ends ? "ended by a newline" : "never ended");
		rusage before{};
		getrusage(RUSAGE_SELF, &before);
		Reader reader;
		reader.add("7 getpid() = 7\n7 write(1, \"");
		const std::size_t pieces = ends ? (longest_line >> 20) + 2 : 4 * (longest_line >> 20);
		for (std::size_t k = 0; k < pieces; ++k)
			reader.add(mb);
		if (ends)
			reader.add("\", 1) = 1\n7 getppid() = 1\n");
		Record r = reader.finish();
		rusage after{};
		getrusage(RUSAGE_SELF, &after);
		ASSERT_EQ(r.events.size(), ends ? 3U : 2U);
		EXPECT_EQ(r.cut, 1U);
		EXPECT_EQ(r.first_cut, 2U);
		EXPECT_EQ(r.events[1].kind, Event::Kind::text);
		EXPECT_EQ(r.events[1].line.size(), longest_line);
		if (ends) {
			EXPECT_TRUE(r.events[2].is("getppid"));
		}
		// ru_maxrss in kilobytes: the line, its copy kept, and room to grow.
		EXPECT_LT(after.ru_maxrss - before.ru_maxrss, static_cast<long>(4 * (longest_line >> 10)));
	}
	// A line as long as the longest is read whole.
	std::string whole = "7 write(1, \"" + std::string(longest_line - 21, 'y') + "\", 9) = 9";
	ASSERT_EQ(whole.size(), longest_line);
	Record r = read_record(whole + "\n");
	EXPECT_EQ(r.cut, 0U);
	EXPECT_TRUE(r.events[0].is("write"));
}

// A record file is read where it lies, its events referring into the
// mapping: they tell exactly what the same record read from memory tells,
// however its pieces fall, and the record outlives the descriptor.
TEST(Record, AMappedFileTellsWhatTheSameTextTells)
{
	const std::string text =
		decorated(plain, "10:11:12.123456 ", "") +
		"8 execve(\"./p\", [\"./p\"], []) = 0\n8 close(3<pipe:[1]> <unfinished ...>\n"
		"9 read(0</dev/null>, \"\", 1) = 0\n8 <... close resumed>) = 0\n9 exit_group(0) = ?\n"
		"9 +++ exited with 0 +++\n8 wait4(-1, 0x7ffd, 0, NULL) = 9\n8 getpid() = 8";
	suite::TempDir dir;
	const std::filesystem::path file = dir / "record";
	std::ofstream(file) << text;
	const Record in_memory = read_record(text, shown_call);
	for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
		SCOPED_TRACE(piece);
		int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		std::unique_ptr<Mapping> mapping = Mapping::of(fd);
		close(fd);
		ASSERT_TRUE(mapping);
		const std::string_view all = mapping->bytes();
		ASSERT_EQ(all, text);
		Reader reader(all.size(), shown_call);
		reader.borrow(std::move(mapping));
		for (std::size_t at = 0; at < all.size(); at += piece)
			reader.add(all.substr(at, piece));
		Record mapped = reader.finish();
		ASSERT_EQ(mapped.events.size(), in_memory.events.size());
		for (std::size_t i = 0; i < mapped.events.size(); ++i) {
			const Event a = mapped.events[i], b = in_memory.events[i];
			EXPECT_EQ(a.kind, b.kind) << i;
			EXPECT_EQ(a.pid, b.pid) << i;
			EXPECT_EQ(a.name, b.name) << i;
			EXPECT_EQ(a.args, b.args) << i;
			EXPECT_EQ(a.result, b.result) << i;
			EXPECT_EQ(a.line, b.line) << i;
			EXPECT_EQ(a.number, b.number) << i;
			EXPECT_EQ(a.finished, b.finished) << i;
			EXPECT_EQ(a.status, b.status) << i;
		}
		Model m = model(mapped, "/w");
		Model n = model(in_memory, "/w");
		EXPECT_EQ(view_text(m, diagnose(m)), view_text(n, diagnose(n)));
	}
	// A file cut shorter while it is mapped: its lost end reads as zeros,
	// and that is told, in place of a SIGBUS.
	{
		int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		std::unique_ptr<Mapping> mapping = Mapping::of(fd);
		ASSERT_TRUE(mapping);
		EXPECT_EQ(ftruncate(fd, 0), 0);
		close(fd);
		const std::string_view all = mapping->bytes();
		EXPECT_EQ(std::count(all.begin(), all.end(), '\0'), static_cast<long>(all.size()));
		EXPECT_TRUE(Mapping::cut());
	}
	// No mapping of what is not a regular file with bytes in it.
	int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
	EXPECT_FALSE(Mapping::of(null));
	close(null);
	std::ofstream(dir / "empty") << "";
	int empty = open((dir / "empty").c_str(), O_RDONLY | O_CLOEXEC);
	EXPECT_FALSE(Mapping::of(empty));
	close(empty);
}

// The pages of a mapped record are given back as they are read: its text
// costs a few megabytes resident however big the file, and the events
// refer into it all the same.
TEST(Record, AMappedFilesPagesAreGivenBackAsItIsRead)
{
	auto resident_file = [] {
		std::ifstream status("/proc/self/status");
		for (std::string line; std::getline(status, line);)
			if (line.starts_with("RssFile:"))
				return std::stol(line.substr(8)) * 1024;  // given in kB
		return 0L;
	};
	suite::TempDir dir;
	const std::filesystem::path file = dir / "record";
	{
		std::ofstream out(file);
		const std::string dropped = "7 rt_sigprocmask(SIG_BLOCK, [CHLD], [], 8) = 0\n";
		for (int k = 0; k < 1000000; ++k)
			out << (k % 1000 == 0 ? "7 getpid() = 7\n" : dropped);
	}
	int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	std::unique_ptr<Mapping> mapping = Mapping::of(fd);
	close(fd);
	ASSERT_TRUE(mapping);
	const std::string_view all = mapping->bytes();
	const long before = resident_file();
	Reader reader(all.size(), shown_call);
	reader.borrow(std::move(mapping));
	for (std::size_t at = 0; at < all.size(); at += 1 << 20)
		reader.add(all.substr(at, 1 << 20));
	Record r = reader.finish();
	std::size_t calls = 0;
	for (const Event &e : r.events)
		calls += e.is("getpid") && e.line == "getpid() = 7";
	EXPECT_EQ(calls, 1000U);
	// Some 47 MB read, twice over: a few of them resident at the end.
	EXPECT_LT(resident_file() - before, 16L << 20);
}

// Real records, where strace is installed: every decoration, and the
// standard-error form, read to the same processes as a plain -o record.
TEST(Record, RealRecordsInEveryFormTellTheSame)
{
	if (std::string why = suite::cannot_trace(); !why.empty())
		GTEST_SKIP() << why;
	const std::string sh = "/bin/sh";
	auto processes = [](const Record &r) {
		Model m = model(r, "/");
		std::string s;
		for (const Process &p : m.processes) {
			s += p.pid == 0 ? "process 0" : "process";
			s += p.end.how == Outcome::How::exited ? " exited " + std::to_string(p.end.status)
							       : " not ended";
			s += p.parent < 0 ? " first\n" : " child\n";
		}
		return s;
	};
	std::string want;  // as the first, plain, record tells
	const std::vector<std::string> decorations[] = {
		{}, {"-t"}, {"-tt"}, {"-ttt"}, {"-r"}, {"-T"}, {"-i"}, {"-n"}, {"-tt", "-T", "-i", "-n"}};
	namespace fs = std::filesystem;
	// Removed however the test ends, a failed assertion too.
	const suite::TempDir scratch;
	const fs::path &dir = scratch.path();
	for (bool to_file : {true, false})
		for (bool quiet : {true, false})
			for (const auto &d : decorations) {
				if (!to_file && d.size() > 1)
					continue;
				fs::path file = dir / "record";
				std::vector<std::string> argv = {"strace", "-f", "-yy"};
				if (quiet)
					argv.push_back("-q");
				argv.insert(argv.end(), d.begin(), d.end());
				if (to_file)
					argv.insert(argv.end(), {"-o", file.string()});
				argv.insert(argv.end(), {"--", sh, "-c", "echo hi | cat; exit 0"});
				suite::Child c({.program = suite::strace_path(),
						.argv = argv,
						.env = {"PATH=/usr/bin:/bin"},
						.cwd = dir,
						.in = suite::Source::null,
						.out = suite::Sink::null});
				suite::Result got = c.wait();
				ASSERT_TRUE(got.exited(0)) << got.err;
				std::string text = got.err;
				if (to_file) {
					std::ifstream in(file, std::ios::binary);
					text.assign(std::istreambuf_iterator<char>(in), {});
				}
				std::string what = std::string(to_file ? "-o" : "standard error") +
						   (quiet ? " -q" : "") + " " +
						   (d.empty() ? std::string("plain") : d.front());
				Record r = read_record(text, shown_call);
				if (want.empty()) {
					want = processes(r);
					ASSERT_NE(want.find("child"), want.npos) << text;
					ASSERT_EQ(want.find("process 0"), want.npos) << text;
					ASSERT_EQ(want.find("not ended"), want.npos) << text;
				}
				EXPECT_EQ(processes(r), want) << what << "\n" << text;
				EXPECT_TRUE(r.named_descriptors) << what;
			}
	// Without -yy: no names, and the view says how to make a record with them.
	fs::path file = dir / "record";
	suite::Child c({.program = suite::strace_path(),
			.argv = {"strace", "-f", "-q", "-o", file.string(), "--", sh, "-c", "echo hi | cat"},
			.env = {"PATH=/usr/bin:/bin"},
			.cwd = dir,
			.in = suite::Source::null,
			.out = suite::Sink::null});
	ASSERT_TRUE(c.wait().exited(0));
	std::ifstream in(file, std::ios::binary);
	std::string text(std::istreambuf_iterator<char>(in), {});
	Record r = read_record(text, shown_call);
	EXPECT_FALSE(r.named_descriptors);
	EXPECT_TRUE(r.bare_descriptors);
	Model m = model(r, "/");
	EXPECT_TRUE(view_text(m, diagnose(m)).starts_with("This record does not name its descriptors"));
}

}  // namespace
