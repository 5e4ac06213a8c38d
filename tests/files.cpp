#include "files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace suite {

fs::path bin(std::string_view name) { return fs::path(SUITE_BIN) / name; }

fs::path fixture(std::string_view name) { return fs::path(SUITE_FIXTURES) / name; }

const std::vector<std::string> &program_names()
{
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

std::string scratch_name(std::string_view kind)
{
	std::string name = "suite.";
	if (!kind.empty())
		name.append(kind).append(".");
	return name + "XXXXXX";
}

fs::path TempDir::make(std::string_view kind)
{
	std::string tmpl = (fs::temp_directory_path() / scratch_name(kind)).string();
	if (!mkdtemp(tmpl.data()))
		throw std::system_error(errno, std::generic_category(), "mkdtemp");
	return tmpl;
}

TempDir::TempDir() : path_(make()), held_(held(path_)) {}

TempDir::~TempDir()
{
	std::error_code ec;
	// Tests take write and search rights away; give them back to remove.
	for (auto &e : fs::recursive_directory_iterator(path_, ec))
		if (e.is_directory(ec) && !e.is_symlink(ec))
			fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
	fs::remove_all(path_, ec);
}

void TempDir::link(const fs::path &target, std::string_view name) const
{
	fs::create_symlink(target, path_ / name);
}

Fd &Fd::operator=(Fd &&o) noexcept
{
	if (this != &o) {
		if (fd_ != -1)
			close(fd_);
		fd_ = std::exchange(o.fd_, -1);
	}
	return *this;
}

Fd::~Fd()
{
	if (fd_ != -1)
		close(fd_);
}

Fd open_fd(const fs::path &path, int flags, mode_t mode)
{
	int fd = open(path.c_str(), flags | O_CLOEXEC, mode);
	if (fd == -1)
		throw std::system_error(errno, std::generic_category(), "open " + path.string());
	return Fd(fd);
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
	Fd fd(fcntl(scratch.get(), F_DUPFD_CLOEXEC, 0));
	if (!fd || flock(fd.get(), LOCK_SH) != 0)
		throw std::system_error(errno, std::generic_category(), "flock");
	return fd;
}

std::string read_file(const fs::path &path)
{
	std::ifstream f(path, std::ios::binary);
	if (!f)
		throw std::runtime_error("cannot read " + path.string());
	return {std::istreambuf_iterator<char>(f), {}};
}

void write_file(const fs::path &path, std::string_view bytes)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	if (!f)
		throw std::runtime_error("cannot write " + path.string());
}

}  // namespace suite
