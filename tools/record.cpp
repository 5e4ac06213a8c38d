#include "record.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

namespace tools {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

bool word(char c) { return (c >= 'a' && c <= 'z') || digit(c) || c == '_'; }

// The descriptor a text starts with ("3<f>, ..." is 3), or -1.
int descriptor(std::string_view t)
{
	int n = 0;
	std::size_t i = 0;
	for (; i < t.size() && i < 8 && digit(t[i]); ++i)
		n = n * 10 + (t[i] - '0');
	return i == 0 || (i < t.size() && digit(t[i])) ? -1 : n;
}

}  // namespace

std::size_t past_quote(std::string_view t, std::size_t i)
{
	// The next quote that no backslash escapes: one after an even run of them.
	for (std::size_t from = i + 1; from < t.size();) {
		const void *q = std::memchr(t.data() + from, '"', t.size() - from);
		if (!q)
			break;
		std::size_t at = static_cast<std::size_t>(static_cast<const char *>(q) - t.data());
		std::size_t slashes = 0;
		while (at - slashes > i + 1 && t[at - slashes - 1] == '\\')
			++slashes;
		if (slashes % 2 == 0)
			return at + 1;
		from = at + 1;
	}
	return t.size();
}

// What strace put between < and > is a path, escaped by strace so that a
// < or > in it is \74 or \76, with "<char 1:3>" nested, or "UNIX:[1->2]".
std::size_t past_name(std::string_view t, std::size_t i)
{
	// Mostly a plain path: its '>' found at once, with no '<' or '\\' before it.
	if (const void *gt = std::memchr(t.data() + i + 1, '>', t.size() - std::min(t.size(), i + 1))) {
		std::size_t end = static_cast<std::size_t>(static_cast<const char *>(gt) - t.data());
		std::string_view in = t.substr(i + 1, end - i - 1);
		if (in.find('<') == in.npos && in.find('\\') == in.npos && !in.ends_with('-'))
			return end + 1;
	}
	int depth = 0;
	for (; i < t.size(); ++i) {
		char c = t[i];
		if (c == '\\')
			++i;
		else if (c == '<')
			++depth;
		else if (c == '>' && t[i - 1] != '-' && --depth == 0)
			return i + 1;
	}
	return t.size();
}

namespace {

// The characters that open or close something in a call's arguments.
struct Special {
	bool is[256] = {};
	constexpr Special()
	{
		for (char c : std::string_view("\"<()[]{},"))
			is[static_cast<unsigned char>(c)] = true;
	}
};
constexpr Special special;

// The next of them from `i` on.
std::size_t next_special(std::string_view t, std::size_t i)
{
	while (i < t.size() && !special.is[static_cast<unsigned char>(t[i])])
		++i;
	return i;
}

std::string_view trim(std::string_view t)
{
	while (!t.empty() && t.front() == ' ')
		t.remove_prefix(1);
	while (!t.empty() && t.back() == ' ')
		t.remove_suffix(1);
	return t;
}

int number(std::string_view t)
{
	int n = 0;
	for (std::size_t i = 0; i < t.size() && i < 9 && digit(t[i]); ++i)
		n = n * 10 + (t[i] - '0');
	return n;
}

// name(args) = result, as far as it goes: an unfinished call has no result.
bool parse_call(std::string_view t, Event &e, bool finished)
{
	std::size_t n = 0;
	while (n < t.size() && word(t[n]))
		++n;
	if (n == 0 || n >= t.size() || t[n] != '(')
		return false;
	e.name = t.substr(0, n);
	if (!finished) {
		e.args = trim(t.substr(n + 1));
		if (e.args.ends_with(','))
			e.args.remove_suffix(1);
		e.finished = false;
		return true;
	}
	// The result follows the last " = " after a ')': strace writes nothing
	// of the program's after it, so a quoted string before it may hold
	// anything.
	for (std::size_t eq = t.size(); eq > n + 1;) {
		const void *at = memrchr(t.data() + n + 1, '=', eq - n - 1);
		if (!at)
			return false;
		eq = static_cast<std::size_t>(static_cast<const char *>(at) - t.data());
		if (eq + 1 >= t.size() || t[eq + 1] != ' ' || t[eq - 1] != ' ')
			continue;
		std::size_t close = eq - 1;
		while (close > n && t[close] == ' ')
			--close;
		if (t[close] != ')')
			continue;
		e.args = t.substr(n + 1, close - n - 1);
		e.result = trim(t.substr(eq + 1));
		return true;
	}
	return false;
}

// "+++ exited with 0 +++" and its kind.
bool parse_ending(std::string_view t, Event &e)
{
	if (!t.starts_with("+++ ") || !t.ends_with(" +++"))
		return false;
	std::string_view in = t.substr(4, t.size() - 8);
	if (in.starts_with("exited with ")) {
		e.kind = Event::Kind::exited;
		e.status = number(in.substr(12));
	} else if (in.starts_with("killed by ")) {
		e.kind = Event::Kind::killed;
		in.remove_prefix(10);
		e.core = in.ends_with(" (core dumped)");
		e.name = in.substr(0, in.find(' '));
	} else if (in.starts_with("superseded by execve in pid ")) {
		e.kind = Event::Kind::superseded;
		e.status = number(in.substr(28));
	} else {
		return false;
	}
	return true;
}

// "--- SIGPIPE {si_signo=SIGPIPE, ...} ---", or "--- stopped by SIGTSTP ---".
bool parse_signal(std::string_view t, Event &e)
{
	if (!t.starts_with("--- ") || !t.ends_with(" ---"))
		return false;
	std::string_view in = t.substr(4, t.size() - 8);
	std::size_t sig = in.find("SIG");
	if (sig == in.npos)
		return false;
	std::size_t end = sig;
	while (end < in.size() && in[end] != ' ')
		++end;
	e.kind = Event::Kind::signal;
	e.name = in.substr(sig, end - sig);
	e.args = trim(in.substr(end));
	return true;
}

// The identifier a line starts with: "8414  ..." (strace -f -o FILE) or
// "[pid  8414] ..." (strace -f onto standard error); the rest of the line
// after it.
bool parse_pid(std::string_view &t, int &pid)
{
	std::string_view s = t;
	bool bracket = s.starts_with("[pid ");
	if (bracket)
		s = trim(s.substr(5));
	std::size_t n = 0;
	while (n < s.size() && digit(s[n]))
		++n;
	// More digits than any identifier the kernel gives: not one.
	if (n == 0 || n > 9 || (bracket ? n >= s.size() || s[n] != ']' : n < s.size() && s[n] != ' '))
		return false;
	pid = number(s.substr(0, n));
	t = s.substr(n + (bracket ? 1 : 0));
	return true;
}

bool hex_digit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "[...] " at the start, what is inside it all of `kind`: the rest after it,
// or the text as it was.
template <class Kind>
std::string_view past_bracket(std::string_view t, Kind kind)
{
	if (!t.starts_with('['))
		return t;
	std::size_t close = t.find(']');
	if (close > 24 || close + 1 >= t.size() || t[close + 1] != ' ')
		return t;
	std::string_view in = trim(t.substr(1, close - 1));
	if (in.empty() || !std::ranges::all_of(in, kind))
		return t;
	return t.substr(close + 2);
}

// Past what strace's -t, -tt, -ttt or -r (a time), -n (the call's number,
// "[ 59] ") and -i (the instruction pointer, "[00007f3a...] ") put before
// a line's call, in that order.
std::string_view undecorated(std::string_view t)
{
	while (t.starts_with(' '))
		t.remove_prefix(1);
	// 10:11:12, 10:11:12.123456, 1700000000.123456, or -r's 0.000123
	std::size_t k = 0;
	while (k < t.size() && k < 40 && (digit(t[k]) || t[k] == ':' || t[k] == '.'))
		++k;
	if (k > 0 && k < t.size() && t[k] == ' ' && t.substr(0, k).find_first_of(":.") != t.npos)
		t = trim(t.substr(k));
	t = past_bracket(t, [](char c) { return digit(c); });
	t = past_bracket(t, [](char c) { return hex_digit(c) || c == '?'; });
	while (t.starts_with(' '))
		t.remove_prefix(1);
	return t;
}

// Without what strace's -T puts after a call's result: " <0.000012>", or
// " <unavailable>" where the call never returned.
std::string_view undurated(std::string_view t)
{
	if (!t.ends_with('>'))
		return t;
	// No longer than " <unavailable>", or some days in seconds: looked for at the end alone.
	std::size_t from = t.size() - std::min<std::size_t>(t.size(), 32);
	std::size_t lt = t.substr(from).rfind(" <");
	if (lt == t.npos)
		return t;
	lt += from;
	std::string_view in = t.substr(lt + 2, t.size() - lt - 3);
	bool time = !in.empty() && digit(in.front()) &&
		    std::ranges::all_of(in, [](char c) { return digit(c) || c == '.'; });
	if (!time && in != "unavailable")
		return t;
	t = t.substr(0, lt);
	while (t.ends_with(' '))
		t.remove_suffix(1);
	return t;
}

// The identifier in "strace: Process 8415 attached" (strace onto standard
// error, without -q), anywhere in a line; 0 where there is none.
int attached(std::string_view t, std::size_t &at)
{
	// Its end first: asked of every line, and searched for in almost none.
	if (!t.ends_with(" attached"))
		return 0;
	at = t.find("strace: Process ");
	if (at == t.npos)
		return 0;
	std::string_view n = t.substr(at + 16);
	return digit(n.front()) ? number(n) : 0;
}

}  // namespace

