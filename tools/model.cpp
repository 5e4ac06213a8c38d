#include "model.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace tools {

namespace {

bool is_fork(const Event &e) { return e.is("clone") || e.is("clone3") || e.is("fork") || e.is("vfork"); }

bool is_thread(const Event &e) { return e.has_flag("CLONE_THREAD"); }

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

// The first element of a list argument: "[3<pipe:[1]>, 4<pipe:[1]>]".
std::vector<std::string_view> list(std::string_view arg)
{
	if (arg.size() < 2 || arg.front() != '[' || arg.back() != ']')
		return {};
	return split_args(arg.substr(1, arg.size() - 2));
}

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

bool terminal_path(std::string_view p)
{
	if (p.starts_with("/dev/pts/"))
		return p.size() > 9 && p.substr(9).find_first_not_of("0123456789") == p.npos;
	if (p == "/dev/tty" || p == "/dev/console")
		return true;
	return p.starts_with("/dev/tty") && p.substr(8).find_first_not_of("0123456789") == p.npos;
}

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
	static std::string_view bare(std::string_view path)
	{
		std::size_t lt = path.find('<');
		return lt == path.npos ? path : path.substr(0, lt);
	}

	void name_pipe(Object &o, int n)
	{
		o.pipe = n;
		o.name = "pipe:" + std::to_string(n);
	}

	int pipe_number(std::string_view path)
	{
		auto [it, fresh] = pipes.try_emplace(path, 0);
		if (it->second == 0 && !giving) {
			it->second = ++m.pipes;
			for (int u : unnumbered)
				if (Object &o = m.objects[static_cast<std::size_t>(u)];
				    o.pipe == 0 && o.path == path)
					name_pipe(o, it->second);
		}
		return it->second;
	}

	// The pipes given that the record never named: numbered after its own.
	void number_the_rest()
	{
		for (int u : unnumbered)
			if (Object &o = m.objects[static_cast<std::size_t>(u)]; o.pipe == 0) {
				int &n = pipes[o.path];
				if (n == 0)
					n = ++m.pipes;
				name_pipe(o, n);
			}
	}

	int object(std::string_view path, Object::End end)
	{
		path = bare(path);
		if (path.starts_with("pipe:[")) {
			int n = pipe_number(path);
			auto [ends, fresh] = pipe_ends.try_emplace(path, std::array<int, 3>{-1, -1, -1});
			int &at = ends->second[end == Object::End::write  ? 1
					       : end == Object::End::both ? 2
									  : 0];
			if (at < 0) {
				at = static_cast<int>(m.objects.size());
				Object o{.kind = Object::Kind::pipe, .end = end, .path = path};
				if (n > 0)
					name_pipe(o, n);
				else
					unnumbered.push_back(at);
				m.objects.push_back(std::move(o));
			}
			return at;
		}
		auto [it, fresh] = files.try_emplace(path, static_cast<int>(m.objects.size()));
		if (fresh) {
			Object o{.path = path};
			if (terminal_path(path)) {
				o.kind = Object::Kind::terminal;
				o.name = "terminal";
			} else if (path.find(":[") != path.npos && !path.starts_with("/")) {
				o.kind = Object::Kind::socket;
				o.name = std::string(path);
			} else {
				o.kind = path.starts_with("/") ? Object::Kind::file : Object::Kind::other;
				o.name = m.path(path);
			}
			m.objects.push_back(std::move(o));
		}
		return it->second;
	}

	Table &table(int p) { return tables[static_cast<std::size_t>(p)]; }

	int held(int p, int fd) { return fd >= 0 ? table(p).at(fd) : -1; }

	void end(int h, Holding::Went went, std::size_t at)
	{
		Holding &x = m.holdings[static_cast<std::size_t>(h)];
		x.went = went;
		x.until = at;
		table(x.process).erase(x.fd);
	}

	int add(int p, int fd, Holding h)
	{
		if (fd < 0)
			return -1;
		if (int old = held(p, fd); old >= 0)
			end(old, Holding::Went::replaced, h.since);
		h.process = p;
		h.fd = fd;
		int i = static_cast<int>(m.holdings.size());
		m.holdings.push_back(h);
		table(p).put(fd, i);
		m.processes[static_cast<std::size_t>(p)].holdings.push_back(i);
		return i;
	}

