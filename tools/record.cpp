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
	// Each text ended by a newline, as a line of the mapping is: an event
	// reads its line as far as that.
	if (text.size() + 1 > left_) {
		std::size_t size = std::max<std::size_t>(text.size() + 1, 1 << 20);
		blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
		free_ = blocks_.back().get();
		left_ = size;
	}
	std::memcpy(free_, text.data(), text.size());
	free_[text.size()] = '\n';
	std::string_view kept(free_, text.size());
	free_ += text.size() + 1;
	left_ -= text.size() + 1;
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
constexpr unsigned odd = 7;          // a slot's kind where it names an event kept whole,
constexpr unsigned odd_shift = 30;
constexpr std::uint8_t long_line = 0xff;  // a line's size that is found again, not kept   // by its place in
					  // odd_, in the bits above the kind

// A slot's fields: where each starts, and how many bits it has.
struct Field {
	unsigned at, bits;
	constexpr std::uint64_t get(std::uint64_t s) const
	{
		return (s >> at) & ((std::uint64_t{1} << bits) - 1);
	}
	constexpr std::uint64_t max() const { return (std::uint64_t{1} << bits) - 1; }
	constexpr std::uint64_t put(std::uint64_t v) const { return (v & max()) << at; }
};
constexpr Field offset_f{0, 26}, tag_f{26, 1}, kind_f{27, 3}, finished_f{30, 1}, core_f{31, 1}, own_f{32, 1},
	name_at_f{33, 6}, name_size_f{39, 5}, args_gap_f{44, 2}, result_size_f{46, 10}, result_gap_f{56, 8},
	rest_f{46, 18};
constexpr std::int64_t offset_min = -(std::int64_t{1} << 25), offset_max = (std::int64_t{1} << 25) - 1;

unsigned kind_of(std::uint64_t s) { return static_cast<unsigned>(kind_f.get(s)); }

std::ptrdiff_t offset_of(std::uint64_t s)
{
	// The offset's sign is its top bit: shifted to the top and back.
	constexpr unsigned unused = 64 - offset_f.bits;
	return static_cast<std::int64_t>(s << unused) >> unused;
}

// `n` bytes from `at` of a line of `size` bytes, as far as it holds them.
std::string_view piece(const char *line, std::size_t size, std::size_t at, std::size_t n)
{
	at = std::min(at, size);
	return {line + at, std::min(n, size - at)};
}

std::uint64_t with_place(std::uint64_t s, std::ptrdiff_t offset, unsigned tag)
{
	s &= ~(offset_f.put(offset_f.max()) | tag_f.put(1));
	return s | offset_f.put(static_cast<std::uint64_t>(offset)) | tag_f.put(tag);
}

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

