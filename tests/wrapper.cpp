#include "wrapper.hpp"

#include "runner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace suite {

namespace {

// The wrapper's words; "%L" in them stands for the descriptor of the log.
std::vector<std::string> words()
{
	std::vector<std::string> w;
	if (const char *s = std::getenv("SUITE_WRAPPER")) {
		std::istringstream in(s);
		for (std::string word; in >> word;)
			w.push_back(word);
	}
	return w;
}

// The log's number in every process of a wrapped run: clear of the numbers
// tests give, below the ones valgrind keeps for itself.
constexpr int log_fd = 900;

bool is_suite_program(const fs::path &program)
{
	std::error_code ec;
	return fs::canonical(program, ec).parent_path() == fs::canonical(bin(""), ec);
}

// A command word as the shell would find it.
std::string on_path(const std::string &word)
{
	if (word.find('/') != std::string::npos)
		return word;
	const char *path = std::getenv("PATH");
	std::istringstream dirs(path ? path : "/usr/bin:/bin");
	for (std::string dir; std::getline(dirs, dir, ':');)
		if (access((fs::path(dir) / word).c_str(), X_OK) == 0)
			return fs::path(dir) / word;
	return word;
}

}  // namespace

bool wrapped() { return !words().empty(); }

WrapperLog::WrapperLog() : folder_(TempDir::make("log")), held_(held(folder_))
{
	fd_ = open_fd(folder_ / "log", O_WRONLY | O_CREAT | O_APPEND, 0600);
}

WrapperLog::~WrapperLog()
{
	std::error_code ec;
	fs::remove_all(folder_, ec);
}

std::string WrapperLog::errors() const
{
	// "ERROR SUMMARY: 0 errors" from every process is a clean log.
	std::string text = read_file(folder_ / "log");
	const std::string_view summary = "ERROR SUMMARY: ";
	for (std::size_t at = text.find(summary); at != std::string::npos; at = text.find(summary, at + 1)) {
		const std::size_t count = at + summary.size();
		if (count < text.size() && text[count] >= '1' && text[count] <= '9')
			return text;
	}
	return "";
}

std::unique_ptr<WrapperLog> wrap(Plan &plan, const fs::path &program, const fs::path &cwd)
{
	std::vector<std::string> w = words();
	if (w.empty() || !is_suite_program(program))
		return nullptr;
	auto log = std::make_unique<WrapperLog>();
	plan.fds.push_back({log_fd, log->fd()});
	for (auto &word : w)
		for (std::size_t at; (at = word.find("%L")) != std::string::npos;)
			word.replace(at, 2, std::to_string(log_fd));
	// The wrapper passes on the path it was given as argument 0, so give
	// it the test's own where that names the same program.
	std::error_code ec;
	const std::string zero = plan.argv.empty() ? "" : plan.argv.front();
	bool same = !zero.empty() && fs::equivalent(cwd / zero, program, ec);
	plan.path = on_path(w.front());
	// Debian's valgrind is a script that adds environment entries of its
	// own; the program it runs is valgrind.bin, where there is one.
	if (w.front() == "valgrind" && access(on_path("valgrind.bin").c_str(), X_OK) == 0)
		plan.path = on_path("valgrind.bin");
	std::vector<std::string> args = w;
	args.push_back(same ? zero : fs::absolute(program).string());
	if (!plan.argv.empty())
		args.insert(args.end(), plan.argv.begin() + 1, plan.argv.end());
	plan.argv = std::move(args);
	return log;
}

// valgrind adds entries of its own to the environment of the programs it
// runs; they, and the lines that show them, are not the program's.
bool is_wrapper_entry(std::string_view text)
{
	return text.find("vgpreload_") != std::string_view::npos ||
	       text.find("VALGRIND_LIB=") != std::string_view::npos;
}

// valgrind leaks its log and its own reserved descriptors, far above the
// ones tests use, into programs it does not trace.
bool is_wrapper_descriptor(int n) { return n == log_fd || n >= max_slot; }

std::string without_wrapper_lines(const std::string &text)
{
	std::string kept;
	std::istringstream lines(text);
	for (std::string line; std::getline(lines, line);) {
		if (!is_wrapper_entry(line))
			kept += line + (lines.eof() ? "" : "\n");
	}
	return kept;
}

}  // namespace suite