	// A new descriptor made by a call: "3<pipe:[1]>".
	int made(int p, std::string_view text, Object::End end, bool cloexec, std::size_t at)
	{
		Named n = named(text);
		if (n.fd < 0)
			return -1;
		return add(p, n.fd,
			   {.object = n.path.empty() ? object("?", end) : object(n.path, end),
			    .cloexec = cloexec,
			    .came = Holding::Came::made,
			    .since = at,
			    .made = at});
	}

	// A descriptor in use: the one held, or one that was open before the
	// trace saw it (inherited from outside, or the record began late).
	int use(int p, std::string_view text, std::string_view call, std::size_t at)
	{
		// Held already, and no pipe whose end may be learnt: known at once.
		long long fd = 0;
		std::size_t k = 0;
		for (; k < text.size() && fd <= 0x7fffffff && text[k] >= '0' && text[k] <= '9'; ++k)
			fd = fd * 10 + (text[k] - '0');
		if (k == 0 || fd > 0x7fffffff)
			return -1;
		if (int h = held(p, static_cast<int>(fd));
		    h >= 0 &&
		    m.objects[static_cast<std::size_t>(m.holdings[static_cast<std::size_t>(h)].object)]
				    .kind != Object::Kind::pipe &&
		    !unnamed(h))
			return h;
		Named n = named(text);
		if (n.fd < 0)
			return -1;
		if (int h = held(p, n.fd); h >= 0 && unnamed(h)) {
			// Made where strace did not name it (TIOCGPTPEER's): named by its use.
			if (!n.path.empty())
				m.holdings[static_cast<std::size_t>(h)].object =
					object(n.path, guess(n.fd, call));
			return h;
		}
		if (int h = held(p, n.fd); h >= 0) {
			// A pipe's end first guessed is known by its use.
			Object &o = m.objects[static_cast<std::size_t>(
				m.holdings[static_cast<std::size_t>(h)].object)];
			if (o.kind == Object::Kind::pipe && o.pipe == 0 && bare(n.path) == o.path)
				pipe_number(o.path);  // a pipe given, first named here
			if (o.kind == Object::Kind::pipe && !n.path.empty() && bare(n.path) != o.path)
				return add(p, n.fd,
					   {.object = object(n.path, guess(n.fd, call)), .since = at});
			return h;
		}
		if (n.path.empty())
			return -1;
		if (!ever(p, n.fd))
			return before(p, n.fd, object(n.path, guess(n.fd, call)), at);
		// Closed before, and in use again with no call that made it.
		return add(p, n.fd,
			   {.object = object(n.path, guess(n.fd, call)),
			    .came = Holding::Came::seen,
			    .since = at});
	}

	// Made where strace named no object: "15" of an ioctl's TIOCGPTPEER.
	bool unnamed(int h) const
	{
		std::string_view path =
			m.objects[static_cast<std::size_t>(m.holdings[static_cast<std::size_t>(h)].object)]
				.path;
		return path == "?" || path == unnamed_terminal;
	}

	// The other side of a pseudo-terminal, which strace leaves unnamed: a
	// terminal, whichever it is.
	static constexpr std::string_view unnamed_terminal = "/dev/pts/?";
	int peer()
	{
		int o = object(unnamed_terminal, Object::End::none);
		m.objects[static_cast<std::size_t>(o)].kind = Object::Kind::terminal;
		m.objects[static_cast<std::size_t>(o)].name = "terminal";
		return o;
	}

	bool ever(int p, int fd) const
	{
		return std::ranges::any_of(m.processes[static_cast<std::size_t>(p)].holdings, [&](int h) {
			return m.holdings[static_cast<std::size_t>(h)].fd == fd;
		});
	}

