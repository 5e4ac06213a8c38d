// Folding a line to a width: at spaces, after the commas of a call, never
// inside a short quoted string, and only an over-long word cut.
#include "fit.hpp"

#include "fit-text.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tools {

using namespace fitting;

namespace {

// A word and the spaces before it; in a system call a quoted string,
// spaces and all, is part of one word.
struct Word {
	std::size_t gap = 0;  // spaces before it
	std::size_t begin = 0, end = 0;
	std::size_t cols = 0;
	bool comma = false;  // ends with ','
};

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

// Whether every byte is ASCII: eight at a time.
bool ascii(std::string_view t)
{
	std::uint64_t any = 0;
	std::size_t i = 0;
	for (; i + 8 <= t.size(); i += 8) {
		std::uint64_t x = 0;
		std::memcpy(&x, t.data() + i, 8);
		any |= x;
	}
	for (; i < t.size(); ++i)
		any |= static_cast<unsigned char>(t[i]);
	return (any & 0x8080808080808080ULL) == 0;
}

// In ASCII text, the next space from `i` on, or the next space or quote:
// eight bytes at a time, a byte being found where x ^ c has a zero byte
// (the lowest such is exact).  `size` where there is none.
constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;

inline std::uint64_t zeros(std::uint64_t v) { return (v - ones) & ~v & highs; }

std::size_t space_at(const char *all, std::size_t i, std::size_t size)
{
	const void *sp = std::memchr(all + i, ' ', size - i);
	return sp ? static_cast<std::size_t>(static_cast<const char *>(sp) - all) : size;
}

std::size_t ascii_stop(const char *all, std::size_t i, std::size_t size)
{
	// The first byte in memory is the lowest only where the machine is little-endian.
	for (; std::endian::native == std::endian::little && i + 8 <= size; i += 8) {
		std::uint64_t x = 0;
		std::memcpy(&x, all + i, 8);
		if (std::uint64_t found = zeros(x ^ (' ' * ones)) | zeros(x ^ ('"' * ones)); found != 0)
			return i + static_cast<std::size_t>(std::countr_zero(found)) / 8;
	}
	while (i < size && all[i] != ' ' && all[i] != '"')
		++i;
	return i;
}

// Punctuation that closes a call or a list, or ends an argument.
bool closer(char c) { return c == ',' || c == ')' || c == ']' || c == '}' || c == ';' || c == '.'; }

class Folder {
public:
	// `ascii`: the text is held whole and is ASCII alone, each byte a column.
	Folder(Text &s, const Fit &how, Room &room, bool ascii)
	    : s_(s), call_(how.call), ascii_(ascii && s.whole()), quotes_(s), words_(room.words),
	      lines_(room.lines), piece_(room.piece)
	{
		width_ = std::max<std::size_t>(how.width, 1);
		std::size_t indent = 0;
		while (indent < s.size() && s[indent] == ' ')
			++indent;
		at_ = indent;
		words_.clear();
		lines_.clear();
		first_indent_ = std::min(indent, width_ / 2);
		indent_ = first_indent_ + how.hang <= width_ / 2 ? first_indent_ + how.hang : first_indent_;
	}

	void run(const Pieces &each)
	{
		each_ = &each;
		if (!has(0)) {
			piece_.assign(first_indent_, ' ');
			each(piece_);
			return;
		}
		lay_out();
		lone_word();
		for (const Line &l : lines_)
			out(l);
	}

private:
	// The columns of s[at, at + n): its bytes, where all are ASCII.
	std::size_t cols_of(std::size_t at, std::size_t n)
	{
		return ascii_ ? std::min(n, s_.size() - at) : columns(s_.substr(at, n));
	}

	// Whether the text has a `w`th word, read as far as that.
	bool has(std::size_t w) { return w - wbase_ < words_.size() || more_words(w); }

	bool more_words(std::size_t w)
	{
		while (w >= wbase_ + words_.size())
			if (!scan())
				return false;
		return true;
	}

	// Good until the next word is read.
	const Word &word_at(std::size_t w)
	{
		if (w - wbase_ >= words_.size())
			more_words(w);
		return words_[w - wbase_];
	}

