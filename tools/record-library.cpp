// The C library's own calls, left out of what a process is shown doing:
// told apart as the reader reads them.
#include "record-parse.hpp"
#include "record.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace tools {

using namespace detail;

// Whether a finished call is the C library's own: what the loader opens
// and maps, the locale's files, and any call on a descriptor it opened
// for itself since the process's execve.  A program's own file, opened,
// read, mapped or closed, is not.
bool Reader::library_call(const Event &e)
{
	int process = e.pid;
	if (!threads_.empty())
		if (auto t = threads_.find(e.pid); t != threads_.end())
			process = t->second;
	if ((e.is("clone") || e.is("clone3")) && e.value() > 0 && e.has_flag("CLONE_THREAD")) {
		int thread = static_cast<int>(e.value());
		threads_[thread] = process;
		// Seen before its clone returned, the thread may have opened some already.
		if (auto early = libraries_.find(thread); early != libraries_.end()) {
			std::vector<int> own = std::move(early->second);
			libraries_.erase(early);
			std::vector<int> &lib = libraries_[process];
			for (int fd : own)
				if (std::ranges::find(lib, fd) == lib.end())
					lib.push_back(fd);
		}
		return false;
	}
	if (e.is("execve") || e.is("execveat")) {
		if (!e.failed())
			libraries_.erase(process);
		return false;
	}
	if (e.is("open") || e.is("openat") || e.is("open_by_handle_at") || e.is("openat2")) {
		// The path is the first quoted string, the flags come next.
		std::size_t quote = first_quote(e.args);
		if (quote == e.args.npos)
			return false;
		std::size_t end = past_quote(e.args, quote);
		std::string_view path = e.args.substr(quote + 1, end - quote - 2);
		if (!library_path(path))
			return false;
		std::string_view after = e.args.substr(std::min(end + 2, e.args.size()));
		Item flags = read_item(after.substr(0, after.find(',')));
		if (!library(path, flags))
			return false;
		// The C library holds a few at a time; past some dozens they are
		// no longer told apart, and their calls are shown.
		if (int fd = descriptor(e.result); fd >= 0) {
			std::vector<int> &lib = libraries_[process];
			if (std::ranges::find(lib, fd) == lib.end() && lib.size() < 64)
				lib.push_back(fd);
		}
		return true;
	}
	auto found = libraries_.find(process);
	if (found == libraries_.end() || found->second.empty())
		return false;
	std::vector<int> &lib = found->second;
	int fd = e.is("mmap") ? e.first_descriptor().fd() : descriptor(e.args);
	auto own = fd < 0 ? lib.end() : std::ranges::find(lib, fd);
	if (own == lib.end())
		return false;
	if (e.is("close"))
		lib.erase(own);
	return true;
}

}  // namespace tools
