// strace's record of `strace -f -yy` read into events, one a line, with the
// lines that strace split ("<unfinished ...>", "<... X resumed>") joined.
// Nothing the program wrote (a quoted string) is unquoted or changed.  This
// is the one place that knows strace's syntax: every other part reads a
// call's arguments and result as typed items (Item, Result), which are read
// from the kept text when asked for and never stored.
#pragma once

#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tools {

// One argument of a call, or one item of a struct or an array, as strace
// wrote it: "3</tmp/f>", "\"abc\"...", "O_RDONLY|O_CLOEXEC", "{st_mode=...}".
struct Item {
	enum class Kind {
		none,        // no such argument or field
		integer,     // 42, -1, 0x7f00, 0644 (octal, as strace writes a mode)
		descriptor,  // 3</tmp/f>: a number with the name -yy gave it
		string,      // "abc", or "abc"... where strace cut it
		flags,       // O_RDONLY|O_CLOEXEC, S_IFREG|0644, a single name: AT_FDCWD, NULL, F_SETFD
		structure,   // {a=1, b=2}: its items in `inner`
		array,       // [1, 2]: its items in `inner`
		text         // anything else, as it stands: 8192*1024, makedev(0x88, 0x1)
	};
	Kind kind = Kind::none;
	std::string_view text;   // the item, its key left out: "S_IFREG|0644"
	std::string_view key;    // a field's name: "st_mode" of "st_mode=S_IFREG|0644"
	long long value = 0;     // integer, descriptor: the number
	std::string_view path;   // a name in <...> after it, as strace escaped it: 3</tmp/f>, AT_FDCWD</w>
	std::string_view bytes;  // string: between the quotes, escaped as strace escapes them
	bool cut = false;        // string: strace wrote only its start ("abc"...)
	std::string_view inner;  // structure, array: between the brackets

	explicit operator bool() const { return kind != Kind::none; }
	// The descriptor it names: a number with a name, or a bare number where
	// the record has no names; -1 where it is none.
	int fd() const;
	// A number, descriptor or not, equal to `v`.
	bool is_number(long long v) const
	{
		return (kind == Kind::integer || kind == Kind::descriptor) && value == v;
	}
	// One of a flag set's names, whole: "O_CLOEXEC" is in O_RDONLY|O_CLOEXEC,
	// never in O_CLOEXEC_X or a path or string that holds it.
	bool has_flag(std::string_view flag) const;
	// A structure's or array's items, in order (none for any other kind).
	std::vector<Item> items() const;
	Item at(std::size_t index) const;
	// A structure's field by its name: "si_pid" of {si_signo=SIGCHLD, si_pid=8, ...}.
	Item field(std::string_view name) const;
};

// One item read from its text (a key "name=" taken off first).
Item read_item(std::string_view text);
// Items separated by commas, as in a call's arguments: "3<f>, \"a, b\", [1, 2]" is three.
std::vector<Item> read_items(std::string_view list);

// What a call returned, as strace wrote it after "= ".
struct Result {
	enum class Kind {
		none,        // no result: the call had not returned
		value,       // 0, 4096, 0x7f00 (and what strace added: "1 (in [3])")
		descriptor,  // 3</tmp/f>
		error,       // -1 ENOENT (No such file or directory)
		unknown      // ?, or ? ERESTARTSYS (To be restarted ...): the call did not return
	};
	Kind kind = Kind::none;
	long long value = 0;       // value, descriptor: the number; error: -1
	std::string_view path;     // descriptor: its name, as strace escaped it
	std::string_view error;    // error, unknown: "ENOENT", "EINTR", "ERESTARTSYS"; else empty
	std::string_view message;  // error, unknown: "No such file or directory"; value: "in [3]", "Timeout"

	int fd() const { return kind == Kind::descriptor ? static_cast<int>(value) : -1; }
	bool failed() const { return kind == Kind::error || kind == Kind::unknown; }
	// Cut short by a signal, to be begun again: ERESTARTSYS, ERESTARTNOINTR,
	// ERESTARTNOHAND, ERESTART_RESTARTBLOCK.
	bool restart() const { return error.starts_with("ERESTART"); }
	bool is_error(std::string_view name) const { return error == name; }
};

