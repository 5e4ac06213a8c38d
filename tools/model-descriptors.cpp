// Every descriptor over time: the builder that follows each call that
// makes, copies, closes or changes close-on-exec of one, in the table of
// each process (or of the processes that share one).
#include "model-descriptors.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tools::modelling {

namespace {

// The first element of a list argument: "[3<pipe:[1]>, 4<pipe:[1]>]".
std::vector<std::string_view> list(std::string_view arg)
{
	if (arg.size() < 2 || arg.front() != '[' || arg.back() != ']')
		return {};
	return split_args(arg.substr(1, arg.size() - 2));
}

bool terminal_path(std::string_view p)
{
	if (p.starts_with("/dev/pts/"))
		return p.size() > 9 && p.substr(9).find_first_not_of("0123456789") == p.npos;
	if (p == "/dev/tty" || p == "/dev/console")
		return true;
	return p.starts_with("/dev/tty") && p.substr(8).find_first_not_of("0123456789") == p.npos;
}

}  // namespace

std::string_view Builder::bare(std::string_view path)
{
	std::size_t lt = path.find('<');
	return lt == path.npos ? path : path.substr(0, lt);
}

void Builder::name_pipe(Object &o, int n)
{
	o.pipe = n;
	o.name = "pipe:" + std::to_string(n);
}

int Builder::pipe_number(std::string_view path)
{
	auto [it, fresh] = pipes.try_emplace(path, 0);
	if (it->second == 0 && !giving) {
		it->second = ++m.pipes;
		for (int u : unnumbered)
			if (Object &o = m.objects[static_cast<std::size_t>(u)]; o.pipe == 0 && o.path == path)
				name_pipe(o, it->second);
	}
	return it->second;
}

void Builder::number_the_rest()
{
	for (int u : unnumbered)
		if (Object &o = m.objects[static_cast<std::size_t>(u)]; o.pipe == 0) {
			int &n = pipes[o.path];
			if (n == 0)
				n = ++m.pipes;
			name_pipe(o, n);
		}
}

int Builder::object(std::string_view path, Object::End end)
{
	path = bare(path);
	if (path.starts_with("pipe:[")) {
		int n = pipe_number(path);
		auto [ends, fresh] = pipe_ends.try_emplace(path, std::array<int, 3>{-1, -1, -1});
		int &at = ends->second[end == Object::End::write ? 1 : end == Object::End::both ? 2 : 0];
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

void Builder::end(int h, Holding::Went went, std::size_t at)
{
	Holding &x = m.holdings[static_cast<std::size_t>(h)];
	x.went = went;
	x.until = at;
	table(x.process).erase(x.fd);
}

int Builder::add(int p, int fd, Holding h)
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

int Builder::made(int p, std::string_view text, Object::End end, bool cloexec, std::size_t at)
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

int Builder::use(int p, std::string_view text, std::string_view call, std::size_t at)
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
	    m.objects[static_cast<std::size_t>(m.holdings[static_cast<std::size_t>(h)].object)].kind !=
		    Object::Kind::pipe &&
	    !unnamed(h))
		return h;
	Named n = named(text);
	if (n.fd < 0)
		return -1;
	if (int h = held(p, n.fd); h >= 0 && unnamed(h)) {
		// Made where strace did not name it (TIOCGPTPEER's): named by its use.
		if (!n.path.empty())
			m.holdings[static_cast<std::size_t>(h)].object = object(n.path, guess(n.fd, call));
		return h;
	}
	if (int h = held(p, n.fd); h >= 0) {
		// A pipe's end first guessed is known by its use.
		Object &o =
			m.objects[static_cast<std::size_t>(m.holdings[static_cast<std::size_t>(h)].object)];
		if (o.kind == Object::Kind::pipe && o.pipe == 0 && bare(n.path) == o.path)
			pipe_number(o.path);  // a pipe given, first named here
		if (o.kind == Object::Kind::pipe && !n.path.empty() && bare(n.path) != o.path)
			return add(p, n.fd, {.object = object(n.path, guess(n.fd, call)), .since = at});
		return h;
	}
	if (n.path.empty())
		return -1;
	if (!ever(p, n.fd))
		return before(p, n.fd, object(n.path, guess(n.fd, call)), at);
	// Closed before, and in use again with no call that made it.
	return add(p, n.fd,
		   {.object = object(n.path, guess(n.fd, call)), .came = Holding::Came::seen, .since = at});
}

bool Builder::unnamed(int h) const
{
	std::string_view path =
		m.objects[static_cast<std::size_t>(m.holdings[static_cast<std::size_t>(h)].object)].path;
	return path == "?" || path == unnamed_terminal;
}

int Builder::peer()
{
	int o = object(unnamed_terminal, Object::End::none);
	m.objects[static_cast<std::size_t>(o)].kind = Object::Kind::terminal;
	m.objects[static_cast<std::size_t>(o)].name = "terminal";
	return o;
}

