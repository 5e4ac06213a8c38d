// What the record tells, put together: the processes (their parent, their
// threads, the programs they ran, how each ended or where it waited when
// the trace stopped), and each one's descriptor table over time, with
// every pipe's read and write ends and who held each at every moment.
#pragma once

#include "record.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tools {

inline constexpr std::size_t never = static_cast<std::size_t>(-1);

// An event's place, kept in 4 bytes where a model keeps many (a record's
// events are fewer than 2^32: the reader keeps their line numbers so), and
// read as any other place: `never` stays never.
class At {
public:
	constexpr At() = default;
	// NOLINTNEXTLINE(google-explicit-constructor): a place, put as one
	// cppcheck-suppress noExplicitConstructor
	constexpr At(std::size_t at) : v_(at == never ? none : static_cast<std::uint32_t>(at)) {}
	// NOLINTNEXTLINE(google-explicit-constructor): read as one
	constexpr operator std::size_t() const { return v_ == none ? never : v_; }

private:
	static constexpr std::uint32_t none = UINT32_MAX;
	std::uint32_t v_ = none;
};

// How the trace came to its end.
struct TraceEnd {
	enum class How {
		ended,      // the command ran to its end
		signal,     // the job was sent `signal` (Ctrl-C, SIGTERM, SIGHUP)
		time_limit  // the time limit passed, and the job was sent `signal`
	};
	How how = How::ended;
	int signal = 0;  // what the job was sent, at a time limit too (SIGTERM)
	bool cut_short() const { return how != How::ended; }
};

// What a descriptor names.
struct Object {
	enum class Kind { pipe, terminal, file, socket, other };
	enum class End { none, read, write, both };  // a pipe's; both: opened again read-write
	Kind kind = Kind::other;
	End end = End::none;
	int pipe = 0;           // a pipe's number, 1, 2, ... in the order met
	std::string_view path;  // as strace named it: "pipe:[4711]", "/dev/pts/3", escaped
	std::string name;       // as shown: "pipe:1", "terminal", "f" (the working folder's prefix dropped)
	std::string what() const;  // "pipe:1 read end", "terminal", "f"
};

// One descriptor of one process, from when it came to when it went.
struct Holding {
	enum class Came : std::uint8_t {
		before,     // open when the trace began: given, or a standard one of a saved record
		made,       // pipe, open, socketpair, ... here, or received with SCM_RIGHTS
		copied,     // dup, dup2, dup3, fcntl F_DUPFD here, of `from_fd`
		inherited,  // the table copied at the fork from the parent's `from`
		seen        // first seen in use here, made by no call in the record: where
			    // it came from, and since when it was held, the record does not tell
	};
	enum class Went : std::uint8_t { held, closed, replaced, exec, ended };
	int process = -1;
	int fd = -1;
	int object = -1;       // in Model::objects
	bool cloexec = false;  // as it stood at its end (or at the stop)
	Came came = Came::before;
	Went went = Went::held;  // beside `came`: a holding is 36 bytes, and a big record has many
	int from_fd = -1;        // copied: the descriptor it copies
	int from = -1;           // inherited: the parent's holding; copied: the one it copies
	At since = 0;            // the event it came with
	At made = never;         // the event that made the object: pipe(), open(), ...
	At until = never;        // the event it went with; never: held at the stop
	bool held(std::size_t at) const { return since <= at && (until == never || at < until); }
};

// How a process ended, or that it did not.
struct Outcome {
	enum class How : std::uint8_t { running, exited, killed };
	How how = How::running;
	bool core = false;
	bool by_stop = false;     // killed by the signal that stopped the trace
	int status = 0;           // exited: its status
	std::string_view signal;  // killed: "SIGPIPE"
	At at = never;            // the event that tells it: exit_group, "+++ ... +++"
	// The call it was in, unfinished, when the trace stopped or the
	// stopping signal killed it.
	At waiting = never;
	// Running as the record tells, yet gone by this event, where its
	// identifier was given to a new process: its end is missing.
	At lost = never;
};

// A few values, most often none or one or two: a pointer where there are
// none, and one block of their size where there are (a std::vector is
// three pointers, and a record may have 100,000 processes, each with five
// such lists).
template <class T>
class Few {
	static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 8);