	// A descriptor first seen in use at event `at`, made by no call of the
	// record.  One of a saved record's 0, 1 and 2 is the command's own from
	// its start: where the process's parent never touched it, the parent had
	// it at the fork too, and every child it made before had it from its
	// fork, a fork copying the whole table.  Any other is shown where it is
	// first seen, and not guessed into earlier tables or other processes:
	// the record does not tell where it came from, nor since when.
	int before(int p, int fd, int object, std::size_t at)
	{
		if (fd > 2 || known_start)
			return add(p, fd, {.object = object, .came = Holding::Came::seen, .since = at});
		// The first of its ancestors to have it, as far up as none touched it.
		int top = p;
		for (std::size_t up = 0; up < m.processes.size(); ++up) {
			int parent = m.processes[static_cast<std::size_t>(top)].parent;
			if (parent < 0 || ever(parent, fd))
				break;
			top = parent;
		}
		int h = add(top, fd, {.object = object, .since = start[static_cast<std::size_t>(top)]});
		if (h >= 0)
			spread(top, h, at);
		int mine = held(p, fd);
		return mine >= 0
			       ? mine
			       : add(p, fd, {.object = object, .since = start[static_cast<std::size_t>(p)]});
	}

	// A holding found late, copied into the children made before, and
	// theirs: as deep as the tree goes, one step at a time.
	void spread(int p, int h, std::size_t at)
	{
		std::vector<std::pair<int, int>> todo{{p, h}};  // a process, its holding
		while (!todo.empty()) {
			auto [q, from] = todo.back();
			todo.pop_back();
			const Holding x = m.holdings[static_cast<std::size_t>(from)];
			for (int c : m.processes[static_cast<std::size_t>(q)].children) {
				auto uc = static_cast<std::size_t>(c);
				if (!started[uc] || ever(c, x.fd))
					continue;
				int k = add(c, x.fd,
					    {.object = x.object,
					     .cloexec = x.cloexec,
					     .came = Holding::Came::inherited,
					     .from = from,
					     .since = start[uc],
					     .made = x.made});
				if (k < 0)
					continue;
				if (std::size_t ended = gone_at(c); ended != never && ended < at)
					end(k, Holding::Went::ended, ended);
				todo.emplace_back(c, k);
			}
		}
	}

	// Where a process's descriptors went with it: its end, or where its
	// identifier was given again, its end missing.
	std::size_t gone_at(int p) const
	{
		const Outcome &o = m.processes[static_cast<std::size_t>(p)].end;
		return o.at != never ? o.at : o.lost;
	}

	static Object::End guess(int fd, std::string_view call)
	{
		if (call.starts_with("read") || call == "pread64" || call == "readv" || call == "splice")
			return Object::End::read;
		if (call.starts_with("write") || call == "pwrite64" || call == "sendfile")
			return Object::End::write;
		return fd == 0 ? Object::End::read : Object::End::write;
	}

	void launch(int p, std::size_t at)
	{
		auto up = static_cast<std::size_t>(p);
		if (started[up])
			return;
		started[up] = true;
		start[up] = at;
		int parent = m.processes[up].parent;
		if (parent < 0)
			return;
		if (std::size_t fork = m.processes[up].fork; fork != never) {
			const Event &f = record.events[fork];
			if (f.has_flag("CLONE_FILES") && !is_thread(f))
				share(p, parent);
		}
		const auto copy = table(parent).slots();  // the parent's table may grow meanwhile
		for (auto [fd, h] : copy) {
			const Holding x = m.holdings[static_cast<std::size_t>(h)];
			add(p, x.fd,
			    {.object = x.object,
			     .cloexec = x.cloexec,
			     .came = Holding::Came::inherited,
			     .from = h,
			     .since = at,
			     .made = x.made});
		}
	}

	// Processes made by clone with CLONE_FILES (and not CLONE_THREAD) share
	// one table with their parent, until an execve or an unshare gives one
	// a copy of its own: each one's change is every one's.
	std::vector<int> group;                 // each process's, or -1
	std::vector<std::vector<int>> members;  // each group's processes

	void share(int child, int parent)
	{
		auto &g = group[static_cast<std::size_t>(parent)];
		if (g < 0) {
			g = static_cast<int>(members.size());
			members.push_back({parent});
		}
		group[static_cast<std::size_t>(child)] = g;
		members[static_cast<std::size_t>(g)].push_back(child);
	}

