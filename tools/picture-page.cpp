// The figure as one page a teacher projects and a learner sends: HTML with
// the drawing inline as SVG, and nothing fetched from anywhere (no font,
// style, script or image; not even the icon a browser asks for).  Each
// process is a band going down the page, headed by its identifier and its
// programs; each pipe a box between the bands of the processes it joins,
// and the terminal or a file a tag at the end of each arrow to it; each
// descriptor a track beside its holder's band, from the call that gave it
// to the one that took it away, with an arrow to what it names.
//
// Nothing may overlap, whatever the texts hold: the drawing is a grid whose
// every text has a line of its own in a column of its own, each column as
// wide as its widest text.  Text is drawn in a monospace font, its width
// counted in display characters at a fixed advance, and held to that width
// (textLength) should the browser's font be wider.
#include "picture-page.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

std::string page(const Figure &figure, std::string_view title)
{
	using namespace picture_page;
	// The page's own, where another part's of the same name is in sight.
	using picture_page::Layout;
	using picture_page::Text;
	Layout l(figure);
	std::size_t brief = std::min(figure.brief, figure.lanes.size());
	l.detailed = static_cast<int>(figure.lanes.size() - brief);
	share_columns(l);
	flag_marks(l);
	place_things(l);
	place_arrows(l);
	place_rows(l);
	place_columns(l);

	Extents reach = measure(l);
	const std::vector<double> &bottom = reach.bottom, &low = reach.low, &high = reach.high;
	double figure_bottom = reach.figure_bottom;
	double svg_width = std::max(l.figure_right + margin, 480.0);

	// The processes drawn briefly: a small box each, head and end, in rows
	// as wide as the figure above them.
	std::vector<Text> brief_heads, brief_ends;
	double cell = 0;
	for (std::size_t i = static_cast<std::size_t>(l.detailed); i < figure.lanes.size(); ++i) {
		brief_heads.push_back(text(figure.lanes[i].head + l.lane_flags[i], brief_longest));
		brief_ends.emplace_back();
		cell = std::max(cell, brief_heads.back().width());
	}
	for (const Figure::Mark &m : figure.marks)
		if (m.kind == Figure::Mark::Kind::end && m.lane >= l.detailed &&
		    static_cast<std::size_t>(m.lane) < figure.lanes.size()) {
			Text &e = brief_ends[static_cast<std::size_t>(m.lane - l.detailed)];
			e = text(mark_words(figure, m), brief_longest);
			cell = std::max(cell, e.width());
		}
	cell += 2 * pad;
	Text brief_heading;
	double brief_top = figure_bottom + line, svg_height = figure_bottom + margin;
	std::size_t per_row = 1;
	if (brief > 0) {
		brief_heading =
			text(std::to_string(brief) + (l.detailed > 0 ? " processes more" : " processes") +
				     ", each by its head and its end alone:",
			     200);
		svg_width =
			std::max({svg_width, brief_heading.width() + 2 * margin, cell + 2 * margin, 1560.0});
		// As wide as the figure above, within a screen's width.
		double room = std::min(svg_width, std::max(1600.0, cell + 2 * margin)) - 2 * margin;
		per_row = std::max<std::size_t>(1, static_cast<std::size_t>((room + pad) / (cell + pad)));
		std::size_t rows = (brief + per_row - 1) / per_row;
		svg_height = brief_top + line + static_cast<double>(rows) * (2 * line + pad) + margin;
	}

	std::string s;
	s.reserve(4096 + figure.arrows.size() * 400 + figure.lanes.size() * 300 + figure.marks.size() * 200);
	Out o(s);
	o << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
	std::string shown_title = shown(title);
	o.esc(shown_title);
	o << "</title>\n<link rel=\"icon\" href=\"data:,\">\n<style>" << style
	  << "</style>\n</head>\n<body>\n<h1>";
	o.esc(shown_title);
	o << "</h1>\n<p>Each process is a band, headed by its identifier and the programs it ran; time goes "
	     "down. Each descriptor is a track beside its holder's band, from the call that gave it to the "
	     "one that took it away, and an arrow to what it names: a pipe, the terminal, a file. A pipe "
	     "is a box between the processes it joins; the terminal or a file is named at the end of each "
	     "arrow to it, beside its holder. "
	     "The arrow points where the data goes. On a band, ▷ marks a fork, ● an execve, ◇ a wait and ■ "
	     "the end; at each execve the band shows the table the new program starts with.";
	bool faults = std::ranges::any_of(figure.flags, &Figure::Flag::fault);
	bool points = std::ranges::any_of(figure.flags, [](const Figure::Flag &g) { return !g.fault; });
	if (faults && points)
		o << " What the calls show is marked on what it is about and told below the figure: a fault "
		     "by ⚠ in red, the lesson's point by ★.";
	else if (faults)
		o << " A fault the calls show is marked ⚠ in red on what it is about and told below the "
		     "figure.";
	else if (points)
		o << " The lesson's point, as the calls show it, is marked ★ on what it is about and told "
		     "below the figure.";
	if (figure.unnamed)
		o << " The record does not name its descriptors (strace was run without -yy): what each one "
		     "names cannot be told.";
	if (brief > 0)
		o << " This record has " << figure.lanes.size() << " processes: the first " << l.detailed
		  << " are drawn in full, the other " << brief
		  << " by their head and their end alone, below them, with none of their descriptors.";
	o << " With scripts on, pointing at a pipe or an arrow lights every holder of it.</p>\n";
	o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << svg_width << "\" height=\"" << svg_height
	  << "\" viewBox=\"0 0 " << svg_width << ' ' << svg_height << "\" role=\"img\" aria-label=\"";
	o.esc(shown_title);
	o << "\">\n<defs><marker id=\"head\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"9\" "
	     "markerHeight=\"9\" markerUnits=\"userSpaceOnUse\" orient=\"auto-start-reverse\"><path d=\"M0 "
	     "0L10 5L0 10Z\"/></marker></defs>\n";
	draw_lanes(o, l, bottom);
	o << "\n";
	draw_things(o, l, low, high);
	o << "\n";
	draw_arrows(o, l, bottom);
	o << "\n";
	if (brief > 0) {
		text_with_title(o, brief_heading, margin, brief_top, "briefhead");
		for (std::size_t k = 0; k < brief; ++k) {
			std::size_t i = static_cast<std::size_t>(l.detailed) + k;
			std::size_t row = k / per_row;  // of the boxes, a whole number
			double x = margin + static_cast<double>(k % per_row) * (cell + pad);
			double y = brief_top + line + static_cast<double>(row) * (2 * line + pad);
			o << "<g class=\"lane brief\" data-pid=\"" << figure.lanes[i].pid << "\" data-lane=\""
			  << i << "\"><rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << cell
			  << "\" height=\"" << 2 * line << "\" rx=\"4\"/>";
			text_with_title(o, brief_heads[k], x + pad, y, "head");
			text_with_title(o, brief_ends[k], x + pad, y + line, "mark");
			o << "</g>\n";
		}
	}
	o << "</svg>\n";
	if (!figure.flags.empty()) {
		o << "<ol class=\"findings\">\n";
		for (const Figure::Flag &g : figure.flags) {
			o << (g.fault ? "<li>" : "<li class=\"lesson\">");
			o.esc(shown(g.heading.empty() ? g.text
				    : g.text.empty()  ? g.heading
						      : g.text + ": " + g.heading));
			o << "</li>\n";
		}
		o << "</ol>\n";
	}
	o << "<script>" << script << "</script>\n</body>\n</html>\n";
	return s;
}

}  // namespace tools
