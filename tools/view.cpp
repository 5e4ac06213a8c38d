// The view's order and its threads: each process's block after its
// parent's, a big record's pieces written by several threads at once and
// handed on in their order.
#include "view.hpp"

#include "view-parts.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tools {

using viewing::Writer;

namespace {

// Where a line of the view begins (for ViewOptions::begins), kept among
// the lines a thread made as a line of its own: a control character that
// no line of the view holds, as they are escaped.
constexpr std::string_view begins_mark = "\x1e\n";

// The options of a writer whose lines go into `into`: where a line begins
// is marked there, to be told the caller in order.
ViewOptions marking(const ViewOptions &options, std::string &into)
{
	ViewOptions own = options;
	if (options.begins)
		own.begins = [&into] { into += begins_mark; };
	return own;
}

// One piece of the view: a process's head, a run of its calls, or its
// ending, or the three of a process of few calls.  A big record is many
// pieces, written by several threads at once, and shown in their order.
struct Piece {
	enum class Part : std::uint8_t { head, calls, ending, whole };
	Part part = Part::head;
	int process = -1;
	std::uint32_t from = 0, to = 0;  // calls: which (a few bytes: a big record has many pieces)
};

// The pieces, a block a process by parentage in the order of the forks,
// each child after its parent's, however deep the tree.
std::vector<Piece> plan(const Model &m)
{
	constexpr std::size_t run = 512;  // calls a piece
	std::vector<Piece> out;
	// Counted first, so that they are held once, never while they are
	// copied to grow.
	std::size_t count = 0;
	for (const Process &x : m.processes)
		// cppcheck-suppress useStlAlgorithm
		count += x.calls.size() <= run ? 1 : 2 + (x.calls.size() + run - 1) / run;
	out.reserve(count);
	for (int p : parentage(m)) {
		const Process &x = m.processes[static_cast<std::size_t>(p)];
		if (x.calls.size() <= run) {
			out.push_back({.part = Piece::Part::whole,
				       .process = p,
				       .to = static_cast<std::uint32_t>(x.calls.size())});
			continue;
		}
		out.push_back({.part = Piece::Part::head, .process = p});
		for (std::size_t k = 0; k < x.calls.size(); k += run)
			out.push_back({.part = Piece::Part::calls,
				       .process = p,
				       .from = static_cast<std::uint32_t>(k),
				       .to = static_cast<std::uint32_t>(std::min(x.calls.size(), k + run))});
		out.push_back({.part = Piece::Part::ending, .process = p});
	}
	return out;
}

// The view, handed on to `text` a piece at a time: whole lines, each
// ended by a newline.  Several threads write the pieces, each taking the
// next piece not yet taken, while this one hands them on in order: no
// more than about so many calls are written ahead of the one handed on,
// so that what waits to be shown stays small.
void write(const Model &model, const std::vector<Finding> &findings, const ViewOptions &options,
	   const Sink &text)
{
	std::string lines;  // what this thread's own writer wrote, not yet handed on
	auto hand_on = [&] {
		if (!lines.empty())
			text(lines);
		lines.clear();
	};
	// Handed on every so often: the findings of a big record are megabytes.
	const Sink line = [&](std::string_view l) {
		lines.append(l);
		lines += '\n';
		if (lines.size() >= std::size_t{1} << 16)
			hand_on();
	};
	const ViewOptions first = marking(options, lines);
	Writer w(model, first, line);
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
	hand_on();

	// What is told where a process ended, by process.
	std::unordered_map<int, std::vector<const Finding *>> notes;
	for (const Finding &f : findings)
		if (f.note)
			notes[f.process].push_back(&f);
	const std::vector<Piece> pieces = plan(model);
	// The pieces in jobs of some hundreds of calls, each job written by one
	// thread and handed on whole; `jobs[j]` is the first piece of job j.
	constexpr std::size_t job_calls = 512, ahead = 16384, slots = 128, job_text = job_calls * 128;
	std::vector<std::size_t> jobs;
	std::vector<std::size_t> weight;  // the calls of the jobs before each
	for (std::size_t i = 0, in_job = 0; i < pieces.size(); ++i) {
		const Piece &c = pieces[i];
		std::size_t calls = c.to - c.from + (c.part == Piece::Part::calls ? 0 : 1);
		if (jobs.empty() || in_job + calls > job_calls) {
			weight.push_back(weight.empty() ? 0 : weight.back() + in_job);
			jobs.push_back(i);
			in_job = 0;
		}
		in_job += calls;
		if (i + 1 == pieces.size())
			weight.push_back(weight.back() + in_job);
	}
	jobs.push_back(pieces.size());
	const std::size_t count = jobs.size() - 1;
	std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
	if (model.record->events.size() < 8192)
		threads = 1;

	std::mutex mu;
	std::condition_variable may_take, done;
	std::vector<std::string> written(std::min(slots, std::max<std::size_t>(count, 1)));
	std::vector<char> ready(written.size(), 0);
	std::size_t taken = 0, handed = 0;  // the next job to take, and to hand on
	bool stop = false;
	// Whether the next job may be taken now.
	auto may = [&] {
		return taken < count && taken < handed + written.size() &&
		       (taken == handed || weight[taken + 1] - weight[handed] <= ahead);
	};
	// Takes the next job and writes it into `into` (empty), with `wr`
	// whose sink appends to it; called with `lock` held, and returns with it.
	auto take = [&](std::unique_lock<std::mutex> &lock, Writer &wr, std::string &into) {
		std::size_t j = taken++;
		bool more = may();
		lock.unlock();
		if (more)
			may_take.notify_one();  // another helper may take the next
		// Held at once at about the size a job's text comes to: grown
		// from nothing, it would be copied at every doubling.
		into.reserve(job_text);
		for (std::size_t i = jobs[j]; i < jobs[j + 1]; ++i) {
			const Piece &c = pieces[i];
			if (c.part == Piece::Part::head || c.part == Piece::Part::whole)
				wr.head(c.process);
			if (c.part == Piece::Part::calls || c.part == Piece::Part::whole)
				wr.calls(c.process, c.from, c.to);
			if (c.part == Piece::Part::ending || c.part == Piece::Part::whole) {
				auto it = notes.find(c.process);
				wr.ending(c.process, it == notes.end()
							     ? std::span<const Finding *const>()
							     : std::span<const Finding *const>(it->second));
			}
		}
		lock.lock();
		written[j % written.size()].swap(into);
		ready[j % written.size()] = 1;
		if (j == handed)
			done.notify_one();  // the one the caller waits for
	};
	auto helper = [&] {
		std::string into;
		const Sink put = [&](std::string_view l) {
			into.append(l);
			into += '\n';
		};
		const ViewOptions own = marking(options, into);
		Writer mine(model, own, put);
		std::unique_lock lock(mu);
		for (;;) {
			may_take.wait(lock, [&] { return stop || taken >= count || may(); });
			if (stop || taken >= count)
				return;
			into.clear();
			take(lock, mine, into);
		}
	};
	// Outside the try: a helper is told to stop before it is waited for.
	// cppcheck-suppress variableScope
	std::vector<std::jthread> helpers;
	try {
		for (std::size_t t = 1; t < threads && count > 1; ++t)
			helpers.emplace_back(helper);
		std::string into, out;
		// With no helper, each job taken here is the next to be handed on:
		// it is handed on as it is written, every so often, so that a call
		// of megabytes is never held whole.
		const bool alone = helpers.empty();
		const Sink put = [&](std::string_view l) {
			into.append(l);
			into += '\n';
			if (alone && into.size() >= std::size_t{1} << 16) {
				text(into);
				into.clear();
			}
		};
		const ViewOptions own = marking(options, into);
		Writer mine(model, own, put);
		while (handed < count) {
			if (options.between)
				options.between();
			std::unique_lock lock(mu);
			// Written here where none is written yet.
			while (!ready[handed % written.size()]) {
				if (may()) {
					into.clear();
					take(lock, mine, into);
				} else {
					done.wait(lock);
				}
			}
			out.swap(written[handed % written.size()]);
			ready[handed % written.size()] = 0;
			++handed;
			bool more = may();
			lock.unlock();
			if (more)
				may_take.notify_one();
			if (!out.empty())
				text(out);
			// Given back, not kept: it goes to the slot at the next swap,
			// and every slot kept the most a job ever wrote.
			std::string().swap(out);
		}
		{
			std::lock_guard lock(mu);
			stop = true;  // all is taken: the helpers end
		}
		may_take.notify_all();
	} catch (...) {
		{
			std::lock_guard lock(mu);
			stop = true;  // the helpers take no more
		}
		may_take.notify_all();
		throw;
	}
	w.findings(findings);
	hand_on();
}

}  // namespace