	void leave(int p)
	{
		int &g = group[static_cast<std::size_t>(p)];
		if (g >= 0)
			std::erase(members[static_cast<std::size_t>(g)], p);
		g = -1;
	}

	// The others of `p`'s group made to hold what `p` holds after event `at`.
	void sync(int p, std::size_t at)
	{
		int g = group[static_cast<std::size_t>(p)];
		if (g < 0)
			return;
		for (int q : std::vector<int>(members[static_cast<std::size_t>(g)])) {
			if (q == p || !started[static_cast<std::size_t>(q)])
				continue;
			// Every descriptor either holds, in order.
			std::vector<int> fds;
			for (const Table *t : {&table(p), &table(q)})
				for (auto slot : t->slots())
					// cppcheck-suppress useStlAlgorithm
					fds.push_back(slot.first);
			std::sort(fds.begin(), fds.end());
			fds.erase(std::unique(fds.begin(), fds.end()), fds.end());
			for (int fd : fds) {
				int hp = held(p, fd), hq = held(q, fd);
				if (hp < 0) {
					if (hq >= 0)
						end(hq, Holding::Went::closed, at);
					continue;
				}
				const Holding x = m.holdings[static_cast<std::size_t>(hp)];
				if (hq >= 0 && m.holdings[static_cast<std::size_t>(hq)].object == x.object) {
					m.holdings[static_cast<std::size_t>(hq)].cloexec = x.cloexec;
					continue;
				}
				add(q, x.fd,
				    {.object = x.object,
				     .cloexec = x.cloexec,
				     .came = Holding::Came::inherited,
				     .from = hp,
				     .since = at,
				     .made = x.made});
			}
		}
	}

	void finish(int p, std::size_t at)
	{
		leave(p);
		for (auto [fd, h] : std::vector(table(p).slots()))
			end(h, Holding::Went::ended, at);
	}

	void call(int p, std::size_t at, const Event &e);
};

