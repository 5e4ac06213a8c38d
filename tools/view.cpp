// The view's order and its threads: each process's block after its
// parent's, a big record's pieces written by several threads at once and
// handed on in their order.
#include "view.hpp"

#include "view-parts.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace tools {

using viewing::hidden;
using viewing::Writer;

namespace {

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
// each process's hidden calls go to `gone`.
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

}  // namespace

void view(const Model &model, const std::vector<Finding> &findings, const ViewOptions &options,
	  const Sink &sink)
{
	Writer w(model, options, sink);
	if (!model.record->named_descriptors && model.record->bare_descriptors) {
		// Told once, before the calls.
		w.put("This record does not name its descriptors, so what each one is (a pipe, a file, "
		      "the terminal) cannot be told. Make one that names them with:",
		      0, false);
		w.put("  strace -f -yy -o FILE COMMAND", 4, false);
	}
	// Lines of no process, before the first process was seen.
	for (std::size_t i = 0; i < model.owner.size() && model.owner[i] < 0; ++i)
		w.put(model.event(i).line, 4, false);
	// A batch of pieces at a time, about so many calls, so that what waits
	// to be shown stays small.
	const std::size_t batch = 8192;
	std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
	if (model.record->events.size() < 8192)
		threads = 1;
	std::vector<std::vector<char>> gone;
	std::vector<Piece> pieces = plan(model, gone, threads);
	if (threads == 1) {
		// On one thread, each piece is written as it is made.
		Writer direct(model, options, sink);
		for (const Piece &c : pieces) {
			if (c.part == Piece::Part::head)
				direct.head(c.process);
			else if (c.part == Piece::Part::calls)
				direct.calls(c.process, gone[static_cast<std::size_t>(c.process)], c.from,
					     c.to);
			else
				direct.ending(c.process, c.told, findings);
		}
		pieces.clear();
	}
	std::vector<std::string> done;
	for (std::size_t first = 0, count = 0; first < pieces.size(); first += count) {
		std::size_t weight = 0;
		for (count = 0; first + count < pieces.size() && weight < batch; ++count) {
			const Piece &c = pieces[first + count];
			weight += c.part == Piece::Part::calls ? c.to - c.from : 1;
		}
		if (done.size() < count)
			done.resize(count);
		std::atomic<std::size_t> next = 0;
		auto work = [&](bool caller) {
			std::string *into = nullptr;
			Sink put = [&](std::string_view line) {
				into->append(line);
				*into += '\n';
			};
			Writer mine(model, options, put);
			for (std::size_t i; (i = next++) < count;) {
				if (caller && options.between) {
					try {
						options.between();
					} catch (...) {
						next = count;  // the helpers take no more
						throw;
					}
				}
				const Piece &c = pieces[first + i];
				into = &done[i];
				into->clear();
				if (c.part == Piece::Part::head)
					mine.head(c.process);
				else if (c.part == Piece::Part::calls)
					mine.calls(c.process, gone[static_cast<std::size_t>(c.process)],
						   c.from, c.to);
				else
					mine.ending(c.process, c.told, findings);
			}
		};
		{
			std::vector<std::jthread> helpers;
			for (std::size_t t = 1; t < threads; ++t)
				helpers.emplace_back(work, false);
			work(true);
		}
		for (std::size_t i = 0; i < count; ++i)
			for (std::string_view rest = done[i]; !rest.empty();) {
				std::size_t nl = rest.find('\n');
				sink(rest.substr(0, nl));
				rest.remove_prefix(nl + 1);
			}
	}
	w.findings(findings);
}

std::string view_text(const Model &model, const std::vector<Finding> &findings, const ViewOptions &options)
{
	std::string out;
	view(model, findings, options, [&](std::string_view line) {
		out.append(line);
		out += '\n';
	});
	return out;
}

}  // namespace tools
