#include "model.hpp"

#include "model-descriptors.hpp"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace tools {

using modelling::Builder;
using modelling::compact;
using modelling::is_fork;
using modelling::is_thread;

namespace {

// The signal's name as strace writes it.
std::string_view signal_name(int sig)
{
	switch (sig) {
	case SIGHUP:
		return "SIGHUP";
	case SIGINT:
		return "SIGINT";
	case SIGQUIT:
		return "SIGQUIT";
	case SIGKILL:
		return "SIGKILL";
	case SIGTERM:
		return "SIGTERM";
	case SIGALRM:
		return "SIGALRM";
	case SIGUSR1:
		return "SIGUSR1";
	case SIGUSR2:
		return "SIGUSR2";
	case SIGPIPE:
		return "SIGPIPE";
	default:
		return {};
	}
}

// Each event's process while the model is made, in a byte an event:
// the processes of 4096 events in a row are few, each kept once beside
// them (a block of more keeps each whole).  A number every event would be
// 4 bytes each while the tables are made, the model's peak.
class Column {
public:
	explicit Column(std::size_t size) : size_(size), blocks_((size + chunk - 1) / chunk) {}
	std::size_t size() const { return size_; }
	int operator[](std::size_t at) const
	{
		const Block &b = blocks_[at / chunk];
		if (!b.whole.empty())
			return b.whole[at % chunk];
		return b.code.empty() ? -1 : b.palette[b.code[at % chunk]];
	}
	void set(std::size_t at, int p)
	{
		Block &b = blocks_[at / chunk];
		if (!b.whole.empty()) {
			b.whole[at % chunk] = p;
			return;
		}
		if (b.code.empty()) {
			b.code.assign(chunk, 0);
			b.palette.assign(1, -1);  // 0: none
		}
		if (b.palette[b.last] != p) {
			// Where each process is in its block's palette, by process:
			// found at once, where a search of the palette each time
			// processes take turns would cost more than the rest.
			const auto stamp = static_cast<std::uint32_t>(at / chunk + 1) << 8;
			if (p >= 0 && static_cast<std::size_t>(p) >= places_.size())
				places_.resize(static_cast<std::size_t>(p) + 1, 0);
			auto known = b.palette.begin();  // none: the first
			if (p >= 0 && (places_[static_cast<std::size_t>(p)] & ~0xffU) == stamp) {
				known += places_[static_cast<std::size_t>(p)] & 0xffU;
			} else if (p >= 0 && b.palette.size() < 256) {
				b.palette.push_back(p);
				known = b.palette.end() - 1;
				places_[static_cast<std::size_t>(p)] =
					stamp | static_cast<std::uint32_t>(b.palette.size() - 1);
			} else if (p >= 0) {
				known = b.palette.end();
			}
			if (known == b.palette.end()) {
				// Too many for a byte each: each kept whole.
				b.whole.resize(chunk);
				for (std::size_t k = 0; k < chunk; ++k)
					b.whole[k] = b.palette[b.code[k]];
				std::vector<std::uint8_t>().swap(b.code);
				std::vector<int>().swap(b.palette);
				b.whole[at % chunk] = p;
				return;
			}
			b.last = static_cast<std::uint8_t>(known - b.palette.begin());
		}
		b.code[at % chunk] = b.last;
	}
	// Every process numbered again: `to` of each.
	template <class To>
	void renumber(const To &to)
	{
		places_.clear();
		for (Block &b : blocks_) {
			for (int &p : b.whole)
				p = to(p);
			for (int &p : b.palette)
				p = to(p);
		}
	}

private:
	static constexpr std::size_t chunk = 4096;
	struct Block {
		std::vector<std::uint8_t> code;  // each event's place in the palette
		std::vector<int> palette;        // the processes met; none (-1) first
		std::vector<int> whole;          // each event's, where the palette is full
		std::uint8_t last = 0;           // the palette's place last set
	};
	std::size_t size_;
	std::vector<Block> blocks_;
	// By process: its block's number (from 1) and its place in that
	// block's palette, where it was set last.
	std::vector<std::uint32_t> places_;
};

// Reads a path as strace escaped it back into bytes, as far as `bytes`
// goes: how much of the escaped text matched, or npos.
std::size_t match_escaped(std::string_view escaped, std::string_view bytes)
{
	std::size_t i = 0;
	for (char want : bytes) {
		if (i >= escaped.size())
			return std::string_view::npos;
		char c = escaped[i];
		unsigned char got = static_cast<unsigned char>(c);
		std::size_t len = 1;
		if (c == '\\' && i + 1 < escaped.size()) {
			char n = escaped[i + 1];
			len = 2;
			if (n >= '0' && n <= '7') {
				unsigned v = 0;
				std::size_t k = i + 1;
				while (k < escaped.size() && k < i + 4 && escaped[k] >= '0' &&
				       escaped[k] <= '7')
					v = v * 8 + static_cast<unsigned>(escaped[k++] - '0');
				got = static_cast<unsigned char>(v);
				len = k - i;
			} else if (n == 'x' && i + 3 < escaped.size()) {
				got = static_cast<unsigned char>(
					std::stoi(std::string(escaped.substr(i + 2, 2)), nullptr, 16));
				len = 4;
			} else {
				static const std::string_view from = "ntrvfab", to = "\n\t\r\v\f\a\b";
				std::size_t at = from.find(n);
				got = static_cast<unsigned char>(at == from.npos ? n : to[at]);
			}
		}
		if (got != static_cast<unsigned char>(want))
			return std::string_view::npos;
		i += len;
	}
	return i;
}

}  // namespace

