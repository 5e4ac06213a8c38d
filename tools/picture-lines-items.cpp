// What each lane of the terminal picture says, row by row: its head, its
// marks, the descriptors coming and going, the tables at its execve calls
// and the findings about it.
#include "picture-lines.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

namespace tools::picture_lines {

std::vector<std::vector<Item>> Drawing::items() const
{
	std::vector<std::vector<Item>> rows(std::max<std::size_t>(f_.rows.size(), 1));
	auto add = [&](std::size_t row, Item i) {
		rows[std::min(row, rows.size() - 1)].push_back(std::move(i));
	};
	std::size_t count = shown_ == 0 ? f_.lanes.size() : shown_;
	// Each lane's arrows and marks, found once: a record of many
	// processes drawn a block each is not read once a block.
	std::vector<std::vector<std::size_t>> arrows_of(count), marks_of(count), flags_of(count),
		tables_of(count);
	for (std::size_t a = 0; a < f_.arrows.size(); ++a)
		if (auto l = static_cast<std::size_t>(f_.arrows[a].lane); l < count)
			arrows_of[l].push_back(a);
	for (std::size_t k = 0; k < f_.marks.size(); ++k)
		if (auto l = static_cast<std::size_t>(f_.marks[k].lane); l < count)
			marks_of[l].push_back(k);
	for (std::size_t g = 0; g < f_.flags.size(); ++g)
		if (auto l = static_cast<std::size_t>(flag_lane(f_.flags[g])); l < count)
			flags_of[l].push_back(g);
	for (std::size_t t = 0; t < f_.tables.size(); ++t)
		if (auto l = static_cast<std::size_t>(f_.tables[t].lane); l < count)
			tables_of[l].push_back(t);
	// In lane order within a row: a fork before its child's lines.
	for (std::size_t l = 0; l < count; ++l) {
		int lane = static_cast<int>(l);
		const Figure::Lane &x = f_.lanes[l];
		std::vector<std::tuple<std::size_t, int, Item>> mine;
		// Within a row: the head, a descriptor's going before the
		// coming that replaces it, a mark with its table, what the
		// exec closed, what came, the findings, the lane's end.
		auto put = [&](std::size_t row, int rank, Item i) {
			mine.emplace_back(row, rank, std::move(i));
		};
		bool child = x.parent >= 0 && shown(x.parent) && shown_ > 0;
		if (!child)
			put(x.first, 0, Item{.lane = lane, .lead = Item::Lead::none, .text = x.head});
		std::vector<int> inherited;
		for (std::size_t a : arrows_of[l]) {
			const Figure::Arrow &r = f_.arrows[a];
			bool piped = tube(r.thing) && shown_ > 0;
			if (r.came == Holding::Came::inherited && !piped) {
				inherited.push_back(r.fd);
			} else if (piped || r.came == Holding::Came::made ||
				   r.came == Holding::Came::copied) {
				Object::End end = f_.things[static_cast<std::size_t>(r.thing)].kind ==
								  Object::Kind::pipe
							  ? r.end
							  : Object::End::none;
				put(r.from, 4,
				    Item{.lane = lane,
					 .text = r.label,
					 .way = !piped                      ? Item::Way::none
						: end == Object::End::read  ? Item::Way::out_of
						: end == Object::End::write ? Item::Way::into
									    : Item::Way::both,
					 .tube = r.thing,
					 .arrow = static_cast<int>(a)});
			}
			if (r.went == Holding::Went::closed || r.went == Holding::Went::replaced ||
			    r.went == Holding::Went::exec) {
				put(r.to, r.went == Holding::Went::exec ? 3 : 1,
				    Item{.lane = lane,
					 .text = gone(r, piped),
					 .way = piped ? Item::Way::cut : Item::Way::none,
					 .tube = r.thing,
					 .ends = static_cast<int>(a)});
			}
		}
		if (!inherited.empty()) {
			std::string s = "inherits";
			for (int fd : inherited) {
				s += ' ';
				s += std::to_string(fd);
			}
			put(x.first, 3, Item{.lane = lane, .text = s});
		}
		for (std::size_t m : marks_of[l]) {
			const Figure::Mark &k = f_.marks[m];
			switch (k.kind) {
			case Figure::Mark::Kind::fork: {
				bool drawn = shown(k.child) && shown_ > 0;
				put(k.row, 2,
				    Item{.lane = lane,
					 .lead = Item::Lead::mark,
					 .text = drawn ? k.text.substr(0, k.text.find(' ')) : k.text,
					 .way = drawn ? Item::Way::fork : Item::Way::none,
					 .child = k.child});
				break;
			}
			case Figure::Mark::Kind::exec:
				put(k.row, 2,
				    Item{.lane = lane, .lead = Item::Lead::mark, .text = "exec " + k.text});
				for (std::string &line : table(tables_of[l], k.row))
					put(k.row, 2, Item{.lane = lane, .text = std::move(line), .hang = 4});
				break;
			case Figure::Mark::Kind::wait:
				put(k.row, 2, Item{.lane = lane, .lead = Item::Lead::mark, .text = k.text});
				break;
			case Figure::Mark::Kind::end:
				for (std::size_t g : flags_of[l])
					put(k.row, 5, flag(f_.flags[g], lane));
				put(k.row, 6,
				    Item{.lane = lane,
					 .lead = k.text.starts_with("still running") ? Item::Lead::running
										     : Item::Lead::end,
					 .text = k.text});
				break;
			}
		}
		std::ranges::stable_sort(
			mine, {}, [](const auto &t) { return std::pair(std::get<0>(t), std::get<1>(t)); });
		for (auto &[row, rank, item] : mine)
			add(row, std::move(item));
	}
	return rows;
}

// How an arrow went: "close 4", "0 replaced"; what it named too, where
// no tube shows it.
std::string Drawing::gone(const Figure::Arrow &r, bool piped) const
{
	std::string s = r.went == Holding::Went::closed ? "close " : "";
	s += std::to_string(r.fd);
	if (r.went == Holding::Went::replaced)
		s += " replaced";
	else if (r.went == Holding::Went::exec)
		s += " closed by the exec";
	if (!piped) {
		s += " (";
		s += f_.things[static_cast<std::size_t>(r.thing)].name;
		s += ')';
	}
	return s;
}

// Whether a table says where a descriptor came from: as the view, for
// one beyond 2; and for a standard one made or copied here, the point
// of a pipeline's dup2.
bool Drawing::whence(const Figure::Table::Entry &e)
{
	return e.fd > 2 || e.how == Holding::Came::made || e.how == Holding::Came::copied;
}

// A lane's table at an execve, a line a descriptor: where one beyond 2
// came from, as the view says it; the standard ones a saved record
// never names on one line, as the view says them.
std::vector<std::string> Drawing::table(const std::vector<std::size_t> &its, std::size_t row) const
{
	std::vector<std::string> lines;
	for (std::size_t i : its) {
		const Figure::Table &t = f_.tables[i];
		if (t.row != row)
			continue;
		std::vector<int> unnamed;
		for (const auto &e : t.entries)
			if (e.what == unknown)
				unnamed.push_back(e.fd);
		if (!unnamed.empty())
			lines.push_back("  " + listed(unnamed) + ": " + std::string(unknown));
		for (const auto &e : t.entries)
			if (e.what != unknown)
				lines.push_back("  " + std::to_string(e.fd) + " " + e.what +
						(whence(e) ? " (" + e.came + ")" : ""));
	}
	return lines;
}

std::string flag_mark(const Figure::Flag &g) { return g.fault ? "! " : "* "; }

// A finding marked on its lane, with a dotted line to the pipe it is
// about where that is drawn.
Item Drawing::flag(const Figure::Flag &g, int lane) const
{
	Item i{.lane = lane, .text = flag_mark(g) + g.text, .tube = g.thing, .hang = 2};
	if (g.arrow >= 0) {
		// The descriptor, and whose where it is another lane's.
		const Figure::Arrow &a = f_.arrows[static_cast<std::size_t>(g.arrow)];
		i.text += ": " + std::to_string(a.fd);
		if (a.lane != lane)
			i.text += " of " + std::to_string(f_.lanes[static_cast<std::size_t>(a.lane)].pid);
	}
	if (shown_ > 0 && tube(g.thing))
		i.way = g.fault ? Item::Way::flag : Item::Way::point;
	return i;
}

// The lane a finding is marked on: its process's, or where it is about no
// process, the descriptor's it is about.
int Drawing::flag_lane(const Figure::Flag &g) const
{
	// A process not drawn as a lane is drawn as a block below them.
	if (shown_ == 0 || g.lane >= 0)
		return g.lane;
	if (g.arrow >= 0)
		return f_.arrows[static_cast<std::size_t>(g.arrow)].lane;
	return -1;
}

}  // namespace tools::picture_lines