Result read_result(std::string_view text);

struct Event {
	enum class Kind {
		call,        // name(args) = result, or a call still unfinished at the end
		signal,      // --- SIGPIPE {si_signo=...} ---
		exited,      // +++ exited with N +++
		killed,      // +++ killed by SIGX +++ (or "(core dumped)")
		superseded,  // +++ superseded by execve in pid N +++: a thread became the process
		text         // a line it cannot read: shown as it stands
	};
	Kind kind = Kind::text;
	int pid = 0;              // as the line names it: a thread's own identifier for a thread
	std::string_view name;    // the call, or the signal (SIGPIPE)
	std::string_view args;    // between the call's parentheses, as strace wrote them
	std::string_view result;  // after "= ": "0", "3<pipe:[1]>", "-1 ENOENT (...)", "?"
	std::string_view line;    // the line without its identifier (for text: all of it)
	bool finished = true;     // false: the call had not returned when the record ended
	bool core = false;        // killed: "(core dumped)"
	bool own = false;         // the C library's own call, for its start-up or its files: not shown
	int status = 0;           // exited: its status; superseded: the thread that took over
	std::size_t number = 0;   // where it began: its line in the record, from 1

	// Asked of every event many times: the sizes first, then the bytes.
	bool is(std::string_view call) const
	{
		if (kind != Kind::call || name.size() != call.size())
			return false;
		// A name is a few bytes: compared here, not by a call to memcmp.
		for (std::size_t i = 0; i < call.size(); ++i)
			if (name[i] != call[i])
				return false;
		return true;
	}
	// The result as a number ("3<pipe:[1]>" is 3); -1 for a failure or "?".
	long value() const;
	bool failed() const { return result.starts_with('-') || result.starts_with('?'); }
	// Cut short by a signal: begun again ("? ERESTARTSYS") or failed (EINTR).
	bool interrupted() const
	{
		// Most calls are told at once, by the result's first byte or words.
		if (result.starts_with('?'))
			return returned().restart();
		return result.starts_with('-') && result.find("EINTR") != result.npos &&
		       returned().is_error("EINTR");
	}

	// The arguments as items, read from the kept text when asked.  A
	// signal's "{si_signo=SIGCHLD, ...}" is its one argument.
	Item arg(std::size_t index) const;
	std::size_t arg_count() const;
	std::vector<Item> arguments() const;
	// A flag among the arguments, whole, in a structure or array too:
	// clone's flags=CLONE_VM|CLONE_THREAD, clone3's {flags=...}, openat's O_CLOEXEC.
	bool has_flag(std::string_view flag) const;
	// A field of a structure among the arguments, the first so named:
	// waitid's si_pid, a signal's si_pid or si_status.
	Item field(std::string_view name) const;
	// The first argument that is a named descriptor (mmap's fifth, say), or none.
	Item first_descriptor() const;
	// What the call returned; none for a call that had not.
	Result returned() const { return kind == Kind::call && finished ? read_result(result) : Result{}; }
};

// Where a record's kept text lives: blocks that never move, so that the
// events may refer into them however the record grows or is moved.
class Store {
public:
	// The text kept, a newline after it (not part of what is returned).
	std::string_view keep(std::string_view text);

private:
	std::vector<std::unique_ptr<char[]>> blocks_;
	char *free_ = nullptr;
	std::size_t left_ = 0;
};

