// Run after the last test: what tests killed at their time limit left in
// the temporary folder is removed.  Only the tests' own scratch names
// (suite.[KIND.]XXXXXX, as files.hpp makes them), only this user's, and
// only where no process holds its lock any more: a test holds one on
// each of its scratch folders and files while it uses them, so that a run
// beside this one keeps its own.  A test that ends in any other way
// removes its scratch itself.
#include "sys.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool scratch_name(const std::string &name)
{
	auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
	auto letter_or_digit = [&](char c) {
		return lower(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
	};
	if (!name.starts_with("suite."))
		return false;
	std::string_view rest = std::string_view(name).substr(6);
	if (std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
		if (!std::ranges::all_of(rest.substr(0, dot), lower))
			return false;
		rest.remove_prefix(dot + 1);
	}
	return rest.size() == 6 && std::ranges::all_of(rest, letter_or_digit);
}

void sweep(const fs::path &p)
{
	std::error_code ec;
	// Tests take write and search rights away; give them back to remove.
	if (fs::is_directory(fs::symlink_status(p, ec)))
		for (auto &e : fs::recursive_directory_iterator(p, ec))
			if (e.is_directory(ec) && !e.is_symlink(ec))
				fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
	fs::remove_all(p, ec);
	if (ec)
		std::fprintf(stderr, "scratch-sweep: %s: %s\n", p.c_str(), ec.message().c_str());
	else
		std::printf("swept %s\n", p.c_str());
}

}  // namespace

int main()
{
	// The tests' own temporary folder, found as they find it.
	std::error_code ec;
	const fs::path tmp = sys::temp_base();
	for (const auto &e : fs::directory_iterator(tmp, ec)) {
		struct stat st {};
		if (!scratch_name(e.path().filename().string()) || lstat(e.path().c_str(), &st) != 0 ||
		    st.st_uid != getuid() || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
			continue;
		int fd = open(e.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
		if (fd == -1)
			continue;
		if (flock(fd, LOCK_EX | LOCK_NB) == 0)
			sweep(e.path());
		close(fd);
	}
	return 0;
}
