// How a line of strace's reads, and what of a call the reader keeps.
#include "record-parse.hpp"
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

using namespace detail;

namespace detail {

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
		e.status = std::max(number(in.substr(12)), 0);
	} else if (in.starts_with("killed by ")) {
		e.kind = Event::Kind::killed;
		in.remove_prefix(10);
		e.core = in.ends_with(" (core dumped)");
		e.name = in.substr(0, in.find(' '));
	} else if (in.starts_with("superseded by execve in pid ")) {
		e.kind = Event::Kind::superseded;
		e.status = std::max(number(in.substr(28)), 0);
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
	int value = 0;  // of nine digits at most, which an int holds
	for (; n < s.size() && n < 10 && digit(s[n]); ++n)
		if (n < 9)
			value = value * 10 + (s[n] - '0');
	// More digits than any identifier the kernel gives: not one.
	if (n == 0 || n > 9 || (bracket ? n >= s.size() || s[n] != ']' : n < s.size() && s[n] != ' '))
		return false;
	pid = value;
	t = s.substr(n + (bracket ? 1 : 0));
	return true;
}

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
	return digit(n.front()) ? std::max(number(n), 0) : 0;
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != text.npos; }

// Whether a path may be one of the C library's own files, by its name
// alone: most files a program opens are not, and their flags need not be
// read.
bool library_path(std::string_view path)
{
	if (path.starts_with("/usr/lib/locale/") || path.starts_with("/usr/share/locale/") ||
	    has(path, "/gconv/") || path.starts_with("/etc/ld.so."))
		return true;
	std::string_view base = path.substr(path.rfind('/') + 1);
	std::size_t so = base.find(".so");
	return so != base.npos && so != 0;
}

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
constexpr Names giving{// files, sockets and copies
		       "open", "openat", "openat2", "creat", "open_by_handle_at", "socket", "accept",
		       "accept4", "dup", "dup2", "dup3",
		       // objects of the kernel's own
		       "eventfd", "eventfd2", "signalfd", "signalfd4", "timerfd_create", "epoll_create",
		       "epoll_create1", "inotify_init", "inotify_init1", "fanotify_init", "memfd_create",
		       "memfd_secret", "userfaultfd", "perf_event_open", "pidfd_open", "pidfd_getfd",
		       "io_uring_setup", "mq_open", "fsopen", "fsmount", "fspick", "open_tree",
		       "landlock_create_ruleset"};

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

}  // namespace detail

bool gives_descriptor(std::string_view call) { return detail::one_of(call, detail::giving); }

}  // namespace tools