public:
	using value_type = T;
	using iterator = T *;
	using const_iterator = const T *;
	using size_type = std::size_t;

	Few() = default;
	Few(std::initializer_list<T> values)
	{
		for (const T &v : values)
			push_back(v);
	}
	Few(const Few &other)
	{
		for (const T &v : other)
			push_back(v);
	}
	Few(Few &&other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
	Few &operator=(Few other) noexcept
	{
		std::swap(head_, other.head_);
		return *this;
	}
	~Few() { std::free(head_); }  // NOLINT(cppcoreguidelines-no-malloc)

	std::size_t size() const { return head_ ? head_->size : 0; }
	bool empty() const { return size() == 0; }
	T *begin() { return data(); }
	T *end() { return data() + size(); }
	const T *begin() const { return data(); }
	const T *end() const { return data() + size(); }
	T &operator[](std::size_t at) { return data()[at]; }
	const T &operator[](std::size_t at) const { return data()[at]; }
	const T &front() const { return data()[0]; }
	const T &back() const { return data()[size() - 1]; }
	void push_back(T value)  // a copy: it may be one of these, moved as they grow
	{
		std::size_t n = size();
		if (!head_ || n == head_->capacity) {
			std::uint32_t more = head_ ? head_->capacity * 2 : 1;
			// NOLINTNEXTLINE(cppcoreguidelines-no-malloc)
			void *grown = std::realloc(head_, sizeof(Head) + more * sizeof(T));
			if (!grown)
				throw std::bad_alloc();
			head_ = static_cast<Head *>(grown);
			head_->size = static_cast<std::uint32_t>(n);
			head_->capacity = more;
		}
		data()[n] = value;
		++head_->size;
	}
	// The values from `from` to before `to` given up.
	void erase(const T *from, const T *to)
	{
		if (from == to)
			return;
		T *out = data() + (from - data());
		std::copy(to, static_cast<const T *>(end()), out);
		head_->size -= static_cast<std::uint32_t>(to - from);
	}
	friend bool operator==(const Few &a, const std::vector<T> &b) { return std::ranges::equal(a, b); }

private:
	struct alignas(8) Head {
		std::uint32_t size, capacity;
	};
	T *data() const { return head_ ? reinterpret_cast<T *>(head_ + 1) : nullptr; }
	Head *head_ = nullptr;
};

// Pages that grow as values are put after one another, moved by the
// system as they grow and never copied: a vector that grows copies its
// values and holds both copies meanwhile, and a big record's holdings
// are megabytes.  Only what has been written is memory used.
void *grow_pages(void *at, std::size_t size, std::size_t bigger);
void free_pages(void *at, std::size_t size);

template <class T>
class Grown {
	static_assert(std::is_trivially_copyable_v<T>);

public:
	using value_type = T;
	using iterator = T *;
	using const_iterator = const T *;

	Grown() = default;
	Grown(Grown &&other) noexcept
	    : at_(std::exchange(other.at_, nullptr)), size_(std::exchange(other.size_, 0)),
	      bytes_(std::exchange(other.bytes_, 0))
	{
	}
	Grown &operator=(Grown &&other) noexcept
	{
		std::swap(at_, other.at_);
		std::swap(size_, other.size_);
		std::swap(bytes_, other.bytes_);
		return *this;
	}
	Grown(const Grown &) = delete;
	Grown &operator=(const Grown &) = delete;
	~Grown() { free_pages(at_, bytes_); }

	std::size_t size() const { return size_; }
	bool empty() const { return size_ == 0; }
	T *data() { return at_; }
	const T *data() const { return at_; }
	T *begin() { return at_; }
	T *end() { return at_ + size_; }
	const T *begin() const { return at_; }
	const T *end() const { return at_ + size_; }
	T &operator[](std::size_t at) { return at_[at]; }
	const T &operator[](std::size_t at) const { return at_[at]; }
	T &back() { return at_[size_ - 1]; }
	const T &back() const { return at_[size_ - 1]; }
	// A copy: it may be one of these, moved as they grow.
	// cppcheck-suppress passedByValue
	void push_back(T value)
	{
		if ((size_ + 1) * sizeof(T) > bytes_) {
			std::size_t bigger = std::max<std::size_t>(bytes_ * 2, std::size_t{1} << 16);
			at_ = static_cast<T *>(grow_pages(at_, bytes_, bigger));
			bytes_ = bigger;
		}
		at_[size_++] = value;
	}

private:
	T *at_ = nullptr;
	std::size_t size_ = 0;
	std::size_t bytes_ = 0;  // mapped
};

// A process's events, by their place in the record, in order.
struct Calls : std::span<const std::uint32_t> {
	using span::span;
	using const_iterator = iterator;
	friend bool operator==(const Calls &a, const std::vector<std::size_t> &b)
	{
		return std::ranges::equal(a, b);
	}
};

struct Process {
	int pid = 0;
	int parent = -1;    // the parent process (never a thread), in Model::processes
	Few<int> threads;   // identifiers of its threads besides its own
	Few<int> children;  // in the order they were made
	// Its events, its threads' too, in order: a part of the model's `calls`.
	Calls calls;
	Few<std::size_t> execs;    // the execve calls that succeeded
	Few<std::size_t> sigchld;  // the rt_sigaction calls that set SIGCHLD's action
	Few<int> holdings;         // every descriptor it ever held, in Model::holdings
	std::string_view copy_of;  // the program the parent was running at the fork
	At fork = never;           // the parent's fork, clone or vfork that made it
	At first = 0;              // its first event
	Outcome end;
};

