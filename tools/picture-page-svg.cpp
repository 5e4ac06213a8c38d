// The page's SVG: each lane a band with its head, marks and tables, each
// thing a box, each descriptor a track and an arrow, each fork a line to
// its child's band; every text at the width the grid gave it.
#include "picture-page.hpp"

#include <algorithm>

namespace tools::picture_page {

namespace {

// The right or left edge of a box.
double box_edge(const Layout &l, int box, bool left)
{
	auto c = static_cast<std::size_t>(l.box_column(box));
	return left ? l.x[c] : l.x[c] + l.width[c];
}

// Tracks stand outside the band, one for each rank, in the middle of its step: rank 0 is pad / 2 +
// track_step / 2 from the edge, rank 1 a track_step further. place_columns keeps pad + n *
// track_step free there, so the last of n tracks still has pad / 2 + track_step / 2 beyond it.
double track_x(const Layout &l, int lane, const Placed &p)
{
	double d = pad / 2 + p.rank * track_step + track_step / 2;
	auto i = static_cast<std::size_t>(l.band_column(lane));
	return p.right ? l.band_right[i] + d : l.band_left[i] - d;
}

// The word is a selector in the stylesheet, so the two must change together.
const char *thing_class(Object::Kind k)
{
	switch (k) {
	case Object::Kind::pipe:
		return "pipe";
	case Object::Kind::terminal:
		return "terminal";
	case Object::Kind::file:
		return "file";
	case Object::Kind::socket:
		return "socket";
	case Object::Kind::other:
		break;
	}
	return "other";
}

// The stylesheet fills the symbol differently for exec and end; fork and wait keep the plain white
// one.
const char *mark_class(Figure::Mark::Kind k)
{
	switch (k) {
	case Figure::Mark::Kind::fork:
		return "fork";
	case Figure::Mark::Kind::exec:
		return "exec";
	case Figure::Mark::Kind::wait:
		return "wait";
	case Figure::Mark::Kind::end:
		break;
	}
	return "end";
}

// The symbol before a mark's words: a triangle for a fork, a circle for an
// execve, a diamond for a wait, a square for the end.
void symbol(Out &o, Figure::Mark::Kind k, double x, double y)
{
	double cx = x + mark_room / 2 - 2, cy = y + line / 2;
	switch (k) {
	case Figure::Mark::Kind::fork:
		o << "<path class=\"sym\" d=\"M" << cx - 4 << ' ' << cy - 5 << "L" << cx + 5 << ' ' << cy
		  << "L" << cx - 4 << ' ' << cy + 5 << "Z\"/>";
		return;
	case Figure::Mark::Kind::exec:
		o << "<circle class=\"sym\" cx=\"" << cx << "\" cy=\"" << cy << "\" r=\"4.5\"/>";
		return;
	case Figure::Mark::Kind::wait:
		o << "<path class=\"sym\" d=\"M" << cx << ' ' << cy - 5 << "L" << cx + 5 << ' ' << cy << "L"
		  << cx << ' ' << cy + 5 << "L" << cx - 5 << ' ' << cy << "Z\"/>";
		return;
	case Figure::Mark::Kind::end:
		break;
	}
	o << "<rect class=\"sym\" x=\"" << cx - 4 << "\" y=\"" << cy - 4 << "\" width=\"8\" height=\"8\"/>";
}

}  // namespace

// Looks for the signs flag_marks wrote into the text, so text with both kinds gets both classes.
// Each brings its leading space, ready to follow another class name.
std::string flag_class(std::string_view marks)
{
	std::string c;
	if (marks.find(fault_sign) != std::string_view::npos)
		c += " flagged";
	if (marks.find(lesson_sign) != std::string_view::npos)
		c += " lesson";
	return c;
}

// Callers give the top of the line, while SVG places text by its baseline. textLength holds the
// words to the width the grid counted, whatever font the browser finds, so they keep to their
// column. Empty words write nothing, as for the blank cells of a folded table entry.
void text_with_title(Out &o, const Text &t, double x, double y_top, std::string_view cls)
{
	if (t.words.empty())
		return;
	o << "<text x=\"" << x << "\" y=\"" << y_top + baseline << "\" textLength=\"" << t.width()
	  << "\" lengthAdjust=\"spacingAndGlyphs\"";
	if (!cls.empty())
		o << " class=\"" << cls << "\"";
	o << ">";
	o.esc(t.words);
	if (!t.whole.empty()) {
		o << "<title>";
		o.esc(t.whole);
		o << "</title>";
	}
	o << "</text>";
}

// Sorts marks, tables and forks by lane first, so that each lane's pieces are written inside its
// own group. The lists hold pointers into the layout, which must not change meanwhile; bottom is
// what measure found, one value a lane.
void draw_lanes(Out &o, const Layout &l, const std::vector<double> &bottom)
{
	const Figure &f = l.f;
	std::vector<std::vector<const Layout::MarkText *>> marks(static_cast<std::size_t>(l.detailed));
	for (const auto &m : l.marks)
		marks[static_cast<std::size_t>(f.marks[static_cast<std::size_t>(m.mark)].lane)].push_back(&m);
	std::vector<std::vector<const Layout::TableText *>> tables(static_cast<std::size_t>(l.detailed));
	for (const auto &t : l.tables)
		tables[static_cast<std::size_t>(f.tables[static_cast<std::size_t>(t.table)].lane)].push_back(
			&t);
	std::vector<std::vector<const Layout::Forked *>> forks(static_cast<std::size_t>(l.detailed));
	for (const auto &k : l.forks)
		forks[static_cast<std::size_t>(f.marks[static_cast<std::size_t>(k.mark)].lane)].push_back(&k);
	for (int i = 0; i < l.detailed; ++i) {
		auto u = static_cast<std::size_t>(i);
		const Figure::Lane &lane = f.lanes[u];
		const Spot &head = l.head_spots[u];
		auto band = static_cast<std::size_t>(l.band_column(i));
		double left = l.band_left[band], right = l.band_right[band];
		// For a forked child place_rows moved the head to the fork's own line, so the band begins
		// where the fork's arrow arrives.
		double top = l.y(head.row, head.slot);
		o << "<g class=\"lane" << flag_class(l.lane_flags[u]) << "\" data-pid=\"" << lane.pid
		  << "\" data-lane=\"" << i << "\">";
		// SVG paints in document order: the band comes first or it would cover its texts.
		o << "<rect class=\"band\" x=\"" << left << "\" y=\"" << top << "\" width=\"" << right - left
		  << "\" height=\"" << bottom[u] - top << "\" rx=\"6\"/>";
		o << "<path class=\"headline\" d=\"M" << left << ' ' << top + line << "H" << right << "\"/>";
		text_with_title(o, l.heads[u], left + pad, top, "head");
		// Forks to drawn lanes are not among the layout's marks. Their words are made again here,
		// by the same call place_columns measured, so they fit the band.
		for (const auto *k : forks[u]) {
			double y = l.y(k->row, k->slot);
			symbol(o, Figure::Mark::Kind::fork, left + pad, y);
			const Figure::Mark &m = f.marks[static_cast<std::size_t>(k->mark)];
			text_with_title(o, text(mark_words(f, m)), left + pad + mark_room, y, "mark");
		}
		for (const auto *m : marks[u]) {
			const Figure::Mark &k = f.marks[static_cast<std::size_t>(m->mark)];
			double y = l.y(m->spot.row, m->spot.slot);
			o << "<g class=\"" << mark_class(k.kind) << "\">";
			symbol(o, k.kind, left + pad, y);
			text_with_title(o, m->words, left + pad + mark_room, y, "mark");
			o << "</g>";
		}
		for (const auto *t : tables[u]) {
			double y = l.y(t->spot.row, t->spot.slot);
			double x0 = left + 2 * pad;
			// Two gaps of 2 * pad between the cells and pad / 2 at either side make 5 * pad. The
			// column was widened by 8 * pad, which leaves 1.5 * pad between the frame and each
			// edge of the band.
			double w = t->widths[0] + t->widths[1] + t->widths[2] + 5 * pad;
			o << "<g class=\"table\"><rect x=\"" << x0 - pad / 2 << "\" y=\"" << y + 2
			  << "\" width=\"" << w << "\" height=\""
			  << static_cast<double>(t->fd.size()) * line - 4 << "\"/>";
			// Row 0 is the headings. The three columns are equally long, since place_rows fills
			// the shorter cell of an entry with empty texts.
			for (std::size_t r = 0; r < t->fd.size(); ++r) {
				double ry = y + static_cast<double>(r) * line;
				const char *cls = r == 0 ? "th" : "td";
				// Set flush right, so that the descriptors' last digits line up.
				text_with_title(o, t->fd[r], x0 + t->widths[0] - t->fd[r].width(), ry, cls);
				text_with_title(o, t->what[r], x0 + t->widths[0] + 2 * pad, ry, cls);
				text_with_title(o, t->came[r], x0 + t->widths[0] + t->widths[1] + 4 * pad, ry,
						cls);
			}
			o << "</g>";
		}
		o << "</g>";
	}
}

void draw_things(Out &o, const Layout &l, const std::vector<double> &low, const std::vector<double> &high)
{
	const Figure &f = l.f;
	for (std::size_t b = 0; b < l.boxes.size(); ++b) {
		// measure starts low at 1e300 and high at -1e300, so a box that no arrow reached still has
		// them crossed.
		if (low[b] > high[b])
			continue;
		auto t = static_cast<std::size_t>(l.boxes[b].thing);
		const Figure::Thing &th = f.things[t];
		auto c = static_cast<std::size_t>(l.box_column(static_cast<int>(b)));
		// data-thing is the thing's index, not the box's: the tags of a file held by three arrows
		// carry the same value and light together.
		o << "<g class=\"thing " << thing_class(th.kind) << (l.given[t] ? " given" : "")
		  << flag_class(l.thing_flags[t]) << "\" data-thing=\"" << t << "\"";
		if (th.kind == Object::Kind::pipe)
			o << " data-pipe=\"" << th.pipe << "\"";
		o << "><rect x=\"" << l.x[c] << "\" y=\"" << low[b] << "\" width=\"" << l.width[c]
		  << "\" height=\"" << high[b] - low[b] << "\" rx=\""
		  << (th.kind == Object::Kind::pipe ? 10 : 3) << "\"/>";
		// measure put a tag's low 2 under the top of its line; taking 2 off again sets the name
		// level with the arrow's label.
		const Text &name = l.thing_names[t];
		// A tag's name on its arrow's line; a pipe's where its first arrow comes.
		double y = l.boxes[b].arrow >= 0 ? low[b] - 2 : l.y(l.box_spots[b].row, l.box_spots[b].slot);
		text_with_title(o, name, l.x[c] + (l.width[c] - name.width()) / 2, y, "name");
		o << "</g>";
	}
}

// Each arrow is a vertical track beside its band, lasting as long as the descriptor is held, and a
// horizontal wire between that track and the box.
void draw_arrows(Out &o, const Layout &l, const std::vector<double> &bottom)
{
	const Figure &f = l.f;
	for (std::size_t i = 0; i < f.arrows.size(); ++i) {
		const Placed &p = l.arrows[i];
		// place_arrows left this one without a box, perhaps because its thing's index is out of
		// range, so the test must come before the things are indexed.
		if (p.gap < 0)
			continue;
		const Figure::Arrow &a = f.arrows[i];
		const Figure::Thing &th = f.things[static_cast<std::size_t>(a.thing)];
		double row_y = l.y(p.spot.row, p.spot.slot);
		double y = row_y + wire;
		double tx = track_x(l, a.lane, p);
		// An arrow whose end is past the last row runs to its band's bottom. The track is at least
		// 3 long and otherwise stops at the band: with y 100, an end at 250 and a bottom at 200 it
		// ends at 200. The inner max keeps the upper bound from falling below the lower, which
		// std::clamp requires.
		double end = std::clamp(a.to < l.top.size() ? l.event_y(a.to)
							    : bottom[static_cast<std::size_t>(a.lane)],
					y + 3, std::max(y + 3, bottom[static_cast<std::size_t>(a.lane)]));
		// An arrow leaving by the band's right side meets the left edge of its box, so p.right
		// answers for "left" here.
		double edge = box_edge(l, p.box, p.right);
		o << "<g class=\"arrow "
		  << (th.kind != Object::Kind::pipe ? "other"
		      : a.end == Object::End::read  ? "read"
		      : a.end == Object::End::write ? "write"
						    : "both")
		  << flag_class(l.arrow_flags[i]) << "\" data-pid=\""
		  << f.lanes[static_cast<std::size_t>(a.lane)].pid << "\" data-fd=\"" << a.fd << "\"";
		if (th.kind == Object::Kind::pipe)
			o << " data-pipe=\"" << th.pipe << "\"";
		o << " data-thing=\"" << a.thing << "\">";
		// The second stroke is a short foot, 6 wide, that closes the track where it ends.
		o << "<path class=\"track\" d=\"M" << tx << ' ' << y << "V" << end << "M" << tx - 3 << ' '
		  << end << "H" << tx + 3 << "\"/>";
		// The head points where the data goes: into a pipe at its write
		// end, out of it at its read end.
		bool inward = a.end == Object::End::read, both = a.end == Object::End::both;
		// For anything but a pipe the label decides, not the descriptor's end: for a thing named
		// "log", a label beginning "log →" points inward.
		if (th.kind != Object::Kind::pipe) {
			inward = a.label.starts_with(th.name + " →");
			both = a.label.find(" ↔ ") != std::string::npos;
		}
		// The head sits on the path's last point, so swapping the two ends turns the arrow round.
		o << "<path class=\"wire\" marker-end=\"url(#head)\""
		  << (both ? " marker-start=\"url(#head)\"" : "") << " d=\"M" << (inward ? edge : tx) << ' '
		  << y << "H" << (inward ? tx + (p.right ? 2 : -2) : edge + (p.right ? -1 : 1)) << "\"/>";
		// On the band, at the side the arrow leaves by.
		auto band = static_cast<std::size_t>(l.band_column(a.lane));
		// A label on the right is set flush right, to end beside its track.
		double lx = p.right ? l.band_right[band] - pad - p.label.width() : l.band_left[band] + pad;
		text_with_title(o, p.label, lx, row_y, "label");
		o << "</g>";
	}
	for (const auto &k : l.forks) {
		const Figure::Mark &m = f.marks[static_cast<std::size_t>(k.mark)];
		// The fork's mark and the child's head share a row and slot, so one level line joins the
		// two bands.
		double y = l.y(k.row, k.slot) + line / 2;
		o << "<g class=\"forkline\" data-parent=\"" << f.lanes[static_cast<std::size_t>(m.lane)].pid
		  << "\" data-child=\"" << f.lanes[static_cast<std::size_t>(m.child)].pid
		  << "\"><path marker-end=\"url(#head)\" d=\"M"
		  << l.band_right[static_cast<std::size_t>(l.band_column(m.lane))] << ' ' << y << "H"
		  << l.band_left[static_cast<std::size_t>(l.band_column(m.child))] - 1 << "\"/></g>";
	}
}

}  // namespace tools::picture_page
