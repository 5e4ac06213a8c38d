// The model's builder of descriptor tables: every call that makes, copies,
// closes or changes close-on-exec of a descriptor, followed in each
// process's table (model-descriptors.cpp).  model.cpp walks the record's
// processes and hands it each call.
#pragma once

#include "model.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tools::modelling {

inline bool is_fork(const Event &e)
{
	return e.is("clone") || e.is("clone3") || e.is("fork") || e.is("vfork");
}

inline bool is_thread(const Event &e) { return e.has_flag("CLONE_THREAD"); }

// A process's descriptor table: the holdings it has, by descriptor, in
// the descriptors' order.  Kept sparse, so that one high descriptor
// (1048575 of a read) costs one entry and not a megabyte a process.
class Table {
public:
	using Slot = std::pair<int, int>;  // descriptor, holding
	int at(int fd) const
	{
		auto it = find(fd);
		return it != slots_.end() && it->first == fd ? it->second : -1;
	}
	void put(int fd, int holding)
	{
		auto it = find(fd);
		if (it != slots_.end() && it->first == fd)
			it->second = holding;
		else
			slots_.insert(it, {fd, holding});
	}
	void erase(int fd)
	{
		if (auto it = find(fd); it != slots_.end() && it->first == fd)
			slots_.erase(it);
	}
	const std::vector<Slot> &slots() const { return slots_; }

private:
	static bool below(const Slot &slot, int fd) { return slot.first < fd; }
	std::vector<Slot>::iterator find(int fd)
	{
		return std::lower_bound(slots_.begin(), slots_.end(), fd, below);
	}
	std::vector<Slot>::const_iterator find(int fd) const
	{
		return std::lower_bound(slots_.begin(), slots_.end(), fd, below);
	}
	std::vector<Slot> slots_;
};

struct Builder {
	Builder(const Record &r, Model &model) : record(r), m(model) {}
	const Record &record;
	Model &m;
	std::unordered_map<std::string_view, int> files;  // by path: its object
	std::unordered_map<std::string_view, int> pipes;  // "pipe:[N]": its number (0: not yet)
	std::unordered_map<std::string_view, std::array<int, 3>>
		pipe_ends;  // its read, write and read-write end's objects
	// A pipe the command was given is numbered where the record first
	// names it, among the record's own, or after them all where it never does.
	bool giving = false;
	std::vector<int> unnumbered;  // objects
	std::vector<Table> tables;    // each process's
	std::vector<bool> started;
	std::vector<std::size_t> start;  // when each process's table began
	// Whether the first process's table at the start is known (a live
	// trace's): else 0, 1 and 2 first seen in use are taken as its own from
	// the start, as every shell gives them.
	bool known_start = false;

	// The path without what strace nests in it ("/dev/null<char 1:3>").
	static std::string_view bare(std::string_view path);

	void name_pipe(Object &o, int n);

	int pipe_number(std::string_view path);

	// The pipes given that the record never named: numbered after its own.
	void number_the_rest();

	int object(std::string_view path, Object::End end);

	Table &table(int p) { return tables[static_cast<std::size_t>(p)]; }

	int held(int p, int fd) { return fd >= 0 ? table(p).at(fd) : -1; }

	void end(int h, Holding::Went went, std::size_t at);

	int add(int p, int fd, Holding h);
	// A copy in `p` of holding `h`, as a fork or a shared table passes it on.
	int inherit(int p, int h, std::size_t at);

	// A new descriptor made by a call: "3<pipe:[1]>".
	int made(int p, std::string_view text, Object::End end, bool cloexec, std::size_t at);

	// A descriptor in use: the one held, or one that was open before the
	// trace saw it (inherited from outside, or the record began late).
	int use(int p, std::string_view text, std::string_view call, std::size_t at);

	// Made where strace named no object: "15" of an ioctl's TIOCGPTPEER.
	bool unnamed(int h) const;

	// The other side of a pseudo-terminal, which strace leaves unnamed: a
	// terminal, whichever it is.
	static constexpr std::string_view unnamed_terminal = "/dev/pts/?";
	int peer();

	bool ever(int p, int fd) const;

	// A descriptor first seen in use at event `at`, made by no call of the
	// record.  One of a saved record's 0, 1 and 2 is the command's own from
	// its start: where the process's parent never touched it, the parent had
	// it at the fork too, and every child it made before had it from its
	// fork, a fork copying the whole table.  Any other is shown where it is
	// first seen, and not guessed into earlier tables or other processes:
	// the record does not tell where it came from, nor since when.
	int before(int p, int fd, int object, std::size_t at);

	// A holding found late, copied into the children made before, and
	// theirs: as deep as the tree goes, one step at a time.
	void spread(int p, int h, std::size_t at);

	// Where a process's descriptors went with it: its end, or where its
	// identifier was given again, its end missing.
	std::size_t gone_at(int p) const;

	static Object::End guess(int fd, std::string_view call);

	void launch(int p, std::size_t at);

	// Processes made by clone with CLONE_FILES (and not CLONE_THREAD) share
	// one table with their parent, until an execve or an unshare gives one
	// a copy of its own: each one's change is every one's.
	std::vector<int> group;                 // each process's, or -1
	std::vector<std::vector<int>> members;  // each group's processes

	void share(int child, int parent);

	void leave(int p);

	// The others of `p`'s group made to hold what `p` holds after event `at`.
	void sync(int p, std::size_t at);

	void finish(int p, std::size_t at);

	void call(int p, std::size_t at, const Event &e);
};

// Drops the processes that turned out to be threads, and numbers the rest
// again: each one's new number by its old (-1: dropped).
std::vector<int> compact(Model &m, const std::vector<int> &merged,
			 std::vector<std::pair<std::size_t, int>> &forks);

}  // namespace tools::modelling
