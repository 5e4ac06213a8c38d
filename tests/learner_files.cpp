// A learner's own files in the folder of programs, while every test runs:
//
//   learner-files place|check BIN_DIR STATE_DIR
//
// "place" puts an f, an out and a notes.txt in BIN_DIR where the name is
// free, and marks in STATE_DIR (outside BIN_DIR) what it placed and what it
// found under each name; "check" then finds each as marked, and removes
// what it placed if that is still exactly what it placed.
//
// Whatever already holds a name (a file, a link, a dangling link, a FIFO, a
// folder) is the learner's: it is never removed, replaced or written
// through, and it is read only if it is a regular file.  A file placed here
// that has changed by the check may be one the learner wrote over it: it is
// kept.  The marks are written before anything is placed and replaced
// whole, so that a run stopped before its check leaves the next run able
// to tell what an earlier run placed.
#include "sys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> names = {"f", "out", "notes.txt"};

std::string placed_text(std::string_view name) { return "a learner's " + std::string(name) + "\n"; }

std::system_error failure(const std::string &what) { return {errno, std::generic_category(), what}; }

using sys::Fd;

// What lstat tells of a name: enough to know it again, without opening it.
struct Identity {
	char type = '?';  // f file, l link, p FIFO, d folder, s socket, c, b devices
	dev_t dev = 0;
	ino_t ino = 0;
	mode_t mode = 0;
	off_t size = 0;
	long long mtime = 0;  // in nanoseconds

	bool operator==(const Identity &) const = default;
	bool regular() const { return type == 'f'; }
};

Identity identity(const struct stat &st)
{
	char type = '?';
	if (S_ISREG(st.st_mode))
		type = 'f';
	else if (S_ISLNK(st.st_mode))
		type = 'l';
	else if (S_ISFIFO(st.st_mode))
		type = 'p';
	else if (S_ISDIR(st.st_mode))
		type = 'd';
	else if (S_ISSOCK(st.st_mode))
		type = 's';
	else if (S_ISCHR(st.st_mode))
		type = 'c';
	else if (S_ISBLK(st.st_mode))
		type = 'b';
	return {type,       st.st_dev,  st.st_ino,
		st.st_mode, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// The name as it is, or nothing when the name is free.
std::optional<Identity> look(const fs::path &path)
{
	struct stat st {};
	if (lstat(path.c_str(), &st) == 0)
		return identity(st);
	if (errno == ENOENT)
		return std::nullopt;
	throw failure("cannot look at " + path.string());
}

// Opens a regular file for reading, never a FIFO or a device (not even for
// a moment, so a FIFO cannot block) nor through a link, and only if it is
// still the file `seen`; an empty Fd if it is not.
Fd open_regular(const fs::path &path, const Identity &seen)
{
	std::error_code ignored;
	Fd fd = sys::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, ignored);
	struct stat st {};
	if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != seen.dev ||
	    st.st_ino != seen.ino)
		return Fd();
	return fd;
}

std::string read_all(const Fd &fd, const fs::path &path)
{
	std::string bytes;
	if (std::error_code error = sys::read_all(fd.get(), bytes))
		throw std::system_error(error, "cannot read " + path.string());
	return bytes;
}

// A new file of ours, made where nothing is; fails if anything is there.
void create(const fs::path &path, std::string_view bytes)
{
	std::error_code error;
	Fd fd = sys::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, error);
	if (!fd)
		throw std::system_error(error, "cannot create " + path.string());
	if ((error = sys::write_all(fd.get(), bytes)))
		throw std::system_error(error, "cannot write " + path.string());
	if (fsync(fd.get()) != 0)
		throw failure("cannot write " + path.string());
}

// What the marks hold for one name.
struct Mark {
	std::string name;
	bool placed = false;  // placed by a run, or found holding the name
	Identity seen;
};

// The marks, in STATE_DIR/marks: one line a name.
class Marks {
public:
	explicit Marks(fs::path state) : state_(std::move(state)) {}

	fs::path file() const { return state_ / "marks"; }
	fs::path copy(const Mark &m) const { return state_ / (m.name + ".copy"); }
	fs::path staged(std::string_view name) const { return state_ / (std::string(name) + ".new"); }

	// False if there are no marks.
	bool load()
	{
		std::ifstream in(file());
		if (!in)
			return false;
		marks.clear();
		for (std::string line; std::getline(in, line);) {
			std::istringstream words(line);
			Mark m;
			std::string how;
			long long mode = 0;
			long long size = 0;
			words >> m.name >> how >> m.seen.type >> m.seen.dev >> m.seen.ino >> mode >> size >>
				m.seen.mtime;
			if (!words || (how != "placed" && how != "found"))
				throw std::runtime_error("unreadable marks in " + file().string() + ": " +
							 line);
			m.placed = how == "placed";
			m.seen.mode = static_cast<mode_t>(mode);
			m.seen.size = static_cast<off_t>(size);
			marks.push_back(m);
		}
		return true;
	}

	// Replaces the marks whole: a new file renamed over the old one.
	void save() const
	{
		std::ostringstream text;
		for (const Mark &m : marks)
			text << m.name << ' ' << (m.placed ? "placed" : "found") << ' ' << m.seen.type << ' '
			     << m.seen.dev << ' ' << m.seen.ino << ' ' << static_cast<long long>(m.seen.mode)
			     << ' ' << static_cast<long long>(m.seen.size) << ' ' << m.seen.mtime << '\n';
		fs::path next = state_ / "marks.new";
		fs::remove(next);
		create(next, text.str());
		if (rename(next.c_str(), file().c_str()) != 0)
			throw failure("cannot write " + file().string());
		std::error_code ignored;
		Fd dir = sys::open(state_, O_RDONLY | O_DIRECTORY, ignored);
		if (dir)
			fsync(dir.get());
	}