// Each event's process, asked of one event at a time and told from the
// processes' own lists of events: a number for every event would be 4
// bytes each, and a big record has millions.  The record and the
// processes must outlive it (they stay where they are when their model
// is moved).
class Owners {
public:
	Owners() = default;
	Owners(const Record &record, std::span<const Process> processes);
	// The event's process, in Model::processes; -1 for a line of none.
	int operator[](std::size_t at) const;
	std::size_t size() const { return size_; }

private:
	bool holds(int process, std::size_t at) const;
	struct Start {
		int pid;             // a process's identifier, or one of its threads'
		std::uint32_t from;  // the process's first event
		int process;
	};
	const Record *record_ = nullptr;
	std::span<const Process> processes_;
	std::size_t size_ = 0;
	std::vector<Start> starts_;  // by identifier, then first event
};

struct Model {
	const Record *record = nullptr;
	std::string cwd;
	TraceEnd trace_end;
	std::vector<Process> processes;  // in the order first seen
	Owners owner;                    // each event's process; -1 for a line of none
	// Every process's events, a process after another: one array for all,
	// where a vector each cost more than its few events in a record of
	// many processes.  Process::calls refer into it, so a model is moved,
	// never copied.
	std::vector<std::uint32_t> calls;
	std::vector<Object> objects;
	Grown<Holding> holdings;
	int pipes = 0;
	// The few calls the diagnosis looks for among all, found as the tables
	// are made: each kill, tkill and tgkill, and each execve or execveat
	// that failed, in the record's order.
	std::vector<std::size_t> kills, failed_execs;
	// Whether the command's table at its start is known (given, or a live
	// trace); else a standard descriptor the record never names is not.
	bool start_known = false;

	Model() = default;
	Model(Model &&) = default;
	Model &operator=(Model &&) = default;
	Model(const Model &) = delete;
	Model &operator=(const Model &) = delete;

	// Read back from the record as it is asked for: hold it by value.
	Event event(std::size_t at) const { return record->events[at]; }
	// A process's descriptors just after event `at` (never: at the stop),
	// by number.
	std::vector<const Holding *> table(int process, std::size_t at = never) const;
	// Who held a pipe's `end` just after event `at`, every process (a
	// descriptor of both ends among the holders of either).
	std::vector<const Holding *> holders(int pipe, Object::End end, std::size_t at = never) const;
	// The program a process ran at event `at`: its latest execve's path,
	// or what it was a copy of.
	std::string_view program(int process, std::size_t at = never) const;
	// "process 8421 (./slow-echo)"
	std::string who(int process, std::size_t at = never) const;
	// A path as strace escaped it, shown: the working folder's prefix dropped.
	std::string path(std::string_view escaped) const;
	// Whether the kernel reaps, unwaited, a child of `process` that ends at
	// event `at`: SIGCHLD ignored (SIG_IGN) or SA_NOCLDWAIT set by
	// rt_sigaction there, or inherited at the fork.  Only SIG_IGN outlives
	// an execve.
	bool reaps_children(int process, std::size_t at) const;
	// The call a process was in just after event `at`: its latest call begun
	// by then, where that had not returned (or never did, the process
	// killed in it) or a signal cut it short; never where it was in none,
	// as far as the record tells.
	std::size_t waiting_at(int process, std::size_t at) const;
};

// A descriptor the command was given at its start, named as strace names
// it: "/dev/pts/3", "pipe:[4711]", "/home/ana/f", "/dev/null".
struct Given {
	int fd = -1;
	std::string_view path;
};

// How a record that strace saved came to its end, as far as it tells:
// where the command, its first process, was killed by a signal that stops
// a job (Ctrl-C's SIGINT, Ctrl-\'s SIGQUIT, SIGTERM, SIGHUP), the trace was
// stopped by it.
TraceEnd end_of(const Record &record);

// `record` must outlive the model, and so must the paths in `given`.
// `cwd`: the working folder the command was started in, as bytes (not
// escaped).  `given`: the first process's table when the trace began,
// where it is known (else each descriptor is first seen in use).
// `between`, where given, is called every so many calls of the record, for
// the caller to heed what asks it to give up (a signal): it may throw, and
// the model is then left unmade.
Model model(const Record &record, std::string_view cwd = {}, TraceEnd stop = {},
	    const std::vector<Given> &given = {}, const std::function<void()> &between = {});

// What Model::program and Model::who tell, from a record and its
// processes alone (which stay where they are when their model is moved).
std::string_view program_of(const Record &record, std::span<const Process> processes, int process,
			    std::size_t at = never);
std::string who_of(const Record &record, std::span<const Process> processes, int process,
		   std::size_t at = never);

// The path of an execve ("./join-two"), as the program gave it.
std::string_view image(const Event &execve);

// The processes in the view's order: each child after its parent, by
// parentage in the order of the forks, however deep the tree; each once,
// and every one there (one under no root too).
std::vector<int> parentage(const Model &model);

// Where a descriptor came from, in the view's words: "made here", "a copy
// of 4", "inherited from 8414", "open before the trace began".
std::string origin(const Model &model, const Holding &holding);

// Numbers as words join them, for the view and the picture alike:
// "0", "0 and 2", "0, 1 and 2".
std::string listed(const std::vector<int> &numbers);

}  // namespace tools