void Builder::call(int p, std::size_t at, const Event &e)
{
	const bool ok = e.finished && !e.failed();
	// Only the calls that move descriptors are read argument by argument.
	static const std::string_view moving[] = {"pipe", "pipe2", "socketpair", "dup",         "dup2",
						  "dup3", "fcntl", "fcntl64",    "close_range", "ioctl"};
	std::vector<std::string_view> args;
	if (std::ranges::find(moving, e.name) != std::end(moving))
		args = split_args(e.args);
	auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string_view(); };

	if ((e.name == "pipe" || e.name == "pipe2") && ok) {
		auto ends = list(arg(0));
		bool cloexec = e.arg(1).has_flag("O_CLOEXEC");
		if (ends.size() == 2) {
			made(p, ends[0], Object::End::read, cloexec, at);
			made(p, ends[1], Object::End::write, cloexec, at);
		}
		return;
	}
	if (e.name == "socketpair" && ok) {
		auto ends = list(arg(3));
		for (auto one : ends)
			made(p, one, Object::End::none, e.arg(1).has_flag("SOCK_CLOEXEC"), at);
		return;
	}
	if ((e.name == "dup" || e.name == "dup2" || e.name == "dup3" ||
	     (e.name.starts_with("fcntl") &&
	      (e.arg(1).has_flag("F_DUPFD") || e.arg(1).has_flag("F_DUPFD_CLOEXEC")))) &&
	    ok) {
		int from = use(p, arg(0), e.name, at);
		if (e.name != "dup")
			use(p, arg(1), e.name, at);  // what the copy replaces, if -yy named it
		Named to = named(e.result);
		if (from < 0 || to.fd < 0 || to.fd == m.holdings[static_cast<std::size_t>(from)].fd)
			return;
		bool cloexec = (e.name == "dup3" && e.arg(2).has_flag("O_CLOEXEC")) ||
			       e.arg(1).has_flag("F_DUPFD_CLOEXEC");
		const Holding src = m.holdings[static_cast<std::size_t>(from)];
		add(p, to.fd,
		    {.object = src.object,
		     .cloexec = cloexec,
		     .came = Holding::Came::copied,
		     .from_fd = src.fd,
		     .from = from,
		     .since = at,
		     .made = src.made});
		return;
	}
	if (e.name == "ioctl" && ok && (arg(1) == "FIOCLEX" || arg(1) == "FIONCLEX")) {
		// Python's os.set_inheritable, among others.
		if (int h = use(p, arg(0), e.name, at); h >= 0)
			m.holdings[static_cast<std::size_t>(h)].cloexec = arg(1) == "FIOCLEX";
		return;
	}
	if (e.name == "ioctl" && ok && arg(1) == "TIOCGPTPEER") {
		// The terminal's other side, opened with the flags given; strace
		// may write them as a number, and the new descriptor unnamed.
		use(p, arg(0), e.name, at);
		std::string flags(arg(2));
		bool cloexec = names_flag(flags, "O_CLOEXEC") ||
			       (std::strtoul(flags.c_str(), nullptr, 0) & O_CLOEXEC) != 0;
		Named n = named(e.result);
		if (n.fd >= 0)
			add(p, n.fd,
			    {.object = n.path.empty() ? peer() : object(n.path, Object::End::none),
			     .cloexec = cloexec,
			     .came = Holding::Came::made,
			     .since = at,
			     .made = at});
		return;
	}
	if ((e.name == "recvmsg" || e.name == "recvmmsg") && ok) {
		// Descriptors sent by another process with SCM_RIGHTS: new here.
		use(p, e.args, e.name, at);
		bool cloexec = e.has_flag("MSG_CMSG_CLOEXEC");
		for (std::string_view fd : received(e.args))
			made(p, fd, Object::End::none, cloexec, at);
		return;
	}
	if (e.name.starts_with("fcntl") && e.arg(1).has_flag("F_SETFD") && ok) {
		if (int h = use(p, arg(0), e.name, at); h >= 0)
			m.holdings[static_cast<std::size_t>(h)].cloexec =
				e.arg(2).has_flag("FD_CLOEXEC") || e.arg(2).is_number(1);
		return;
	}
	if (e.name == "close" && e.finished) {
		int h = use(p, e.args, e.name, at);
		if (h < 0)
			h = held(p, e.arg(0).fd());
		if (h >= 0 && !e.returned().is_error("EBADF"))
			end(h, Holding::Went::closed, at);
		return;
	}
	if (e.name == "close_range" && ok) {
		// ~0U is written 4294967295: every descriptor from the first on.
		auto bound = [](const Item &i) { return i.fd() >= 0 ? static_cast<long>(i.value) : -1L; };
		long first = bound(e.arg(0)), last = bound(e.arg(1));
		if (first < 0)
			return;
		if (last < 0)
			last = 0x7fffffff;
		bool cloexec = e.arg(2).has_flag("CLOSE_RANGE_CLOEXEC");
		for (auto [fd, h] : std::vector(table(p).slots())) {
			if (fd < first || fd > last)
				continue;
			if (cloexec)
				m.holdings[static_cast<std::size_t>(h)].cloexec = true;
			else
				end(h, Holding::Went::closed, at);
		}
		return;
	}
	if (is_fork(e) && ok) {
		// A pidfd for the child, always close-on-exec: the parent's alone,
		// as the child's table was copied before it was made.
		if (std::string_view fd = pidfd(e.args); !fd.empty())
			made(p, fd, Object::End::none, true, at);
		return;
	}
	if (e.name == "execve" || e.name == "execveat") {
		if (!ok)
			return;
		for (auto [fd, h] : std::vector(table(p).slots()))
			if (m.holdings[static_cast<std::size_t>(h)].cloexec)
				end(h, Holding::Went::exec, at);
		return;
	}
	// Any other call: the descriptor it names first (or, mapping a file,
	// fifth) is in use; a descriptor it returns is new (open, openat,
	// creat, socket, accept, ...).
	if (e.name.starts_with("mmap")) {
		// A file mapped is named, the first descriptor of the arguments.
		if (Item file = e.first_descriptor())
			use(p, file.text, e.name, at);
	} else {
		use(p, e.args, e.name, at);
	}
	if (ok && e.returned().kind == Result::Kind::descriptor) {
		// Its flags make it close-on-exec (O_CLOEXEC, SOCK_CLOEXEC,
		// EFD_CLOEXEC, ..., openat2's in its struct), or it always is.
		static const std::string_view always[] = {"pidfd_open", "pidfd_getfd", "io_uring_setup",
							  "landlock_create_ruleset", "bpf"};
		bool cloexec = names_cloexec(e.args) || std::ranges::find(always, e.name) != std::end(always);
		// A pipe opened by its name (bash's /dev/fd/63 for >(...)) is the
		// end its access mode asks for, or both of them.
		bool opens = e.is("open") || e.is("openat") || e.is("openat2") || e.is("creat");
		// cppcheck-suppress shadowFunction
		auto end = !opens                                    ? Object::End::none
			   : e.is("creat") || e.has_flag("O_WRONLY") ? Object::End::write
			   : e.has_flag("O_RDWR")                    ? Object::End::both
								     : Object::End::none;
		made(p, e.result, end, cloexec, at);
	}
}

