/*
 * Finds the suite's programs and fixtures under folders fixed at build time, makes scratch names
 * and folders, and reads and writes whole files. Both lists of names are built once, on first use,
 * with listers() filtering program_names(). A TempDir locks its folder through held(). Failures
 * are thrown, so callers have no empty descriptor or missing text to test for.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace suite {

fs::path bin(std::string_view name) { return fs::path(SUITE_BIN) / name; }

fs::path fixture(std::string_view name) { return fs::path(SUITE_FIXTURES) / name; }

const std::vector<std::string> &program_names()
{
	// Names are split at whitespace, so none can contain a space; the static keeps the returned
	// reference valid for later callers.
	static const std::vector<std::string> names = [] {
		std::vector<std::string> v;
		std::istringstream in(SUITE_PROGRAMS);
		for (std::string name; in >> name;)
			v.push_back(name);
		return v;
	}();
	return names;
}

const std::vector<std::string> &listers()
{
	static const std::vector<std::string> names = [] {
		std::vector<std::string> v;
		// The order of program_names() is kept; environment_test.cpp cuts this eight-character
		// prefix off to name its cases.
		for (const auto &name : program_names())
			if (name.starts_with("envlist-"))
				v.push_back(name);
		return v;
	}();
	return names;
}

void link_programs(const fs::path &folder)
{
	for (const auto &name : program_names())
		fs::create_symlink(bin(name), folder / name);
	fs::create_symlink(bin(".programs"), folder / ".programs");
}

namespace {

// The scratch name without its XXXXXX, as sys::TempDir takes it.
std::string scratch_prefix(std::string_view kind)
{
	// An empty kind gives "suite", and "out" gives "suite.out", which scratch_name() turns into
	// "suite.out.XXXXXX".
	std::string name = "suite";
	if (!kind.empty())
		name.append(".").append(kind);
	return name;
}

}  // namespace

std::string scratch_name(std::string_view kind) { return scratch_prefix(kind) + ".XXXXXX"; }

// mkdtemp fills in the XXXXXX of tmpl in place. Unlike a TempDir's, this folder is neither locked
// nor removed here.
fs::path TempDir::make(std::string_view kind)
{
	std::string tmpl = (sys::temp_base() / scratch_name(kind)).string();
	if (!mkdtemp(tmpl.data()))
		throw std::system_error(errno, std::generic_category(), "mkdtemp");
	return tmpl;
}

// The lock is taken once the folder is there; the folder goes first, and
// its lock after, so that the sweep never takes a folder still in use.
TempDir::TempDir() : dir_(scratch_prefix({}), "a test's scratch") { held_ = held(dir_.path()); }

void TempDir::link(const fs::path &target, std::string_view name) const
{
	// A relative target is stored as written, so it resolves from the scratch folder and not from
	// the working directory.
	fs::create_symlink(target, dir_ / name);
}

Fd open_fd(const fs::path &path, int flags, mode_t mode)
{
	std::error_code error;
	Fd fd = sys::open(path, flags, error, mode);
	if (!fd)
		throw std::system_error(error, "open " + path.string());
	return fd;
}

Fd held(const fs::path &scratch)
{
	Fd fd = open_fd(scratch, O_RDONLY);
	if (flock(fd.get(), LOCK_SH) != 0)
		throw std::system_error(errno, std::generic_category(), "flock " + scratch.string());
	return fd;
}

Fd held(const Fd &scratch)
{
	// The duplicate shares the open file description that flock locks, so the lock lasts until the
	// copies of it are closed too, a child's included.
	Fd fd(fcntl(scratch.get(), F_DUPFD_CLOEXEC, 0));
	if (!fd || flock(fd.get(), LOCK_SH) != 0)
		throw std::system_error(errno, std::generic_category(), "flock");
	return fd;
}

std::string read_file(const fs::path &path)
{
	std::error_code error;
	std::optional<std::string> text = sys::read_file(path, error);
	if (!text)
		throw std::runtime_error("cannot read " + path.string() + ": " + error.message());
	return std::move(*text);
}

void write_file(const fs::path &path, std::string_view bytes)
{
	std::error_code error;
	Fd fd = sys::open(path, O_WRONLY | O_CREAT | O_TRUNC, error);
	if (fd)
		error = sys::write_all(fd.get(), bytes);
	// Closing by hand lets an error that shows only at close be reported, and release() keeps fd
	// from closing the number again. After a failed open or write this is skipped, and the first
	// error stands.
	if (!error && ::close(fd.release()) != 0)
		error = {errno, std::generic_category()};
	if (error)
		throw std::runtime_error("cannot write " + path.string() + ": " + error.message());
}

}  // namespace suite