bool Builder::ever(int p, int fd) const
{
	return std::ranges::any_of(m.processes[static_cast<std::size_t>(p)].holdings,
				   [&](int h) { return m.holdings[static_cast<std::size_t>(h)].fd == fd; });
}

int Builder::before(int p, int fd, int object, std::size_t at)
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
	return mine >= 0 ? mine : add(p, fd, {.object = object, .since = start[static_cast<std::size_t>(p)]});
}

void Builder::spread(int p, int h, std::size_t at)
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

std::size_t Builder::gone_at(int p) const
{
	const Outcome &o = m.processes[static_cast<std::size_t>(p)].end;
	return o.at != never ? o.at : o.lost;
}

Object::End Builder::guess(int fd, std::string_view call)
{
	if (call.starts_with("read") || call == "pread64" || call == "readv" || call == "splice")
		return Object::End::read;
	if (call.starts_with("write") || call == "pwrite64" || call == "sendfile")
		return Object::End::write;
	return fd == 0 ? Object::End::read : Object::End::write;
}

void Builder::launch(int p, std::size_t at)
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
	for (auto [fd, h] : copy)
		inherit(p, h, at);
}

int Builder::inherit(int p, int h, std::size_t at)
{
	const Holding x = m.holdings[static_cast<std::size_t>(h)];  // `add` may move it
	return add(p, x.fd,
		   {.object = x.object,
		    .cloexec = x.cloexec,
		    .came = Holding::Came::inherited,
		    .from = h,
		    .since = at,
		    .made = x.made});
}

void Builder::share(int child, int parent)
{
	auto &g = group[static_cast<std::size_t>(parent)];
	if (g < 0) {
		g = static_cast<int>(members.size());
		members.push_back({parent});
	}
	group[static_cast<std::size_t>(child)] = g;
	members[static_cast<std::size_t>(g)].push_back(child);
}

void Builder::leave(int p)
{
	int &g = group[static_cast<std::size_t>(p)];
	if (g >= 0)
		std::erase(members[static_cast<std::size_t>(g)], p);
	g = -1;
}

void Builder::sync(int p, std::size_t at)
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
			const Holding &x = m.holdings[static_cast<std::size_t>(hp)];
			if (hq >= 0 && m.holdings[static_cast<std::size_t>(hq)].object == x.object) {
				m.holdings[static_cast<std::size_t>(hq)].cloexec = x.cloexec;
				continue;
			}
			inherit(q, hp, at);
		}
	}
}

void Builder::finish(int p, std::size_t at)
{
	leave(p);
	for (auto [fd, h] : std::vector(table(p).slots()))
		end(h, Holding::Went::ended, at);
}

namespace {

// The calls the tables follow, each told by its name once.
enum class Call {
	other,
	pipe,
	socketpair,
	dup,
	dup2,
	dup3,
	fcntl,  // fcntl, fcntl64
	ioctl,
	recvmsg,  // recvmsg, recvmmsg
	close,
	close_range,
	fork,    // clone, clone3, fork, vfork
	execve,  // execve, execveat
	mmap     // mmap, mmap2
};

Call call_of(std::string_view n)
{
	if (n.empty())
		return Call::other;
	switch (n.front()) {
	case 'p':
		return n == "pipe" || n == "pipe2" ? Call::pipe : Call::other;
	case 's':
		return n == "socketpair" ? Call::socketpair : Call::other;
	case 'd':
		return n == "dup"    ? Call::dup
		       : n == "dup2" ? Call::dup2
		       : n == "dup3" ? Call::dup3
				     : Call::other;
	case 'f':
		return n.starts_with("fcntl") ? Call::fcntl : n == "fork" ? Call::fork : Call::other;
	case 'i':
		return n == "ioctl" ? Call::ioctl : Call::other;
	case 'r':
		return n == "recvmsg" || n == "recvmmsg" ? Call::recvmsg : Call::other;
	case 'c':
		return n == "close"                    ? Call::close
		       : n == "close_range"            ? Call::close_range
		       : n == "clone" || n == "clone3" ? Call::fork
						       : Call::other;
	case 'v':
		return n == "vfork" ? Call::fork : Call::other;
	case 'e':
		return n == "execve" || n == "execveat" ? Call::execve : Call::other;
	case 'm':
		return n.starts_with("mmap") ? Call::mmap : Call::other;
	default:
		return Call::other;
	}
}

}  // namespace