// A record file's bytes, mapped read-only, for its events to refer into
// without a copy.  Its pages are given back to the system as they are
// read, every so many bytes: the kernel reads a page again from the file
// where it is looked at again, so what the record's text costs in memory
// stays a few megabytes however big the file is.  Where the file is cut
// shorter while it is mapped, the bytes past its new end read as zeros
// (and cut() tells so), in place of the signal that would end the program.
class Mapping {
public:
	// None where `fd` is no regular file that can be mapped, or is empty.
	static std::unique_ptr<Mapping> of(int fd);
	Mapping(const Mapping &) = delete;
	Mapping &operator=(const Mapping &) = delete;
	~Mapping();
	std::string_view bytes() const { return {at_, size_}; }
	bool holds(std::string_view text) const
	{
		return !text.empty() && text.data() >= at_ && text.data() + text.size() <= at_ + size_;
	}
	// So many bytes of it were read: every page given back once enough were.
	void read(std::size_t bytes) const;
	// Whether the file was cut shorter while it was read.
	static bool cut();

private:
	Mapping(const char *at, std::size_t size) : at_(at), size_(size) {}
	const char *at_;
	std::size_t size_;
	mutable std::atomic<std::size_t> read_ = 0;
};

// The events of a record, each kept in a few bytes (where its line is,
// and where its name, arguments and result are in that line) and read
// back as an Event when asked for: a big record costs some 12 bytes a
// kept call besides its text.
class Events {
	// 8 bytes: where the line is (from its block's first line of the
	// mapping, or of the store), and where its name, arguments and
	// result are in it.  Its size is kept beside it in a byte, where the
	// line is short, as most are: a line kept ends at a newline, and a
	// long one is read as far as that again.  Its identifier and line
	// number are the block's to keep, in fewer bytes.  The fields, from
	// the lowest bit: the line's offset (26 bits, signed), its place (1),
	// its kind (3), finished, core and own (1 each), where the name is
	// (6) and its size (5), the gap from the name to the arguments (2);
	// then, of a call, the size of its result (10) and the gap from its
	// arguments to its result (8), or, of any other kind, the arguments'
	// size or the status (18).
	using Slot = std::uint64_t;
	// A block of events.  The identifiers of its events are few (a process
	// calls many times), each kept as its place among them in a byte, and
	// their line numbers are near one another, each kept as how far it is
	// from the block's first in two bytes; a block whose events are too
	// many processes, or too far apart, keeps each whole.
	struct Block {
		std::unique_ptr<Slot[]> slots;
		// Each line's size where it is short, as most are: found again
		// (to the newline) only for a longer one.
		std::unique_ptr<std::uint8_t[]> sizes;
		const char *base[2] = {nullptr, nullptr};
		std::vector<std::int32_t> palette;            // the identifiers met, up to 255
		std::unique_ptr<std::uint8_t[]> pid_at;       // each event's, in the palette
		std::unique_ptr<std::int32_t[]> pids;         // each event's, where the palette is full
		std::uint32_t first = 0;                      // the line number of its first event set
		bool numbered = false;                        // whether `first` is set
		std::unique_ptr<std::uint16_t[]> from_first;  // each event's number, from `first`
		std::unique_ptr<std::uint32_t[]> numbers;     // each event's, where one is too far
		std::uint8_t last = 0;                        // the palette's place last set
		std::array<std::uint8_t, 16> hints{};         // by an identifier's last bits, its place there

		int pid(std::size_t k) const { return pids ? pids[k] : palette[pid_at[k]]; }
		void set_pid(std::size_t k, int pid);
		std::size_t number(std::size_t k) const
		{
			return numbers ? numbers[k] : first + from_first[k];
		}
		void set_number(std::size_t k, std::uint32_t number);
	};
	Event decode(const Block &b, std::size_t k) const;
	// The line that starts at `start`, as far as its newline: in the
	// mapping (`mapped`), or in the store.
	std::string_view line_at(const char *start, bool mapped) const;
	// The slot's line put at `line`, from the block's first of its kind.
	static bool place(Block &b, const char *line, bool mapped, Slot &s);
	// A line of the mapping looked at: its pages are counted as read.
	void looked_at(const char *line, std::size_t size) const;

public:
	Events() = default;

