/*
 * Wraps the system calls behind files, temporary folders, program search, signals and
 * pseudo-terminals. Most calls that can fail hand their error back as a value or an empty result;
 * TempDir's constructor throws, since without its folder there is no object. Descriptors are held
 * in Fd from the moment they are opened, so an early return closes them. The signal helpers change
 * state of the whole process, the mask, dispositions and limits, so when they are called matters
 * as much as what they do.
 */
#include "sys.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sys {

namespace {

// Reads errno, so it must come straight after the call that failed, before another can overwrite
// it.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

// --- Descriptors --------------------------------------------------------------

Fd &Fd::operator=(Fd &&o) noexcept
{
	if (this != &o)
		reset(o.release());
	return *this;
}

Fd::~Fd() { reset(); }

void Fd::reset(int fd) noexcept
{
	// Handing in the descriptor already held keeps it open; closing it first would leave fd_
	// naming a closed number.
	if (fd_ >= 0 && fd_ != fd)
		::close(fd_);
	fd_ = fd;
}

Fd open(const fs::path &path, int flags, std::error_code &error, mode_t mode)
{
	int fd;
	while ((fd = ::open(path.c_str(), flags | O_CLOEXEC, mode)) < 0 && errno == EINTR) {
	}
	// Set on success too, so an error left in the caller's variable from an earlier call does not
	// linger.
	error = fd < 0 ? last_error() : std::error_code();
	return Fd(fd);
}

Pipe pipe(std::error_code &error, int flags)
{
	int ends[2];
	if (pipe2(ends, O_CLOEXEC | flags) != 0) {
		error = last_error();
		return {};
	}
	error.clear();
	Pipe p;
	p.read.reset(ends[0]);
	p.write.reset(ends[1]);
	return p;
}

std::error_code write_all(int fd, std::string_view bytes)
{
	while (!bytes.empty()) {
		ssize_t n = ::write(fd, bytes.data(), bytes.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return last_error();
		if (n == 0)
			return {EIO, std::generic_category()};
		bytes.remove_prefix(static_cast<std::size_t>(n));
	}
	return {};
}

// Appends: what `out` held stays, and so do the bytes read before an error. read_file drops such a
// partial text.
std::error_code read_all(int fd, std::string &out)
{
	char buf[65536];
	for (;;) {
		ssize_t n = ::read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return last_error();
		if (n == 0)
			return {};
		out.append(buf, static_cast<std::size_t>(n));
	}
}

std::optional<std::string> read_file(const fs::path &path, std::error_code &error)
{
	Fd fd = open(path, O_RDONLY, error);
	if (!fd)
		return std::nullopt;
	std::string text;
	if ((error = read_all(fd.get(), text)))
		return std::nullopt;
	return text;
}

// --- The temporary folder ------------------------------------------------------

bool temp_from_env()
{
	const char *tmp = std::getenv("TMPDIR");
	return tmp != nullptr && *tmp != '\0';
}

fs::path temp_base()
{
	std::error_code ec;
	fs::path base = temp_from_env() ? fs::path(std::getenv("TMPDIR")) : fs::path("/tmp");
	fs::path whole = fs::absolute(base, ec);
	return ec ? base : whole;
}

std::string temp_trouble(const std::error_code &error, std::string_view what)
{
	std::string why = error.message();
	// /proc, say, is a folder where no folder can be made, whatever errno
	// the kernel gives.
	std::error_code ec;
	// These four errors already tell the reason and keep their own words. Others are reworded only
	// where the base is a folder; a TMPDIR that does not exist keeps the system's message.
	if (error.value() != ENOSPC && error.value() != EDQUOT && error.value() != EROFS &&
	    error.value() != EACCES && fs::is_directory(temp_base(), ec))
		why = "no folder for " + std::string(what) + " can be made in it";
	return "the temporary folder " + temp_base().string() + (temp_from_env() ? " (TMPDIR)" : "") +
	       " cannot be used: " + why;
}

TempDir::TempDir(std::string_view prefix, std::string_view what)
{
	// mkdtemp writes the chosen name over the X's in place, so the pattern must be a string of its
	// own, and path_ is set only once the folder exists.
	std::string pattern = (temp_base() / (std::string(prefix) + ".XXXXXX")).string();
	if (mkdtemp(pattern.data()) == nullptr)
		throw std::runtime_error(temp_trouble(last_error(), what));
	path_ = pattern;
}

TempDir::~TempDir()
{
	// Empty after a move: the folder then belongs to the other object.
	if (path_.empty())
		return;
	// Rights are added while a folder is the current entry, before the increment opens it to go
	// down. Links are passed over, since is_directory follows them and the rights of a folder
	// outside would be changed.
	std::error_code ec;
	// A folder in it whose rights were taken away could not be emptied.
	for (fs::recursive_directory_iterator i(path_, ec), end; !ec && i != end; i.increment(ec))
		if (i->is_directory(ec) && !i->is_symlink(ec))
			fs::permissions(i->path(), fs::perms::owner_all, fs::perm_options::add, ec);
	fs::remove_all(path_, ec);
}

std::error_code TempDir::room(std::size_t bytes) const
{
	fs::path probe = path_ / ".room";
	std::error_code error;
	{
		Fd fd = open(probe, O_WRONLY | O_CREAT | O_EXCL, error, 0600);
		if (!fd)
			return error;
		// For 100000 bytes the block is 65536 long and is written twice, whole and then its first
		// 34464 bytes.
		std::string block(std::min<std::size_t>(bytes, 65536), '\0');
		for (std::size_t left = bytes; left > 0 && !error;) {
			std::size_t n = std::min(left, block.size());
			error = write_all(fd.get(), std::string_view(block).substr(0, n));
			left -= n;
		}
		// A file system may take the bytes and find only later that it has no room; fsync brings
		// that error out now. EINVAL only says that this file cannot be synced.
		if (!error && fsync(fd.get()) != 0 && errno != EINVAL)
			error = last_error();
		// Released first, so that close's own error is seen and the destructor does not close the
		// number again.
		if (::close(fd.release()) != 0 && !error)
			error = last_error();
	}
	std::error_code ignored;
	fs::remove(probe, ignored);
	return error;
}

// --- PATH ----------------------------------------------------------------------

std::vector<fs::path> search_dirs(std::string_view path)
{
	// "/bin::/usr/bin" gives "/bin", ".", "/usr/bin"; a colon at the end gives a last ".", and an
	// empty path a single ".".
	std::vector<fs::path> dirs;
	for (;;) {
		std::size_t colon = path.find(':');
		std::string_view dir = path.substr(0, colon);
		dirs.emplace_back(dir.empty() ? std::string_view(".") : dir);
		if (colon == std::string_view::npos)
			return dirs;
		path.remove_prefix(colon + 1);
	}
}

namespace {

bool runnable(const fs::path &p)
{
	struct stat st {};
	// The test for a regular file matters because a folder with search permission passes X_OK too.
	return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> find_program(std::string_view name, std::string_view path)
{
	if (name.empty())
		return std::nullopt;
	if (name.find('/') != std::string_view::npos)
		return runnable(name) ? std::optional<fs::path>(name) : std::nullopt;
	// Without this, search_dirs would turn an empty path into the current folder.
	if (path.empty())
		return std::nullopt;
	for (const fs::path &dir : search_dirs(path))
		// cppcheck-suppress useStlAlgorithm
		if (runnable(dir / name))
			return dir / name;
	return std::nullopt;
}

std::string path_variable()
{
	const char *p = std::getenv("PATH");
	return p != nullptr ? p : "/usr/local/bin:/usr/bin:/bin";
}

void end_by_signal(int sig, bool typed)
{
	rlimit core{};
	if (getrlimit(RLIMIT_CORE, &core) == 0) {
		core.rlim_cur = 0;
		setrlimit(RLIMIT_CORE, &core);
	}
	// The default action comes back before the signal is unblocked; otherwise one already pending
	// would run the old handler.
	signal(sig, SIG_DFL);
	sigset_t one;
	sigemptyset(&one);
	sigaddset(&one, sig);
	sigprocmask(SIG_UNBLOCK, &one, nullptr);
	bool foreground = false;
	for (int fd = 0; fd <= 2 && !foreground; ++fd)
		foreground = isatty(fd) && tcgetpgrp(fd) == getpgrp();
	// Group 0 includes this process, so it normally ends here; raise serves the other cases, and
	// _exit those signals whose default action ends nothing.
	if (typed && foreground)
		kill(0, sig);
	raise(sig);
	// cppcheck-suppress unreachableCode
	_exit(128 + sig);
}

// --- Descriptors a process may hold ---------------------------------------------

std::string too_few_descriptors(std::string_view who, unsigned needed)
{
	rlimit limit{};
	if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
	    limit.rlim_cur >= needed)
		return {};
	return "only " + std::to_string(limit.rlim_cur) +
	       " descriptors may be open (ulimit -n): " + std::string(who) + " needs " +
	       std::to_string(needed) + " at least";
}

// --- The terminal ------------------------------------------------------------------

std::optional<Size> window_size(int fd)
{
	winsize w{};
	if (fd < 0 || ioctl(fd, TIOCGWINSZ, &w) != 0 || w.ws_col == 0 || w.ws_row == 0)
		return std::nullopt;
	return Size{w.ws_row, w.ws_col};
}

// --- Signals ---------------------------------------------------------------------

BlockSignals::BlockSignals(std::initializer_list<int> signals)
{
	sigset_t set;
	sigemptyset(&set);
	for (int sig : signals)
		sigaddset(&set, sig);
	sigprocmask(SIG_BLOCK, &set, &old_);
}

// Puts back the whole mask, so nested blocks must end in reverse order, and other mask changes
// made meanwhile are lost.
BlockSignals::~BlockSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

bool give_foreground(int tty, pid_t group)
{
	BlockSignals held{SIGTTOU};
	return tcsetpgrp(tty, group) == 0;
}

void default_job_signals()
{
	struct sigaction dfl {};
	dfl.sa_handler = SIG_DFL;
	sigemptyset(&dfl.sa_mask);
	sigaction(SIGCHLD, &dfl, nullptr);
	// A mask inherited with these held would keep a wait from ever hearing
	// of them.
	sigset_t job;
	sigemptyset(&job);
	for (int sig : {SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGPIPE})
		sigaddset(&job, sig);
	sigprocmask(SIG_UNBLOCK, &job, nullptr);
}

BrokenPipe::BrokenPipe()
{
	struct sigaction old {};
	// Only reads the disposition; it must come before the signal call below, which would make
	// every start look ignored.
	sigaction(SIGPIPE, nullptr, &old);
	ignored_ = old.sa_handler == SIG_IGN;
	signal(SIGPIPE, SIG_IGN);
}

// --- The pseudo-terminal ------------------------------------------------------------

Pty::Pty(int rows, int columns)
{
	// Each early return leaves slave_ empty, which is how open() tells failure; it is filled last,
	// once all is set up.
	master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
	if (!master_ || grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0)
		return;
	const char *name = ptsname(master_.get());
	if (name == nullptr)
		return;
	std::error_code ec;
	// cppcheck-suppress shadowFunction
	Fd slave = sys::open(name, O_RDWR | O_NOCTTY, ec);
	if (!slave)
		return;
	termios modes{};
	if (tcgetattr(slave.get(), &modes) == 0) {
		modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
		tcsetattr(slave.get(), TCSANOW, &modes);
	}
	winsize w{};
	w.ws_row = static_cast<unsigned short>(rows);
	w.ws_col = static_cast<unsigned short>(columns);
	ioctl(slave.get(), TIOCSWINSZ, &w);
	// Non-blocking, so that take() ends when nothing more is waiting instead of hanging.
	fcntl(master_.get(), F_SETFL, fcntl(master_.get(), F_GETFL) | O_NONBLOCK);
	slave_ = std::move(slave);
}

std::string Pty::take()
{
	std::string got;
	char buf[4096];
	for (ssize_t n; (n = ::read(master_.get(), buf, sizeof buf)) > 0;)
		got.append(buf, static_cast<std::size_t>(n));
	std::erase(got, '\r');
	return got;
}

}  // namespace sys
