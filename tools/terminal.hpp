// The terminal, for a program that asks for keys: its modes set
// for one key at a time only while a key is read, what was typed ahead
// thrown away when a prompt shows, echo off while a lesson runs, and the
// modes the person had given back on every way out.
#pragma once

#include <optional>
#include <string>

namespace tools {

class Terminal {
public:
	// The controlling terminal, if this process has one and it is in the
	// foreground; not open() otherwise.
	Terminal();
	Terminal(const Terminal &) = delete;
	Terminal &operator=(const Terminal &) = delete;
	~Terminal();  // the modes found at the start given back

	bool open() const;
	bool foreground() const;  // open, and this process's group in its foreground
	// Open, and another group in its foreground: not where the terminal
	// has gone and no foreground can be told.
	bool background() const;
	int fd() const;

	void echo(bool on);  // keys typed show or not
	void discard();      // what was typed ahead is thrown away: call it as a prompt shows
	// Waits for one key, the terminal set for one key at a time, no echo,
	// only meanwhile; none when `interrupt` becomes readable first (a
	// signal's descriptor, tools::Signals's with SIGTSTP caught: it is
	// left to be read, Ctrl-Z too, for the caller to act on), or the
	// terminal has gone.
	std::optional<char> key(int interrupt = -1);
	// The modes the person had, for a stop (Ctrl-Z) and after it.
	void restore();
	// The modes of the tour again, after a stop or after a job that may
	// have left the terminal otherwise.
	void resume();

private:
	struct State;
	State *state_;
};

}  // namespace tools
