// Where the terminal picture puts everything: how many lanes fit side by
// side, each lane's column, and the tube of each pipe in the gap between
// the lanes that use it.
#include "picture-lines.hpp"

#include <algorithm>
#include <array>

namespace tools::picture_lines {

// Whether the program of a lane used an arrow: held across an execve,
// or to the end.
bool Drawing::used(const Figure::Arrow &a) const
{
	if (a.went == Holding::Went::ended || a.went == Holding::Went::held)
		return true;
	return std::ranges::any_of(f_.marks, [&](const Figure::Mark &k) {
		return k.lane == a.lane && k.kind == Figure::Mark::Kind::exec && a.from <= k.row &&
		       k.row < a.to;
	});
}

// The tubes in each gap: each pipe with an arrow on a lane shown, in
// the gap after the leftmost lane whose program used it (a shell that
// made the pipes of a pipeline only to hand them on does not count,
// where another does), before the next such lane.
void Drawing::place(std::size_t lanes)
{
	gaps_.assign(lanes, {});
	gap_of_.assign(f_.things.size(), -1);
	std::vector<std::array<int, 2>> any(f_.things.size(), {-1, -1}), users(f_.things.size(), {-1, -1});
	auto widen = [](std::array<int, 2> &span, int lane) {
		span[0] = span[0] < 0 ? lane : std::min(span[0], lane);
		span[1] = std::max(span[1], lane);
	};
	for (const Figure::Arrow &a : f_.arrows) {
		if (a.lane < 0 || static_cast<std::size_t>(a.lane) >= lanes || a.thing < 0)
			continue;
		widen(any[static_cast<std::size_t>(a.thing)], a.lane);
		if (used(a))
			widen(users[static_cast<std::size_t>(a.thing)], a.lane);
	}
	for (std::size_t t = 0; t < f_.things.size(); ++t) {
		auto span = users[t][0] >= 0 ? users[t] : any[t];
		if (span[0] < 0 || f_.things[t].kind != Object::Kind::pipe)
			continue;
		gap_of_[t] = span[0];
		gaps_[static_cast<std::size_t>(span[0])].push_back(static_cast<int>(t));
	}
}
// The columns `lanes` lanes side by side take at the least.
std::size_t Drawing::needed(std::size_t lanes)
{
	place(lanes);
	std::size_t w = lanes * narrowest;
	for (std::size_t g = 0; g < lanes; ++g)
		w += gap_width(g, lanes);
	return w;
}

std::size_t Drawing::slot(int thing) const
{
	return columns(words(f_.things[static_cast<std::size_t>(thing)].name)) + 1;
}

std::size_t Drawing::gap_width(std::size_t gap, std::size_t lanes) const
{
	std::size_t w = gaps_[gap].empty() ? 0 : 2;
	for (int t : gaps_[gap])
		w += slot(t);  // cppcheck-suppress useStlAlgorithm
	return gap + 1 < lanes ? std::max<std::size_t>(w, 3) : w;
}

// As many lanes as fit side by side, each at least `narrowest` wide.
void Drawing::choose()
{
	if (!f_.lanes.empty() && f_.lanes.size() <= 1000)
		wanted_ = needed(f_.lanes.size());
	for (std::size_t k = std::min(f_.lanes.size(), width_ / narrowest); k > 0; --k) {
		std::size_t w = needed(k);
		if (w > width_)
			continue;
		std::size_t gaps = w - k * narrowest;
		shown_ = k;
		lane_w_ = std::min(widest, (width_ - gaps) / k);
		x_.assign(k, 0);
		tube_x_.assign(f_.things.size(), 0);
		std::size_t x = 0;
		for (std::size_t l = 0; l < k; ++l) {
			x_[l] = x;
			x += lane_w_;
			std::size_t s = x + 1;
			for (int t : gaps_[l]) {
				tube_x_[static_cast<std::size_t>(t)] = s + (slot(t) - 1) / 2;
				s += slot(t);
			}
			x += gap_width(l, k);
		}
		return;
	}
}

bool Drawing::tube(int thing) const
{
	return shown_ > 0 && thing >= 0 && static_cast<std::size_t>(thing) < gap_of_.size() &&
	       gap_of_[static_cast<std::size_t>(thing)] >= 0;
}

}  // namespace tools::picture_lines
