#include "fit.hpp"

#include <algorithm>

namespace tools {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A word and the spaces before it; in a system call a quoted string,
// spaces and all, is part of one word.
struct Word {
	std::size_t gap = 0;  // spaces before it
	std::size_t begin = 0, end = 0;
	std::size_t cols = 0;
	bool comma = false;  // ends with ','
};

// Where the quoted string opened at `at` closes, or npos when it never
// does (then the quote is an ordinary character).  Once a quote is found
// never to close, none after it does: each is looked for once at most.
class Quotes {
public:
	explicit Quotes(std::string_view s) : s_(s) {}

	std::size_t closing(std::size_t at)
	{
		if (at > open_)
			return std::string_view::npos;
		for (std::size_t i = at + 1; i < s_.size(); ++i) {
			if (s_[i] == '\\')
				++i;
			else if (s_[i] == '"')
				return i;
		}
		open_ = at;
		return std::string_view::npos;
	}

private:
	std::string_view s_;
	std::size_t open_ = std::string_view::npos;  // a quote that never closes
};

bool octal(char c) { return c >= '0' && c <= '7'; }
bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::size_t char_end(std::string_view s, std::size_t i)
{
	++i;
	while (i < s.size() && continuation(s[i]))
		++i;
	return i;
}

// The end of the smallest piece that may stand at the end of a line: one
// character, or inside a quoted string one escape sequence whole
// ("\n", "\x1b", "\377").
std::size_t unit_end(std::string_view s, std::size_t i, bool quoted)
{
	if (!quoted || s[i] != '\\' || i + 1 >= s.size())
		return char_end(s, i);
	std::size_t j = i + 1;
	if (s[j] == 'x') {
		++j;
		for (std::size_t n = 0; n < 2 && j < s.size() && hex(s[j]); ++n)
			++j;
		return j;
	}
	if (octal(s[j])) {
		++j;
		for (std::size_t n = 0; n < 2 && j < s.size() && octal(s[j]); ++n)
			++j;
		return j;
	}
	return char_end(s, j);
}

void words(std::string_view s, std::size_t from, bool call, Quotes &quotes, std::vector<Word> &out)
{
	out.clear();
	std::size_t i = from;
	while (i < s.size()) {
		Word w;
		while (i < s.size() && s[i] == ' ') {
			++w.gap;
			++i;
		}
		if (i == s.size())
			break;
		w.begin = i;
		while (i < s.size() && s[i] != ' ') {
			if (call && s[i] == '"') {
				std::size_t close = quotes.closing(i);
				if (close != std::string_view::npos) {
					w.cols += columns(s.substr(i, close + 1 - i));
					i = close + 1;
					continue;
				}
			}
			if (!continuation(s[i]))
				++w.cols;
			++i;
		}
		w.end = i;
		w.comma = s[i - 1] == ',';
		out.push_back(w);
	}
}

// A line of the result: its indent, then s[begin, end).
struct Line {
	std::size_t indent = 0;
	std::size_t begin = 0, end = 0;
	std::size_t cols = 0;  // indent included
	// The whole words it holds, [first, last); a piece of a cut word is
	// not counted.
	std::size_t first = 0, last = 0;
};

// What a fold works in, kept from one line to the next: a long run of
// lines folds with no allocation once these have grown.
struct Room {
	std::vector<Word> words;
	std::vector<Line> lines;
	std::string piece;
};

// Punctuation that closes a call or a list, or ends an argument.
bool closer(char c) { return c == ',' || c == ')' || c == ']' || c == '}' || c == ';' || c == '.'; }

class Folder {
public:
	Folder(std::string_view s, const Fit &how, Room &room)
	    : s_(s), call_(how.call), quotes_(s), words_(room.words), lines_(room.lines), piece_(room.piece)
	{
		width_ = std::max<std::size_t>(how.width, 1);
		std::size_t indent = 0;
		while (indent < s.size() && s[indent] == ' ')
			++indent;
		words(s, indent, call_, quotes_, words_);
		lines_.clear();
		first_indent_ = std::min(indent, width_ / 2);
		indent_ = first_indent_ + how.hang <= width_ / 2 ? first_indent_ + how.hang : first_indent_;
	}

