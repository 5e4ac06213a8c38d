/*
 * Turns the text files under /proc into process records and lists of children. A process can
 * vanish between one read and the next, so a failed read gives an empty result and the loops pass
 * over it. Looking below a process goes through its threads' children lists; where none can be
 * read, descendants and children both fall back on a scan of the whole of /proc.
 */
#include "proc.hpp"

#include "job.hpp"
#include "sys.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace tools {

namespace proc {

// On failure `out` keeps what it held before.
bool read_file(const std::string &path, std::string &out)
{
	std::error_code ec;
	auto text = sys::read_file(path, ec);
	if (!text)
		return false;
	out = std::move(*text);
	return true;
}

std::optional<Stat> stat_of(pid_t pid)
{
	std::string text;
	if (!read_file("/proc/" + std::to_string(pid) + "/stat", text))
		return std::nullopt;
	// The last ')' ends the name, since the name may hold ')' itself: in "42 (a) b) S 1 42" the
	// state S stands two past it.
	std::size_t close = text.rfind(')');
	if (close == std::string::npos || close + 2 >= text.size())
		return std::nullopt;
	Stat s;
	s.pid = pid;
	s.state = text[close + 2];
	const char *p = text.c_str() + close + 3;
	char *end = nullptr;
	s.ppid = static_cast<pid_t>(std::strtol(p, &end, 10));
	s.pgrp = static_cast<pid_t>(std::strtol(end, &end, 10));
	// Fields 6 to 21, then the start time.
	for (int field = 6; field <= 21; ++field)
		std::strtoll(end, &end, 10);
	s.start = std::strtoull(end, &end, 10);
	return s;
}

std::vector<std::string> names_in(const std::string &dir)
{
	std::vector<std::string> out;
	std::error_code ec;
	for (std::filesystem::directory_iterator i(dir, ec), end; !ec && i != end; i.increment(ec))
		out.push_back(i->path().filename().string());
	return out;
}

std::vector<Stat> all_processes()
{
	std::vector<Stat> out;
	for (const std::string &name : names_in("/proc")) {
		char *end = nullptr;
		long pid = std::strtol(name.c_str(), &end, 10);
		// Drops entries that are not wholly a number, such as "self".
		if (pid <= 0 || *end)
			continue;
		if (auto s = stat_of(static_cast<pid_t>(pid)))
			out.push_back(*s);
	}
	return out;
}

}  // namespace proc

using proc::all_processes;
using proc::names_in;
using proc::read_file;
using proc::Stat;
using proc::stat_of;

std::optional<ProcState> proc_state(pid_t pid)
{
	auto s = stat_of(pid);
	if (!s)
		return std::nullopt;
	ProcState p;
	p.code = s->state;
	std::string wchan;
	// A wchan of "0" means it sleeps nowhere in the kernel, so the field stays empty.
	if (read_file("/proc/" + std::to_string(pid) + "/wchan", wchan) && wchan != "0")
		p.wchan = wchan;
	return p;
}

namespace {

// The children of a process as its threads' lists in /proc tell them; none
// where the kernel keeps no such lists (or the process has gone).
std::optional<std::vector<pid_t>> listed_children(pid_t pid)
{
	std::vector<pid_t> out;
	std::string dir = "/proc/" + std::to_string(pid) + "/task";
	bool listed = false;
	for (const std::string &task : names_in(dir)) {
		std::string text, path = dir;
		path.append("/").append(task).append("/children");
		if (!read_file(path, text))
			continue;
		// Set even for an empty list: a process without children gives an empty vector, not
		// nullopt.
		listed = true;
		const char *p = text.c_str();
		char *end = nullptr;
		// At the end of the text strtol gives 0, which ends the loop.
		for (long c; (c = std::strtol(p, &end, 10)) > 0; p = end)
			out.push_back(static_cast<pid_t>(c));
	}
	if (!listed)
		return std::nullopt;
	return out;
}

}  // namespace

namespace proc {

std::vector<Stat> descendants(pid_t root)
{
	std::vector<Stat> out;
	std::vector<pid_t> todo{root};
	while (!todo.empty()) {
		pid_t at = todo.back();
		todo.pop_back();
		auto kids = listed_children(at);
		// The fallback is not narrowed to `root`: a caller must follow the parents itself. Further
		// down, an unreadable list counts as no children.
		if (!kids && at == root)
			return all_processes();
		for (pid_t c : kids.value_or(std::vector<pid_t>{}))
			if (auto s = stat_of(c)) {
				out.push_back(*s);
				todo.push_back(c);
			}
	}
	return out;
}

}  // namespace proc

std::vector<pid_t> children(pid_t pid)
{
	if (auto listed = listed_children(pid))
		return *listed;
	std::vector<pid_t> out;
	// A kernel without the children lists: the parents of every process,
	// children in the order they started.
	std::vector<Stat> kids;
	std::ranges::copy_if(all_processes(), std::back_inserter(kids),
			     [&](const Stat &s) { return s.ppid == pid; });
	std::ranges::sort(kids, [](const Stat &a, const Stat &b) {
		return a.start != b.start ? a.start < b.start : a.pid < b.pid;
	});
	std::ranges::transform(kids, std::back_inserter(out), &Stat::pid);
	return out;
}

}  // namespace tools
