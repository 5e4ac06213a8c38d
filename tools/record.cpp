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

// The descriptor of a file mmap maps, or -1 for memory of no file: a file
// is named, and its <path> is the first in the arguments.
int mapped(std::string_view args)
{
	std::size_t lt = args.find('<'), digits = lt;
	while (digits != args.npos && digits > 0 && digit(args[digits - 1]))
		--digits;
	return lt == args.npos ? -1 : descriptor(args.substr(digits, lt - digits));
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

// The identifier a line starts with: "8414  ..." or "[pid  8414] ...";
// the rest of the line after it (and after a time, where -t gave one).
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
	s = trim(s.substr(n + (bracket ? 1 : 0)));
	// A time of day or of the epoch: 12:00:01, 12:00:01.123456, 1700000000.123
	std::size_t k = 0;
	while (k < s.size() && (digit(s[k]) || s[k] == ':' || s[k] == '.'))
		++k;
	if (k > 0 && k < s.size() && s[k] == ' ' && s.substr(0, k).find_first_of(":.") != s.npos)
		s = trim(s.substr(k));
	t = s;
	return true;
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

bool never_shown(const Event &e) { return !traced(e.name) || (e.is("mmap") && mapped(e.args) < 0); }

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
bool library(std::string_view path, std::string_view flags)
{
	// strace writes O_RDONLY first for a file opened only to read.
	if (!flags.starts_with("O_RDONLY") || has(flags, "O_CREAT"))
		return false;
	if (path.starts_with("/usr/lib/locale/") || path.starts_with("/usr/share/locale/") ||
	    has(path, "/gconv/"))
		return true;
	// What the loader opens, always close-on-exec.
	if (path.starts_with("/etc/ld.so."))
		return has(flags, "O_CLOEXEC");
	// A shared library: "libc.so.6", "ld-linux-x86-64.so.2", "libm.so".
	std::string_view base = path.substr(path.rfind('/') + 1);
	std::size_t so = base.find(".so");
	if (so == base.npos || so == 0)
		return false;
	std::string_view rest = base.substr(so + 3);
	return (rest.empty() ||
		(rest.front() == '.' && rest.find_first_not_of("0123456789.") == rest.npos)) &&
	       has(flags, "O_CLOEXEC");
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

// What the model reads of a call the view never shows: the descriptor it
// names first, one it makes, or that a signal cut it short.
bool of_use(const Event &e)
{
	return (!e.args.empty() && digit(e.args.front()) && !named(e.args).path.empty()) ||
	       e.result.find('<') != e.result.npos || e.interrupted();
}

}  // namespace

Reader::Reader(std::size_t size)
{
	// Room for as many events as a record of that size could keep, so that
	// they are never moved: only what is filled takes memory.  (Past some
	// millions, they are moved as they grow.)
	r_.events.reserve(std::min<std::size_t>(size / 80, 1 << 22) + 16);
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

Record Reader::finish()
{
	if (!part_.empty())
		line(std::exchange(part_, {}));
	// The calls unfinished at the end: where each waited.
	for (auto &[at, head] : heads_) {
		Event e = r_.events[at];
		e.line = head;
		parse_call(head, e, false);
		push_at(at, e, Keep::whole);
	}
	heads_.clear();
	if (!unused_.empty()) {
		std::vector<char> gone(r_.events.size());
		for (std::size_t at : unused_)
			gone[at] = 1;
		std::size_t k = 0;
		std::erase_if(r_.events, [&](const Event &) { return gone[k++] != 0; });
		r_.dropped += unused_.size();
		unused_.clear();
	}
	pending_.clear();
	return std::move(r_);
}

// The event kept, its text copied into the record's own: all of its line,
// or only what the model reads of it, or nothing.
void Reader::push(Event e, Keep keep)
{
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
		std::string_view args = e.result.find('<') != e.result.npos ? e.args : nth_arg(e.args, 0);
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
	r_.events.push_back(e);
}

// How much of a finished call is kept; the C library's own marked so.
Reader::Keep Reader::finished(Event &e)
{
	e.own = library_call(e);
	if (e.own)
		return e.is("close") || e.result.find('<') != e.result.npos ? Keep::brief : Keep::none;
	if (!never_shown(e) || read_whole(e))
		return Keep::whole;
	return of_use(e) ? Keep::brief : Keep::none;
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
	if ((e.is("clone") || e.is("clone3")) && e.args.find("CLONE_THREAD") != e.args.npos &&
	    e.value() > 0) {
		int thread = static_cast<int>(e.value());
		threads_[thread] = process;
		// Seen before its clone returned, the thread may have opened some already.
		if (auto early = libraries_.find(thread); early != libraries_.end()) {
			std::vector<char> own = std::move(early->second);
			libraries_.erase(early);
			std::vector<char> &lib = libraries_[process];
			if (lib.size() < own.size())
				lib.resize(own.size(), 0);
			for (std::size_t fd = 0; fd < own.size(); ++fd)
				lib[fd] = static_cast<char>(lib[fd] | own[fd]);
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
		std::string_view flags = e.args.substr(std::min(end + 2, e.args.size()));
		flags = flags.substr(0, flags.find(','));
		if (!library(path, flags))
			return false;
		if (int fd = descriptor(e.result); fd >= 0 && fd < 1 << 20) {
			std::vector<char> &lib = libraries_[process];
			if (lib.size() <= static_cast<std::size_t>(fd))
				lib.resize(static_cast<std::size_t>(fd) + 1, 0);
			lib[static_cast<std::size_t>(fd)] = 1;
		}
		return true;
	}
	auto found = libraries_.find(process);
	if (found == libraries_.end())
		return false;
	std::vector<char> &lib = found->second;
	int fd = e.is("mmap") ? mapped(e.args) : descriptor(e.args);
	if (fd < 0 || static_cast<std::size_t>(fd) >= lib.size() || !lib[static_cast<std::size_t>(fd)])
		return false;
	if (e.is("close"))
		lib[static_cast<std::size_t>(fd)] = 0;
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
	bool read = parse_call(joined, whole, true);
	whole.kind = read ? Event::Kind::call : Event::Kind::text;  // shown as joined, though unread
	whole.finished = true;
	Keep keep = read ? finished(whole) : Keep::whole;
	if (keep == Keep::none && !cut_[whole.pid]) {
		unused_.push_back(at);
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
	if (trim(line).empty())
		return;
	Event e;
	e.number = number_;
	std::string_view t = line;
	if (!parse_pid(t, e.pid)) {
		t = line;
		e.pid = 0;
	}
	previous_ = std::exchange(last_pid_, e.pid);
	e.line = t;
	auto text = [&] {
		return Event{.kind = Event::Kind::text, .pid = e.pid, .line = line, .number = number_};
	};
	if (t.starts_with("<... ")) {
		// The rest of a call that another process's line cut short.
		std::size_t close = t.find(" resumed>");
		std::string_view name = close == t.npos ? std::string_view() : t.substr(5, close - 5);
		auto it = pending_.find(e.pid);
		std::vector<std::size_t> *waiting = it == pending_.end() ? nullptr : &it->second;
		std::size_t match = 0;  // in `waiting`, from its end: the call of that name
		while (waiting && close != t.npos && match < waiting->size() &&
		       r_.events[(*waiting)[waiting->size() - 1 - match]].name != name)
			++match;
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
		}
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
		push(e);
		return;
	}
	if (parse_call(t, e, true)) {
		e.kind = Event::Kind::call;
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

Record read_record(std::string_view text)
{
	Reader r(text.size());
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

bool read_whole(const Event &e)
{
	if (e.is("ioctl"))
		return names_flag(e.args, "FIOCLEX") || names_flag(e.args, "FIONCLEX") ||
		       names_flag(e.args, "TIOCGPTPEER");
	if (e.is("unshare"))
		return names_flag(e.args, "CLONE_FILES");
	if (e.is("recvmsg") || e.is("recvmmsg"))
		return names_flag(e.args, "SCM_RIGHTS");
	// How a process disposes of SIGCHLD, for the diagnosis: ignored, the
	// kernel reaps its children.
	return e.is("rt_sigaction") && e.finished && !e.failed() && e.args.starts_with("SIGCHLD,") &&
	       !e.args.starts_with("SIGCHLD, NULL");
}

}  // namespace tools