	void run(const Pieces &each)
	{
		if (words_.empty()) {
			piece_.assign(first_indent_, ' ');
			each(piece_);
			return;
		}
		lay_out();
		lone_word();
		for (const Line &l : lines_) {
			piece_.assign(l.indent, ' ');
			piece_.append(s_.substr(l.begin, l.end - l.begin));
			each(piece_);
		}
	}

private:
	void open_line(std::size_t at, std::size_t word)
	{
		Line l;
		l.indent = lines_.empty() ? first_indent_ : indent_;
		l.begin = l.end = at;
		l.cols = l.indent;
		l.first = l.last = word;
		lines_.push_back(l);
	}

	bool empty() const { return lines_.back().end == lines_.back().begin; }

	void add(std::size_t w)
	{
		Line &l = lines_.back();
		if (!empty())
			l.cols += words_[w].gap;
		l.cols += words_[w].cols;
		l.end = words_[w].end;
		l.last = w + 1;
	}

	// Ends the line before word `w`, or after an earlier comma where the
	// line stays at least half the width; returns the next word to place.
	std::size_t break_before(std::size_t w)
	{
		Line &l = lines_.back();
		std::size_t next = w;
		if (call_ && !words_[w - 1].comma) {
			std::size_t cols = l.cols;
			for (std::size_t j = w - 1; j > l.first; --j) {
				cols -= words_[j].cols + words_[j].gap;
				if (cols < width_ / 2)
					break;
				if (words_[j - 1].comma) {
					l.cols = cols;
					l.end = words_[j - 1].end;
					l.last = j;
					next = j;
					break;
				}
			}
		}
		open_line(words_[next].begin, next);
		return next;
	}

	// A word longer than a whole line: it fills what is left of the line,
	// then whole lines, cut between characters (escape sequences whole).
	void cut(std::size_t w)
	{
		cut_span(words_[w].begin, words_[w].end, words_[w].gap, w, std::string_view::npos);
	}

	// s[begin, end) cut so; `inside` is where the quoted string it starts
	// inside closes, or npos.  Punctuation at its end never stands alone:
	// it goes with the character before it.
	void cut_span(std::size_t begin, std::size_t end, std::size_t gap, std::size_t w, std::size_t inside)
	{
		if (!empty()) {
			std::size_t room = width_ - std::min(width_, lines_.back().cols + gap);
			if (room < width_ / 4)
				open_line(begin, w + 1);
			else
				lines_.back().cols += gap;
		}
		bool quoted = inside != std::string_view::npos;
		std::size_t close = inside;
		std::size_t i = begin;
		while (i < end) {
			if (call_ && s_[i] == '"') {
				if (quoted && i == close) {
					quoted = false;
				} else if (!quoted) {
					close = quotes_.closing(i);
					quoted = close != std::string_view::npos;
				}
			}
			std::size_t next = (quoted && i != close) ? unit_end(s_, i, true) : char_end(s_, i);
			next = std::min(next, end);
			std::size_t rest = next;
			while (rest < end &&
			       (closer(s_[rest]) || (call_ && s_[rest] == '"' && rest == close)))
				++rest;
			if (rest == end && rest - next <= 3)
				next = end;
			std::size_t cols = columns(s_.substr(i, next - i));
			const Line &l = lines_.back();
			if (l.cols + cols > width_ && l.end != l.begin) {
				open_line(i, w + 1);
			}
			Line &m = lines_.back();
			m.cols += cols;
			m.end = next;
			m.first = m.last = w + 1;
			i = next;
		}
		if (!call_)
			even_tail(begin, end);
	}

	// The last piece of a word cut in plain text never holds fewer than
	// four characters where the piece above, of the same word, can give
	// them: "exec-" and "show", not "exec-s" and "how".
	void even_tail(std::size_t begin, std::size_t end)
	{
		if (lines_.size() < 2)
			return;
		Line &last = lines_.back();
		Line &above = lines_[lines_.size() - 2];
		if (last.end != end || last.begin <= begin || above.end != last.begin)
			return;
		for (std::size_t cols = columns(s_.substr(last.begin, end - last.begin)); cols < 4; ++cols) {
			std::size_t b = above.end - 1;
			while (b > above.begin && continuation(s_[b]))
				--b;
			if (b <= begin || b <= above.begin)
				return;
			above.end = last.begin = b;
			--above.cols;
			++last.cols;
		}
	}