	// Reads the next word, and the spaces before it.
	bool scan()
	{
		if (const char *all = s_.whole())
			return scan_whole(all);
		Word w;
		std::size_t i = at_;
		const std::size_t size = s_.size();
		// The text at hand, from `base` on: read a piece at a time.
		std::string_view v;
		std::size_t base = 0;
		if (const char *all = s_.whole()) {
			v = {all, size};  // at hand at once
		}
		auto at = [&](std::size_t k) {
			if (k - base >= v.size()) {
				v = s_.from(k);
				base = k;
			}
			return v[k - base];
		};
		while (i < size && at(i) == ' ') {
			++w.gap;
			++i;
		}
		at_ = i;
		if (i == size)
			return false;
		w.begin = i;
		while (i < size && at(i) != ' ') {
			if (call_ && at(i) == '"') {
				std::size_t close = quotes_.closing(i);
				if (close != std::string_view::npos) {
					w.cols += columns(s_.substr(i, close + 1 - i));
					i = close + 1;
					if (!s_.whole()) {
						v = {};  // what was at hand may have moved
						base = 0;
					}
					continue;
				}
				if (!s_.whole()) {
					v = {};
					base = 0;
				}
			}
			if (auto c = static_cast<unsigned char>(at(i)); c < 0x80) {
				++w.cols;
			} else if (!continuation(static_cast<char>(c))) {
				// The character whole, read as the text is at hand.
				char bytes[4] = {static_cast<char>(c)};
				std::size_t n = char_size(std::string_view(bytes, 4), 0);
				n = std::min(n, size - i);
				for (std::size_t k = 1; k < n; ++k)
					bytes[k] = at(i + k);
				w.cols += char_columns(std::string_view(bytes, n));
			}
			++i;
		}
		w.end = i;
		w.comma = s_[i - 1] == ',';
		words_.push_back(w);
		at_ = i;
		return true;
	}

	// The same, of a text held whole: read where it lies.
	bool scan_whole(const char *all)
	{
		Word w;
		std::size_t i = at_;
		const std::size_t size = s_.size();
		while (i < size && all[i] == ' ') {
			++w.gap;
			++i;
		}
		at_ = i;
		if (i == size)
			return false;
		w.begin = i;
		while (i < size && all[i] != ' ') {
			// Up to the next space or quote: in ASCII, a column a byte.
			if (ascii_) {
				std::size_t from = i;
				i = call_ ? ascii_stop(all, i, size) : space_at(all, i, size);
				w.cols += i - from;
			}
			for (char c; i < size && (c = all[i]) != ' ' && !(call_ && c == '"'); ++i) {
				if (static_cast<unsigned char>(c) < 0x80) {
					++w.cols;
				} else if (!continuation(c)) {
					// The character whole: its bytes where it lies.
					std::string_view rest(all + i, size - i);
					w.cols += char_columns(rest.substr(0, char_size(rest, 0)));
				}
			}
			if (i == size || all[i] == ' ')
				break;
			std::size_t close = quotes_.closing(i);
			if (close != std::string_view::npos) {
				w.cols += cols_of(i, close + 1 - i);
				i = close + 1;
			} else {
				++w.cols;  // a quote that never closes: a character as any other
				++i;
			}
		}
		w.end = i;
		w.comma = all[i - 1] == ',';
		words_.push_back(w);
		at_ = i;
		return true;
	}

	void out(const Line &l)
	{
		piece_.assign(l.indent, ' ');
		piece_.append(s_.substr(l.begin, l.end - l.begin));
		(*each_)(piece_);
	}

	// Hands on every line but the last two, which the fold may still
	// change, and lets go of the words and text only they looked at; the
	// word now laid out is `w`.
	void hand_on(std::size_t w)
	{
		if (lines_.size() <= 2)
			return;
		std::size_t done = lines_.size() - 2;
		for (std::size_t i = 0; i < done; ++i)
			out(lines_[i]);
		lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(done));
		// The fold looks back at most to the word before the first line kept.
		std::size_t low = std::min(lines_.front().first, w);
		low = low > 0 ? low - 1 : 0;
		if (low < wbase_)
			return;
		s_.keep_from(std::min(lines_.front().begin, word_at(low).begin));
		if (std::size_t gone = low - wbase_; gone >= 1024 && gone >= words_.size() / 2) {
			words_.erase(words_.begin(), words_.begin() + static_cast<std::ptrdiff_t>(gone));
			wbase_ = low;
		}
	}

