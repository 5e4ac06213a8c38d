// The calls as the lessons show them: a block a process, by parentage in
// the order of the forks, each headed by who it is and ended by how it
// ended; descriptors named by what they are; the C library's start-up left
// out; each process's table at its execve and at the stop; the diagnosis
// after the calls.
#pragma once

#include "diagnosis.hpp"
#include "model.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct ViewOptions {
	std::size_t width = 80;  // no line wider
	bool env = false;        // environments in full, not "[44 variables]"
	bool tables = true;      // the descriptor tables at execve and at the stop
	bool unicode = true;     // its marks ("…"); plain ASCII where false (LANG=C)
	// Where given, called on the caller's thread between pieces of the
	// work, for it to heed what asks it to give up (a signal): it may
	// throw, and the lines are then left unwritten.
	std::function<void()> between;
	// Where given, called before the lines of each line the view folds (a
	// process's head, a call, a table, a blank line), so that a caller that
	// lays the view out again at another width can tell which lines belong
	// together: their number is the same at every width.
	std::function<void()> begins;
};

// Each line, without its newline, in order.
using Sink = std::function<void(std::string_view line)>;

void view(const Model &model, const std::vector<Finding> &findings, const ViewOptions &options,
	  const Sink &sink);
// The same, handed on to `text` many lines at a time: whole lines, a
// newline after each.
void view_into(const Model &model, const std::vector<Finding> &findings, const ViewOptions &options,
	       const Sink &text);
// The same as one text, a newline after each line.
std::string view_text(const Model &model, const std::vector<Finding> &findings,
		      const ViewOptions &options = {});

// The findings the view shows beside a model's calls, the suite's own
// programs told as `suite` says: for a caller that shows a trace whole,
// its calls and its picture (the tour).
std::vector<Finding> findings_of(const Model &model, const Suite &suite);

// Whether the view shows a call, handed to the record's reader as its
// filter: those of traced_calls(), but memory mapped of no file (the C
// library's start-up maps much of it).
bool shown_call(const Event &call);

// One event as the view writes it, unfolded ("dup2(3<pipe:1>, 0) = 0<pipe:1>");
// empty where the view leaves it out.
std::string shown(const Model &model, std::size_t event, const ViewOptions &options = {});

}  // namespace tools
