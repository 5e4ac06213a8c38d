// strace, found and tried once for every test that traces.
#include "runner.hpp"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace suite {

// On the search path, then where Debian and a local install put it.
std::string strace_path()
{
	static const std::string found = [] {
		std::vector<std::string> places;
		const char *path = std::getenv("PATH");
		std::istringstream dirs(path ? path : "");
		for (std::string dir; std::getline(dirs, dir, ':');)
			if (!dir.empty())
				places.push_back(dir + "/strace");
		places.insert(places.end(), {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"});
		for (const auto &p : places)
			if (access(p.c_str(), X_OK) == 0)
				return p;
		return std::string();
	}();
	return found;
}

std::string cannot_trace()
{
	static const std::string why = [] {
		const std::string strace = strace_path();
		if (strace.empty())
			return std::string("strace is not installed");
		Child c({.program = strace, .argv = {"strace", "-qq", "-e", "trace=none", "/bin/true"}});
		Result r = c.wait();
		return r.exited(0) ? std::string() : "strace may not trace here: " + r.err;
	}();
	return why;
}

}  // namespace suite
