// The calls a live trace asks for, an event's arguments read as items,
// and where a record's text is kept.
#include "record.hpp"
#include "record-parse.hpp"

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

}  // namespace tools
