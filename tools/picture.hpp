// The trace drawn as the textbook figure: each process a lane with time
// going down, each pipe, file or terminal an object between the lanes, and
// every descriptor an arrow from its holder to what it names, from the call
// that gave it to the one that took it away.  The figure is laid out first,
// as plain data read off the model alone, then drawn: as lines for a
// terminal, or as one self-contained page of HTML and SVG.
#pragma once

#include "diagnosis.hpp"
#include "model.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct Figure {
	// The moments drawn, one a row going down: each the event of a fork,
	// an execve, a descriptor's coming or going, a wait, or an end, in the
	// record's order.
	struct Row {
		std::size_t event = never;  // in the model's record
	};
	// A process: the lanes in the view's order, each child after its parent.
	struct Lane {
		int process = -1;  // in Model::processes
		int pid = 0;
		int parent = -1;        // its parent's lane, where that is drawn
		std::string head;       // "8421 ./join-two", the programs it ran after its identifier
		std::size_t first = 0;  // the rows it lives in: from its fork (or 0)
		std::size_t last = 0;   // to its end (or the last row, still running)
	};
	// What happens on a lane at a row.
	struct Mark {
		enum class Kind {
			fork,  // made the process of lane `child`
			exec,  // ran a new program: `text` names it
			wait,  // waited for a child: `text` says for which and how it ended
			end    // "exited 0", "killed by SIGPIPE", "still running, waiting in read"
		};
		Kind kind = Kind::end;
		int lane = -1;
		std::size_t row = 0;
		int child = -1;  // fork: the lane made
		std::string text;
	};
	// A pipe, file, terminal or socket that a descriptor names: each once.
	struct Thing {
		int object = -1;  // in Model::objects (a pipe's ends are one thing)
		Object::Kind kind = Object::Kind::other;
		int pipe = 0;      // a pipe's number, 1, 2, ...; 0 for any other
		std::string name;  // "pipe:1", "terminal", "f"
	};
	// One descriptor of one process: one holding of the model.
	struct Arrow {
		int holding = -1;  // in Model::holdings
		int lane = -1;
		int thing = -1;
		int fd = -1;
		Object::End end = Object::End::none;
		std::size_t from = 0;  // the rows it is drawn from and to
		std::size_t to = 0;
		Holding::Came came = Holding::Came::before;  // how it came: made, copied, inherited, ...
		Holding::Went went = Holding::Went::held;    // and went: closed, replaced, at an exec, ...
		// "1 → pipe:1 (write end)", "pipe:1 → 0 (read end)", "2 → terminal";
		// the arrow's head points where the data goes.
		std::string label;
	};
	// A process's table at an execve: descriptor, what it names, whence.
	struct Table {
		int lane = -1;
		std::size_t row = 0;
		struct Entry {
			int fd = -1;
			std::string what;  // "pipe:1 write end", "terminal"
			std::string came;  // "inherited", "made here", "a copy of 4", ...
			Holding::Came how = Holding::Came::before;  // what `came` words
		};
		std::vector<Entry> entries;
	};
	// A finding of the view, marked on what it is about: a fault, or the
	// lesson's point (the suite's own program doing what it shows), which
	// is drawn apart from a fault.
	struct Flag {
		int finding = -1;     // in the findings laid out
		int lane = -1;        // the process, where it is about one
		int thing = -1;       // the pipe, where it names one
		int arrow = -1;       // the descriptor, where it is about one
		std::string text;     // in a few words: "write end still held", "pipe full"
		std::string heading;  // the finding's first line, as the view words it
		bool fault = true;    // false: the lesson's point, no fault
	};

	std::vector<Row> rows;
	std::vector<Lane> lanes;
	std::vector<Mark> marks;
	std::vector<Thing> things;
	std::vector<Arrow> arrows;
	std::vector<Table> tables;
	std::vector<Flag> flags;
	// Processes whose detail was left out, a big record's: their lanes are
	// there, headed and ended, with no arrows or tables.
	std::size_t brief = 0;
	// The record does not name its descriptors (strace without -yy): what
	// each one is cannot be told.
	bool unnamed = false;
};

struct FigureOptions {
	std::size_t detail = 64;  // processes drawn in detail, the first in the view's order
};

// Laid out from the model and the view's findings alone.
Figure lay_out(const Model &model, const std::vector<Finding> &findings, const FigureOptions &options = {});

struct PictureOptions {
	std::size_t width = 80;  // no line wider, in columns
	bool unicode = true;     // box-drawing characters; plain ASCII where false (LANG=C)
	// How the reader makes the picture wider, told where some lanes do not
	// fit beside the others: with trace-view's -w, or (in the tour) with a
	// wider window.
	enum class Wider { option, window };
	Wider wider = Wider::option;
};

// The figure as lines for a terminal, each without its newline: the lanes
// that fit side by side, then the processes that do not, one a block in the
// view's order (all of them so, where not one lane fits), then the
// findings' headings.
std::vector<std::string> picture(const Figure &figure, const PictureOptions &options = {});
// The same, laid out from the model and the findings first.
std::vector<std::string> picture(const Model &model, const std::vector<Finding> &findings,
				 const PictureOptions &options = {});

// Whether the locale's characters are UTF-8 (LC_ALL, LC_CTYPE, LANG), as
// a C program decides it: the box-drawing characters are drawn then.
bool utf8_locale();

// The figure as one self-contained page: HTML with inline SVG, no request
// to anything outside it, readable with scripts off.  Each process, pipe and
// descriptor carries data-pid, data-pipe and data-fd.
std::string page(const Figure &figure, std::string_view title);

}  // namespace tools
