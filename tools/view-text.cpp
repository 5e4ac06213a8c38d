// An event's text as the view shows it: descriptors renamed by what they
// name, forks and pipes called as the lessons call them, long lists
// counted, the C library's own calls left out.
#include "view-parts.hpp"

#include <algorithm>
#include <unordered_map>

namespace tools {

namespace {

bool alnum(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool terminal_path(std::string_view p)
{
	auto digits = [](std::string_view s) { return s.find_first_not_of("0123456789") == s.npos; };
	if (p.starts_with("/dev/pts/"))
		return p.size() > 9 && digits(p.substr(9));
	return p == "/dev/tty" || p == "/dev/console" || (p.starts_with("/dev/tty") && digits(p.substr(8)));
}

// Where the renaming looks again: a quote, a name, a number.
struct Stops {
	bool is[256] = {};
	constexpr Stops()
	{
		for (char c : std::string_view("\"<0"))
			is[static_cast<unsigned char>(c)] = true;
	}
};
constexpr Stops stops;

bool forks(const Event &e) { return e.is("clone") || e.is("clone3") || e.is("fork") || e.is("vfork"); }

}  // namespace

namespace viewing {

Namer::Namer(const Model &m) : m_(m)
{
	for (const Object &o : m.objects)
		if (o.kind == Object::Kind::pipe) {
			pipes_.try_emplace(o.path, o.pipe);
			any_path_ = any_path_ || !o.path.starts_with("pipe:[");
		}
	whole_paths_ = m.cwd.empty() || m.cwd == "/";
}

std::size_t Namer::put(std::string_view t, std::string &out, std::size_t from, std::size_t enough) const
{
	for (std::size_t i = from; i < t.size();) {
		if (out.size() >= enough && piece_may_end(out))
			return i;
		char c = t[i];
		if (c == '"') {
			std::size_t end = past_quote(t, i);
			out.append(t.substr(i, end - i));
			i = end;
		} else if (c == '<') {
			std::size_t end = past_name(t, i);
			std::string_view inner = t.substr(i + 1, end - i - (t[end - 1] == '>' ? 2 : 1));
			if (!out.ends_with("AT_FDCWD")) {
				out += '<';
				name(inner, out);
				out += '>';
			}
			i = end;
		} else if (c == '0' && i + 1 < t.size() && t[i + 1] == 'x' && (i == 0 || !alnum(t[i - 1]))) {
			std::size_t k = i + 2;
			while (k < t.size() && lower_hex(t[k]))
				++k;
			if (k - i - 2 >= 5 && (k == t.size() || !alnum(t[k])))
				out += "0x...";
			else
				out.append(t.substr(i, k - i));
			i = k;
		} else {
			// Up to the next quote, name or number, at once.
			std::size_t k = i + 1;
			while (k < t.size() && !stops.is[static_cast<unsigned char>(t[k])])
				++k;
			out.append(t.substr(i, k - i));
			i = k;
		}
	}
	return t.size();
}

void Namer::name(std::string_view inner, std::string &out) const
{
	std::size_t lt = inner.find('<');
	std::string_view bare = lt == inner.npos ? inner : inner.substr(0, lt);
	// A pipe's name is looked up only where it may be one.
	auto it = any_path_ || bare.starts_with("pipe:[") ? pipes_.find(bare) : pipes_.end();
	if (it != pipes_.end()) {
		out += "pipe:";
		out += std::to_string(it->second);
	} else if (terminal_path(bare)) {
		out += "terminal";
	} else if (bare.starts_with('/')) {
		// With no working folder to drop, the path is as it stands.
		if (whole_paths_)
			out += bare;
		else
			out += m_.path(bare);
	} else {
		out += inner;
	}
}

// The parts of the event as shown; all empty where it is not shown.
void parts(const Namer &n, const Event &e, const ViewOptions &o, Parts &out)
{
	std::string &s = out.head;
	switch (e.kind) {
	case Event::Kind::text:
	case Event::Kind::exited:
	case Event::Kind::killed:
		s += e.line;
		return;
	case Event::Kind::signal:
		s += "--- ";
		s += e.name;
		s += " ---";
		return;
	case Event::Kind::superseded:
		return;
	case Event::Kind::call:
		break;
	}
	if (forks(e) && e.finished && (e.name == "clone" || e.name == "clone3")) {
		// A fork is a clone without a shared memory; a vfork shares it
		// and waits; a thread shares everything.
		std::string_view kind = e.has_flag("CLONE_THREAD")  ? "pthread_create"
					: e.has_flag("CLONE_VFORK") ? "vfork"
					: e.has_flag("CLONE_VM")    ? ""
								    : "fork";
		if (!kind.empty()) {
			s += kind;
			s += "() = ";
			n.put(e.result, s);
			s += "   (strace: ";
			s += e.name;
			s += ')';
			return;
		}
	}
	std::vector<std::string_view> args;
	const bool exec = e.is("execve") || e.is("execveat");
	if (e.is("pipe2") || exec)
		args = split_args(e.args);
	if (e.is("pipe2") && e.finished && args.size() == 2 && args[1] == "0") {
		s += "pipe(";
		n.put(args[0], s);
		s += ") = ";
		n.put(e.result, s);
		s += "   (strace: pipe2)";
		return;
	}
	s += e.name;
	s += '(';
	std::string &t = out.tail;
	// The environment: execve's third argument, execveat's fourth (its
	// flags after it).
	const std::size_t env = e.is("execveat") ? 3 : 2;
	const bool whole = exec && args.size() == env + (env == 3 ? 2 : 1);
	std::string_view envp = whole ? args[env] : std::string_view();
	auto counted = [&](std::string_view count) {
		out.args = e.args.substr(0, static_cast<std::size_t>(envp.data() - e.args.data()));
		t += '[';
		t += count;
		t += count == "1" ? " variable]" : " variables]";
		if (env + 1 < args.size()) {
			t += ", ";
			t += e.args.substr(static_cast<std::size_t>(args[env + 1].data() - e.args.data()));
		}
	};
	if (envp.starts_with("0x") && (envp.ends_with(" vars */") || envp.ends_with(" var */"))) {
		// strace without -v: "0x7ffd... /* 44 vars */", "/* 1 var */".
		std::string_view count = envp.substr(envp.find("/* ") + 3);
		counted(count.substr(0, count.find(' ')));
	} else if (!o.env && envp.starts_with('[') &&
		   (envp == "[]" ? 0 : count_args(envp.substr(1, envp.size() - 2))) > 4) {
		counted(std::to_string(count_args(envp.substr(1, envp.size() - 2))));
	} else {
		out.args = e.args;
	}
	if (!e.finished) {
		// strace ends the head with a comma where arguments are still to
		// come (a read's buffer), and without one where all are given.
		std::string_view head = e.line;
		while (head.ends_with(' '))
			head.remove_suffix(1);
		t += head.ends_with(',') ? ", " : e.args.empty() ? "" : " ";
		t += "<unfinished ...>";
		return;
	}
	t += ") = ";
	n.put(e.result, t);
}

// The event as shown, put after what `s` holds; nothing where it is not shown.
void text(const Namer &n, const Event &e, const ViewOptions &o, std::string &s)
{
	// Put together in place, the text's own buffers kept from one event
	// to the next.
	thread_local Parts p;
	p.head.swap(s);
	p.tail.clear();
	p.args = {};
	parts(n, e, o, p);
	s.swap(p.head);
	n.put(p.args, s);
	s += p.tail;
}

// The C library's start-up and its own files, left out of a process's
// calls (the reader marks them), with what strace tells of itself.
bool left_out(const Model &m, const Process &p, std::size_t k, const Event &e)
{
	if (e.kind == Event::Kind::signal && e.name == "SIGCHLD") {
		// Shown where it cut short the call just before it, in its
		// thread: that call is begun again.
		std::size_t j = k;
		while (j > 0 && m.record->events.pid(p.calls[j - 1]) != e.pid)
			--j;
		bool cut = false;
		if (j > 0) {
			const Event before = m.event(p.calls[j - 1]);
			cut = before.kind == Event::Kind::call && before.interrupted();
		}
		return !cut;
	}
	// strace's own word that a thread took over, or a thread ended.
	if (e.kind == Event::Kind::superseded || (e.kind == Event::Kind::exited && e.pid != p.pid))
		return true;
	return e.kind == Event::Kind::call && (e.own || !shown_call(e));
}

std::vector<char> hidden(const Model &m, const Process &p)
{
	std::vector<char> out(p.calls.size(), 0);
	for (std::size_t k = 0; k < p.calls.size(); ++k)
		out[k] = left_out(m, p, k, m.event(p.calls[k])) ? 1 : 0;
	return out;
}

bool end_shown(const Model &m, const Process &p)
{
	// Its ending is mostly its last event: looked for from the end.
	for (std::size_t k = p.calls.size(); k-- > 0;) {
		const Event &e = m.event(p.calls[k]);
		if ((e.kind == Event::Kind::exited || e.kind == Event::Kind::killed) && !e.line.empty() &&
		    !left_out(m, p, k, e))
			return true;
	}
	return false;
}

// "read(0<pipe:1>)": the call and the descriptor it waits on; an open, the
// path it waits to open too ("openat(AT_FDCWD, "fifo")").
std::string waiting_in(const Namer &n, const Event &e)
{
	auto args = split_args(e.args);
	std::string s(e.name);
	s += '(';
	if (!args.empty() && args[0].size() <= 40)
		n.put(args[0], s);
	else if (!args.empty())
		s += "...";
	if ((e.is("openat") || e.is("openat2")) && args.size() > 1)
		s += ", " + std::string(args[1].size() <= 60 ? args[1] : "...");
	return s + ')';
}

}  // namespace viewing

using namespace viewing;

bool shown_call(const Event &call)
{
	// Memory mapped of no file: much of the C library's start-up.
	return traced(call.name) &&
	       !(call.is("mmap") && call.first_descriptor().kind != Item::Kind::descriptor);
}

std::string shown(const Model &model, std::size_t event, const ViewOptions &options)
{
	const Event &e = model.event(event);
	int p = model.owner[event];
	if (p >= 0) {
		const Process &x = model.processes[static_cast<std::size_t>(p)];
		auto k = std::ranges::lower_bound(x.calls, event) - x.calls.begin();
		if (static_cast<std::size_t>(k) < x.calls.size() &&
		    x.calls[static_cast<std::size_t>(k)] == event &&
		    left_out(model, x, static_cast<std::size_t>(k), e))
			return {};
	}
	std::string s;
	text(Namer(model), e, options, s);
	if (has_controls(s)) {
		std::string safe;
		escape_controls(s, safe);
		return safe;
	}
	return s;
}

}  // namespace tools