	class iterator {
	public:
		using value_type = Event;
		using reference = Event;
		using difference_type = std::ptrdiff_t;
		using iterator_concept = std::random_access_iterator_tag;
		using iterator_category = std::input_iterator_tag;
		struct Arrow {
			Event e;
			const Event *operator->() const { return &e; }
		};
		iterator() = default;
		iterator(const Events *of, std::size_t at) : of_(of), at_(at) {}
		Event operator*() const { return (*of_)[at_]; }
		Arrow operator->() const { return {(*of_)[at_]}; }
		Event operator[](difference_type n) const
		{
			return (*of_)[at_ + static_cast<std::size_t>(n)];
		}
		iterator &operator++() { return ++at_, *this; }
		iterator operator++(int) { return {of_, at_++}; }
		iterator &operator--() { return --at_, *this; }
		iterator operator--(int) { return {of_, at_--}; }
		iterator &operator+=(difference_type n) { return at_ += static_cast<std::size_t>(n), *this; }
		iterator &operator-=(difference_type n) { return at_ -= static_cast<std::size_t>(n), *this; }
		friend iterator operator+(iterator i, difference_type n) { return i += n; }
		friend iterator operator+(difference_type n, iterator i) { return i += n; }
		friend iterator operator-(iterator i, difference_type n) { return i -= n; }
		friend difference_type operator-(const iterator &a, const iterator &b)
		{
			return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
		}
		friend bool operator==(const iterator &a, const iterator &b) { return a.at_ == b.at_; }
		friend auto operator<=>(const iterator &a, const iterator &b) { return a.at_ <=> b.at_; }

	private:
		const Events *of_ = nullptr;
		std::size_t at_ = 0;
	};
	using const_iterator = iterator;
	using value_type = Event;

	std::size_t size() const { return size_; }
	bool empty() const { return size_ == 0; }
	Event operator[](std::size_t at) const;
	// An event's name and identifier alone, read at less cost.
	std::string_view name(std::size_t at) const;
	int pid(std::size_t at) const;
	Event::Kind kind_at(std::size_t at) const;
	Event front() const { return (*this)[0]; }
	Event back() const { return (*this)[size_ - 1]; }
	iterator begin() const { return {this, 0}; }
	iterator end() const { return {this, size_}; }

	// The event's text must outlive the events (the record's Store, or
	// its mapping); a view outside its line is kept empty.
	void push_back(const Event &e);
	void set(std::size_t at, const Event &e);
	void set_pid(std::size_t at, int pid);
	// The event at `from` put at `to` as it is, its slot copied and not
	// read back: the place it leaves is to be written over, or cut off.
	void move(std::size_t from, std::size_t to);
	void pop_back() { --size_; }
	void resize(std::size_t size);  // never longer
	// The mapping whose pages are given back as the events are read.
	void watch(const Mapping *mapping) { mapping_ = mapping; }

private:
	std::vector<Block> blocks_;
	std::size_t size_ = 0;
	std::vector<Event> odd_;  // events whose places do not fit a slot
	const Mapping *mapping_ = nullptr;
};

// Which calls the caller will show whole: the rest are kept only as far as
// the model reads them.  An empty filter keeps every call whole.
using Shown = std::function<bool(const Event &call)>;

// The events in the order their calls began.  A split call is one event,
// at its start, its text joined.  A call the caller's filter does not show
// (and the C library's own calls for its start-up and its files) is
// dropped, unless the model reads it: it names a descriptor the model may
// not know, makes, copies or closes one, changes close-on-exec, makes or
// ends a process, or tells that its thread went on after a signal; and
// then only what the model reads of it is kept (its name, its first
// argument or all of them, its result).  So a record costs what its shown
// calls, processes and descriptors cost, not its size.
struct Record {
	Events events;
	std::size_t joined = 0;   // lines that ended a call begun on an earlier one
	std::size_t dropped = 0;  // calls of no use to the view, not kept
	std::size_t forks = 0;    // calls that may have made a process or a thread, kept or not
	// Lines longer than longest_line, read only as far as that: how many,
	// and the first one's number.
	std::size_t cut = 0;
	std::size_t first_cut = 0;
	// Whether strace named descriptors (-yy, or -y): "3</tmp/f>"; and whether
	// any call gave one bare ("close(3)", "= 3" of an open).  A record
	// with bare ones and no names cannot tell what a descriptor is.
	bool named_descriptors = false;
	bool bare_descriptors = false;
	Store text;                        // every event's text, where it is not in the mapping
	std::unique_ptr<Mapping> mapping;  // the record file, where its events refer into it
};