void Builder::call(int p, std::size_t at, const Event &e)
{
	const bool ok = e.finished && !e.failed();
	const Call c = call_of(e.name);
	// Only the calls that move descriptors are read argument by argument.
	std::vector<std::string_view> args;
	if (c == Call::pipe || c == Call::socketpair || c == Call::dup || c == Call::dup2 ||
	    c == Call::dup3 || c == Call::ioctl || c == Call::close_range ||
	    (c == Call::fcntl && (e.name == "fcntl" || e.name == "fcntl64")))
		args = split_args(e.args);
	auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string_view(); };

	if (c == Call::pipe && ok) {
		auto ends = list(arg(0));
		bool cloexec = e.arg(1).has_flag("O_CLOEXEC");
		if (ends.size() == 2) {
			made(p, ends[0], Object::End::read, cloexec, at);
			made(p, ends[1], Object::End::write, cloexec, at);
		}
		return;
	}
	if (c == Call::socketpair && ok) {
		auto ends = list(arg(3));
		for (auto one : ends)
			made(p, one, Object::End::none, e.arg(1).has_flag("SOCK_CLOEXEC"), at);
		return;
	}
	if ((c == Call::dup || c == Call::dup2 || c == Call::dup3 ||
	     (c == Call::fcntl && (e.arg(1).has_flag("F_DUPFD") || e.arg(1).has_flag("F_DUPFD_CLOEXEC")))) &&
	    ok) {
		int from = use(p, arg(0), e.name, at);
		if (c != Call::dup)
			use(p, arg(1), e.name, at);  // what the copy replaces, if -yy named it
		Named to = named(e.result);
		if (from < 0 || to.fd < 0 || to.fd == m.holdings[static_cast<std::size_t>(from)].fd)
			return;
		bool cloexec = (c == Call::dup3 && e.arg(2).has_flag("O_CLOEXEC")) ||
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
	if (c == Call::ioctl && ok && (arg(1) == "FIOCLEX" || arg(1) == "FIONCLEX")) {
		// Python's os.set_inheritable, among others.
		if (int h = use(p, arg(0), e.name, at); h >= 0)
			m.holdings[static_cast<std::size_t>(h)].cloexec = arg(1) == "FIOCLEX";
		return;
	}
	if (c == Call::ioctl && ok && arg(1) == "TIOCGPTPEER") {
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
	if (c == Call::recvmsg && ok) {
		// Descriptors sent by another process with SCM_RIGHTS: new here.
		use(p, e.args, e.name, at);
		bool cloexec = e.has_flag("MSG_CMSG_CLOEXEC");
		for (std::string_view fd : received(e.args))
			made(p, fd, Object::End::none, cloexec, at);
		return;
	}
	if (c == Call::fcntl && e.arg(1).has_flag("F_SETFD") && ok) {
		if (int h = use(p, arg(0), e.name, at); h >= 0)
			m.holdings[static_cast<std::size_t>(h)].cloexec =
				e.arg(2).has_flag("FD_CLOEXEC") || e.arg(2).is_number(1);
		return;
	}
	if (c == Call::close && e.finished) {
		int h = use(p, e.args, e.name, at);
		if (h < 0)
			h = held(p, e.arg(0).fd());
		if (h >= 0 && !e.returned().is_error("EBADF"))
			end(h, Holding::Went::closed, at);
		return;
	}
	if (c == Call::close_range && ok) {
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
	if (c == Call::fork && ok) {
		// A pidfd for the child, always close-on-exec: the parent's alone,
		// as the child's table was copied before it was made.
		if (std::string_view fd = pidfd(e.args); !fd.empty())
			made(p, fd, Object::End::none, true, at);
		return;
	}
	if (c == Call::execve) {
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
	if (c == Call::mmap) {
		// A file mapped is named, the first descriptor of the arguments.
		if (Item file = e.first_descriptor())
			use(p, file.text, e.name, at);
	} else {
		use(p, e.args, e.name, at);
	}
	// A descriptor returned is named: "3</f>" (told at once where none is).
	// A record made without -yy returns a bare number: a descriptor still
	// where the call is one that makes one, though not what it names.
	bool told = e.result.find('<') != e.result.npos && e.returned().kind == Result::Kind::descriptor;
	bool numbered = !told && !m.record->named_descriptors && !e.result.empty() &&
			e.result.front() >= '0' && e.result.front() <= '9' && gives_descriptor(e.name);
	if (ok && (told || numbered)) {
		// Its flags make it close-on-exec (O_CLOEXEC, SOCK_CLOEXEC,
		// EFD_CLOEXEC, ..., openat2's in its struct), or it always is.
		static const std::string_view always[] = {
			"pidfd_open", "pidfd_getfd", "io_uring_setup", "landlock_create_ruleset",
			"bpf",        "mq_open"};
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
std::vector<int> compact(Model &m, const std::vector<int> &merged,
			 std::vector<std::pair<std::size_t, int>> &forks)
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
		x.children.erase(std::remove(x.children.begin(), x.children.end(), -1), x.children.end());
	}
	for (auto &f : forks)
		f.second = map(f.second);
	std::erase_if(forks, [](const auto &f) { return f.second < 0; });
	m.processes = std::move(kept);
	return to;
}

}  // namespace tools::modelling