namespace {

constexpr std::string_view calls[] = {
	// processes and programs
	"execve", "execveat", "fork", "vfork", "clone", "clone3", "exit", "exit_group", "kill", "getpid",
	"getppid",
	// descriptors
	"pipe", "pipe2", "socketpair", "open", "openat", "creat", "dup", "dup2", "dup3", "fcntl", "close",
	"close_range", "read", "write", "pread64", "pwrite64", "readv", "writev", "lseek", "mmap",
	// where a process waits
	"wait4", "waitid", "nanosleep", "clock_nanosleep", "pause", "poll", "ppoll", "select", "pselect6",
	"epoll_wait", "epoll_pwait", "rt_sigsuspend", "restart_syscall"};

// The calls the view does not show that make a descriptor, bring one in
// (SCM_RIGHTS, read by recvmsg), set or clear its close-on-exec (ioctl's
// FIOCLEX and FIONCLEX), or give a process a table of its own (unshare):
// a live trace asks for them too, so that every table is as the process
// had it.
constexpr std::string_view followed[] = {
	// sockets, files, and objects of the kernel's own
	"socket", "accept", "accept4", "eventfd", "eventfd2", "signalfd", "signalfd4", "timerfd_create",
	"epoll_create", "epoll_create1", "inotify_init", "inotify_init1", "fanotify_init", "memfd_create",
	"memfd_secret", "userfaultfd", "perf_event_open", "pidfd_open", "pidfd_getfd", "io_uring_setup",
	"openat2", "open_by_handle_at", "mq_open", "fsopen", "fsmount", "fspick", "open_tree",
	"landlock_create_ruleset", "bpf",
	// close-on-exec set or cleared, descriptors received, a table unshared
	"ioctl", "recvmsg", "recvmmsg", "unshare",
	// a FIFO made, for the diagnosis to know one
	"mknod", "mknodat",
	// how a process disposes of SIGCHLD, for the diagnosis
	"rt_sigaction"};

// Both lists, in one: what strace is asked for.
constexpr auto asked = [] {
	std::array<std::string_view, std::size(calls) + std::size(followed)> all{};
	std::ranges::copy(followed, std::ranges::copy(calls, all.begin()).out);
	return all;
}();

}  // namespace

std::span<const std::string_view> traced_calls() { return asked; }

bool traced(std::string_view call)
{
	// Asked of every call of a big record: by size, then first letter, then bytes.
	struct Table {
		std::vector<std::string_view> by_size[24];
		Table()
		{
			for (std::string_view c : calls)
				by_size[c.size()].push_back(c);
		}
	};
	static const Table table;
	if (call.empty() || call.size() >= std::size(table.by_size))
		return false;
	for (std::string_view c : table.by_size[call.size()])
		if (c.front() == call.front() && std::memcmp(c.data(), call.data(), c.size()) == 0)
			return true;
	return false;
}

long Event::value() const
{
	if (kind != Kind::call || result.empty() || !digit(result.front()))
		return -1;
	long v = 0;
	std::from_chars(result.data(), result.data() + result.size(), v);
	return v;
}

std::string_view Store::keep(std::string_view text)
{
	if (text.empty())
		return {};
	if (text.size() > left_) {
		std::size_t size = std::max<std::size_t>(text.size(), 1 << 20);
		blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
		free_ = blocks_.back().get();
		left_ = size;
	}
	std::memcpy(free_, text.data(), text.size());
	std::string_view kept(free_, text.size());
	free_ += text.size();
	left_ -= text.size();
	return kept;
}

namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != text.npos; }

// A file the C library opens for itself: the loader's cache and the
// libraries it maps, the locale's data and its converters.
bool library(std::string_view path, const Item &flags)
{
	// strace writes O_RDONLY first for a file opened only to read.
	if (!flags.text.starts_with("O_RDONLY") || flags.has_flag("O_CREAT"))
		return false;
	if (path.starts_with("/usr/lib/locale/") || path.starts_with("/usr/share/locale/") ||
	    has(path, "/gconv/"))
		return true;
	// What the loader opens, always close-on-exec.
	if (path.starts_with("/etc/ld.so."))
		return flags.has_flag("O_CLOEXEC");
	// A shared library: "libc.so.6", "ld-linux-x86-64.so.2", "libm.so".
	std::string_view base = path.substr(path.rfind('/') + 1);
	std::size_t so = base.find(".so");
	if (so == base.npos || so == 0)
		return false;
	std::string_view rest = base.substr(so + 3);
	return (rest.empty() ||
		(rest.front() == '.' && rest.find_first_not_of("0123456789.") == rest.npos)) &&
	       flags.has_flag("O_CLOEXEC");
}

// Where a quoted string of a call's arguments opens, past any <name>
// (a working folder's may hold a quote): npos where none does.
std::size_t first_quote(std::string_view args)
{
	for (std::size_t i = 0; i < args.size(); ++i) {
		if (args[i] == '"')
			return i;
		if (args[i] == '<')
			i = past_name(args, i) - 1;
	}
	return args.npos;
}

