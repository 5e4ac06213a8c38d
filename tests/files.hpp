// The folders and files tests use: the suite's programs and fixtures by
// name, scratch folders, descriptors closed at the end of a scope, and
// whole files read and written.
#pragma once

#include "sys.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace suite {

namespace fs = std::filesystem;

// The folder of the suite's programs, and of the tests' own fixtures.
fs::path bin(std::string_view name);
fs::path fixture(std::string_view name);

// The suite's programs by name, as the build lists them; and of them the
// environment listers.
const std::vector<std::string> &program_names();
const std::vector<std::string> &listers();

// Links each of the suite's programs by name into `folder`, and the build's
// list of them, as a folder of programs holds them; nothing else.
void link_programs(const fs::path &folder);

// A descriptor closed at the end of the scope: the tooling's own.
using sys::Fd;

// The name of every scratch folder and file of the tests, to be made
// with mkdtemp or mkstemp: suite.[KIND.]XXXXXX.  Each is held, while in
// use, by a shared lock on it (held()), so that the sweep after the last
// test (tests/scratch_sweep.cpp) removes only what a test killed at its
// time limit left, and never what a run beside this one still uses.  (The
// dots tell them from the names that tests gave before they held locks.)
std::string scratch_name(std::string_view kind = {});

// A fresh scratch folder in TMPDIR (the tooling's temporary folder, which
// removes it with its contents at the end of the scope), held meanwhile.
class TempDir {
public:
	TempDir();

	const fs::path &path() const { return dir_.path(); }
	fs::path operator/(std::string_view name) const { return dir_ / name; }

	static fs::path make(std::string_view kind = {});  // a fresh folder, kept

	// Places a link named `name` to `target`, so "./name" starts it.
	void link(const fs::path &target, std::string_view name) const;
	// The suite's programs, linked here as link_programs does.
	void link_programs() const { suite::link_programs(path()); }

private:
	Fd held_;  // its lock, let go once the folder is removed
	sys::TempDir dir_;
};

Fd open_fd(const fs::path &path, int flags, mode_t mode = 0644);

// A shared lock on a scratch folder or file, held while the descriptor is
// open (a new descriptor of its own, closed on exec).
Fd held(const fs::path &scratch);
Fd held(const Fd &scratch);

std::string read_file(const fs::path &path);
void write_file(const fs::path &path, std::string_view bytes);

}  // namespace suite
