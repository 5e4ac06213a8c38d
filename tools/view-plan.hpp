// The view's plan of a record: which calls each process shows, and the
// pieces the view is written in, a block a process.  Private to the view's
// files (view.cpp, view-plan.cpp).
#pragma once

#include "model.hpp"

#include <cstddef>
#include <vector>

namespace tools::view_plan {

// The C library's start-up and its own files, left out of a process's
// calls (the reader marks them), with what strace tells of itself: 1 for
// each call of `p` left out.
std::vector<char> hidden(const Model &m, const Process &p);

// One piece of the view: a process's head, a run of its calls, or its
// ending.  A big record is many pieces, written by several threads at
// once, and shown in their order.
struct Piece {
	enum class Part { head, calls, ending };
	Part part = Part::head;
	int process = -1;
	std::size_t from = 0, to = 0;  // calls: which
	bool told = false;             // ending: its line was among the calls
};

// The pieces, a block a process by parentage in the order of the forks;
// each process's hidden calls go to `gone`, found on `threads` threads.
std::vector<Piece> plan(const Model &m, std::vector<std::vector<char>> &gone, std::size_t threads);

}  // namespace tools::view_plan