	void open_line(std::size_t at, std::size_t word)
	{
		Line l;
		l.indent = opened_++ == 0 ? first_indent_ : indent_;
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
			l.cols += word_at(w).gap;
		l.cols += word_at(w).cols;
		l.end = word_at(w).end;
		l.last = w + 1;
	}

	// Ends the line before word `w`, or after an earlier comma where the
	// line stays at least half the width; returns the next word to place.
	std::size_t break_before(std::size_t w)
	{
		Line &l = lines_.back();
		std::size_t next = w;
		if (call_ && !word_at(w - 1).comma) {
			std::size_t cols = l.cols;
			for (std::size_t j = w - 1; j > l.first; --j) {
				cols -= word_at(j).cols + word_at(j).gap;
				if (cols < width_ / 2)
					break;
				if (word_at(j - 1).comma) {
					l.cols = cols;
					l.end = word_at(j - 1).end;
					l.last = j;
					next = j;
					break;
				}
			}
		}
		open_line(word_at(next).begin, next);
		return next;
	}

	// A word longer than a whole line: it fills what is left of the line,
	// then whole lines, cut between characters (escape sequences whole).
	void cut(std::size_t w)
	{
		cut_span(word_at(w).begin, word_at(w).end, word_at(w).gap, w, std::string_view::npos);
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
			std::size_t wide = cols_of(i, next - i);
			const Line &l = lines_.back();
			if (l.cols + wide > width_ && l.end != l.begin) {
				open_line(i, w + 1);
			}
			Line &m = lines_.back();
			m.cols += wide;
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
		for (std::size_t wide = cols_of(last.begin, end - last.begin); wide < 4;) {
			std::size_t b = above.end - 1;
			while (b > above.begin && continuation(s_[b]))
				--b;
			if (b <= begin || b <= above.begin)
				return;
			std::size_t moved = cols_of(b, above.end - b);
			above.end = last.begin = b;
			above.cols -= moved;
			last.cols += moved;
			wide += std::max<std::size_t>(moved, 1);
		}
	}