// A set of call names asked of every line of a big record: by size and
// first letter, then the bytes.
class Names {
public:
	constexpr explicit Names(std::initializer_list<std::string_view> names)
	{
		for (std::string_view n : names)
			if (n.size() < std::size(first_))
				first_[n.size()] |= 1ULL << (static_cast<unsigned char>(n.front()) & 63);
		std::size_t k = 0;
		for (std::string_view n : names)
			if (k < std::size(names_))
				names_[k++] = n;
		count_ = k;
	}
	bool has(std::string_view name) const
	{
		if (name.empty() || name.size() >= std::size(first_) ||
		    !(first_[name.size()] >> (static_cast<unsigned char>(name.front()) & 63) & 1))
			return false;
		for (std::size_t k = 0; k < count_; ++k)
			if (names_[k] == name)
				return true;
		return false;
	}

private:
	unsigned long long first_[24] = {};
	std::string_view names_[40] = {};
	std::size_t count_ = 0;
};

bool one_of(std::string_view name, const Names &names) { return names.has(name); }

// The calls the model reads all of, whether or not they are shown: they
// copy, close or make descriptors, make or end processes, or signal them.
constexpr Names model_calls{"dup",         "dup2",   "dup3",       "pipe",   "pipe2", "socketpair",
			    "close_range", "clone",  "clone3",     "fork",   "vfork", "execve",
			    "execveat",    "exit",   "exit_group", "kill",   "tkill", "tgkill",
			    "wait4",       "waitid", "mknod",      "mknodat"};

// Those the model reads all of only where they change what it follows:
// close-on-exec (fcntl, ioctl), a copy (fcntl), a descriptor passed
// (recvmsg), what becomes of a child at its end (SIGCHLD's handling).
bool changes_descriptors(const Event &e)
{
	if (e.is("fcntl") || e.is("fcntl64"))
		return e.has_flag("F_DUPFD") || e.has_flag("F_DUPFD_CLOEXEC") || e.has_flag("F_SETFD");
	if (e.is("ioctl"))
		return e.has_flag("FIOCLEX") || e.has_flag("FIONCLEX") || e.has_flag("TIOCGPTPEER");
	if (e.is("recvmsg") || e.is("recvmmsg"))
		return e.has_flag("SCM_RIGHTS");
	if (e.is("unshare"))
		return e.has_flag("CLONE_FILES");
	// A shell sets its signals' actions at every fork: read by their first
	// word here, not parsed into items.
	if (e.is("rt_sigaction") || e.is("signal") || e.is("sigaction"))
		return e.args.starts_with("SIGCHLD,") || e.args == "SIGCHLD";
	return false;
}

// Whether all of a call the caller does not show is kept for the model.
bool read_whole(const Event &e) { return one_of(e.name, model_calls) || changes_descriptors(e); }

// Whether the model reads anything of a call the caller does not show:
// the descriptor it names first, one it makes, that a signal cut it short,
// or one of the calls it reads whole.
bool of_use(const Event &e)
{
	return (!e.args.empty() && digit(e.args.front()) && !named(e.args).path.empty()) ||
	       e.result.find('<') != e.result.npos || e.interrupted() || read_whole(e);
}

// The calls that take a descriptor first, or give one back: a bare number
// there tells that strace did not name descriptors.
constexpr Names taking{"close", "read", "write", "pread64", "pwrite64", "readv", "writev", "fstat",
		       "lseek", "dup",  "dup2",  "dup3",    "fcntl",    "ioctl", "mmap"};
constexpr Names giving{"open",     "openat",        "openat2",      "creat",     "dup",
		       "dup2",     "dup3",          "socket",       "accept",    "accept4",
		       "eventfd2", "epoll_create1", "memfd_create", "signalfd4", "timerfd_create"};

// "3<...": a descriptor that strace named.
bool names_one(std::string_view t)
{
	for (std::size_t i = 0; (i = t.find('<', i)) != t.npos; ++i)
		if (i > 0 && digit(t[i - 1]))
			return true;
	return false;
}

// A call that takes or gives a descriptor as a bare number, with no name.
bool bare(const Event &e)
{
	auto number_alone = [](std::string_view t) {
		std::size_t k = 0;
		while (k < t.size() && digit(t[k]))
			++k;
		return k > 0 && (k == t.size() || t[k] != '<');
	};
	return (number_alone(e.result) && one_of(e.name, giving) &&
		read_result(e.result).kind == Result::Kind::value) ||
	       (number_alone(e.args) && one_of(e.name, taking) && e.arg(0).kind == Item::Kind::integer) ||
	       (e.args.starts_with("AT_FDCWD,") && e.is("openat"));
}

int fork_child(const Event &e)
{
	bool fork = e.is("clone") || e.is("clone3") || e.is("fork") || e.is("vfork");
	return fork && e.finished && e.value() > 0 && e.value() < 1 << 30 ? static_cast<int>(e.value()) : 0;
}

}  // namespace

Reader::Reader(std::size_t size, Shown shown) : shown_(std::move(shown))
{
	// Room for as many events as a record of that size could keep, so that
	// they are never moved: only what is filled takes memory.  The shortest
	// line kept ("1 getpid() = 1") is some 16 bytes; a guess of more per
	// line let a record of short calls outgrow it, and while they moved
	// the old events and the new were held both.  (Past some millions,
	// they are moved as they grow.)
	r_.events.reserve(std::min<std::size_t>(size / 16, 1 << 22) + 16);
}

void Reader::add(std::string_view bytes)
{
	if (!part_.empty()) {
		std::size_t nl = bytes.find('\n');
		part_.append(bytes.substr(0, nl));
		if (nl == bytes.npos)
			return;
		line(part_);
		part_.clear();
		bytes.remove_prefix(nl + 1);
	}
	for (std::size_t nl; (nl = bytes.find('\n')) != bytes.npos; bytes.remove_prefix(nl + 1))
		line(bytes.substr(0, nl));
	part_.assign(bytes);
}

void Reader::cut_short()
{
	if (part_.empty())
		return;
	std::string_view t = part_;
	bool returned = false;
	for (std::size_t i = 0; i < t.size() && !returned; ++i) {
		if (t[i] == '"')
			i = past_quote(t, i) - 1;
		else
			returned = t.substr(i).starts_with(") = ");
	}
	add(returned ? "\n" : " <unfinished ...>\n");
}

Record Reader::finish()
{
	if (!part_.empty())
		line(std::exchange(part_, {}));
	if (!carried_.empty()) {
		// Cut by strace's word of a new process, and never ended.
		read(std::exchange(carried_, {}));
		for (int child : std::exchange(children_told_, {}))
			attach(child);
	}
	// The calls unfinished at the end: where each waited.
	for (auto &[at, head] : heads_) {
		Event e = r_.events[at];
		e.line = head;
		parse_call(head, e, false);
		push_at(at, e, Keep::whole);
	}
	heads_.clear();
	if (unknown_)
		resolve(0);  // a record that never told the identifier of its one process
	compact();
	pending_.clear();
	return std::move(r_);
}