void *grow_pages(void *at, std::size_t size, std::size_t bigger)
{
	void *grown = nullptr;
	if (at != nullptr) {
		grown = mremap(at, size, bigger, MREMAP_MAYMOVE);
	} else {
		// Pages of no file: no descriptor.
		// cppcheck-suppress invalidFunctionArg
		grown = mmap(nullptr, bigger, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	}
	if (grown == MAP_FAILED)
		throw std::bad_alloc();
	return grown;
}

void free_pages(void *at, std::size_t size)
{
	if (at != nullptr)
		munmap(at, size);
}

std::string Object::what() const
{
	if (kind != Kind::pipe || end == End::none)
		return name;
	return name + (end == End::read    ? " read end"
		       : end == End::write ? " write end"
					   : " read and write end");
}

Owners::Owners(const Record &record, std::span<const Process> processes)
    : record_(&record), processes_(processes), size_(record.events.size())
{
	// Counted first, so that they are held once, never while they are
	// copied to grow.
	starts_.reserve(
		std::accumulate(processes.begin(), processes.end(), processes.size(),
				[](std::size_t n, const Process &x) { return n + x.threads.size(); }));
	for (std::size_t p = 0; p < processes.size(); ++p) {
		const Process &x = processes[p];
		const auto from = static_cast<std::uint32_t>(x.first);
		starts_.push_back({x.pid, from, static_cast<int>(p)});
		std::ranges::transform(x.threads, std::back_inserter(starts_), [&](int tid) {
			return Start{tid, from, static_cast<int>(p)};
		});
	}
	std::ranges::sort(starts_, {}, [](const Start &s) { return std::pair(s.pid, s.from); });
}

bool Owners::holds(int process, std::size_t at) const
{
	const Calls &calls = processes_[static_cast<std::size_t>(process)].calls;
	return std::ranges::binary_search(calls, at);
}

int Owners::operator[](std::size_t at) const
{
	if (record_ == nullptr || at >= size_)
		return -1;
	const Events &events = record_->events;
	// A line of no process is the block's it stands in: the one before.
	while (events.pid(at) == 0 && events[at].kind == Event::Kind::text)
		if (at-- == 0)
			return -1;
	// The latest process by then of its identifier, or one before it (an
	// identifier given again), is the one whose events hold it.
	const int pid = events.pid(at);
	auto first = std::ranges::lower_bound(starts_, pid, {}, &Start::pid);
	auto last =
		std::ranges::upper_bound(first, starts_.end(), std::pair(pid, static_cast<std::uint32_t>(at)),
					 {}, [](const Start &s) { return std::pair(s.pid, s.from); });
	for (auto it = last; it != first;)
		if (--it; holds(it->process, at))
			return it->process;
	// Else whichever holds it (a line told before its process was known).
	for (std::size_t p = 0; p < processes_.size(); ++p)
		if (holds(static_cast<int>(p), at))
			return static_cast<int>(p);
	return -1;
}

std::vector<const Holding *> Model::table(int process, std::size_t at) const
{
	std::vector<const Holding *> t;
	if (process < 0 || static_cast<std::size_t>(process) >= processes.size())
		return t;
	for (int h : processes[static_cast<std::size_t>(process)].holdings) {
		const Holding &x = holdings[static_cast<std::size_t>(h)];
		if (at == never ? x.until == never : x.held(at))
			t.push_back(&x);
	}
	std::ranges::sort(t, {}, &Holding::fd);
	return t;
}

std::vector<const Holding *> Model::holders(int pipe, Object::End end, std::size_t at) const
{
	std::vector<const Holding *> t;
	for (const Holding &x : holdings) {
		const Object &o = objects[static_cast<std::size_t>(x.object)];
		if (o.kind == Object::Kind::pipe && o.pipe == pipe &&
		    (o.end == end || o.end == Object::End::both) &&
		    (at == never ? x.until == never : x.held(at)))
			t.push_back(&x);
	}
	return t;
}

std::string_view image(const Event &execve)
{
	if (execve.is("execveat")) {
		// execveat(dir, path, ...): the path where one is given (from
		// AT_FDCWD, or a name in the folder `dir` is open on); with
		// AT_EMPTY_PATH, as fexecve calls it, the file `dir` is open on.
		Item dir = execve.arg(0), path = execve.arg(1);
		if (path.kind == Item::Kind::string && !path.bytes.empty())
			return path.bytes;
		if (!dir.path.empty())
			return dir.path;
		return "(the program its descriptor is open on)";
	}
	Item path = execve.arg(0);
	return path.kind == Item::Kind::string ? path.bytes : std::string_view();
}

std::string_view program_of(const Record &record, std::span<const Process> processes, int process,
			    std::size_t at)
{
	if (process < 0 || static_cast<std::size_t>(process) >= processes.size())
		return {};
	// Its latest program by then, or what its parent ran at the fork (set
	// when the fork was read, so no walk up a tree however deep).
	const Process &p = processes[static_cast<std::size_t>(process)];
	for (std::size_t k = p.execs.size(); k-- > 0;)
		if (at == never || p.execs[k] <= at)
			return image(record.events[p.execs[k]]);
	return p.copy_of;
}

std::string who_of(const Record &record, std::span<const Process> processes, int process, std::size_t at)
{
	std::string s = "process " + std::to_string(processes[static_cast<std::size_t>(process)].pid);
	if (std::string_view prog = program_of(record, processes, process, at); !prog.empty())
		s += " (" + std::string(prog) + ")";
	return s;
}

std::string_view Model::program(int process, std::size_t at) const
{
	return program_of(*record, processes, process, at);
}

std::string Model::who(int process, std::size_t at) const { return who_of(*record, processes, process, at); }

std::string Model::path(std::string_view escaped) const
{
	if (!cwd.empty() && cwd != "/") {
		std::size_t n = match_escaped(escaped, cwd);
		if (n != std::string_view::npos && n < escaped.size() && escaped[n] == '/' &&
		    n + 1 < escaped.size())
			return std::string(escaped.substr(n + 1));
	}
	return std::string(escaped);
}

// How a process disposes of SIGCHLD, as its rt_sigaction calls tell.

bool Model::reaps_children(int process, std::size_t at) const
{
	bool exec = false;  // an execve since: only SIG_IGN is kept
	for (int depth = 0; process >= 0 && depth < 100000; ++depth) {
		const Process &p = processes[static_cast<std::size_t>(process)];
		// Its latest action for SIGCHLD by then, and whether an execve came after.
		auto set = std::ranges::upper_bound(p.sigchld, at);
		auto ran = std::ranges::upper_bound(p.execs, at);
		if (set != p.sigchld.begin()) {
			const std::size_t last = *std::prev(set);
			exec = exec || (ran != p.execs.begin() && *std::prev(ran) > last);
			Item act = event(last).arg(1);
			if (act.field("sa_handler").has_flag("SIG_IGN"))
				return true;
			// A handler is reset at an execve, and the flags cleared.
			return !exec && act.field("sa_flags").has_flag("SA_NOCLDWAIT");
		}
		exec = exec || ran != p.execs.begin();
		at = p.fork;
		process = p.parent;
	}
	return false;
}

std::size_t Model::waiting_at(int process, std::size_t at) const
{
	if (process < 0 || static_cast<std::size_t>(process) >= processes.size())
		return never;
	const Process &p = processes[static_cast<std::size_t>(process)];
	auto end = at == never ? p.calls.end() : std::ranges::upper_bound(p.calls, at);
	for (auto it = std::make_reverse_iterator(end); it != p.calls.rend(); ++it) {
		const Event &e = event(*it);
		if (e.kind != Event::Kind::call || e.pid != p.pid)
			continue;
		// "= ?": it never returned, the process killed in it (by SIGKILL).
		bool died = e.result == "?" && !e.is("exit") && !e.is("exit_group") && !e.is("execve") &&
			    !e.is("execveat");
		return !e.finished || e.interrupted() || died ? *it : never;
	}
	return never;
}

TraceEnd end_of(const Record &record)
{
	// The command is the first process; how it ended, the first ending of
	// its identifier.  Only its own events are read whole.
	const Events &events = record.events;
	std::size_t first = 0;
	while (first < events.size() && events.pid(first) == 0)
		++first;
	if (first == events.size())
		return {};
	const int pid = events.pid(first);
	for (std::size_t i = first; i < events.size(); ++i) {
		if (events.pid(i) != pid)
			continue;
		const Event e = events[i];
		if (e.kind != Event::Kind::exited && e.kind != Event::Kind::killed)
			continue;
		if (e.kind != Event::Kind::killed)
			return {};
		static constexpr int stopping[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
		const int *sig =
			std::ranges::find_if(stopping, [&](int s) { return e.name == signal_name(s); });
		if (sig == std::end(stopping))
			return {};
		return {.how = TraceEnd::How::signal, .signal = *sig};
	}
	return {};
}

Model model(const Record &record, std::string_view cwd, TraceEnd stop, const std::vector<Given> &given,
	    const std::function<void()> &between)
{
	// A look for the caller every so many calls, in each pass over them.
	auto heed = [&](std::size_t i) {
		if (between && i % 65536 == 65535)
			between();
	};
	Model m;
	m.record = &record;
	m.cwd = std::string(cwd);
	while (m.cwd.size() > 1 && m.cwd.back() == '/')
		m.cwd.pop_back();
	m.trace_end = stop;
	m.start_known = !given.empty();
	const auto &events = record.events;
	// Each event's process while the model is made; asked of the
	// processes' lists of events once it is.
	Column owner(events.size());

	// The processes: who each line belongs to, who made whom, and when a
	// process ended, so that an identifier used again starts a new one.
	std::unordered_map<int, int> live;  // identifier (of a process or a thread): its process
	std::unordered_map<int, int> gone;  // identifiers of a process that ended, until used again
	std::unordered_map<int, std::pair<int, std::size_t>>
		awaited;                       // a fork's child not yet seen: its parent, the fork
	std::unordered_map<int, int> threads;  // a thread's clone's result not yet seen: its process
	std::vector<std::pair<std::size_t, int>> forks;  // fork event: the child made
	std::vector<int> merged;                         // "processes" that were threads seen early
	std::unordered_map<int, int> into;               // each of them: the process it was a thread of
	auto fresh = [&](int pid, std::size_t at) {
		int p = static_cast<int>(m.processes.size());
		m.processes.push_back({.pid = pid, .first = at});
		live[pid] = p;
		return p;
	};
	auto retire = [&](int p) {
		Process &x = m.processes[static_cast<std::size_t>(p)];
		for (int tid : x.threads)
			if (auto it = live.find(tid); it != live.end() && it->second == p) {
				live.erase(it);
				gone[tid] = p;
			}
		if (auto it = live.find(x.pid); it != live.end() && it->second == p) {
			live.erase(it);
			gone[x.pid] = p;
		}
	};
	auto adopt = [&](int parent, int child, std::size_t at) {
		Process &c = m.processes[static_cast<std::size_t>(child)];
		c.parent = parent;
		c.fork = at;
		c.copy_of = m.program(parent, at);
		m.processes[static_cast<std::size_t>(parent)].children.push_back(child);
		forks.emplace_back(at, child);
	};

	// Held once, never while copied to grow: a process for each fork,
	// and the first (a record may tell of more, its identifiers reused).
	m.processes.reserve(record.forks + 1);
	// The calls this pass reads more of than their process: by name alone.
	auto telling = [](std::string_view name) {
		// Their first letters first: most calls are told by them alone.
		if (name.empty() || (name.front() != 'c' && name.front() != 'e' && name.front() != 'f' &&
				     name.front() != 'v'))
			return false;
		return name == "clone" || name == "clone3" || name == "fork" || name == "vfork" ||
		       name == "execve" || name == "execveat" || name == "exit_group" || name == "exit";
	};
	int last_pid = 0, last_p = -1;  // the process of the event before, where still live
	for (std::size_t i = 0; i < events.size(); ++i) {
		heed(i);
		// Most events are read no further than their kind, process and name.
		const Event::Kind kind = events.kind_at(i);
		const int pid = events.pid(i);
		if (kind == Event::Kind::text && pid == 0) {
			// A line of no process stays where it was, in the block before it.
			owner.set(i, i > 0 ? owner[i - 1] : -1);
			continue;
		}
		int p;
		bool is_live = true;  // whether live[pid] is p now
		if (pid == last_pid && last_p >= 0) {
			p = last_p;  // the same as the event before, looked up no more
		} else if (auto it = live.find(pid); it != live.end()) {
			p = it->second;
		} else if (auto g = gone.find(pid);
			   g != gone.end() && (kind == Event::Kind::exited || kind == Event::Kind::killed ||
					       kind == Event::Kind::superseded)) {
			p = g->second;  // what strace tells after exit_group
			is_live = false;
		} else if (auto t = threads.find(pid); t != threads.end()) {
			p = t->second;
			live[pid] = p;
			threads.erase(t);
		} else {
			gone.erase(pid);
			p = fresh(pid, i);
			if (auto a = awaited.find(pid); a != awaited.end()) {
				adopt(a->second.first, p, a->second.second);
				awaited.erase(a);
			}
		}
		owner.set(i, p);
		Process &x = m.processes[static_cast<std::size_t>(p)];
		if (pid != x.pid && std::ranges::find(x.threads, pid) == x.threads.end())
			x.threads.push_back(pid);
		last_pid = pid;
		last_p = is_live ? p : -1;
		if (kind == Event::Kind::call ? !telling(events.name(i))
					      : kind != Event::Kind::exited && kind != Event::Kind::killed)
			continue;
		// Read whole, it may end, make or change a process: the next
		// event's is looked up again.
		last_p = -1;
		const Event e = events[i];

		if (e.kind == Event::Kind::call && is_fork(e) && e.value() > 0) {
			int c = static_cast<int>(e.value());
			auto seen = live.find(c);
			if (seen != live.end() && seen->second != p) {
				// An identifier the kernel gives again: whoever had it has
				// gone, unless this is its first sight before the fork returned.
				Process &y = m.processes[static_cast<std::size_t>(seen->second)];
				if (y.parent >= 0 || seen->second == 0 || y.first < x.first) {
					// Its end is missing from the record, but it had gone.
					if (y.end.how == Outcome::How::running && y.end.lost == never)
						y.end.lost = i;
					live.erase(seen);
					seen = live.end();
				}
			}
			if (is_thread(e)) {
				if (seen != live.end() && seen->second != p) {
					// The thread was seen before its clone returned, as a
					// process of its own: its lines are this process's.
					int q = seen->second;
					into[q] = p;
					merged.push_back(q);
					live[c] = p;
					x.threads.push_back(c);
				} else if (seen == live.end()) {
					threads[c] = p;
				}
			} else if (seen != live.end() && seen->second != p) {
				adopt(p, seen->second, i);  // seen before its fork returned
			} else if (seen == live.end()) {
				awaited[c] = {p, i};
			}
		} else if (e.kind == Event::Kind::call && (e.is("execve") || e.is("execveat"))) {
			if (!e.failed() && e.finished) {
				x.execs.push_back(i);
				// Every other thread is gone; the one that called is now
				// known by the process's identifier.
				for (int tid : x.threads)
					if (auto it = live.find(tid); it != live.end() && it->second == p)
						live.erase(it);
			}
		} else if (e.kind == Event::Kind::call &&
			   (e.is("exit_group") || (e.is("exit") && e.pid == x.pid && x.threads.empty()))) {
			x.end = {.how = Outcome::How::exited,
				 .status = e.arg(0).kind == Item::Kind::integer
						   ? static_cast<int>(e.arg(0).value)
						   : -1,
				 .at = i};
			retire(p);
		} else if (e.kind == Event::Kind::call && e.is("exit") && e.pid != x.pid) {
			// A thread's end: strace's "+++ exited" for it is still its process's.
			if (auto it = live.find(e.pid); it != live.end())
				live.erase(it);
			gone[e.pid] = p;
		} else if (e.kind == Event::Kind::exited || e.kind == Event::Kind::killed) {
			if (e.pid == x.pid || x.end.how != Outcome::How::running) {
				if (e.kind == Event::Kind::exited)
					x.end = {.how = Outcome::How::exited, .status = e.status, .at = i};
				else
					x.end = {.how = Outcome::How::killed,
						 .core = e.core,
						 .signal = e.name,
						 .at = i};
				retire(p);
			} else {
				live.erase(e.pid);  // a thread's end
				gone[e.pid] = p;
			}
		}
	}
	if (!merged.empty()) {
		// The lines of a thread seen early are its process's, however
		// many such steps lead there.
		owner.renumber([&](int o) {
			for (std::size_t steps = 0; o >= 0 && steps <= merged.size(); ++steps)
				if (auto it = into.find(o); it != into.end())
					o = it->second;
				else
					break;
			return o;
		});
		const std::vector<int> to = compact(m, merged, forks);
		owner.renumber([&](int o) { return o < 0 ? -1 : to[static_cast<std::size_t>(o)]; });
	}
	// What the first pass followed is given back before the tables are
	// made: on a record of 100,000 processes, megabytes.
	std::unordered_map<int, int>().swap(live);
	std::unordered_map<int, int>().swap(gone);
	std::unordered_map<int, std::pair<int, std::size_t>>().swap(awaited);
	std::unordered_map<int, int>().swap(threads);
	std::unordered_map<int, int>().swap(into);
	std::vector<int>().swap(merged);
	// Each process's events, in one array a process after another.
	{
		std::vector<std::uint32_t> at(m.processes.size() + 1, 0);
		for (std::size_t i = 0; i < owner.size(); ++i)
			if (int o = owner[i]; o >= 0)
				++at[static_cast<std::size_t>(o) + 1];
		for (std::size_t p = 1; p < at.size(); ++p)
			at[p] += at[p - 1];
		m.calls.resize(at.back());
		for (std::size_t p = 0; p < m.processes.size(); ++p)
			m.processes[p].calls = {m.calls.data() + at[p], at[p + 1] - at[p]};
		for (std::size_t i = 0; i < owner.size(); ++i)
			if (int o = owner[i]; o >= 0)
				m.calls[at[static_cast<std::size_t>(o)]++] = static_cast<std::uint32_t>(i);
	}
	// Each process's children in the order of the forks that made them:
	// one is adopted once both its fork's return and its first line are
	// read, and a child that ran late is read after one forked later.
	for (Process &x : m.processes)
		std::ranges::stable_sort(
			x.children, {}, [&](int c) { return m.processes[static_cast<std::size_t>(c)].fork; });

	// The descriptor tables, in the order of the record.
	Builder b(record, m);
	b.known_start = !given.empty();
	std::size_t n = m.processes.size();
	b.tables.assign(n, {});
	b.started.assign(n, false);
	b.start.assign(n, 0);
	b.group.assign(n, -1);
	std::ranges::sort(forks);
	std::size_t next_fork = 0;
	// The processes whose end is missing: their descriptors go where their
	// identifier was given again.
	std::vector<std::pair<std::size_t, int>> lost;
	for (std::size_t p = 0; p < n; ++p)
		if (m.processes[p].end.lost != never)
			lost.emplace_back(m.processes[p].end.lost, static_cast<int>(p));
	std::ranges::sort(lost);
	std::size_t next_lost = 0;
	for (std::size_t i = 0; i < events.size(); ++i) {
		heed(i);
		int p = owner[i];
		if (p < 0)
			continue;
		while (next_lost < lost.size() && lost[next_lost].first <= i)
			b.finish(lost[next_lost++].second, i);
		while (next_fork < forks.size() && forks[next_fork].first <= i)
			b.launch(forks[next_fork++].second, i);
		if (p == 0 && !b.started[0]) {
			b.giving = true;
			for (const Given &g : given)
				if (g.fd >= 0 && !g.path.empty() && b.held(0, g.fd) < 0)
					b.add(0, g.fd,
					      {.object = b.object(g.path, Builder::guess(g.fd, {})),
					       .since = i});
			b.giving = false;
		}
		b.launch(p, i);
		if (events.kind_at(i) == Event::Kind::call) {
			const Event e = events[i];
			// An execve, or an unshare of the table, leaves the table shared.
			if (((e.is("execve") || e.is("execveat")) && e.finished && !e.failed()) ||
			    (e.is("unshare") && e.has_flag("CLONE_FILES") && !e.failed()) ||
			    (e.is("close_range") && e.has_flag("CLOSE_RANGE_UNSHARE") && !e.failed()))
				b.leave(p);
			b.call(p, i, e);
			b.sync(p, i);
			if (e.is("kill") || e.is("tkill") || e.is("tgkill"))
				m.kills.push_back(i);
			if ((e.is("execve") || e.is("execveat")) && e.finished && e.failed())
				m.failed_execs.push_back(i);
			// Where it set what becomes of its children at their end.
			if (e.is("rt_sigaction") && e.finished && !e.failed() &&
			    e.arg(0).has_flag("SIGCHLD") && e.arg(1).kind == Item::Kind::structure)
				m.processes[static_cast<std::size_t>(p)].sigchld.push_back(i);
		}
		const Process &x = m.processes[static_cast<std::size_t>(p)];
		if (x.end.at == i)
			b.finish(p, i);
	}

	b.number_the_rest();
	owner = Column(0);
	m.owner = Owners(record, m.processes);

	// Where each process was when the trace stopped, or when the signal
	// that stopped it killed it.
	std::string_view stopper = signal_name(stop.signal);
	for (Process &x : m.processes) {
		bool by_stop = x.end.how == Outcome::How::killed && stop.cut_short() &&
			       (x.end.signal == stopper || x.end.signal == "SIGKILL");
		x.end.by_stop = by_stop;
		if ((x.end.how != Outcome::How::running && !by_stop) || x.end.lost != never)
			continue;
		// Each thread's last call: the process's own thread's first.
		std::vector<int> seen;
		for (auto it = x.calls.rbegin(); it != x.calls.rend(); ++it) {
			const Event &e = events[*it];
			if (e.kind != Event::Kind::call || std::ranges::find(seen, e.pid) != seen.end())
				continue;
			seen.push_back(e.pid);
			// A call a signal cut short is begun again, unless the
			// signal ended the process.
			Result r = e.returned();
			bool waits = !e.finished || (r.kind == Result::Kind::unknown && r.restart()) ||
				     (by_stop && r.is_error("EINTR"));
			if (waits && (x.end.waiting == never || e.pid == x.pid))
				x.end.waiting = *it;
			if (waits && e.pid == x.pid)
				break;
		}
	}
	return m;
}

}  // namespace tools