	// Appends s[begin, end) to the line, or to a new one where it does not
	// fit; returns false, placing nothing, where it fits no line at all.
	bool place(std::size_t begin, std::size_t end, std::size_t gap, std::size_t w)
	{
		std::size_t wide = cols_of(begin, end - begin);
		Line *l = &lines_.back();
		if (empty() || l->cols + gap + wide > width_) {
			if (indent_ + wide > width_ && (!empty() || l->cols + wide > width_))
				return false;
			if (!empty()) {
				open_line(begin, w + 1);
				l = &lines_.back();
			}
		} else {
			l->cols += gap;
		}
		l->cols += wide;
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
		const Word word = word_at(w);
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
						   indent_ + cols_of(a, close + 1 - a) <= width_ &&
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
	bool lone_tail(std::size_t a, std::size_t tail, std::size_t end, std::size_t gap, std::size_t w)
	{
		std::size_t string = cols_of(a, tail - a);
		std::size_t rest = cols_of(tail, end - tail);
		const Line &l = lines_.back();
		std::size_t after = (!empty() && l.cols + gap + string <= width_)
					    ? l.cols + gap + string
					    : (empty() ? l.cols : indent_) + string;
		if (after + rest <= width_)
			return false;
		if (end != word_at(w).end)
			return false;  // more of the word follows it
		return !has(w + 1) || indent_ + rest + word_at(w + 1).gap + word_at(w + 1).cols > width_;
	}

	// A part cut at the spaces inside its string, each space kept at the
	// end of the piece before it.
	void spaces(std::size_t a, std::size_t b, std::size_t gap, std::size_t w, std::size_t close)
	{
		std::size_t i = a;
		while (i < b) {
			std::size_t j = i;
			if (const char *all = s_.whole()) {
				// The next space inside the string, where it lies.
				std::size_t stop = close == std::string_view::npos ? i : std::min(b, close);
				const void *sp = stop > i ? std::memchr(all + i, ' ', stop - i) : nullptr;
				j = sp ? static_cast<std::size_t>(static_cast<const char *>(sp) - all) : b;
			}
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

	bool digit(std::size_t w) { return s_[word_at(w).begin] >= '0' && s_[word_at(w).begin] <= '9'; }

	// A number after a word in plain text ("status 5", "descriptor 5:"):
	// the word names it, and the two stay on one line.  In a run of
	// numbers only the first is named.
	bool value(std::size_t w) { return !call_ && w > 0 && digit(w) && !digit(w - 1); }

	// Ends the line before the word that a value follows, where that word
	// is not the line's only one and fits with the value on the next line;
	// returns the next word to place, or `w` where the value stays put.
	std::size_t break_before_value(std::size_t w)
	{
		Line &l = lines_.back();
		const Word &named = word_at(w - 1);
		if (l.last != w || w - 1 <= l.first || l.end != named.end ||
		    indent_ + named.cols + word_at(w).gap + word_at(w).cols > width_)
			return w;
		l.cols -= named.cols + named.gap;
		l.end = word_at(w - 2).end;
		l.last = w - 1;
		open_line(named.begin, w - 1);
		return w - 1;
	}

	void lay_out()
	{
		open_line(word_at(0).begin, 0);
		std::size_t w = 0;
		while (has(w)) {
			hand_on(w);
			const Word &word = word_at(w);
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
		if (last.last - last.first != 1 || last.begin != word_at(last.first).begin)
			return;
		const Word &lone = word_at(last.first);
		if (lone.cols > 8 || above.last != last.first || above.last == above.first)
			return;
		// The line above needs a word to keep: one of its own, or the end
		// of a word cut on the line before it.
		if (above.last - above.first < 2 &&
		    (above.first == 0 || above.begin >= word_at(above.first).begin ||
		     above.begin <= word_at(above.first - 1).begin))
			return;
		if (above.end != word_at(above.last - 1).end)
			return;
		const Word &moved = word_at(above.last - 1);
		if (value(above.last - 1))
			return;  // a value stays with the word that names it
		std::size_t left = above.cols - moved.cols - moved.gap;
		std::size_t below = last.indent + moved.cols + lone.gap + lone.cols;
		if (left < width_ / 2 || below > width_)
			return;
		above.cols = left;
		above.end = word_at(above.last - 2).end;
		--above.last;
		last.begin = moved.begin;
		std::size_t tail = last.end - lone.end;
		if (below + tail > width_)
			last.end = lone.end;
		last.cols = below + (last.end - lone.end);
		--last.first;
	}

	Text &s_;
	bool call_;
	bool ascii_;
	Quotes quotes_;
	std::size_t width_;
	std::size_t first_indent_ = 0, indent_ = 0;
	std::vector<Word> &words_;
	std::vector<Line> &lines_;
	std::string &piece_;
	const Pieces *each_ = nullptr;
	std::size_t at_ = 0;      // where the next word is looked for
	std::size_t wbase_ = 0;   // the word words_ begins with
	std::size_t opened_ = 0;  // lines begun
};

// Folds `text` in the room kept on this thread, or in one of its own where
// a piece handed on is itself folded again.
void fold(Text &text, const Fit &how, const Pieces &each, bool ascii)
{
	thread_local Room kept;
	thread_local bool busy = false;
	if (busy) {
		Room room;
		Folder(text, how, room, ascii).run(each);
		return;
	}
	busy = true;
	struct Free {
		~Free() { busy = false; }
	} free;
	Folder(text, how, kept, ascii).run(each);
}

}  // namespace

void fit(std::string_view line, const Fit &how, const Pieces &each)
{
	// Most lines need no fold: bytes are never fewer than columns.
	if (line.size() <= how.width) {
		each(line);
		return;
	}
	// Nearly all are ASCII, a column a byte.
	const bool plain = ascii(line);
	if (!plain && columns(line) <= how.width) {
		each(line);
		return;
	}
	Text text(line);
	fold(text, how, each, plain);
}

void fit(std::size_t size, std::size_t cols, const More &more, const Fit &how, const Pieces &each)
{
	if (cols <= how.width) {
		std::string whole;
		while (more(whole)) {
		}
		each(whole);
		return;
	}
	Text text(size, more);
	fold(text, how, each, false);
}

std::vector<std::string> fit(std::string_view line, const Fit &how)
{
	std::vector<std::string> out;
	fit(line, how, [&](std::string_view piece) { out.emplace_back(piece); });
	return out;
}

}  // namespace tools