// The places of the split calls that ended of no use given up, and every
// place kept of a call still to end moved with its call: so what is kept
// is as much as is of use, not as much as was ever split.
void Reader::compact()
{
	if (unused_.empty())
		return;
	constexpr std::size_t gone = static_cast<std::size_t>(-1);
	std::vector<std::size_t> to(r_.events.size(), 0);
	for (std::size_t at : unused_)
		to[at] = gone;
	std::size_t k = 0;
	for (std::size_t i = 0; i < r_.events.size(); ++i) {
		if (to[i] == gone)
			continue;
		to[i] = k;
		if (k != i)
			r_.events[k] = r_.events[i];
		++k;
	}
	r_.events.resize(k);
	for (auto &[pid, waiting] : pending_)
		for (std::size_t &at : waiting)
			// cppcheck-suppress useStlAlgorithm
			at = to[at];
	std::unordered_map<std::size_t, std::string> heads;
	for (auto &[at, head] : heads_)
		heads.emplace(to[at], std::move(head));
	heads_ = std::move(heads);
	std::erase_if(anonymous_, [&](std::size_t at) { return at >= to.size() || to[at] == gone; });
	for (std::size_t &at : anonymous_)
		// cppcheck-suppress useStlAlgorithm
		at = to[at];
	r_.dropped += unused_.size();
	unused_.clear();
}

// The event kept, its text copied into the record's own: all of its line,
// or only what the model reads of it, or nothing.
void Reader::push(Event e, Keep keep)
{
	note(e);
	if (e.kind == Event::Kind::call && e.finished) {
		// The call after one that a signal cut short tells that its
		// thread went on, and did not wait there.
		bool &cut = cut_[e.pid];
		if (keep == Keep::none && cut)
			keep = Keep::brief;
		cut = e.interrupted();
	}
	// A line of no process stays in the block of the line before, though
	// that one was not kept.
	if (e.kind == Event::Kind::text && e.pid == 0 && !last_kept_)
		e.pid = previous_;
	last_kept_ = keep != Keep::none;
	if (keep == Keep::none) {
		++r_.dropped;
		return;
	}
	if (keep == Keep::brief && e.kind == Event::Kind::call && e.finished) {
		std::string_view args =
			e.result.find('<') != e.result.npos || read_whole(e) ? e.args : nth_arg(e.args, 0);
		std::string brief(e.name);
		brief += '(';
		brief += args;
		brief += ") = ";
		brief += e.result;
		std::string_view kept = r_.text.keep(brief);
		e.line = kept;
		e.name = kept.substr(0, e.name.size());
		e.args = kept.substr(e.name.size() + 1, args.size());
		e.result = kept.substr(kept.size() - e.result.size());
		if (e.pid == anonymous)
			anonymous_.push_back(r_.events.size());
		r_.events.push_back(e);
		return;
	}
	std::string_view kept = r_.text.keep(e.line);
	auto move = [&](std::string_view &v) {
		if (v.data() >= e.line.data() && v.data() + v.size() <= e.line.data() + e.line.size())
			v = kept.substr(static_cast<std::size_t>(v.data() - e.line.data()), v.size());
		else
			v = {};
	};
	move(e.name);
	move(e.args);
	move(e.result);
	e.line = kept;
	if (e.pid == anonymous)
		anonymous_.push_back(r_.events.size());
	r_.events.push_back(e);
}

// How much of a finished call is kept; the C library's own marked so.
Reader::Keep Reader::finished(Event &e)
{
	e.own = library_call(e);
	if (e.own)
		return e.is("close") || e.result.find('<') != e.result.npos ? Keep::brief : Keep::none;
	if (!shown_ || shown_(e))
		return Keep::whole;
	return of_use(e) ? Keep::brief : Keep::none;
}

// What an event tells of the record as a whole: which processes are alive
// (an unprefixed line is the one alive's), and whether descriptors are named.
void Reader::note(const Event &e)
{
	if (e.kind == Event::Kind::text)
		return;
	if (e.kind == Event::Kind::call) {
		if (!r_.named_descriptors && (names_one(e.result) || names_one(e.args)))
			r_.named_descriptors = true;
		if (!r_.bare_descriptors && e.finished)
			r_.bare_descriptors = bare(e);
	}
	if (whole_)
		return;
	if (e.kind == Event::Kind::exited || e.kind == Event::Kind::killed) {
		live_.erase(e.pid);
		unseen_.erase(e.pid);
		last_live_ = 0;
		return;
	}
	if (e.kind == Event::Kind::superseded) {
		if (e.status != e.pid) {
			live_.erase(e.status);
			last_live_ = 0;
		}
		return;
	}
	if (e.pid == anonymous)
		unknown_ = true;
	if (e.pid != last_live_ && e.pid != 0) {
		live_.insert(e.pid);
		if (!unseen_.empty())
			unseen_.erase(e.pid);
		last_live_ = e.pid;
	}
	if (e.kind != Event::Kind::call)
		return;
	if (int child = fork_child(e)) {
		// A child made while the first process is not known is not it.
		if (unknown_)
			children_.insert(child);
		if (!live_.contains(child))
			unseen_.insert(child);
	}
}

// The identifier of the process whose lines came unprefixed (strace onto
// standard error, while it was the only one) learnt: its events so far,
// and what is kept by identifier, are its.
void Reader::resolve(int pid)
{
	unknown_ = false;
	for (std::size_t at : anonymous_)
		if (at < r_.events.size() && r_.events[at].pid == anonymous)
			r_.events[at].pid = pid;
	anonymous_.clear();
	auto move = [&](auto &map) {
		if (auto it = map.find(anonymous); it != map.end()) {
			auto v = std::move(it->second);
			map.erase(it);
			map[pid] = std::move(v);
		}
	};
	if (auto it = pending_.find(anonymous); it != pending_.end()) {
		std::vector<std::size_t> v = std::move(it->second);
		pending_.erase(it);
		auto &to = pending_[pid];
		to.insert(to.begin(), v.begin(), v.end());
	}
	move(cut_);
	move(libraries_);
	for (auto &[thread, process] : threads_)
		if (process == anonymous)
			process = pid;
	if (live_.erase(anonymous))
		live_.insert(pid);
	last_live_ = 0;
	children_.clear();
	for (int *p : {&last_pid_, &previous_, &last_sole_})
		if (*p == anonymous)
			*p = pid;
}

// The identifier an unprefixed line of a call is of: the one process
// alive, or the first, whose identifier is not known yet.
int Reader::sole() const
{
	if (live_.size() == 1)
		return *live_.begin();
	// None alive whose lines came: a child made whose lines have not.
	if (live_.empty() && unseen_.size() == 1)
		return *unseen_.begin();
	if (live_.empty() && !prefixed_)
		return anonymous;
	// strace knew of one alone where the record tells of more (or none):
	// the one of the last such line.
	return last_sole_;
}