std::string_view Events::line_at(const char *start, bool mapped) const
{
	// A line of the mapping ends at its newline, or at the mapping's end
	// where the file was cut; the store ends every text it keeps with one.
	if (mapped) {
		std::string_view rest =
			mapping_->bytes().substr(static_cast<std::size_t>(start - mapping_->bytes().data()));
		return rest.substr(0, rest.find('\n'));
	}
	return {start, static_cast<std::size_t>(static_cast<const char *>(rawmemchr(start, '\n')) - start)};
}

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
	// Several processes' lines interleaved (make -j8's): each one's place
	// found again by the last bits of its identifier, mostly.
	std::uint8_t &hint = hints[static_cast<unsigned>(pid) % hints.size()];
	if (hint < palette.size() && palette[hint] == pid) {
		last = hint;
		pid_at[k] = last;
		return;
	}
	auto known = std::ranges::find(palette, pid);
	if (known == palette.end() && palette.size() < 255) {
		palette.push_back(pid);
		known = palette.end() - 1;
	}
	if (known != palette.end()) {
		last = hint = static_cast<std::uint8_t>(known - palette.begin());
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
	const Slot s = b.slots[k];
	Event e;
	const unsigned kind = kind_of(s);
	if (kind == odd) {
		e = odd_[static_cast<std::size_t>(s >> odd_shift)];
		return e;
	}
	e.kind = static_cast<Event::Kind>(kind);
	e.pid = b.pid(k);
	const unsigned tag = static_cast<unsigned>(tag_f.get(s));
	const char *start = b.base[tag] + offset_of(s);
	const std::size_t length = b.sizes[k] != long_line ? b.sizes[k] : line_at(start, tag == 0).size();
	e.line = {start, length};
	const std::size_t name_at = name_at_f.get(s), name_size = name_size_f.get(s);
	e.name = piece(start, length, name_at, name_size);
	const std::size_t args_at = name_at + name_size + args_gap_f.get(s);
	if (e.kind == Event::Kind::call) {
		const std::size_t result_size = std::min<std::size_t>(result_size_f.get(s), length),
				  tail = result_size + result_gap_f.get(s);
		const std::size_t args_end = length - std::min(length, tail);
		e.args = piece(start, length, args_at, args_end > args_at ? args_end - args_at : 0);
		if (result_size > 0)
			e.result = {start + length - result_size, result_size};
	} else if (e.kind == Event::Kind::exited || e.kind == Event::Kind::superseded) {
		e.status = static_cast<int>(rest_f.get(s));
	} else {
		e.args = piece(start, length, args_at, rest_f.get(s));
	}
	e.finished = finished_f.get(s) != 0;
	e.core = core_f.get(s) != 0;
	e.own = own_f.get(s) != 0;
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
	Event e = decode(b, at % chunk);
	if (mapping_ && mapping_->holds(e.line))
		looked_at(e.line.data(), e.line.size());
	return e;
}

std::string_view Events::name(std::size_t at) const
{
	const Block &b = blocks_[at / chunk];
	const Slot s = b.slots[at % chunk];
	if (kind_of(s) == odd)
		return odd_[static_cast<std::size_t>(s >> odd_shift)].name;
	if (name_size_f.get(s) == 0)
		return {};
	std::string_view n(b.base[tag_f.get(s)] + offset_of(s) + name_at_f.get(s), name_size_f.get(s));
	if (mapping_ && mapping_->holds(n))
		looked_at(n.data(), n.size());  // a pass over every name brings in every page
	return n;
}

Event::Kind Events::kind_at(std::size_t at) const
{
	const Slot s = blocks_[at / chunk].slots[at % chunk];
	const unsigned kind = kind_of(s);
	return kind == odd ? odd_[static_cast<std::size_t>(s >> odd_shift)].kind
			   : static_cast<Event::Kind>(kind);
}

int Events::pid(std::size_t at) const
{
	const Block &b = blocks_[at / chunk];
	const Slot s = b.slots[at % chunk];
	return kind_of(s) == odd ? odd_[static_cast<std::size_t>(s >> odd_shift)].pid : b.pid(at % chunk);
}

bool Events::place(Block &b, const char *line, bool mapped, Slot &s)
{
	// From the block's first line of the mapping (0), or of the store (1).
	const unsigned tag = mapped ? 0 : 1;
	if (b.base[tag] == nullptr)
		b.base[tag] = line;
	const std::ptrdiff_t offset = line - b.base[tag];
	if (offset < offset_min || offset > offset_max)
		return false;
	s = with_place(s, offset, tag);
	return true;
}