	// Appends s[begin, end) to the line, or to a new one where it does not
	// fit; returns false, placing nothing, where it fits no line at all.
	bool place(std::size_t begin, std::size_t end, std::size_t gap, std::size_t w)
	{
		std::size_t cols = columns(s_.substr(begin, end - begin));
		Line *l = &lines_.back();
		if (empty() || l->cols + gap + cols > width_) {
			if (indent_ + cols > width_ && (!empty() || l->cols + cols > width_))
				return false;
			if (!empty()) {
				open_line(begin, w + 1);
				l = &lines_.back();
			}
		} else {
			l->cols += gap;
		}
		l->cols += cols;
		l->end = end;
		l->first = l->last = w + 1;
		return true;
	}

	// A word of a call longer than a line: cut before each quoted string
	// in it (a string keeping the punctuation after it), each string kept
	// whole where it fits a line, else cut at its own spaces, and only a
	// run longer than a line cut between characters.
	void split(std::size_t w)
	{
		const Word &word = words_[w];
		std::size_t gap = word.gap;
		std::size_t a = word.begin;
		while (a < word.end) {
			// One part: up to the next quoted string.
			std::size_t b = a, close = std::string_view::npos;
			if (s_[a] == '"')
				close = quotes_.closing(a);
			if (close != std::string_view::npos)
				b = close + 1;
			while (b < word.end && s_[b] != '"')
				++b;
			while (b < word.end && s_[b] == '"' && quotes_.closing(b) == std::string_view::npos) {
				++b;
				while (b < word.end && s_[b] != '"')
					++b;
			}
			if (!place(a, b, gap, w)) {
				std::size_t tail = close == std::string_view::npos ? b : close + 1;
				while (tail < b && closer(s_[tail]))
					++tail;
				bool string_fits = close != std::string_view::npos && tail == b &&
						   indent_ + columns(s_.substr(a, close + 1 - a)) <= width_ &&
						   !lone_tail(a, close + 1, b, gap, w);
				if (string_fits && place(a, close + 1, gap, w))
					place(close + 1, b, 0, w);
				else
					spaces(a, b, gap, w, close);
			}
			gap = 0;
			a = b;
		}
	}

	// Whether s[tail, end), placed after the string s[a, tail), would stand
	// alone on a line: on a line of its own with nothing after it.
	bool lone_tail(std::size_t a, std::size_t tail, std::size_t end, std::size_t gap, std::size_t w) const
	{
		std::size_t string = columns(s_.substr(a, tail - a));
		std::size_t rest = columns(s_.substr(tail, end - tail));
		const Line &l = lines_.back();
		std::size_t after = (!empty() && l.cols + gap + string <= width_)
					    ? l.cols + gap + string
					    : (empty() ? l.cols : indent_) + string;
		if (after + rest <= width_)
			return false;
		if (end != words_[w].end)
			return false;  // more of the word follows it
		return w + 1 == words_.size() ||
		       indent_ + rest + words_[w + 1].gap + words_[w + 1].cols > width_;
	}

	// A part cut at the spaces inside its string, each space kept at the
	// end of the piece before it.
	void spaces(std::size_t a, std::size_t b, std::size_t gap, std::size_t w, std::size_t close)
	{
		std::size_t i = a;
		while (i < b) {
			std::size_t j = i;
			while (j < b && !(close != std::string_view::npos && j < close && s_[j] == ' '))
				++j;
			while (j < b && s_[j] == ' ' && j < close)
				++j;
			if (!place(i, j, gap, w))
				cut_span(i, j, gap, w,
					 close != std::string_view::npos && i > a ? close
										  : std::string_view::npos);
			gap = 0;
			i = j;
		}
	}

	bool digit(std::size_t w) const { return s_[words_[w].begin] >= '0' && s_[words_[w].begin] <= '9'; }

	// A number after a word in plain text ("status 5", "descriptor 5:"):
	// the word names it, and the two stay on one line.  In a run of
	// numbers only the first is named.
	bool value(std::size_t w) const { return !call_ && w > 0 && digit(w) && !digit(w - 1); }