// Whether a call's value is a descriptor it made or copied (open, socket,
// dup, ...): told by its number alone in a record made without -yy.
bool gives_descriptor(std::string_view call);
// What a live trace asks strace for (its -e trace=): the calls the view
// shows and, besides, every call that makes, brings in or marks a
// descriptor, which the model follows though the view does not show it.
std::span<const std::string_view> traced_calls();
// The calls the system-call view shows, live or from a full record: those
// of the lessons, of every descriptor's life, and every call a process may
// wait in (restart_syscall goes on with a wait that a signal cut short).
bool traced(std::string_view call);

// The longest line read: strace cuts every string it writes (-s), and an
// execve's whole argument list, escaped, stays some megabytes.  A longer
// line (a file of no newline, /dev/zero) is read as its first so many
// bytes, and the rest of it is passed over.
inline constexpr std::size_t longest_line = std::size_t{16} << 20;

// Reads a record in pieces as they come, cut anywhere: a big record is
// never held whole.
class Reader {
public:
	// `size`: about how big the record is, where that is known; `shown`:
	// the calls the caller shows, kept whole.
	explicit Reader(std::size_t size = 0, Shown shown = {});
	// The record is the file mapped: the pieces given to add() are its
	// bytes, in order, and the events refer into it, copying none.
	void borrow(std::unique_ptr<Mapping> mapping);
	void add(std::string_view bytes);
	// The record ended in the middle of a line, where strace was stopped:
	// the line is ended as strace ends a call that has not returned, unless
	// its result is there already.
	void cut_short();
	// A last line with no newline is read as it stands.
	Record finish();

private:
	enum class Keep {
		whole,  // all of it: a call the view may show, or a line of any other kind
		brief,  // only what the model reads of it
		none    // nothing: it tells the model nothing
	};
	// The identifier of the first process while it is not known: strace
	// onto standard error writes a process's lines unprefixed while it is
	// the only one.
	static constexpr int anonymous = -1;
	void line(std::string_view line);
	void read(std::string_view line);
	void note(const Event &e);
	void resolve(int pid);
	void attach(int pid);
	int sole() const;
	bool forking() const;
	static constexpr std::size_t npos = static_cast<std::size_t>(-1);
	void push(Event e, Keep keep = Keep::whole, std::size_t at = npos);
	void push_at(std::size_t at, const Event &e, Keep keep);
	void put(const Event &e, std::size_t at);
	void compact();
	bool &cut_of(int pid);
	void joined(std::size_t at, std::string_view rest);
	Keep finished(Event &call);
	bool library_call(const Event &call);

	Shown shown_;
	Record r_;
	std::string part_;                // a line begun in an earlier piece
	std::string brief_;               // what is kept of a call kept brief, as it is put together
	bool skipping_ = false;           // in a line cut at its longest, to its end
	std::string_view lying_;          // a line begun in an earlier piece of the mapping
	std::string carried_;             // a line that strace's "Process N attached" cut short
	std::vector<int> children_told_;  // the processes strace told of meanwhile
	std::size_t number_ = 0;
	// By identifier: its unfinished calls, the latest last (a thread's execve
	// resumes under the process's identifier, whose own call may wait too).
	std::unordered_map<int, std::vector<std::size_t>> pending_;
	std::unordered_map<std::size_t, std::string> heads_;  // the unfinished calls, as they began
	std::vector<std::size_t> unused_;                     // unfinished calls that ended of no use
	// Threads whose last call kept was cut short by a signal: the next call
	// of theirs is kept, for it tells that they went on.
	std::unordered_map<int, bool> cut_;
	int cut_pid_ = 0;           // the thread last asked of cut_,
	bool *cut_last_ = nullptr;  // and its place there (none: to be found)
	// The descriptors that the C library opened for itself in each process
	// since its execve, by its identifier; a thread's are its process's.
	std::unordered_map<int, std::vector<int>> libraries_;
	std::unordered_map<int, int> threads_;  // a thread's identifier: its process's
	int last_pid_ = 0;                      // of this line (0: of none)
	int previous_ = 0;                      // of the line before
	bool last_kept_ = true;                 // whether that line was kept
	std::unordered_set<int> live_;          // the identifiers alive, as far as the record tells
	int last_live_ = 0;                     // the last one put there
	std::unordered_set<int> children_;      // made while `anonymous` was not known
	std::unordered_set<int> unseen_;        // children made whose lines have not come yet
	int last_sole_ = 0;                     // of the last unprefixed line
	bool unknown_ = false;                  // whether lines of `anonymous` were read
	std::vector<std::size_t> anonymous_;    // the events of `anonymous` kept
	bool prefixed_ = false;                 // whether any line named its process
	bool whole_ = false;                    // whether every line does (strace -f -o FILE)
};

