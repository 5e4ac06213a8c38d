// strace's record of `strace -f -yy` read into events, one a line, with the
// lines that strace split ("<unfinished ...>", "<... X resumed>") joined.
// Nothing the program wrote (a quoted string) is unquoted or changed.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tools {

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
		return kind == Kind::call && name.size() == call.size() &&
		       std::char_traits<char>::compare(name.data(), call.data(), call.size()) == 0;
	}
	// The result as a number ("3<pipe:[1]>" is 3); -1 for a failure or "?".
	long value() const;
	bool failed() const { return result.starts_with('-') || result.starts_with('?'); }
	// Cut short by a signal: begun again ("? ERESTARTSYS") or failed (EINTR).
	bool interrupted() const
	{
		return result.starts_with("? ERESTART") || result.find("EINTR") != result.npos;
	}
};

// Where a record's kept text lives: blocks that never move, so that the
// events may refer into them however the record grows or is moved.
class Store {
public:
	std::string_view keep(std::string_view text);

private:
	std::vector<std::unique_ptr<char[]>> blocks_;
	char *free_ = nullptr;
	std::size_t left_ = 0;
};

// The events in the order their calls began.  A split call is one event,
// at its start, its text joined.  Only what the view and the model use is
// kept: a call the view never shows (one not in its list, memory mapped
// of no file, the C library's own calls for its start-up and its files)
// is dropped, unless it names a descriptor the model may not know, makes
// or closes one, or tells that its thread went on after a signal; and
// then only its name, its first argument (all of them where it makes a
// descriptor) and its result are kept.  So a record costs what its shown
// calls, processes and descriptors cost, not its size.
struct Record {
	std::vector<Event> events;
	std::size_t joined = 0;   // lines that ended a call begun on an earlier one
	std::size_t dropped = 0;  // calls of no use to the view, not kept
	Store text;               // every event's text
};

// What a live trace asks strace for (its -e trace=): the calls the view
// shows and, besides, every call that makes, brings in or marks a
// descriptor, which the model follows though the view does not show it.
std::span<const std::string_view> traced_calls();
// The calls the system-call view shows, live or from a full record: those
// of the lessons, of every descriptor's life, and every call a process may
// wait in (restart_syscall goes on with a wait that a signal cut short).
bool traced(std::string_view call);
// A call the view shows in no case: one not in that list, or memory mapped
// of no file (the C library's start-up maps much of it).
bool never_shown(const Event &call);

// Reads a record in pieces as they come, cut anywhere: a big record is
// never held whole.
class Reader {
public:
	// `size`: about how big the record is, where that is known.
	explicit Reader(std::size_t size = 0);
	void add(std::string_view bytes);
	// A last line with no newline is read as it stands.
	Record finish();

private:
	enum class Keep {
		whole,  // all of it: a call the view may show, or a line of any other kind
		brief,  // only what the model reads of it
		none    // nothing: it tells the model nothing
	};
	void line(std::string_view line);
	void push(Event e, Keep keep = Keep::whole);
	void push_at(std::size_t at, const Event &e, Keep keep);
	void joined(std::size_t at, std::string_view rest);
	Keep finished(Event &call);
	bool library_call(const Event &call);

	Record r_;
	std::string part_;  // a line begun in an earlier piece
	std::size_t number_ = 0;
	// By identifier: its unfinished calls, the latest last (a thread's execve
	// resumes under the process's identifier, whose own call may wait too).
	std::unordered_map<int, std::vector<std::size_t>> pending_;
	std::unordered_map<std::size_t, std::string> heads_;  // the unfinished calls, as they began
	std::vector<std::size_t> unused_;                     // unfinished calls that ended of no use
	// Threads whose last call kept was cut short by a signal: the next call
	// of theirs is kept, for it tells that they went on.
	std::unordered_map<int, bool> cut_;
	// The descriptors that the C library opened for itself in each process
	// since its execve, by its identifier; a thread's are its process's.
	std::unordered_map<int, std::vector<char>> libraries_;
	std::unordered_map<int, int> threads_;  // a thread's identifier: its process's
	int last_pid_ = 0;                      // of this line (0: of none)
	int previous_ = 0;                      // of the line before
	bool last_kept_ = true;                 // whether that line was kept
};

Record read_record(std::string_view text);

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
// Whether the model reads all of a call the view never shows, and not only
// its first argument: ioctl's FIOCLEX, FIONCLEX and TIOCGPTPEER, a
// message that brought descriptors in, an unshare of the table, and how a
// process disposes of SIGCHLD.
bool read_whole(const Event &call);

}  // namespace tools