// Whether a finished call is the C library's own: what the loader opens
// and maps, the locale's files, and any call on a descriptor it opened
// for itself since the process's execve.  A program's own file, opened,
// read, mapped or closed, is not.
bool Reader::library_call(const Event &e)
{
	int process = e.pid;
	if (auto t = threads_.find(e.pid); t != threads_.end())
		process = t->second;
	if ((e.is("clone") || e.is("clone3")) && e.value() > 0 && e.has_flag("CLONE_THREAD")) {
		int thread = static_cast<int>(e.value());
		threads_[thread] = process;
		// Seen before its clone returned, the thread may have opened some already.
		if (auto early = libraries_.find(thread); early != libraries_.end()) {
			std::vector<int> own = std::move(early->second);
			libraries_.erase(early);
			std::vector<int> &lib = libraries_[process];
			for (int fd : own)
				if (std::ranges::find(lib, fd) == lib.end())
					lib.push_back(fd);
		}
		return false;
	}
	if (e.is("execve") || e.is("execveat")) {
		if (!e.failed())
			libraries_.erase(process);
		return false;
	}
	if (e.is("open") || e.is("openat") || e.is("open_by_handle_at") || e.is("openat2")) {
		// The path is the first quoted string, the flags come next.
		std::size_t quote = first_quote(e.args);
		if (quote == e.args.npos)
			return false;
		std::size_t end = past_quote(e.args, quote);
		std::string_view path = e.args.substr(quote + 1, end - quote - 2);
		std::string_view after = e.args.substr(std::min(end + 2, e.args.size()));
		Item flags = read_item(after.substr(0, after.find(',')));
		if (!library(path, flags))
			return false;
		// The C library holds a few at a time; past some dozens they are
		// no longer told apart, and their calls are shown.
		if (int fd = descriptor(e.result); fd >= 0) {
			std::vector<int> &lib = libraries_[process];
			if (std::ranges::find(lib, fd) == lib.end() && lib.size() < 64)
				lib.push_back(fd);
		}
		return true;
	}
	auto found = libraries_.find(process);
	if (found == libraries_.end())
		return false;
	std::vector<int> &lib = found->second;
	int fd = e.is("mmap") ? e.first_descriptor().fd() : descriptor(e.args);
	auto own = fd < 0 ? lib.end() : std::ranges::find(lib, fd);
	if (own == lib.end())
		return false;
	if (e.is("close"))
		lib.erase(own);
	return true;
}

// The unfinished call at `at` ended by the rest of its line.
void Reader::joined(std::size_t at, std::string_view rest)
{
	std::string joined;
	if (auto head = heads_.find(at); head != heads_.end()) {
		joined = std::move(head->second);
		heads_.erase(head);
	} else {
		joined = r_.events[at].line;
	}
	if (joined.ends_with(',') && !rest.starts_with(')'))
		joined += ' ';
	joined += rest;
	++r_.joined;
	Event whole = r_.events[at];
	whole.line = joined;
	whole.args = {};
	whole.result = {};
	// cppcheck-suppress shadowFunction
	bool read = parse_call(joined, whole, true);
	whole.kind = read ? Event::Kind::call : Event::Kind::text;  // shown as joined, though unread
	whole.finished = true;
	Keep keep = read ? finished(whole) : Keep::whole;
	if (keep == Keep::none && !cut_[whole.pid]) {
		unused_.push_back(at);
		// Given up now and then, at a cost of a few times what is given up.
		if (unused_.size() >= 4096 && unused_.size() * 4 >= r_.events.size())
			compact();
		last_kept_ = false;
		return;
	}
	push_at(at, whole, keep);
}

// The event kept in the place of the one at `at`, where its call began.
void Reader::push_at(std::size_t at, const Event &e, Keep keep)
{
	push(e, keep);
	r_.events[at] = r_.events.back();
	r_.events.pop_back();
}

void Reader::line(std::string_view line)
{
	++number_;
	if (line.ends_with('\r'))
		line.remove_suffix(1);
	std::size_t at = 0;
	if (int child = attached(line, at)) {
		// strace onto standard error tells of a new process, even in the
		// middle of a line of another's, whose rest comes on a later line:
		// that line is of the process it was of before this one came.
		std::string_view head = line.substr(0, at);
		if (carried_.empty() && trim(head).empty()) {
			attach(child);
			++r_.dropped;
			return;
		}
		if (!carried_.empty())
			++r_.joined;
		carried_.append(head);
		children_told_.push_back(child);
		return;
	}
	if (!carried_.empty()) {
		std::string whole = std::exchange(carried_, {});
		whole += line;
		++r_.joined;
		read(whole);
		for (int child : children_told_)
			attach(child);
		children_told_.clear();
		return;
	}
	read(line);
}

// A process strace attached: its lines, and those of every other, are
// prefixed from now on.
void Reader::attach(int pid)
{
	live_.insert(pid);
	last_live_ = 0;
	unseen_.erase(pid);
	if (unknown_)
		children_.insert(pid);
}

void Reader::read(std::string_view line)
{
	if (trim(line).empty())
		return;
	Event e;
	e.number = number_;
	std::string_view t = line;
	bool prefixed = parse_pid(t, e.pid);
	if (!prefixed)
		t = line;
	t = undurated(undecorated(t));
	if (prefixed) {
		// strace -f -o FILE prefixes every line: which process is alone
		// need not be followed.
		if (!prefixed_ && !line.starts_with("[pid ") && !unknown_)
			whole_ = true;
		prefixed_ = true;
		// The first process's identifier, where its lines came unprefixed:
		// the first other one that is not a child of its.
		if (unknown_ && !live_.contains(e.pid) && !children_.contains(e.pid) && !forking())
			resolve(e.pid);
	} else {
		e.pid = last_sole_ = sole();
	}
	int of_text = prefixed ? e.pid : 0;  // a line that is none of strace's, unprefixed, is of no process
	previous_ = std::exchange(last_pid_, e.pid);
	e.line = t;
	auto text = [&] {
		return Event{.kind = Event::Kind::text, .pid = of_text, .line = line, .number = number_};
	};
	if (t.starts_with("<... ")) {
		// The rest of a call that another process's line cut short.
		std::size_t close = t.find(" resumed>");
		std::string_view name = close == t.npos ? std::string_view() : t.substr(5, close - 5);
		auto it = pending_.find(e.pid);
		if (unknown_ && prefixed && it == pending_.end() && close != t.npos)
			if (auto a = pending_.find(anonymous);
			    a != pending_.end() &&
			    std::any_of(a->second.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(
								  a->second.size(), 16)),
					a->second.end(),
					[&](std::size_t k) { return r_.events[k].name == name; })) {
				// The first process's call, begun unprefixed.
				resolve(e.pid);
				it = pending_.find(e.pid);
			}
		std::vector<std::size_t> *waiting = it == pending_.end() ? nullptr : &it->second;
		// In `waiting`, from its end: the call of that name, among the
		// latest few (a thread waits in one call, a process's execve in a
		// second: more is no record strace wrote).
		std::size_t match = 0, near = waiting ? std::min<std::size_t>(waiting->size(), 16) : 0;
		while (close != t.npos && match < near &&
		       r_.events[(*waiting)[waiting->size() - 1 - match]].name != name)
			++match;
		if (waiting && match == near)
			match = waiting->size();
		if (waiting && !waiting->empty() && (close == t.npos || match == waiting->size())) {
			// Not the rest of the call it waits in: shown as it stands.
			push(text());
			return;
		}
		if (close != t.npos && waiting && match < waiting->size()) {
			auto at = waiting->end() - 1 - static_cast<std::ptrdiff_t>(match);
			std::size_t first = *at;
			waiting->erase(at);
			joined(first, t.substr(close + 9));
			return;
		}
		// Resumed with no start in the record: read what there is.
		std::size_t eq = close == t.npos ? t.npos : t.rfind(") = ");
		if (!name.empty() && eq != t.npos && eq > close) {
			e.kind = Event::Kind::call;
			e.name = name;
			e.args = trim(t.substr(close + 9, eq - close - 9));
			e.result = trim(t.substr(eq + 3));
			push(e);
			return;
		}
		e.pid = of_text;
		push(e);
		return;
	}
	std::string_view marker = " <unfinished ...>";
	std::size_t moved = t.ends_with(" ...>") ? t.rfind(" <pid changed to ") : t.npos;
	if (t.ends_with(marker) || (moved != t.npos && t.ends_with(" ...>"))) {
		std::string_view head =
			t.ends_with(marker) ? t.substr(0, t.size() - marker.size()) : t.substr(0, moved);
		int to =
			moved != t.npos && !t.ends_with(marker) ? tools::number(t.substr(moved + 17)) : e.pid;
		e.line = head;
		if (parse_call(head, e, false)) {
			e.kind = Event::Kind::call;
			pending_[to].push_back(r_.events.size());
			// The head is kept aside until the call ends, when it is kept
			// joined (or not at all), and only the call's name meanwhile.
			heads_.emplace(r_.events.size(), head);
			std::string name(e.name);
			e.line = e.name = name;
			e.args = {};
			push(e);
			return;
		}
		e.pid = of_text;
		push(e);
		return;
	}
	if (parse_call(t, e, true)) {
		e.kind = Event::Kind::call;
		if (e.pid == anonymous && (e.is("getpid") || e.is("set_tid_address") || e.is("gettid")) &&
		    e.value() > 0 && e.value() < 1 << 30) {
			// The one process tells its own identifier.
			resolve(static_cast<int>(e.value()));
			e.pid = static_cast<int>(e.value());
		}
		Keep keep = finished(e);  // before e is copied: it marks the C library's own
		push(e, keep);
		return;
	}
	bool ending = parse_ending(t, e);
	if (ending && (e.kind == Event::Kind::exited || e.kind == Event::Kind::killed)) {
		// Its identifier may be given again, to a process of its own.
		libraries_.erase(e.pid);
		threads_.erase(e.pid);
	}
	if (ending && e.kind == Event::Kind::superseded && e.status != e.pid) {
		// The thread that called execve is the process now: its call
		// resumes under the process's identifier.
		if (auto from = pending_.find(e.status); from != pending_.end()) {
			std::vector<std::size_t> carried = std::move(from->second);
			pending_.erase(from);
			auto &to = pending_[e.pid];
			to.insert(to.end(), carried.begin(), carried.end());
		}
	} else if (e.kind == Event::Kind::text && !parse_signal(t, e)) {
		e = text();
	}
	push(e);
}

