// The figure drawn for a terminal: the lanes side by side, time going
// down, each pipe a tube in the gap beside its holders, and each
// descriptor an arrow drawn across from its lane to the tube where it
// comes, and cut where it goes.  Box-drawing characters where the
// terminal takes them, plain ASCII where not.
#include "picture-lines.hpp"

#include <langinfo.h>

#include <algorithm>
#include <clocale>

namespace tools::picture_lines {

std::vector<std::string> Drawing::run()
{
	if (f_.lanes.empty()) {
		append(out_,
		       fit("No process to draw: the record tells of none.", {.width = width_, .hang = 2}));
		return std::move(out_);
	}
	if (f_.unnamed) {
		append(out_, fit("This record does not name its descriptors, so what each one is cannot "
				 "be "
				 "told. Make one that names them with: strace -f -yy -o FILE COMMAND",
				 {.width = width_, .hang = 2}));
		out_.emplace_back();
	}
	choose();
	if (shown_ == 0) {
		blocks(0);
	} else {
		lanes();
		rest();
	}
	after();
	return std::move(out_);
}

// The columns an item's text may take on its lane, and where it starts.
std::size_t Drawing::text_end(const Item &i) const
{
	std::size_t end = x_[static_cast<std::size_t>(i.lane)] + lane_w_;
	// Room for an arrow going right from the text.
	if (rightward(i))
		end -= 3;
	return end;
}

bool Drawing::rightward(const Item &i) const
{
	if (i.way == Item::Way::fork)
		return true;
	if (i.way == Item::Way::none || !tube(i.tube))
		return false;
	return gap_of_[static_cast<std::size_t>(i.tube)] >= i.lane;
}

// The lifelines and tubes of every lane and pipe on a fresh line.
Canvas Drawing::frame() const
{
	Canvas c(width_);
	for (std::size_t l = 0; l < shown_; ++l)
		if (life_[l] == Life::alive)
			c.set(x_[l], g_.line);
	for (std::size_t t = 0; t < open_.size(); ++t)
		if (open_[t] > 0)
			c.set(tube_x_[t], g_.tube);
	return c;
}

// A line of the arrow drawn from `a` to `b` (either way), over what
// the line holds: lifelines crossed, tubes crossed.
void Drawing::across(Canvas &c, std::size_t a, std::size_t b, bool dotted) const
{
	for (std::size_t x = a; x < b && x < c.width(); ++x) {
		const std::string &here = c.at(x);
		if (here == g_.line && !dotted)
			c.set(x, g_.cross_line);
		else if (here == g_.tube && !dotted)
			c.set(x, g_.cross_tube);
		else if (here == " ")
			c.set(x, dotted ? g_.cut : g_.across);
	}
}

void Drawing::connect(Canvas &c, const Item &i, std::size_t end_of_text)
{
	std::size_t lane_x = x_[static_cast<std::size_t>(i.lane)];
	if (i.way == Item::Way::fork) {
		std::size_t cx = x_[static_cast<std::size_t>(i.child)];
		std::size_t from = end_of_text + 1;
		if (from + 2 > cx)
			return;
		across(c, from, cx - 1, false);
		c.set(cx - 2, g_.head_in);
		return;
	}
	std::size_t t = tube_x_[static_cast<std::size_t>(i.tube)];
	bool dotted = i.way == Item::Way::cut || i.way == Item::Way::flag || i.way == Item::Way::point;
	std::string_view mark = i.way == Item::Way::flag    ? "!"
				: i.way == Item::Way::point ? "*"
							    : g_.cross_mark;
	if (rightward(i)) {
		std::size_t from = end_of_text + 1;
		if (from + 1 >= t)
			return;
		across(c, from, t, dotted);
		if (i.way == Item::Way::into || i.way == Item::Way::both)
			c.set(t - 1, g_.head_in);
		if (i.way == Item::Way::out_of || i.way == Item::Way::both)
			c.set(from, g_.head_out);
		if (dotted)
			c.set(t - 1, mark);
		else if (i.way == Item::Way::out_of)
			c.set(t, g_.tube_tail_left);
	} else {
		if (t + 2 > lane_x)
			return;
		across(c, t + 1, lane_x, dotted);
		if (i.way == Item::Way::into || i.way == Item::Way::both)
			c.set(t + 1, g_.head_out);
		if (i.way == Item::Way::out_of || i.way == Item::Way::both)
			c.set(lane_x - 1, g_.head_in);
		if (dotted)
			c.set(t + 1, mark);
		else if (i.way == Item::Way::into)
			c.set(t, g_.tube);
		if (i.way == Item::Way::out_of)
			c.set(t, g_.tube_tail_right);
		c.set(lane_x, dotted ? g_.line : g_.join_lane);
	}
}

std::string_view Drawing::lead(Item::Lead l) const
{
	switch (l) {
	case Item::Lead::line:
		return g_.line;
	case Item::Lead::mark:
		return g_.mark;
	case Item::Lead::end:
		return g_.end;
	case Item::Lead::running:
		return g_.running;
	case Item::Lead::none:
		break;
	}
	return {};
}

// A pipe's name over its tube, where its first arrow comes.
void Drawing::name(int thing)
{
	Canvas c = frame();
	std::string n = words(f_.things[static_cast<std::size_t>(thing)].name);
	std::size_t w = columns(n);
	std::size_t t = tube_x_[static_cast<std::size_t>(thing)];
	std::size_t x = t >= w / 2 ? t - w / 2 : 0;
	c.put(x, n, x + w);
	emit(c);
}

void Drawing::draw(const Item &i, const Item *head)
{
	auto l = static_cast<std::size_t>(i.lane);
	if (i.arrow >= 0 && tube(i.tube) && open_[static_cast<std::size_t>(i.tube)]++ == 0)
		name(i.tube);
	std::string text = words(i.text);
	std::size_t x = i.lead == Item::Lead::none ? x_[l] : text_x(i.lane);
	std::size_t end = i.lead == Item::Lead::none ? x_[l] + lane_w_ : text_end(i);
	auto pieces = fit(text, {.width = end - x, .hang = i.hang});
	std::vector<std::string> head_pieces;
	if (head)
		head_pieces = fit(words(head->text), {.width = lane_w_, .hang = 2});
	for (std::size_t p = 0; p < pieces.size(); ++p) {
		Canvas c = frame();
		// A lane that ended has no line past its end; one still running
		// goes on dotted beside every line of what it waits in.
		if (i.lead == Item::Lead::running)
			c.set(x_[l], lead(i.lead));
		else if (i.lead != Item::Lead::none)
			c.set(x_[l], p == 0 ? lead(i.lead) : i.lead == Item::Lead::end ? " " : g_.line);
		std::size_t taken = c.put(x, pieces[p], end);
		if (p == 0 && i.way != Item::Way::none)
			connect(c, i, x + taken);
		if (p == 0 && head && !head_pieces.empty()) {
			auto h = static_cast<std::size_t>(head->lane);
			c.put(x_[h], head_pieces[0], x_[h] + lane_w_);
		}
		emit(c);
	}
	// A head's later pieces under its first, the lane not begun yet.
	for (std::size_t p = 1; p < head_pieces.size(); ++p) {
		Canvas c = frame();
		auto h = static_cast<std::size_t>(head->lane);
		c.put(x_[h], head_pieces[p], x_[h] + lane_w_);
		emit(c);
	}
	if (head)
		life_[static_cast<std::size_t>(head->lane)] = Life::alive;
	if (i.lead == Item::Lead::none)
		life_[l] = Life::alive;
	if (i.lead == Item::Lead::end || i.lead == Item::Lead::running) {
		life_[l] = Life::after;
		// Every arrow still held goes with its lane.
		for (const Figure::Arrow &a : f_.arrows)
			if (a.lane == i.lane && tube(a.thing) && a.went != Holding::Went::closed &&
			    a.went != Holding::Went::replaced && a.went != Holding::Went::exec &&
			    open_[static_cast<std::size_t>(a.thing)] > 0)
				--open_[static_cast<std::size_t>(a.thing)];
	}
	if (i.ends >= 0 && tube(i.tube) && open_[static_cast<std::size_t>(i.tube)] > 0)
		--open_[static_cast<std::size_t>(i.tube)];
}

void Drawing::lanes()
{
	life_.assign(shown_, Life::before);
	open_.assign(f_.things.size(), 0);
	auto rows = items();
	for (auto &row : rows) {
		for (const Item &i : row) {
			// A fork's line carries its child's head.
			Item head{.lane = i.child, .lead = Item::Lead::none};
			if (i.way == Item::Way::fork)
				head.text = f_.lanes[static_cast<std::size_t>(i.child)].head;
			draw(i, i.way == Item::Way::fork ? &head : nullptr);
		}
	}
}

// --- One process a block, where no lane fits -----------------------------

// The processes from lane `from` on, each a block, as where no lane fits:
// their descriptors named in words, no tube drawn.
void Drawing::blocks(std::size_t from)
{
	std::size_t side_by_side = shown_;
	shown_ = 0;
	auto rows = items();
	shown_ = side_by_side;
	std::vector<std::vector<const Item *>> by_lane(f_.lanes.size());
	for (const auto &row : rows)
		for (const Item &i : row)
			by_lane[static_cast<std::size_t>(i.lane)].push_back(&i);
	for (std::size_t l = from; l < by_lane.size(); ++l) {
		if (l > from)
			out_.emplace_back();
		const Figure::Lane &x = f_.lanes[l];
		bool headed = false;
		for (const Item *i : by_lane[l]) {
			headed = headed || i->lead == Item::Lead::none;
			std::string s = i->lead == Item::Lead::none ? words(i->text) : "  " + words(i->text);
			append(out_, fit(s, {.width = width_, .hang = i->hang}));
		}
		if (!headed)
			out_.insert(out_.end() - static_cast<std::ptrdiff_t>(by_lane[l].size()),
				    words(x.head));
	}
}

// The processes that do not fit beside the lanes drawn, below them one a
// block, with how many they are and what would show them side by side:
// nothing is left out.
void Drawing::rest()
{
	if (shown_ >= f_.lanes.size())
		return;
	std::size_t more = f_.lanes.size() - shown_;
	std::string s =
		words("… ") + std::to_string(more) + (more == 1 ? " more process" : " more processes");
	std::size_t few = std::min<std::size_t>(more, 3);
	for (std::size_t k = 0; k < few; ++k)
		s += (k == 0          ? ", "
		      : k + 1 == more ? " and "
				      : ", ") +
		     std::to_string(f_.lanes[shown_ + k].pid);
	if (more > few)
		s += words(", …");
	s += more == 1 ? ", does" : ", do";
	s += " not fit beside ";
	s += shown_ == 1 ? "this lane" : "these lanes";
	s += " in " + std::to_string(width_) + " columns: ";
	s += more == 1 ? "it is drawn below, as a block." : "they are drawn below, one a block.";
	std::string them = more == 1 ? "it" : "them";
	bool wide = wanted_ > 0 && wanted_ <= 1000;
	if (o_.wider == PictureOptions::Wider::window) {
		if (wide)
			s += " A window " + std::to_string(wanted_) + " columns wide shows " + them +
			     " side by side.";
	} else {
		s += " Side by side: ";
		s += wide ? "with -w " + std::to_string(wanted_) + ", or " : "";
		s += "in a page, with --page FILE.html.";
	}
	out_.emplace_back();
	append(out_, fit(words(s), {.width = width_, .hang = 2}));
	out_.emplace_back();
	blocks(shown_);
}

// --- Below the drawing -----------------------------------------------------

// Which processes are drawn in full and which only from their start to
// their end, in the words the drawing used: its lanes side by side, and
// the blocks below them.
std::string Drawing::in_full() const
{
	auto n = [](std::size_t k, const char *one, const char *more) {
		return std::to_string(k) + " " + (k == 1 ? one : more);
	};
	const std::size_t all = f_.lanes.size(), brief = std::min(f_.brief, all), full = all - brief;
	const std::size_t side = std::min(shown_, all);
	std::string s = "Drawn in full: ";
	if (side == 0 || side == all)
		s += "the first " + n(full, "process", "processes") + "; the other " + std::to_string(brief);
	else if (full > side)
		s += "the " + n(side, "lane", "lanes") + " and the first " +
		     n(full - side, "block", "blocks") + " below; the other " + n(brief, "block", "blocks");
	else if (full == side)
		s += "the " + n(side, "lane", "lanes") + "; the " + n(brief, "block", "blocks") + " below";
	else
		s += "the first " + n(full, "lane", "lanes") + "; the other " +
		     n(side - full, "lane", "lanes") + " and the " + n(all - side, "block", "blocks") +
		     " below";
	s += brief == 1 ? " only from its start to its end." : " only from their start to their end.";
	return s;
}

void Drawing::after()
{
	std::vector<std::string> tell;
	if (f_.brief > 0)
		tell.push_back(in_full());
	for (const Figure::Flag &g : f_.flags)
		if (!g.heading.empty())
			tell.push_back(flag_mark(g) + (g.fault ? "" : "The lesson's point: ") + g.heading);
	if (!tell.empty() && !out_.empty())
		out_.emplace_back();
	for (const std::string &t : tell)
		append(out_, fit(words(t), {.width = width_, .hang = 2}));
}

}  // namespace tools::picture_lines

namespace tools {

std::vector<std::string> picture(const Figure &figure, const PictureOptions &options)
{
	return picture_lines::Drawing(figure, options).run();
}

std::vector<std::string> picture(const Model &model, const std::vector<Finding> &findings,
				 const PictureOptions &options)
{
	return picture(lay_out(model, findings), options);
}

bool utf8_locale()
{
	// Asked, and the locale the program had given back.
	const char *was = std::setlocale(LC_CTYPE, nullptr);
	std::string before = was ? was : "C";
	bool utf8 = false;
	if (std::setlocale(LC_CTYPE, "") != nullptr)
		utf8 = std::string_view(nl_langinfo(CODESET)) == "UTF-8";
	std::setlocale(LC_CTYPE, before.c_str());
	return utf8;
}

}  // namespace tools
