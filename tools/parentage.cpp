// The order the view and the picture both show processes in, and the
// words for where each descriptor came from.
#include "model.hpp"

#include <utility>

namespace tools {

std::vector<int> parentage(const Model &m)
{
	std::vector<int> out;
	out.reserve(m.processes.size());
	std::vector<int> stack;
	std::vector<char> placed(m.processes.size(), 0);
	for (std::size_t p = m.processes.size(); p-- > 0;)
		if (m.processes[p].parent < 0)
			stack.push_back(static_cast<int>(p));
	for (std::size_t rest = 0; !stack.empty() || rest < m.processes.size();) {
		if (stack.empty()) {
			// One under no root (its parents a loop, which a record
			// should never tell): in its place all the same.
			if (!placed[rest])
				stack.push_back(static_cast<int>(rest));
			++rest;
			continue;
		}
		int p = stack.back();
		stack.pop_back();
		if (std::exchange(placed[static_cast<std::size_t>(p)], 1))
			continue;
		out.push_back(p);
		const Process &x = m.processes[static_cast<std::size_t>(p)];
		for (std::size_t c = x.children.size(); c-- > 0;)
			stack.push_back(x.children[c]);
	}
	return out;
}

std::string origin(const Model &m, const Holding &h)
{
	switch (h.came) {
	case Holding::Came::made:
		return "made here";
	case Holding::Came::before:
		return "open before the trace began";
	case Holding::Came::seen:
		return "first seen in use here";
	case Holding::Came::copied: {
		std::string s = "a copy of " + std::to_string(h.from_fd);
		if (h.from >= 0) {
			const Holding &src = m.holdings[static_cast<std::size_t>(h.from)];
			// Where the one it copies came from, not the copy: made here.
			if (src.came == Holding::Came::inherited)
				s += ", itself " + origin(m, src);
		}
		return s;
	}
	case Holding::Came::inherited:
		if (h.from >= 0)
			return "inherited from " +
			       std::to_string(
				       m
					       .processes[static_cast<std::size_t>(
						       m.holdings[static_cast<std::size_t>(h.from)].process)]
					       .pid);
		return "inherited";
	}
	return {};
}

std::string listed(const std::vector<int> &numbers)
{
	std::string s;
	for (std::size_t i = 0; i < numbers.size(); ++i)
		s += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[i]);
	return s;
}

}  // namespace tools
