// The view's own parts, shared by the files that make it up: the renaming
// of what strace wrote, an event's text as shown, and the writer of a
// process's lines.  Nothing outside the view's files includes this.
#pragma once

#include "view.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tools::viewing {

// Renames what strace wrote: descriptors by what they name, long hex
// numbers as 0x...; never inside a quoted string.
class Namer {
public:
	explicit Namer(const Model &m);

	void put(std::string_view t, std::string &out) const { put(t, out, 0, std::string::npos); }

	// The same from t[from] on, stopping where `out` holds `enough` bytes
	// or more and a piece may end (after printable text, so that its
	// escaping is the same in pieces as whole, and not after "AT_FDCWD",
	// which the name after it looks back at); returns where it stopped.
	std::size_t put(std::string_view t, std::string &out, std::size_t from, std::size_t enough) const;

	static bool piece_may_end(std::string_view out)
	{
		auto c = static_cast<unsigned char>(out.back());
		return c >= 0x20 && c < 0x7f && !out.ends_with("AT_FDCWD");
	}

	void name(std::string_view inner, std::string &out) const;

private:
	const Model &m_;
	std::unordered_map<std::string_view, int> pipes_;
	bool any_path_ = false;     // whether a pipe's name is other than "pipe:[N]"
	bool whole_paths_ = false;  // whether a path is shown as it stands: no working folder to drop
};

// An event as shown, in three parts: what comes before its arguments, the
// arguments (as the record has them, renamed as they are put), and what
// comes after; the arguments of an execve may be megabytes.
struct Parts {
	std::string head;
	std::string_view args;
	std::string tail;
};

// The parts of the event as shown; all empty where it is not shown.
void parts(const Namer &n, const Event &e, const ViewOptions &o, Parts &out);
// The event as shown, put after what `s` holds; nothing where it is not shown.
void text(const Namer &n, const Event &e, const ViewOptions &o, std::string &s);
// Whether a process's `k`th event, `e`, is left out of its calls: the C
// library's start-up and its own files (the reader marks them), and what
// strace tells of itself.
bool left_out(const Model &m, const Process &p, std::size_t k, const Event &e);
// The same of each of its events.
std::vector<char> hidden(const Model &m, const Process &p);
// Whether the line of its ending ("+++ exited with 0 +++") is among its calls shown.
bool end_shown(const Model &m, const Process &p);
// "read(0<pipe:1>)": the call and the descriptor it waits on; an open, the
// path it waits to open too ("openat(AT_FDCWD, "fifo")").
std::string waiting_in(const Namer &n, const Event &e);

// Arguments so long that a call's text is folded as it is made.
constexpr std::size_t long_args = std::size_t{1} << 20;

// The lines of a process's block, folded to the width and escaped, each
// handed to the sink.
class Writer {
public:
	Writer(const Model &m, const ViewOptions &o, const Sink &sink) : m_(m), o_(o), sink_(sink), names_(m)
	{
	}

	void put(std::string_view line, std::size_t hang, bool call);
	void head(int p);
	// A process's calls from its `from`th to before its `to`th, those not
	// left out.
	void calls(int p, std::size_t from, std::size_t to);
	// A call of arguments so long (an execve's of megabytes) that its text
	// is made and folded a piece at a time, never held whole: what line_
	// holds, then the call.  The same lines as put() makes of it whole.
	void long_call(const Event &e);
	// How it ended, and `notes`, the findings told where it ended.
	void ending(int p, std::span<const Finding *const> notes);
	void ended(int p, bool told);
	void findings(const std::vector<Finding> &all);

	// The mark before what is told where a process ended.
	std::string end_mark() const { return o_.unicode ? "  … " : "  ... "; }

private:
	void begin() const
	{
		if (o_.begins)
			o_.begins();
	}

	const Model &m_;
	const ViewOptions &o_;
	const Sink &sink_;
	Namer names_;
	std::string line_, safe_;
};

}  // namespace tools::viewing
