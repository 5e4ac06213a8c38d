// The calls a live trace asks for, an event's arguments read as items,
// and where a record's text is kept.
#include "record.hpp"
#include "record-parse.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// The calls shown, by a hash of their size and first and last letters: a
// few names to a bucket, asked of every call of a big record.
struct Buckets {
	static constexpr std::size_t key(std::string_view n)
	{
		const std::size_t front = static_cast<unsigned char>(n.front()),
				  back = static_cast<unsigned char>(n.back());
		return (n.size() * 37 + front * 11 + back) & 255;
	}
	std::array<std::array<std::string_view, 4>, 256> names{};
	bool full = false;  // some bucket could not take its name
	constexpr Buckets()
	{
		for (std::string_view c : calls) {
			auto &b = names[key(c)];
			auto free = std::ranges::find(b, std::string_view());
			if (free == b.end())
				full = true;
			else
				*free = c;
		}
	}
};
constexpr Buckets shown_buckets;
static_assert(!shown_buckets.full, "a bucket of the shown calls is full: widen them");

}  // namespace

bool traced(std::string_view call)
{
	if (call.empty())
		return false;
	for (std::string_view c : shown_buckets.names[Buckets::key(call)]) {
		if (c.empty())
			return false;
		if (c == call)
			return true;
	}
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
	// The arguments read as a structure's items are.
	return Item{.kind = Item::Kind::structure, .inner = args}.has_flag(flag);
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

// --- Where the events are, and their text ------------------------------------

namespace {

constexpr std::size_t chunk = 4096;  // slots to a block
constexpr unsigned odd = 7;          // a slot's kind where it names an event kept whole
constexpr std::uint8_t no_result = 0xff;

// Where `part` is in `line`, where it is in it at all.
bool within(std::string_view part, std::string_view line)
{
	return part.data() >= line.data() && part.data() + part.size() <= line.data() + line.size();
}

[[maybe_unused]] bool same(std::string_view a, std::string_view b)
{
	return a.size() == b.size() && (a.empty() || a.data() == b.data());
}

}  // namespace

void Events::Block::set_pid(std::size_t k, int pid)
{
	if (pids) {
		pids[k] = pid;
		return;
	}
	if (last < palette.size() && palette[last] == pid) {
		pid_at[k] = last;
		return;
	}
	auto known = std::ranges::find(palette, pid);
	if (known == palette.end() && palette.size() < 255) {
		palette.push_back(pid);
		known = palette.end() - 1;
	}
	if (known != palette.end()) {
		last = static_cast<std::uint8_t>(known - palette.begin());
		pid_at[k] = last;
		return;
	}
	// Too many processes for a byte each: every identifier kept whole.
	pids = std::make_unique_for_overwrite<std::int32_t[]>(chunk);
	for (std::size_t i = 0; i < chunk; ++i)
		pids[i] = pid_at[i] < palette.size() ? palette[pid_at[i]] : 0;
	pid_at.reset();
	std::vector<std::int32_t>().swap(palette);
	pids[k] = pid;
}

void Events::Block::set_number(std::size_t k, std::uint32_t number)
{
	if (numbers) {
		numbers[k] = number;
		return;
	}
	if (!numbered) {
		first = number;
		numbered = true;
	}
	if (number >= first && number - first <= UINT16_MAX) {
		from_first[k] = static_cast<std::uint16_t>(number - first);
		return;
	}
	// Too far from the first: every number kept whole.
	numbers = std::make_unique_for_overwrite<std::uint32_t[]>(chunk);
	for (std::size_t i = 0; i < chunk; ++i)
		numbers[i] = first + from_first[i];
	from_first.reset();
	numbers[k] = number;
}

Event Events::decode(const Block &b, std::size_t k) const
{
	// One event returned whichever way, built where the caller holds it.
	const Slot &s = b.slots[k];
	Event e;
	if (s.kind == odd) {
		e = odd_[static_cast<std::size_t>(s.offset)];
		return e;
	}
	e.kind = static_cast<Event::Kind>(s.kind);
	e.pid = b.pid(k);
	if (s.size > 0)
		e.line = {b.base[s.tag] + s.offset, s.size};
	e.name = e.line.substr(s.name_at, s.name_size);
	std::size_t args_at = std::size_t{s.name_at} + s.name_size + s.args_gap, args_end = args_at;
	if (e.kind == Event::Kind::exited || e.kind == Event::Kind::superseded) {
		e.status = static_cast<int>(s.args_size);
	} else {
		e.args = e.line.substr(std::min<std::size_t>(args_at, e.line.size()), s.args_size);
		args_end += s.args_size;
	}
	if (s.result_gap != no_result)
		e.result = e.line.substr(std::min<std::size_t>(args_end + s.result_gap, e.line.size()));
	e.finished = s.finished;
	e.core = s.core;
	e.own = s.own;
	e.number = b.number(k);
	return e;
}

void Events::looked_at(const char *line, std::size_t size) const
{
	// What the pages looked at cost, counted on each thread a window of
	// the file at a time (a line alone brings in the pages about it), and
	// told the mapping now and then.  The last few windows are
	// remembered: a caller that goes back and forth between two events
	// costs nothing more.
	constexpr unsigned window = 16;
	thread_local std::array<std::uintptr_t, 4> last{};
	auto w = reinterpret_cast<std::uintptr_t>(line) >> window;
	if (std::ranges::find(last, w) == last.end() || size > std::size_t{1} << window) {
		thread_local std::size_t seen = 0, next = 0;
		last[next++ % last.size()] = w;
		if ((seen += (std::size_t{1} << window) + size) >= std::size_t{1} << 18)
			mapping_->read(std::exchange(seen, 0));
	}
}

Event Events::operator[](std::size_t at) const
{
	const Block &b = blocks_[at / chunk];
	const Slot &s = b.slots[at % chunk];
	Event e = decode(b, at % chunk);
	if (mapping_ && mapping_->holds(e.line))
		looked_at(e.line.data(), s.size);
	return e;
}

std::string_view Events::name(std::size_t at) const
{
	const Block &b = blocks_[at / chunk];
	const Slot &s = b.slots[at % chunk];
	if (s.kind == odd)
		return odd_[static_cast<std::size_t>(s.offset)].name;
	if (s.size == 0)
		return {};
	std::string_view n(b.base[s.tag] + s.offset + s.name_at, s.name_size);
	if (mapping_ && mapping_->holds(n))
		looked_at(n.data(), s.size);  // a pass over every name brings in every page
	return n;
}

int Events::pid(std::size_t at) const
{
	const Block &b = blocks_[at / chunk];
	const Slot &s = b.slots[at % chunk];
	return s.kind == odd ? odd_[static_cast<std::size_t>(s.offset)].pid : b.pid(at % chunk);
}

void Events::set(std::size_t at, const Event &e)
{
	Block &b = blocks_[at / chunk];
	Slot &s = b.slots[at % chunk];
	const std::string_view line = e.line;
	std::string_view called = within(e.name, line) ? e.name : std::string_view();
	std::string_view args = within(e.args, line) ? e.args : std::string_view();
	std::string_view result = within(e.result, line) ? e.result : std::string_view();
	auto place = [&](std::string_view part) {
		return part.empty() ? std::ptrdiff_t{0} : part.data() - line.data();
	};
	const bool status = e.kind == Event::Kind::exited || e.kind == Event::Kind::superseded;
	const std::ptrdiff_t name_at = place(called),
			     args_at = args.empty() ? name_at + std::ssize(called) : place(args),
			     args_end = args_at + (status ? 0 : std::ssize(args)),
			     result_gap = result.empty() ? no_result : place(result) - args_end;
	// Where the line is, from the block's first line of its kind (the
	// mapping's, or the store's).
	std::ptrdiff_t offset = 0;
	unsigned tag = 0;
	bool placed = line.empty();
	for (; !placed && tag < 2; tag += placed ? 0 : 1) {
		if (b.base[tag] == nullptr)
			b.base[tag] = line.data();
		offset = line.data() - b.base[tag];
		placed = offset >= INT32_MIN && offset <= INT32_MAX;
	}
	bool fits = placed && line.size() < (std::size_t{1} << 25) && e.number <= UINT32_MAX &&
		    name_at < 256 && called.size() < 256 && args_at - name_at - std::ssize(called) >= 0 &&
		    args_at - name_at - std::ssize(called) < 256 && result_gap >= 0 &&
		    (result.empty() ? result_gap == no_result : result_gap < no_result) &&
		    static_cast<unsigned>(e.kind) < odd && (status ? args.empty() : e.status == 0) &&
		    (result.empty() || result.data() + result.size() == line.data() + line.size());
	if (fits) {
		s = {.offset = static_cast<std::int32_t>(offset),
		     .size = static_cast<std::uint32_t>(line.size()),
		     .tag = tag & 1,
		     .kind = static_cast<std::uint32_t>(e.kind),
		     .finished = e.finished,
		     .core = e.core,
		     .own = e.own,
		     .args_size = status ? static_cast<std::uint32_t>(e.status)
					 : static_cast<std::uint32_t>(args.size()),
		     .name_at = static_cast<std::uint8_t>(name_at),
		     .name_size = static_cast<std::uint8_t>(called.size()),
		     .args_gap = static_cast<std::uint8_t>(args_at - name_at - std::ssize(called)),
		     .result_gap = static_cast<std::uint8_t>(result_gap)};
		b.set_pid(at % chunk, e.pid);
		b.set_number(at % chunk, static_cast<std::uint32_t>(e.number));
		// Read back as it was given: every place and size was checked to
		// fit its field above.
#ifndef NDEBUG
		const Event read = decode(b, at % chunk);
		assert(same(read.line, line) && same(read.name, called) && same(read.args, args) &&
		       same(read.result, result) && read.status == e.status && read.pid == e.pid &&
		       read.number == e.number);
#endif
	}
	if (!fits) {
		s = {.offset = static_cast<std::int32_t>(odd_.size()), .kind = odd};
		Event whole = e;
		whole.name = called;
		whole.args = args;
		whole.result = result;
		odd_.push_back(whole);
	}
}

void Events::push_back(const Event &e)
{
	if (size_ == blocks_.size() * chunk) {
		Block b;
		b.slots = std::make_unique_for_overwrite<Slot[]>(chunk);
		b.pid_at = std::make_unique<std::uint8_t[]>(chunk);
		b.from_first = std::make_unique<std::uint16_t[]>(chunk);
		blocks_.push_back(std::move(b));
	}
	set(size_++, e);
}

void Events::move(std::size_t from, std::size_t to)
{
	const Block &source = blocks_[from / chunk];
	Slot s = source.slots[from % chunk];
	Block &b = blocks_[to / chunk];
	if (s.kind != odd && s.size > 0) {
		// The line where it is, from one of the new block's two places, as
		// set() would put it; an event kept whole (odd) stays where it is.
		const char *line = source.base[s.tag] + s.offset;
		bool placed = false;
		for (unsigned tag = 0; !placed && tag < 2; ++tag) {
			if (b.base[tag] == nullptr)
				b.base[tag] = line;
			std::ptrdiff_t offset = line - b.base[tag];
			placed = offset >= INT32_MIN && offset <= INT32_MAX;
			if (placed) {
				s.offset = static_cast<std::int32_t>(offset);
				s.tag = tag & 1;
			}
		}
		if (!placed) {
			set(to, (*this)[from]);
			return;
		}
	}
	b.slots[to % chunk] = s;
	if (s.kind != odd) {
		b.set_pid(to % chunk, source.pid(from % chunk));
		b.set_number(to % chunk, static_cast<std::uint32_t>(source.number(from % chunk)));
	}
}

void Events::set_pid(std::size_t at, int pid)
{
	Block &b = blocks_[at / chunk];
	if (const Slot &s = b.slots[at % chunk]; s.kind == odd)
		odd_[static_cast<std::size_t>(s.offset)].pid = pid;
	else
		b.set_pid(at % chunk, pid);
}

void Events::resize(std::size_t size)
{
	size_ = std::min(size, size_);
	blocks_.resize((size_ + chunk - 1) / chunk);
}

namespace {

// The mapping whose pages a cut file would leave unreadable: those pages
// are made zeros in place of the SIGBUS that would end the program.
std::atomic<const char *> guarded_at = nullptr;
std::atomic<std::size_t> guarded_size = 0;
std::atomic<bool> was_cut = false;
std::size_t page_size = 4096;

void on_bus(int sig, siginfo_t *info, void *)
{
	const char *at = guarded_at.load();
	const char *addr = static_cast<const char *>(info->si_addr);
	if (at != nullptr && addr >= at && addr < at + guarded_size.load()) {
		auto page = reinterpret_cast<std::uintptr_t>(addr) & ~(page_size - 1);
		void *p = reinterpret_cast<void *>(page);  // NOLINT(performance-no-int-to-ptr)
		// Zeros in place of the page, unmapped with the rest: no descriptor.
		// cppcheck-suppress [invalidFunctionArg, leakReturnValNotUsed]
		if (mmap(p, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
		    MAP_FAILED) {
			was_cut = true;
			return;
		}
	}
	signal(sig, SIG_DFL);
	raise(sig);
}

}  // namespace

std::unique_ptr<Mapping> Mapping::of(int fd)
{
	struct stat st {};
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
		return nullptr;
	auto size = static_cast<std::size_t>(st.st_size);
	void *at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
	if (at == MAP_FAILED)
		return nullptr;
	static const bool guarded = [] {
		page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
		struct sigaction sa {};
		sa.sa_sigaction = on_bus;
		sa.sa_flags = SA_SIGINFO | SA_NODEFER;
		sigemptyset(&sa.sa_mask);
		return sigaction(SIGBUS, &sa, nullptr) == 0;
	}();
	std::unique_ptr<Mapping> m(new Mapping(static_cast<const char *>(at), size));
	if (guarded) {
		guarded_at = nullptr;
		guarded_size = size;
		guarded_at = m->at_;
	}
	return m;
}

Mapping::~Mapping()
{
	const char *mine = at_;
	guarded_at.compare_exchange_strong(mine, nullptr);
	munmap(const_cast<char *>(at_), size_);
}

void Mapping::read(std::size_t bytes) const
{
	// Some megabytes of pages held at most, the rest given back.
	constexpr std::size_t held = 2 << 20;
	if (read_.fetch_add(bytes, std::memory_order_relaxed) + bytes < held)
		return;
	read_ = 0;
	madvise(const_cast<char *>(at_), size_, MADV_DONTNEED);
}

bool Mapping::cut() { return was_cut; }

}  // namespace tools