// Whether the first process, its identifier not known, is in a fork that
// has not returned: a new identifier is then its child's.
bool Reader::forking() const
{
	auto it = pending_.find(anonymous);
	if (it == pending_.end())
		return false;
	const std::vector<std::size_t> &waiting = it->second;
	return std::any_of(waiting.end() -
				   static_cast<std::ptrdiff_t>(std::min<std::size_t>(waiting.size(), 16)),
			   waiting.end(), [&](std::size_t k) {
				   const Event &e = r_.events[k];
				   return e.is("clone") || e.is("clone3") || e.is("fork") || e.is("vfork");
			   });
}

Record read_record(std::string_view text, Shown shown)
{
	Reader r(text.size(), std::move(shown));
	r.add(text);
	return r.finish();
}

namespace {

// Calls `each` with every argument until it returns false.
template <class Each>
void each_arg(std::string_view args, Each each)
{
	int depth = 0;
	std::size_t start = 0;
	for (std::size_t i = 0; (i = next_special(args, i)) < args.size();) {
		char c = args[i];
		if (c == '"') {
			i = past_quote(args, i);
			continue;
		}
		if (c == '<') {
			i = past_name(args, i);
			continue;
		}
		if (c == '(' || c == '[' || c == '{')
			++depth;
		else if (c == ')' || c == ']' || c == '}')
			--depth;
		else if (c == ',' && depth == 0) {
			if (!each(trim(args.substr(start, i - start))))
				return;
			start = i + 1;
		}
		++i;
	}
	if (!trim(args.substr(start)).empty() || start > 0)
		each(trim(args.substr(start)));
}

}  // namespace

std::string_view nth_arg(std::string_view args, std::size_t index)
{
	std::string_view found;
	std::size_t n = 0;
	each_arg(args, [&](std::string_view a) {
		if (n++ == index)
			found = a;
		return n <= index;
	});
	return found;
}

std::size_t count_args(std::string_view args)
{
	std::size_t n = 0;
	each_arg(args, [&](std::string_view) {
		++n;
		return true;
	});
	return n;
}

std::vector<std::string_view> split_args(std::string_view args)
{
	std::vector<std::string_view> out;
	each_arg(args, [&](std::string_view a) {
		out.push_back(a);
		return true;
	});
	return out;
}

Named named(std::string_view text)
{
	Named n;
	std::size_t k = 0;
	while (k < text.size() && digit(text[k]))
		++k;
	if (k == 0)
		return n;
	n.fd = tools::number(text.substr(0, k));
	if (k < text.size() && text[k] == '<') {
		std::size_t end = past_name(text, k);
		if (end > k + 1 && text[end - 1] == '>')
			n.path = text.substr(k + 1, end - k - 2);
	}
	return n;
}

namespace {

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool name_char(char c) { return name_start(c) || digit(c); }

// Where the bracket that opens at `i` ("{", "[" or "(") is closed, past
// it, quotes and descriptor names read past whole; the text's size where
// it is not.
std::size_t past_group(std::string_view t, std::size_t i)
{
	int depth = 0;
	while ((i = next_special(t, i)) < t.size()) {
		char c = t[i];
		if (c == '"') {
			i = past_quote(t, i);
			continue;
		}
		if (c == '<') {
			i = past_name(t, i);
			continue;
		}
		if (c == '(' || c == '[' || c == '{')
			++depth;
		else if ((c == ')' || c == ']' || c == '}') && --depth == 0)
			return i + 1;
		++i;
	}
	return t.size();
}

// A number as strace writes one: 42, -1, 0x7f00, 0644; where it ends.
std::size_t read_number(std::string_view t, long long &value)
{
	std::size_t i = 0;
	bool minus = t.starts_with('-');
	if (minus)
		++i;
	if (i >= t.size() || !digit(t[i]))
		return 0;
	unsigned base = 10;
	if (t[i] == '0' && i + 1 < t.size() && (t[i + 1] == 'x' || t[i + 1] == 'X') && i + 2 < t.size() &&
	    hex_digit(t[i + 2])) {
		base = 16;
		i += 2;
	} else if (t[i] == '0' && i + 1 < t.size() && digit(t[i + 1])) {
		base = 8;
	}
	unsigned long long v = 0;
	bool over = false;
	for (; i < t.size(); ++i) {
		char c = t[i];
		unsigned d = digit(c)       ? static_cast<unsigned>(c - '0')
			     : hex_digit(c) ? static_cast<unsigned>((c | 0x20) - 'a' + 10)
					    : base;
		if (d >= base)
			break;
		over = over || v > (~0ULL - d) / base;
		v = v * base + d;
	}
	// Past what a long long holds (a pointer, an unsigned 64-bit value): its bits.
	value = over ? -1 : static_cast<long long>(v);
	if (minus)
		value = -value;
	return i;
}

}  // namespace