// Drops the processes that turned out to be threads, and numbers the rest again.
void compact(Model &m, const std::vector<int> &merged, std::vector<std::pair<std::size_t, int>> &forks)
{
	std::vector<int> to(m.processes.size(), -1);
	std::vector<Process> kept;
	for (std::size_t p = 0; p < m.processes.size(); ++p)
		if (std::ranges::find(merged, static_cast<int>(p)) == merged.end()) {
			to[p] = static_cast<int>(kept.size());
			kept.push_back(std::move(m.processes[p]));
		}
	auto map = [&](int p) { return p < 0 ? -1 : to[static_cast<std::size_t>(p)]; };
	for (Process &x : kept) {
		x.parent = map(x.parent);
		for (int &c : x.children)
			c = map(c);
		std::erase(x.children, -1);
	}
	for (int &o : m.owner)
		o = map(o);
	for (auto &f : forks)
		f.second = map(f.second);
	std::erase_if(forks, [](const auto &f) { return f.second < 0; });
	m.processes = std::move(kept);
}

}  // namespace

std::string Object::what() const
{
	if (kind != Kind::pipe || end == End::none)
		return name;
	return name + (end == End::read    ? " read end"
		       : end == End::write ? " write end"
					   : " read and write end");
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
	Item path = execve.arg(0);
	return path.kind == Item::Kind::string ? path.bytes : std::string_view();
}

std::string_view Model::program(int process, std::size_t at) const
{
	if (process < 0 || static_cast<std::size_t>(process) >= processes.size())
		return {};
	// Its latest program by then, or what its parent ran at the fork (set
	// when the fork was read, so no walk up a tree however deep).
	const Process &p = processes[static_cast<std::size_t>(process)];
	for (std::size_t k = p.execs.size(); k-- > 0;)
		if (at == never || p.execs[k] <= at)
			return image(event(p.execs[k]));
	return p.copy_of;
}

std::string Model::who(int process, std::size_t at) const
{
	std::string s = "process " + std::to_string(processes[static_cast<std::size_t>(process)].pid);
	if (std::string_view prog = program(process, at); !prog.empty())
		s += " (" + std::string(prog) + ")";
	return s;
}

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

