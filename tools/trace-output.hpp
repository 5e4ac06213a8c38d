// Where the system-call view writes: standard error, or a file.  A file is
// written whole or not at all: into a new file beside it, which takes its
// name once every byte is in, so that a failed write, a full disk or a
// signal leaves the file as it was (a device or a FIFO named is written in
// place, as it must be).
#pragma once

#include "sys.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace tools {

class Output {
public:
	// `named`: the file, or empty for standard error; `closed`: standard
	// error was closed; `heed`: called between pieces, to act on a signal
	// (it may end the program); `wake`: a descriptor readable when one came.
	Output(std::string named, bool closed, const sys::BrokenPipe &pipe, std::function<void()> heed,
	       int wake);
	Output(const Output &) = delete;
	Output &operator=(const Output &) = delete;
	~Output();
	// Opened at the first write or at the end, where not before: the file
	// is left as it was until there is something to write into it.
	bool open();
	void put(std::string_view text);
	void line(std::string_view text);
	// 0, or the status once a write failed (having said so where it
	// could): 141 for a reader gone, else 1.  The file takes what was
	// written only here, and only where all of it was.
	int finish();
	// The new file not yet named as the file, to be removed on the way
	// out; empty where there is none.
	static const std::string &partial();

private:
	void flush();
	void send(std::string_view text);  // written, nothing kept
	bool at_once();
	std::string named_;
	std::string target_;  // the file the new one replaces: the link followed
	int fd_ = 2;
	bool opened_ = false;
	int lost_ = 0;
	int at_once_ = -1;  // written whole at once (1) or a piece at a time (0); -1: not yet asked
	const sys::BrokenPipe &pipe_;
	std::function<void()> heed_;
	int wake_;
	std::string buf_;
};

}  // namespace tools