Item read_item(std::string_view t)
{
	Item it;
	t = trim(t);
	if (t.empty())
		return it;
	// A field's name: "st_mode=S_IFREG|0644", not "WEXITSTATUS(s) == 0".
	if (name_start(t.front())) {
		std::size_t k = 1;
		while (k < t.size() && name_char(t[k]))
			++k;
		if (k < t.size() && t[k] == '=' && (k + 1 >= t.size() || t[k + 1] != '=')) {
			it.key = t.substr(0, k);
			t = trim(t.substr(k + 1));
		}
	}
	it.text = t;
	it.kind = Item::Kind::text;
	if (t.empty())
		return it;
	char c = t.front();
	if (c == '"') {
		std::size_t end = past_quote(t, 0);
		if (end >= 2 && t[end - 1] == '"') {
			it.kind = Item::Kind::string;
			it.bytes = t.substr(1, end - 2);
			it.cut = t.substr(end).starts_with("...");
		}
		return it;
	}
	if (c == '{' || c == '[') {
		std::size_t end = past_group(t, 0);
		if (end >= 2 && t[end - 1] == (c == '{' ? '}' : ']')) {
			it.kind = c == '{' ? Item::Kind::structure : Item::Kind::array;
			it.inner = t.substr(1, end - 2);
		}
		return it;
	}
	// A name in <...> that ends it: "3</tmp/f>", "AT_FDCWD</w>".
	auto named_at = [&](std::size_t at) {
		if (at >= t.size() || t[at] != '<' || past_name(t, at) != t.size() || t.back() != '>')
			return false;
		it.path = t.substr(at + 1, t.size() - at - 2);
		return true;
	};
	if (c == '-' || digit(c)) {
		long long v = 0;
		std::size_t end = read_number(t, v);
		if (end == 0)
			return it;
		it.value = v;
		if (end == t.size())
			it.kind = Item::Kind::integer;
		else if (c != '-' && named_at(end))
			it.kind = Item::Kind::descriptor;
		return it;
	}
	if (name_start(c)) {
		// Names, and numbers, joined by '|': "CLONE_VM|CLONE_FS|SIGCHLD".
		std::size_t i = 0;
		for (;;) {
			std::size_t from = i;
			while (i < t.size() && name_char(t[i]))
				++i;
			if (i == from)
				return it;
			if (i < t.size() && t[i] == '|') {
				++i;
				continue;
			}
			break;
		}
		if (i == t.size() || named_at(i))
			it.kind = Item::Kind::flags;
	}
	return it;
}

std::vector<Item> read_items(std::string_view list)
{
	std::vector<Item> out;
	each_arg(list, [&](std::string_view a) {
		out.push_back(read_item(a));
		return true;
	});
	return out;
}

int Item::fd() const
{
	if ((kind != Kind::descriptor && kind != Kind::integer) || value < 0 || value > 1 << 30)
		return -1;
	return static_cast<int>(value);
}

bool Item::has_flag(std::string_view flag) const
{
	if (flag.empty())
		return false;
	if (kind == Kind::structure || kind == Kind::array) {
		if (inner.find(flag) == inner.npos)
			return false;
		bool found = false;
		each_arg(inner, [&](std::string_view a) {
			found = read_item(a).has_flag(flag);
			return !found;
		});
		return found;
	}
	if (kind != Kind::flags)
		return false;
	std::string_view names = text.substr(0, path.empty() ? text.size() : text.find('<'));
	for (std::size_t i = 0; i <= names.size();) {
		std::size_t bar = std::min(names.find('|', i), names.size());
		if (names.substr(i, bar - i) == flag)
			return true;
		i = bar + 1;
	}
	return false;
}

std::vector<Item> Item::items() const
{
	if (kind != Kind::structure && kind != Kind::array)
		return {};
	return read_items(inner);
}

Item Item::at(std::size_t index) const
{
	if (kind != Kind::structure && kind != Kind::array)
		return {};
	std::string_view a = nth_arg(inner, index);
	return a.empty() && index >= count_args(inner) ? Item{} : read_item(a);
}

Item Item::field(std::string_view name) const
{
	Item found;
	if (kind != Kind::structure)
		return found;
	each_arg(inner, [&](std::string_view a) {
		Item i = read_item(a);
		if (i.key == name)
			found = i;
		return !found;
	});
	return found;
}

Result read_result(std::string_view t)
{
	Result r;
	t = trim(t);
	if (t.empty())
		return r;
	// "-1 ENOENT (No such file or directory)", "? ERESTARTSYS (To be restarted)"
	auto error = [&](std::string_view rest) {
		rest = trim(rest);
		std::size_t k = 0;
		while (k < rest.size() && (name_char(rest[k]) || rest[k] == '?'))
			++k;
		r.error = rest.substr(0, k);
		rest = trim(rest.substr(k));
		if (rest.starts_with('(') && rest.ends_with(')'))
			r.message = rest.substr(1, rest.size() - 2);
	};
	if (t.front() == '?') {
		r.kind = Result::Kind::unknown;
		error(t.substr(1));
		return r;
	}
	long long v = 0;
	std::size_t end = read_number(t, v);
	if (end == 0) {
		r.kind = Result::Kind::unknown;
		return r;
	}
	r.value = v;
	std::string_view rest = t.substr(end);
	if (t.front() == '-' && rest.starts_with(' ') && rest.size() > 1 && rest[1] == 'E') {
		r.kind = Result::Kind::error;
		error(rest);
		return r;
	}
	r.kind = Result::Kind::value;
	if (t.front() != '-' && rest.starts_with('<')) {
		std::size_t close = past_name(t, end);
		if (close > end + 1 && t[close - 1] == '>') {
			r.kind = Result::Kind::descriptor;
			r.path = t.substr(end + 1, close - end - 2);
			rest = t.substr(close);
		}
	}
	rest = trim(rest);
	if (rest.starts_with('(') && rest.ends_with(')'))
		r.message = rest.substr(1, rest.size() - 2);
	return r;
}

Item Event::arg(std::size_t index) const
{
	std::string_view a = nth_arg(args, index);
	return a.empty() ? Item{} : read_item(a);
}

std::size_t Event::arg_count() const { return count_args(args); }

std::vector<Item> Event::arguments() const { return read_items(args); }

bool Event::has_flag(std::string_view flag) const
{
	// Most calls hold no such name at all: told at once.
	if (flag.empty() || args.find(flag) == args.npos)
		return false;
	bool found = false;
	each_arg(args, [&](std::string_view a) {
		found = read_item(a).has_flag(flag);
		return !found;
	});
	return found;
}

Item Event::field(std::string_view name) const
{
	Item found;
	if (name.empty() || args.find(name) == args.npos)
		return found;
	each_arg(args, [&](std::string_view a) {
		if (a.starts_with('{'))
			found = read_item(a).field(name);
		return !found;
	});
	return found;
}