Stop stop_of(const Record &record)
{
	// The command is the first process; how it ended, the first ending of
	// its identifier.
	auto first = std::ranges::find_if(record.events, [](const Event &e) { return e.pid != 0; });
	if (first == record.events.end())
		return {};
	auto end = std::find_if(first, record.events.end(), [&](const Event &e) {
		return e.pid == first->pid &&
		       (e.kind == Event::Kind::exited || e.kind == Event::Kind::killed);
	});
	if (end == record.events.end() || end->kind != Event::Kind::killed)
		return {};
	static constexpr int stopping[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
	const int *sig = std::ranges::find_if(stopping, [&](int s) { return end->name == signal_name(s); });
	if (sig == std::end(stopping))
		return {};
	return {.how = Stop::How::signal, .signal = *sig};
}

Model model(const Record &record, std::string_view cwd, Stop stop, const std::vector<Given> &given)
{
	Model m;
	m.record = &record;
	m.cwd = std::string(cwd);
	while (m.cwd.size() > 1 && m.cwd.back() == '/')
		m.cwd.pop_back();
	m.stop = stop;
	m.start_known = !given.empty();
	const auto &events = record.events;
	m.owner.assign(events.size(), -1);

	// The processes: who each line belongs to, who made whom, and when a
	// process ended, so that an identifier used again starts a new one.
	std::unordered_map<int, int> live;  // identifier (of a process or a thread): its process
	std::unordered_map<int, int> gone;  // identifiers of a process that ended, until used again
	std::unordered_map<int, std::pair<int, std::size_t>>
		awaited;                       // a fork's child not yet seen: its parent, the fork
	std::unordered_map<int, int> threads;  // a thread's clone's result not yet seen: its process
	std::vector<std::pair<std::size_t, int>> forks;  // fork event: the child made
	std::vector<int> merged;                         // "processes" that were threads seen early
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

	for (std::size_t i = 0; i < events.size(); ++i) {
		const Event &e = events[i];
		if (e.kind == Event::Kind::text && e.pid == 0) {
			// A line of no process stays where it was, in the block before it.
			m.owner[i] = i > 0 ? m.owner[i - 1] : -1;
			if (m.owner[i] >= 0)
				m.processes[static_cast<std::size_t>(m.owner[i])].calls.push_back(i);
			continue;
		}
		int p;
		if (auto it = live.find(e.pid); it != live.end()) {
			p = it->second;
		} else if (auto g = gone.find(e.pid);
			   g != gone.end() &&
			   (e.kind == Event::Kind::exited || e.kind == Event::Kind::killed ||
			    e.kind == Event::Kind::superseded)) {
			p = g->second;  // what strace tells after exit_group
		} else if (auto t = threads.find(e.pid); t != threads.end()) {
			p = t->second;
			live[e.pid] = p;
			threads.erase(t);
		} else {
			gone.erase(e.pid);
			p = fresh(e.pid, i);
			if (auto a = awaited.find(e.pid); a != awaited.end()) {
				adopt(a->second.first, p, a->second.second);
				awaited.erase(a);
			}
		}
		m.owner[i] = p;
		Process &x = m.processes[static_cast<std::size_t>(p)];
		x.calls.push_back(i);
		if (e.pid != x.pid && std::ranges::find(x.threads, e.pid) == x.threads.end())
			x.threads.push_back(e.pid);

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
					Process &y = m.processes[static_cast<std::size_t>(q)];
					for (std::size_t k : y.calls)
						m.owner[k] = p;
					x.calls.insert(x.calls.end(), y.calls.begin(), y.calls.end());
					std::ranges::sort(x.calls);
					y.calls.clear();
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
						 .signal = e.name,
						 .core = e.core,
						 .at = i};
				retire(p);
			} else {
				live.erase(e.pid);  // a thread's end
				gone[e.pid] = p;
			}
		}
	}
	if (!merged.empty())
		compact(m, merged, forks);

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
		int p = m.owner[i];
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
		const Event &e = events[i];
		if (e.kind == Event::Kind::call) {
			// An execve, or an unshare of the table, leaves the table shared.
			if (((e.is("execve") || e.is("execveat")) && e.finished && !e.failed()) ||
			    (e.is("unshare") && e.has_flag("CLONE_FILES") && !e.failed()) ||
			    (e.is("close_range") && e.has_flag("CLOSE_RANGE_UNSHARE") && !e.failed()))
				b.leave(p);
			b.call(p, i, e);
			b.sync(p, i);
		}
		const Process &x = m.processes[static_cast<std::size_t>(p)];
		if (x.end.at == i)
			b.finish(p, i);
	}

	b.number_the_rest();

	// Where each set what becomes of its children at their end, read once
	// here rather than for each child that ends.
	for (Process &x : m.processes)
		for (std::size_t at : x.calls)
			if (const Event &e = events[at]; e.is("rt_sigaction") && e.finished && !e.failed() &&
							 e.arg(0).has_flag("SIGCHLD") &&
							 e.arg(1).kind == Item::Kind::structure)
				x.sigchld.push_back(at);

	// Where each process was when the trace stopped, or when the signal
	// that stopped it killed it.
	std::string_view stopper = signal_name(stop.signal);
	for (Process &x : m.processes) {
		bool by_stop = x.end.how == Outcome::How::killed && stop.stopped() &&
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
