// The small system chores of the tooling, each written once: a descriptor
// closed at the end of its scope, whole writes and reads that give their
// error back as a value, a temporary folder removed on every way out, the
// search of PATH, a terminal's size, signals held off for a scope, the
// broken-pipe rule, and a pseudo-terminal.  Everything above uses these and
// none of them knows anything above.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace sys {

namespace fs = std::filesystem;

// A descriptor, closed at the end of its scope.
class Fd {
public:
	Fd() noexcept : fd_(-1) {}
	explicit Fd(int fd) noexcept : fd_(fd) {}
	Fd(Fd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
	Fd &operator=(Fd &&o) noexcept;
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;
	~Fd();

	int get() const noexcept { return fd_; }
	explicit operator bool() const noexcept { return fd_ >= 0; }
	int release() noexcept { return std::exchange(fd_, -1); }
	void reset(int fd = -1) noexcept;

private:
	int fd_;
};

// Opens `path` close-on-exec; an empty Fd, with the error, where it cannot.
Fd open(const fs::path &path, int flags, std::error_code &error, mode_t mode = 0644);

// A pipe, both ends close-on-exec (and `flags` more, such as O_NONBLOCK).
struct Pipe {
	Fd read, write;
};
Pipe pipe(std::error_code &error, int flags = 0);

// Writes all of `bytes`, again after EINTR; the error that stopped it,
// else none (a descriptor that takes no byte gives EIO).
std::error_code write_all(int fd, std::string_view bytes);
// Reads until the end into `out`; the error that stopped it, else none.
std::error_code read_all(int fd, std::string &out);
// A whole file; nothing, with the error, where it cannot be read.
std::optional<std::string> read_file(const fs::path &path, std::error_code &error);

// The folder for temporary files: TMPDIR where set and not empty, else
// /tmp; made absolute, so that a later change of folder keeps it.
fs::path temp_base();
// Whether TMPDIR named the base.
bool temp_from_env();

// A fresh folder under temp_base(), removed with all it holds at the end of
// its scope (the rights taken off folders in it given back first).  A signal
// that is to end the program must unwind to here: see Signals in job.hpp.
class TempDir {
public:
	// "PREFIX.XXXXXX", for `what` ("the record"); throws a
	// std::runtime_error naming the base and why (temp_trouble).
	TempDir(std::string_view prefix, std::string_view what);
	TempDir(TempDir &&o) noexcept : path_(std::exchange(o.path_, {})) {}
	TempDir &operator=(TempDir &&) = delete;
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	~TempDir();

	const fs::path &path() const { return path_; }
	fs::path operator/(std::string_view name) const { return path_ / name; }

	// Whether `bytes` more can be written here, tried by writing them into
	// a file that is then removed: none where they can, else the error
	// (ENOSPC for a full disk, EDQUOT, EROFS...).
	std::error_code room(std::size_t bytes) const;

private:
	fs::path path_;
};

// The message for a base where no temporary folder could be made or used:
// "the temporary folder /x (TMPDIR) cannot be used: No space left on device",
// or where the base is a folder that takes none (/proc), "...: no folder for
// WHAT can be made in it".
std::string temp_trouble(const std::error_code &error, std::string_view what = "its work");

// The folders a search of `path` goes through, an empty entry as ".".
std::vector<fs::path> search_dirs(std::string_view path);
// The first regular executable file named `name` in `path`'s folders
// (`name` itself where it holds a slash).
std::optional<fs::path> find_program(std::string_view name, std::string_view path);
// PATH as this process has it; the shell's default where it is unset.
std::string path_variable();

// A terminal's size, where `fd` is a terminal that tells one.
struct Size {
	unsigned short rows = 0, columns = 0;
};
std::optional<Size> window_size(int fd);

// Where fewer than `needed` descriptors may be open (ulimit -n), why, in
// one line that names `who`; else empty.
std::string too_few_descriptors(std::string_view who, unsigned needed);

// The signals named held (blocked) for as long as this lives, the mask
// before given back at the end.
class BlockSignals {
public:
	explicit BlockSignals(std::initializer_list<int> signals);
	BlockSignals(const BlockSignals &) = delete;
	BlockSignals &operator=(const BlockSignals &) = delete;
	~BlockSignals();

private:
	sigset_t old_;
};

// The terminal's foreground given to `group` from a process that may not be
// in it: SIGTTOU held off meanwhile.  Whether it took.
bool give_foreground(int tty, pid_t group);

// SIGCHLD, and what a job needs of the signal mask, at their defaults:
// with SIGCHLD ignored (as a starter may leave it) the kernel reaps every
// child at once and no wait could tell how one ended.  Call it first thing.
void default_job_signals();

// Ends this process by `sig` itself, once it has given everything back:
// whoever waits for it sees it killed by the signal.  `typed`: the key was
// typed at the terminal while a job of this process's held it, so that
// neither this process nor the shell that started it heard it; the signal
// then goes to this process's whole group, once that is the terminal's
// foreground again, as the terminal would have sent it, and a script
// running this in a loop stops there.  No core is left by SIGQUIT in the
// learner's folder.
[[noreturn]] void end_by_signal(int sig, bool typed = false);

// A reader that goes away.  The programs ignore SIGPIPE so that they can
// clean up, and then end as the signal would have ended them: 141, as a
// shell gives it.  Where they were started with SIGPIPE ignored, a reader
// gone is a write that failed like any other: 1.
class BrokenPipe {
public:
	// Notes whether SIGPIPE was ignored, then ignores it.
	BrokenPipe();
	// The status for a write that failed with `error`.
	int status(int error) const { return error == EPIPE && !ignored_ ? 128 + SIGPIPE : 1; }
	bool ignored() const { return ignored_; }

private:
	bool ignored_ = false;
};

// A pseudo-terminal of the program's own, for a command that is to see a
// terminal while the program reads what it writes.  A newline written stays
// a newline, without the carriage return a terminal adds.
class Pty {
public:
	Pty(int rows, int columns);
	bool open() const { return bool(slave_); }
	int slave() const { return slave_.get(); }
	int master() const { return master_.get(); }
	// What has been written since the last time.
	std::string take();

private:
	Fd master_, slave_;
};

}  // namespace sys
