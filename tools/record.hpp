// strace's record of `strace -f -yy` read into events, one a line, with the
// lines that strace split ("<unfinished ...>", "<... X resumed>") joined.
// The record's text stays where it is: every event refers into it, and
// nothing the program wrote (a quoted string) is unquoted or changed.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>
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
};

// The events in the order their calls began.  A split call is one event,
// at its start; its joined text lives in `joined`, which it refers into.
struct Record {
	std::vector<Event> events;
	std::deque<std::string> joined;

	Record() = default;
	Record(const Record &) = delete;  // the events refer into `joined`
	Record &operator=(const Record &) = delete;
	Record(Record &&) = default;
	Record &operator=(Record &&) = default;
};

// The calls the system-call view shows, live (strace's -e trace=) or from a
// full record: those of the lessons, of every descriptor's life, and every
// call a process may wait in (restart_syscall goes on with a wait that a
// signal cut short).
std::span<const std::string_view> traced_calls();
bool traced(std::string_view call);

// `text` must outlive the record: events refer into it.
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

}  // namespace tools