	// Ends the line before the word that a value follows, where that word
	// is not the line's only one and fits with the value on the next line;
	// returns the next word to place, or `w` where the value stays put.
	std::size_t break_before_value(std::size_t w)
	{
		Line &l = lines_.back();
		const Word &named = words_[w - 1];
		if (l.last != w || w - 1 <= l.first || l.end != named.end ||
		    indent_ + named.cols + words_[w].gap + words_[w].cols > width_)
			return w;
		l.cols -= named.cols + named.gap;
		l.end = words_[w - 2].end;
		l.last = w - 1;
		open_line(named.begin, w - 1);
		return w - 1;
	}

	void lay_out()
	{
		open_line(words_[0].begin, 0);
		std::size_t w = 0;
		while (w < words_.size()) {
			const Word &word = words_[w];
			std::size_t need = (empty() ? 0 : word.gap) + word.cols;
			if (lines_.back().cols + need <= width_) {
				add(w++);
			} else if (indent_ + word.cols > width_) {
				if (call_)
					split(w++);
				else
					cut(w++);
			} else if (std::size_t named = value(w) ? break_before_value(w) : w; named != w) {
				w = named;
			} else {
				w = break_before(w);
			}
		}
		// Spaces at the very end stay where they fit.
		Line &l = lines_.back();
		std::size_t tail = s_.size() - l.end;
		if (l.end == words_.back().end && l.cols + tail <= width_) {
			l.end = s_.size();
			l.cols += tail;
		}
	}

	// A last line of one short word takes the word before it too, where the
	// line above stays at least half the width.
	void lone_word()
	{
		if (lines_.size() < 2)
			return;
		Line &last = lines_.back();
		Line &above = lines_[lines_.size() - 2];
		if (last.last - last.first != 1 || last.begin != words_[last.first].begin)
			return;
		const Word &lone = words_[last.first];
		if (lone.cols > 8 || above.last != last.first || above.last == above.first)
			return;
		// The line above needs a word to keep: one of its own, or the end
		// of a word cut on the line before it.
		if (above.last - above.first < 2 &&
		    (above.first == 0 || above.begin >= words_[above.first].begin ||
		     above.begin <= words_[above.first - 1].begin))
			return;
		if (above.end != words_[above.last - 1].end)
			return;
		const Word &moved = words_[above.last - 1];
		if (value(above.last - 1))
			return;  // a value stays with the word that names it
		std::size_t left = above.cols - moved.cols - moved.gap;
		std::size_t below = last.indent + moved.cols + lone.gap + lone.cols;
		if (left < width_ / 2 || below > width_)
			return;
		above.cols = left;
		above.end = words_[above.last - 2].end;
		--above.last;
		last.begin = moved.begin;
		std::size_t tail = last.end - lone.end;
		if (below + tail > width_)
			last.end = lone.end;
		last.cols = below + (last.end - lone.end);
		--last.first;
	}

	std::string_view s_;
	bool call_;
	Quotes quotes_;
	std::size_t width_;
	std::size_t first_indent_ = 0, indent_ = 0;
	std::vector<Word> &words_;
	std::vector<Line> &lines_;
	std::string &piece_;
};

}  // namespace

std::size_t columns(std::string_view text)
{
	return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return !continuation(c); }));
}

void fit(std::string_view line, const Fit &how, const Pieces &each)
{
	// Most lines need no fold: bytes are never fewer than columns.
	if (line.size() <= how.width || columns(line) <= how.width) {
		each(line);
		return;
	}
	// A piece handed on may itself be folded again: that fold has its own room.
	thread_local Room kept;
	thread_local bool busy = false;
	if (busy) {
		Room room;
		Folder(line, how, room).run(each);
		return;
	}
	busy = true;
	struct Free {
		~Free() { busy = false; }
	} free;
	Folder(line, how, kept).run(each);
}

std::vector<std::string> fit(std::string_view line, const Fit &how)
{
	std::vector<std::string> out;
	fit(line, how, [&](std::string_view piece) { out.emplace_back(piece); });
	return out;
}

}  // namespace tools