	std::vector<Mark> marks;

private:
	fs::path state_;
};

// Whether `path` is still exactly the file that the mark says was placed.
bool still_placed(const fs::path &path, const Mark &m)
{
	std::optional<Identity> now = look(path);
	if (!now || !(*now == m.seen))
		return false;
	Fd file = open_regular(path, m.seen);
	return file && read_all(file, path) == placed_text(m.name);
}

// Whether `path` is still what the mark says was found there: the same
// name, and for a regular file the same bytes as the copy taken then.
bool still_found(const fs::path &path, const Mark &m, const Marks &marks)
{
	std::optional<Identity> now = look(path);
	if (!now || !(*now == m.seen))
		return false;
	if (!m.seen.regular())
		return true;
	Fd file = open_regular(path, m.seen);
	if (!file)
		return false;
	std::error_code error;
	Fd copy = sys::open(marks.copy(m), O_RDONLY, error);
	if (!copy)
		throw std::system_error(error, "cannot read " + marks.copy(m).string());
	return read_all(file, path) == read_all(copy, marks.copy(m));
}

// The learner's thing under a name, marked as found; a regular file's bytes
// are copied beside the marks.
Mark found(const fs::path &path, std::string_view name, Identity seen, const Marks &marks)
{
	Mark m{std::string(name), false, seen};
	if (!seen.regular())
		return m;
	Fd file = open_regular(path, seen);
	if (!file)
		throw std::runtime_error(path.string() + " changed while it was being read");
	struct stat st {};
	if (fstat(file.get(), &st) != 0)
		throw failure("cannot look at " + path.string());
	m.seen = identity(st);  // as it was when read
	fs::remove(marks.copy(m));
	create(marks.copy(m), read_all(file, path));
	return m;
}

// A check that found everything as it was leaves this mark alone, so that
// the same check again (ctest --repeat runs a cleanup again without its
// setup) finds nothing placed since, and passes.
fs::path checked(const fs::path &state) { return state / "checked"; }

int place(const fs::path &bin, const fs::path &state)
{
	fs::create_directories(state);
	fs::remove(checked(state));
	Marks marks(state);
	// A run stopped before its check: what it placed goes, if unchanged.
	if (marks.load())
		for (const Mark &m : marks.marks)
			if (m.placed && still_placed(bin / m.name, m))
				fs::remove(bin / m.name);
	marks.marks.clear();

	// Each free name gets a file staged beside the marks; the marks name it
	// before it is linked into the folder, where a link never replaces.
	std::vector<std::string_view> free;
	for (std::string_view name : names) {
		fs::path path = bin / name;
		if (std::optional<Identity> seen = look(path)) {
			marks.marks.push_back(found(path, name, *seen, marks));
			continue;
		}
		fs::path staged = marks.staged(name);
		fs::remove(staged);
		create(staged, placed_text(name));
		std::optional<Identity> seen = look(staged);
		marks.marks.push_back({std::string(name), true, seen.value()});
		free.push_back(name);
	}
	marks.save();

	for (std::string_view name : free) {
		fs::path path = bin / name, staged = marks.staged(name);
		if (link(staged.c_str(), path.c_str()) != 0) {
			if (errno == EXDEV)
				throw std::runtime_error(state.string() + " and " + bin.string() +
							 " must be on one file system");
			if (errno != EEXIST)
				throw failure("cannot place " + path.string());
			// Taken meanwhile: the learner's, then.
			for (Mark &m : marks.marks)
				if (m.name == name)
					m = found(path, name, look(path).value(), marks);
			marks.save();
		}
		fs::remove(staged);
	}
	return 0;
}

int check(const fs::path &bin, const fs::path &state)
{
	Marks marks(state);
	if (!marks.load()) {
		if (fs::exists(checked(state)))
			return 0;
		std::fprintf(stderr, "learner-files: no marks in %s: the files were not placed\n",
			     state.c_str());
		return 1;
	}
	bool failed = false;
	for (const Mark &m : marks.marks) {
		fs::path path = bin / m.name;
		const char *said = nullptr;
		if (m.placed && still_placed(path, m))
			fs::remove(path);
		else if (m.placed)
			said = look(path) ? "placed by the tests, was changed or replaced while they ran; "
					    "left as it is now (if you wrote it, it is yours)"
					  : "placed by the tests, was removed while they ran";
		else if (!still_found(path, m, marks))
			said = look(path) ? "was changed while the tests ran; left as it is now"
					  : "was removed while the tests ran";
		if (said) {
			std::fprintf(stderr, "learner-files: %s %s\n", path.c_str(), said);
			failed = true;
		}
	}
	fs::remove_all(state);
	if (!failed) {
		fs::create_directories(state);
		create(checked(state), "");
	}
	return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
	const std::string_view step = argc == 4 ? argv[1] : "";
	if (step != "place" && step != "check") {
		std::fprintf(stderr, "usage: learner-files place|check BIN_DIR STATE_DIR\n");
		return 2;
	}
	try {
		return step == "place" ? place(argv[2], argv[3]) : check(argv[2], argv[3]);
	} catch (const std::exception &e) {
		std::fprintf(stderr, "learner-files: %s\n", e.what());
		return 1;
	}
}
