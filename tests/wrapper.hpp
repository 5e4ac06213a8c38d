// The wrapper that the suite's programs may run under (valgrind's memcheck,
// from SUITE_WRAPPER), in one place: which runs it wraps and how, the log
// that every process of a wrapped run shares, and what of the wrapper's own
// shows in what a program found or wrote.
#pragma once

#include "files.hpp"
#include "spawn.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace suite {

// The log of one wrapped run, removed with this.
class WrapperLog {
public:
	WrapperLog();
	WrapperLog(const WrapperLog &) = delete;
	WrapperLog &operator=(const WrapperLog &) = delete;
	~WrapperLog();

	int fd() const { return fd_.get(); }
	// The whole log where memcheck found an error in any process of the
	// run; empty where it found none.
	std::string errors() const;

private:
	fs::path folder_;
	Fd held_;  // its lock, as a test's scratch has
	Fd fd_;
};

// Rewrites `plan` so that the wrapper starts its program, where there is a
// wrapper and `program` is one of the suite's own (not a fixture, nor a
// system program a test uses as a witness); the log the run writes then.
std::unique_ptr<WrapperLog> wrap(Plan &plan, const fs::path &program, const fs::path &cwd);

// What the wrapper adds to a program: entries of its environment (and the
// lines of output that show them), and descriptors.
bool is_wrapper_entry(std::string_view text);
bool is_wrapper_descriptor(int n);
std::string without_wrapper_lines(const std::string &text);

}  // namespace suite
