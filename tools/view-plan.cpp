// The view's plan of a record: the calls each process leaves out, and the
// pieces it is written in.
#include "view-plan.hpp"

#include "view.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace tools::view_plan {

std::vector<char> hidden(const Model &m, const Process &p)
{
	std::vector<char> out(p.calls.size(), 0);
	for (std::size_t k = 0; k < p.calls.size(); ++k) {
		const Event &e = m.event(p.calls[k]);
		if (e.kind == Event::Kind::signal && e.name == "SIGCHLD") {
			// Shown where it cut short the call just before it, in its
			// thread: that call is begun again.
			std::size_t j = k;
			while (j > 0 && m.event(p.calls[j - 1]).pid != e.pid)
				--j;
			bool cut = false;
			if (j > 0) {
				const Event before = m.event(p.calls[j - 1]);
				cut = before.kind == Event::Kind::call && before.interrupted();
			}
			out[k] = cut ? 0 : 1;
			continue;
		}
		// strace's own word that a thread took over, or a thread ended.
		if (e.kind == Event::Kind::superseded || (e.kind == Event::Kind::exited && e.pid != p.pid)) {
			out[k] = 1;
			continue;
		}
		if (e.kind == Event::Kind::call && (e.own || !shown_call(e)))
			out[k] = 1;
	}
	return out;
}

std::vector<Piece> plan(const Model &m, std::vector<std::vector<char>> &gone, std::size_t threads)
{
	constexpr std::size_t run = 512;  // calls a piece
	std::vector<Piece> out;
	// Each process's hidden calls, found on several threads where there are many.
	gone.assign(m.processes.size(), {});
	std::atomic<std::size_t> next = 0;
	auto find = [&] {
		for (std::size_t p; (p = next++) < m.processes.size();)
			gone[p] = hidden(m, m.processes[p]);
	};
	{
		std::vector<std::jthread> helpers;
		for (std::size_t t = 1; t < threads; ++t)
			helpers.emplace_back(find);
		find();
	}
	// The processes in the order of their blocks, each child after its
	// parent's, however deep the tree.
	for (int p : parentage(m)) {
		const Process &x = m.processes[static_cast<std::size_t>(p)];
		const std::vector<char> &g = gone[static_cast<std::size_t>(p)];
		out.push_back({.part = Piece::Part::head, .process = p});
		for (std::size_t k = 0; k < x.calls.size(); k += run)
			out.push_back({.part = Piece::Part::calls,
				       .process = p,
				       .from = k,
				       .to = std::min(x.calls.size(), k + run)});
		bool told = false;
		for (std::size_t k = 0; k < x.calls.size() && !told; ++k) {
			const Event &e = m.event(x.calls[k]);
			told = !g[k] && !e.line.empty() &&
			       (e.kind == Event::Kind::exited || e.kind == Event::Kind::killed);
		}
		out.push_back({.part = Piece::Part::ending, .process = p, .told = told});
	}
	return out;
}

}  // namespace tools::view_plan