void Events::set(std::size_t at, const Event &e)
{
	Block &b = blocks_[at / chunk];
	Slot &s = b.slots[at % chunk];
	const std::string_view line = e.line;
	std::string_view called = within(e.name, line) ? e.name : std::string_view();
	std::string_view args = within(e.args, line) ? e.args : std::string_view();
	std::string_view result = within(e.result, line) ? e.result : std::string_view();
	auto place_of = [&](std::string_view part) {
		return part.empty() ? std::ptrdiff_t{0} : part.data() - line.data();
	};
	const bool call = e.kind == Event::Kind::call,
		   status = e.kind == Event::Kind::exited || e.kind == Event::Kind::superseded;
	const std::ptrdiff_t name_at = place_of(called),
			     args_at = args.empty() ? name_at + std::ssize(called) : place_of(args),
			     args_gap = args_at - name_at - std::ssize(called),
			     args_end = args_at + std::ssize(args),
			     result_gap = std::ssize(line) - std::ssize(result) - args_end;
	// A long line must end where it is read again to end: at its
	// newline, in the mapping (or at its end) or in the store (which ends
	// each text with one).  A line holds none: the reader cut them there.
	const bool mapped = mapping_ && mapping_->holds(line);
	const bool ends =
		!line.empty() &&
		(line.size() < long_line ||
		 (mapped && line.data() + line.size() == mapping_->bytes().data() + mapping_->bytes().size()
			  ? true
			  : line.data()[line.size()] == '\n'));
	bool fits = ends && static_cast<unsigned>(e.kind) < odd && e.number <= UINT32_MAX &&
		    static_cast<std::uint64_t>(name_at) <= name_at_f.max() &&
		    called.size() <= name_size_f.max() && args_gap >= 0 &&
		    static_cast<std::uint64_t>(args_gap) <= args_gap_f.max() &&
		    (result.empty() || result.data() + result.size() == line.data() + line.size());
	Slot v = 0;
	if (fits && call) {
		fits = result.size() <= result_size_f.max() && result_gap >= 0 &&
		       static_cast<std::uint64_t>(result_gap) <= result_gap_f.max() && e.status == 0;
		v = result_size_f.put(result.size()) |
		    result_gap_f.put(static_cast<std::uint64_t>(result_gap));
	} else if (fits && status) {
		fits = args.empty() && result.empty() && e.status >= 0 &&
		       static_cast<std::uint64_t>(e.status) <= rest_f.max();
		v = rest_f.put(static_cast<std::uint64_t>(e.status));
	} else if (fits) {
		fits = result.empty() && e.status == 0 && args.size() <= rest_f.max();
		v = rest_f.put(args.size());
	}
	if (fits) {
		v |= kind_f.put(static_cast<unsigned>(e.kind)) | finished_f.put(e.finished) |
		     core_f.put(e.core) | own_f.put(e.own) |
		     name_at_f.put(static_cast<std::uint64_t>(name_at)) | name_size_f.put(called.size()) |
		     args_gap_f.put(static_cast<std::uint64_t>(args_gap));
		fits = place(b, line.data(), mapped, v);
	}
	if (fits) {
		s = v;
		b.sizes[at % chunk] =
			static_cast<std::uint8_t>(std::min<std::size_t>(line.size(), long_line));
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
		s = kind_f.put(odd) | (static_cast<Slot>(odd_.size()) << odd_shift);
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
		b.sizes = std::make_unique_for_overwrite<std::uint8_t[]>(chunk);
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
	if (kind_of(s) != odd) {
		// The line where it is, from the new block's place of its kind, as
		// set() would put it; an event kept whole (odd) stays where it is.
		const unsigned tag = static_cast<unsigned>(tag_f.get(s));
		if (!place(b, source.base[tag] + offset_of(s), tag == 0, s)) {
			set(to, (*this)[from]);
			return;
		}
	}
	b.slots[to % chunk] = s;
	b.sizes[to % chunk] = source.sizes[from % chunk];
	if (kind_of(s) != odd) {
		b.set_pid(to % chunk, source.pid(from % chunk));
		b.set_number(to % chunk, static_cast<std::uint32_t>(source.number(from % chunk)));
	}
}

void Events::set_pid(std::size_t at, int pid)
{
	Block &b = blocks_[at / chunk];
	if (const Slot s = b.slots[at % chunk]; kind_of(s) == odd)
		odd_[static_cast<std::size_t>(s >> odd_shift)].pid = pid;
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
	// A megabyte or two of pages held at most, the rest given back.
	constexpr std::size_t held = 1 << 20;
	if (read_.fetch_add(bytes, std::memory_order_relaxed) + bytes < held)
		return;
	read_ = 0;
	madvise(const_cast<char *>(at_), size_, MADV_DONTNEED);
}

bool Mapping::cut() { return was_cut; }

}  // namespace tools