Item Event::first_descriptor() const
{
	Item found;
	std::size_t lt = args.find('<');
	if (lt == args.npos)
		return found;
	// Mostly the first name is a descriptor's, an argument of its own
	// (mmap's fifth): read at once.
	std::size_t from = lt;
	while (from > 0 && digit(args[from - 1]))
		--from;
	if (from < lt && lt - from < 10 && (from == 0 || args[from - 1] == ' ') &&
	    args.substr(0, from).find('"') == args.npos) {
		std::size_t end = past_name(args, lt);
		if ((end == args.size() || args[end] == ',') && args[end - 1] == '>') {
			found.kind = Item::Kind::descriptor;
			found.text = args.substr(from, end - from);
			found.path = args.substr(lt + 1, end - lt - 2);
			for (std::size_t k = from; k < lt; ++k)
				found.value = found.value * 10 + (args[k] - '0');
			return found;
		}
	}
	each_arg(args, [&](std::string_view a) {
		if (a.empty() || !digit(a.front()) || a.find('<') == a.npos)
			return true;
		Item i = read_item(a);
		if (i.kind == Item::Kind::descriptor)
			found = i;
		return !found;
	});
	return found;
}

namespace {

// How long the UTF-8 character at `i` is, where it is a whole one and no C1
// control; 0 where the byte there is to be escaped.
std::size_t printable(std::string_view t, std::size_t i)
{
	auto at = [&](std::size_t k) { return k < t.size() ? static_cast<unsigned char>(t[k]) : 0u; };
	unsigned c = at(i);
	if (c < 0x80)
		return c < 0x20 || c == 0x7f ? 0 : 1;  // a tab too: it would move the columns
	auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xbf) {
		unsigned b = at(k);
		return b >= lo && b <= hi;
	};
	if (c >= 0xc2 && c <= 0xdf)
		return cont(i + 1, c == 0xc2 ? 0xa0 : 0x80) ? 2 : 0;  // U+0080 to U+009F are C1
	if (c >= 0xe0 && c <= 0xef) {
		unsigned lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
		if (!cont(i + 1, lo, hi) || !cont(i + 2))
			return 0;
		// The characters that change how a line reads without showing:
		// zero-width ones, the marks and overrides of direction, the
		// byte-order mark.  U+202E shows "evil\u202etxt.exe" as "evilexe.txt".
		unsigned u = (c & 0x0f) << 12 | (at(i + 1) & 0x3f) << 6 | (at(i + 2) & 0x3f);
		bool hidden = (u >= 0x200b && u <= 0x200f) || (u >= 0x202a && u <= 0x202e) ||
			      (u >= 0x2060 && u <= 0x2069) || u == 0xfeff;
		return hidden ? 0 : 3;
	}
	if (c >= 0xf0 && c <= 0xf4) {
		unsigned lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
		return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
	}
	return 0;
}

}  // namespace

bool has_controls(std::string_view t)
{
	for (std::size_t i = 0; i < t.size();) {
		// Eight bytes at a time where all are printable ASCII, the most of
		// any record: none below 0x20, none at 0x7f or above.
		if (i + 8 <= t.size()) {
			std::uint64_t x = 0;
			std::memcpy(&x, t.data() + i, 8);
			constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
			std::uint64_t low = (x - 0x20 * ones) & ~x & highs;
			std::uint64_t y = x ^ (0x7f * ones);
			std::uint64_t del = (y - ones) & ~y & highs;
			if (((x & highs) | low | del) == 0) {
				i += 8;
				continue;
			}
		}
		// Plain ASCII, the most of any record, at once.
		auto c = static_cast<unsigned char>(t[i]);
		if (c >= 0x20 && c < 0x7f) {
			++i;
			continue;
		}
		std::size_t n = printable(t, i);
		if (n == 0)
			return true;
		i += n;
	}
	return false;
}

void escape_controls(std::string_view t, std::string &out)
{
	static const std::string_view letters = "\\a\\b\\t\\n\\v\\f\\r";
	for (std::size_t i = 0; i < t.size();) {
		if (std::size_t n = printable(t, i)) {
			out.append(t.substr(i, n));
			i += n;
			continue;
		}
		auto c = static_cast<unsigned char>(t[i]);
		if (c >= 7 && c <= 13) {
			out.append(letters.substr(static_cast<std::size_t>(c - 7) * 2, 2));
		} else {
			// Three digits where a digit follows, so that it reads back the same.
			bool digit = i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '7';
			out += '\\';
			if (digit || c >= 0100)
				out += static_cast<char>('0' + (c >> 6));
			if (digit || c >= 010)
				out += static_cast<char>('0' + ((c >> 3) & 7));
			out += static_cast<char>('0' + (c & 7));
		}
		++i;
	}
}

// --- What a call tells of descriptors besides its result ---------------------

namespace {

bool flag_char(char c) { return word(c) || (c >= 'A' && c <= 'Z'); }

// Calls `each` with every word of the arguments outside their quoted
// strings and descriptor names, and where it begins, until it returns false.
template <class Each>
void each_word(std::string_view args, Each each)
{
	for (std::size_t i = 0; i < args.size();) {
		char c = args[i];
		if (c == '"') {
			i = past_quote(args, i);
		} else if (c == '<') {
			i = past_name(args, i);
		} else if (flag_char(c)) {
			std::size_t k = i;
			while (k < args.size() && flag_char(args[k]))
				++k;
			if (!each(args.substr(i, k - i), i))
				return;
			i = k;
		} else {
			++i;
		}
	}
}

}  // namespace

bool names_flag(std::string_view args, std::string_view flag)
{
	bool found = false;
	each_word(args, [&](std::string_view w, std::size_t) {
		found = w == flag;
		return !found;
	});
	return found;
}

bool names_cloexec(std::string_view args)
{
	bool found = false;
	each_word(args, [&](std::string_view w, std::size_t) {
		found = w.ends_with("_CLOEXEC") && w != "FD_CLOEXEC" && w != "CLOSE_RANGE_CLOEXEC";
		return !found;
	});
	return found;
}

std::vector<std::string_view> received(std::string_view args)
{
	std::vector<std::string_view> out;
	bool rights = false;  // the message's SCM_RIGHTS, its cmsg_data still to come
	each_word(args, [&](std::string_view w, std::size_t at) {
		if (w == "SCM_RIGHTS") {
			rights = true;
			return true;
		}
		std::size_t open = at + w.size() + 1;
		if (!rights || w != "cmsg_data" || open >= args.size() || args[open - 1] != '=' ||
		    args[open] != '[')
			return true;
		rights = false;
		// The list, to its own closing bracket.
		int depth = 0;
		std::size_t i = open;
		for (; i < args.size(); ++i) {
			char c = args[i];
			if (c == '"')
				i = past_quote(args, i) - 1;
			else if (c == '<')
				i = past_name(args, i) - 1;
			else if (c == '[' || c == '{' || c == '(')
				++depth;
			else if ((c == ']' || c == '}' || c == ')') && --depth == 0)
				break;
		}
		if (i < args.size())
			std::ranges::copy_if(split_args(args.substr(open + 1, i - open - 1)),
					     std::back_inserter(out),
					     [](std::string_view fd) { return named(fd).fd >= 0; });
		return true;
	});
	return out;
}

std::string_view pidfd(std::string_view args)
{
	if (!names_flag(args, "CLONE_PIDFD"))
		return {};
	std::string_view found;
	each_word(args, [&](std::string_view w, std::size_t at) {
		std::size_t after = at + w.size();
		if ((w == "pidfd" || w == "parent_tid") && args.substr(after).starts_with("=[") &&
		    named(args.substr(after + 2)).fd >= 0)
			found = args.substr(after + 2);
		return true;
	});
	return found;
}

}  // namespace tools