Record read_record(std::string_view text, Shown shown = {});

// Arguments split at the commas between them, outside quotes, brackets,
// braces and descriptor names: "3<f>, \"a, b\", [1, 2]" is three.
std::vector<std::string_view> split_args(std::string_view args);
// The argument at `index` alone (from 0), read no further than it; empty
// where there are fewer.
std::string_view nth_arg(std::string_view args, std::size_t index);
std::size_t count_args(std::string_view args);

// A descriptor as strace names it with -yy: "3</tmp/f>" is 3 and
// "/tmp/f"; "0</dev/null<char 1:3>>" is 0 and "/dev/null<char 1:3>".
struct Named {
	int fd = -1;            // -1 where `text` is no descriptor
	std::string_view path;  // as strace escaped it; empty where -yy gave none
};
Named named(std::string_view text);

// Every byte of a text that a terminal could obey, or that is no part of a
// whole UTF-8 character: C0 controls but the tab, DEL, C1 controls (U+0080
// to U+009F, "\xc2\x9b"), and a byte of no character (a raw "\x9b", "\xff").
bool has_controls(std::string_view text);
// A character that is there but shows as nothing, or turns the text around
// it (U+200B, U+202E, U+2028, U+E0041, ...): escaped as a control is, so
// that a name reads as what it is.
bool hidden_character(unsigned code_point);
// The text with each of them escaped as strace escapes a byte ("\33",
// "\r", "\302\233"), put after what `out` holds.
void escape_controls(std::string_view text, std::string &out);

// Where a quoted string that opens at `at` ends (past its closing quote),
// and where a name in <...> that opens at `at` ends (past its '>'): the
// text's size where it does not.
std::size_t past_quote(std::string_view text, std::size_t at);
std::size_t past_name(std::string_view text, std::size_t at);

// --- What a call tells of descriptors besides its result ---------------------

// Whether `flag` is one of the flags a call's arguments name, outside their
// quoted strings and descriptor names: "O_RDONLY|O_CLOEXEC" names
// O_CLOEXEC; a file named "O_CLOEXEC" does not.
bool names_flag(std::string_view args, std::string_view flag);
// Whether they name a flag that makes a new descriptor close-on-exec:
// O_CLOEXEC (openat2's struct too), SOCK_CLOEXEC, EFD_CLOEXEC, SFD_CLOEXEC,
// TFD_CLOEXEC, EPOLL_CLOEXEC, IN_CLOEXEC, MFD_CLOEXEC, MSG_CMSG_CLOEXEC, ...
bool names_cloexec(std::string_view args);
// The descriptors a recvmsg or recvmmsg received with SCM_RIGHTS, as strace
// names them in the message ("19</dev/null<char 1:3>>"), in order.
std::vector<std::string_view> received(std::string_view args);
// The descriptor a clone or clone3 with CLONE_PIDFD gave its caller for
// the child, as strace names it ("3<pid:3240>..."); empty where none.
std::string_view pidfd(std::string_view args);

}  // namespace tools