void view(const Model &model, const std::vector<Finding> &findings, const ViewOptions &options,
	  const Sink &sink)
{
	write(model, findings, options, [&](std::string_view text) {
		for (std::string_view rest = text; !rest.empty();) {
			std::size_t nl = rest.find('\n');
			if (rest.substr(0, nl + 1) == begins_mark)
				options.begins();
			else
				sink(rest.substr(0, nl));
			rest.remove_prefix(nl + 1);
		}
	});
}

void view_into(const Model &model, const std::vector<Finding> &findings, const ViewOptions &options,
	       const Sink &text)
{
	if (!options.begins) {
		write(model, findings, options, text);
		return;
	}
	// The text handed on as far as each mark, and the mark told.
	write(model, findings, options, [&](std::string_view all) {
		for (std::size_t at; (at = all.find(begins_mark)) != all.npos;) {
			if (at > 0 && all[at - 1] != '\n') {
				// Not a line of its own: part of the text.
				text(all.substr(0, at + begins_mark.size()));
				all.remove_prefix(at + begins_mark.size());
				continue;
			}
			if (at > 0)
				text(all.substr(0, at));
			options.begins();
			all.remove_prefix(at + begins_mark.size());
		}
		if (!all.empty())
			text(all);
	});
}

std::string view_text(const Model &model, const std::vector<Finding> &findings, const ViewOptions &options)
{
	std::string out;
	view_into(model, findings, options, [&](std::string_view text) { out.append(text); });
	return out;
}

std::vector<Finding> findings_of(const Model &model, const Suite &suite) { return diagnose(model, suite); }

}  // namespace tools
