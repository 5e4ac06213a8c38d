// A program started as a Launch asks, and what it did: spawned at once,
// then collected by wait, which only reaps, reads and feeds it.  Tests
// start programs through Process (runner.hpp), which judges every run.
#pragma once

#include "launch.hpp"

#include <memory>
#include <string_view>

namespace suite {

struct Ends;
class WrapperLog;

class Child {
public:
	explicit Child(const Launch &launch);
	Child(const Child &) = delete;
	Child &operator=(const Child &) = delete;
	~Child();  // one not waited for is killed, with its group, and collected

	pid_t pid() const { return pid_; }
	bool waited() const { return waited_; }
	// Reads standard output until `text` appears past what an earlier
	// expect found; false if it has not within the limit.
	bool expect(std::string_view text, ms limit = sec(20));
	// What expect has read of standard output so far.
	const std::string &so_far() const { return early_.out; }
	// Types at the pseudo-terminal on standard output.
	void send(std::string_view bytes);
	// The local modes of that terminal (ICANON, ECHO, ...).
	unsigned terminal_modes() const;
	// Those it had before the program started: a person's, to be given
	// back, whatever the program has set since.
	unsigned terminal_modes_at_start() const { return modes_at_start_; }
	// Kills every process of its group at once.
	void kill() const;
	// Waits for the program and every process of its group, within the
	// limit: feeds standard input, reads what they write, and at the limit
	// stops the group, then kills it.
	Result wait();

private:
	bool reap(Result &r);  // false once nobody is left in its group
	void read_streams(Result &r);
	void feed();

	Launch launch_;
	std::unique_ptr<Ends> ends_;
	std::unique_ptr<WrapperLog> log_;
	pid_t pid_ = -1;
	std::chrono::steady_clock::time_point start_;
	Result early_;          // what expect has read so far
	std::size_t seen_ = 0;  // where the next expect looks from
	std::size_t fed_ = 0;   // how much of the input is written
	unsigned modes_at_start_ = 0;
	bool ended_ = false;  // the program itself has been reaped
	bool waited_ = false;
};

}  // namespace suite
