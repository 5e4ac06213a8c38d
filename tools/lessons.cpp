/*
 * Turns a lesson's text into a Lesson and refuses, with a LessonError that carries a line number,
 * one that doesn't hold together. read_lesson goes line by line: step() reads what stands before
 * the first colon, with condition() for its "if" part, and the rest becomes the step's text.
 * check() runs once after the last line, because indented lines may still add to a text and
 * because a name counts only if an earlier step sets it. The functions keep no state between
 * calls. Condition::holds and expand work on the values seen, and plain_command splits a command
 * that needs no shell.
 */
#include "lessons.hpp"

#include <algorithm>
#include <charconv>
#include <set>

namespace tools {

namespace {

using Kind = Step::Kind;

// Gives a view into the caller's text, so it must not outlive that text. A carriage return is cut
// at the end only, which lets lines ending in CR LF read like the others.
std::string_view trim(std::string_view s)
{
	while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
		s.remove_prefix(1);
	while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
		s.remove_suffix(1);
	return s;
}

// The whole of `s` must be the number: "3x", "+3", an empty text and a value too large for the
// type all give none.
template <typename Number>
std::optional<Number> number(std::string_view s)
{
	Number n{};
	auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), n);
	if (error != std::errc() || end != s.data() + s.size())
		return std::nullopt;
	return n;
}

// The names in braces that a text uses: "{status}" gives "status".
std::vector<std::string> used(std::string_view text)
{
	std::vector<std::string> names;
	for (std::size_t at = 0; (at = text.find('{', at)) != std::string_view::npos; ++at) {
		std::size_t end = text.find('}', at);
		if (end == std::string_view::npos)
			break;
		// "{}" is passed over: it is the place of a program in compare and walks, not the name of
		// a value.
		if (end > at + 1)
			names.emplace_back(text.substr(at + 1, end - at - 1));
	}
	return names;
}

// For "{status} is not 1", var is "status", is false and value "1". The name may hold blanks, as
// "child state" does, since it is cut at the brace and not at words.
Condition condition(std::string_view text, int line)
{
	std::size_t close = text.find('}');
	auto ws = words(close == std::string_view::npos ? "" : text.substr(close + 1));
	if (!text.starts_with('{') || close == std::string_view::npos || ws.size() < 2 || ws[0] != "is")
		throw LessonError(line,
				  "a condition is \"if {name} is VALUE\" or \"if {name} is not VALUE\"");
	Condition c;
	c.var = text.substr(1, close - 1);
	std::size_t from = 1;
	// "not" negates only when a word follows it; "{how} is not" alone compares with the value
	// "not".
	if (ws[1] == "not" && ws.size() > 2) {
		c.is = false;
		from = 2;
	}
	// The value's words are joined by single blanks, however they were spaced in the file.
	for (std::size_t i = from; i < ws.size(); ++i)
		c.value += (i > from ? " " : "") + ws[i];
	return c;
}

// The step a head names: "run with status", "live 2 lines", "capture exec".
Step step(std::string_view head, int line)
{
	Step s;
	s.line = line;
	std::optional<Condition> when;
	// The condition is cut off first so that the comparisons below see the bare head: "fail if
	// {status} is not 1" leaves "fail".
	if (std::size_t at = head.find(" if "); at != std::string_view::npos) {
		when = condition(head.substr(at + 4), line);
		head = trim(head.substr(0, at));
	}
	auto ws = words(head);
	auto is = [&](std::initializer_list<std::string_view> want) {
		return std::ranges::equal(ws, want,
					  [](const std::string &a, std::string_view b) { return a == b; });
	};
	if (is({"run"}))
		s.kind = Kind::run;
	else if (is({"run", "with", "status"})) {
		s.kind = Kind::run;
		s.status = true;
	} else if (ws.size() == 3 && ws[0] == "live" && (ws[2] == "lines" || ws[2] == "line") &&
		   number<int>(ws[1])) {
		s.kind = Kind::live;
		s.lines = *number<int>(ws[1]);
	} else if (ws.size() == 6 && ws[0] == "live" && ws[1] == "for" && ws[3] == "s," && ws[4] == "then" &&
		   ws[5] == "stopped" && number<double>(ws[2]) && *number<double>(ws[2]) > 0) {
		s.kind = Kind::stopped;
		s.seconds = *number<double>(ws[2]);
	} else if (is({"calls"}))
		s.kind = Kind::calls;
	else if (is({"calls", "into", "a", "pipe"})) {
		s.kind = Kind::calls;
		s.pipe = true;
	} else if (is({"picture"}))
		s.kind = Kind::picture;
	else if (is({"at", "a", "terminal", "and", "into", "a", "pipe"}))
		s.kind = Kind::terminal;
	else if (ws.size() == 2 && ws[0] == "capture") {
		s.kind = Kind::capture;
		s.name = ws[1];
	} else if (is({"programs"}))
		s.kind = Kind::programs;
	else if (is({"compare"}))
		s.kind = Kind::compare;
	else if (is({"walks"}))
		s.kind = Kind::walks;
	else if (is({"note"}))
		s.kind = Kind::note;
	else if (is({"seen"}))
		s.kind = Kind::seen;
	else if (is({"fail"}))
		s.kind = Kind::fail;
	else
		throw LessonError(line, "no such step: \"" + std::string(head) + "\"");
	s.when = when;
	return s;
}

// What each step lets a later one name.
std::vector<std::string> sets(const Step &s)
{
	switch (s.kind) {
	case Kind::run:
		return s.status ? std::vector<std::string>{"status"} : std::vector<std::string>{};
	case Kind::stopped:
		return {"stopped", "status", "how", "pid", "child", "child state", "child ended"};
	case Kind::capture:
		return {s.name};
	case Kind::compare:
		return {"same"};
	default:
		return {};
	}
}

bool is_command(Kind k)
{
	return k == Kind::run || k == Kind::live || k == Kind::stopped || k == Kind::calls ||
	       k == Kind::terminal || k == Kind::capture || k == Kind::compare;
}

// Every value a step names was seen by a step before it; every step has
// what it needs.
void check(const Lesson &l, const std::vector<std::string> &given, int last)
{
	// Faults of the lesson as a whole have no line of their own and are reported at the last line
	// read, 0 for an empty text.
	if (l.title.empty())
		throw LessonError(last, "the lesson has no title");
	if (l.readme < 1)
		throw LessonError(last, "the lesson names no README lesson (readme: N)");
	if (l.steps.empty())
		throw LessonError(last, "the lesson has no steps");
	std::set<std::string, std::less<>> known(given.begin(), given.end());
	bool programs = false;
	bool traced = false;
	for (const Step &s : l.steps) {
		auto need = [&](const std::string &name) {
			if (!known.contains(name))
				throw LessonError(s.line,
						  "{" + name + "} is not seen by any step before this one");
		};
		if (s.when)
			need(s.when->var);
		if (s.kind == Kind::note || s.kind == Kind::seen || s.kind == Kind::fail)
			for (const auto &name : used(s.text))
				need(name);
		if (s.kind == Kind::fail && !s.when)
			throw LessonError(s.line, "a lesson fails only on what it saw: \"fail if ...\"");
		// A fail step may go without text, as its condition says enough; a picture's missing
		// caption gets its own message below.
		if ((is_command(s.kind) || s.kind == Kind::note || s.kind == Kind::seen ||
		     s.kind == Kind::programs || s.kind == Kind::walks) &&
		    s.text.empty())
			throw LessonError(s.line, "the step is empty");
		if (s.kind == Kind::programs)
			programs = true;
		if (s.kind == Kind::calls)
			traced = true;
		if (s.kind == Kind::picture && (!traced || s.text.empty()))
			throw LessonError(s.line,
					  "a picture draws the calls shown before it, under a caption: "
					  "a calls step first, then \"picture: CAPTION\"");
		if (s.kind == Kind::calls && !s.text.empty() && !plain_command(s.text))
			throw LessonError(s.line, "a calls step's command is plain words and redirections "
						  "such as 3</dev/null, with nothing a shell must read");
		if ((s.kind == Kind::compare || s.kind == Kind::walks) &&
		    (!programs || s.text.find("{}") == std::string::npos))
			throw LessonError(s.line,
					  "compare and walks need programs before them, and {} for each");
		// Added only after the step's own checks, so a step cannot name a value that it sets
		// itself.
		for (auto &name : sets(s))
			known.insert(name);
	}
}

}  // namespace

LessonError::LessonError(int line, const std::string &what)
    : std::runtime_error("line " + std::to_string(line) + ": " + what), line(line)
{
}

// A name not seen equals no value: "is" then fails and "is not" holds.
bool Condition::holds(const Values &seen) const
{
	auto found = seen.find(var);
	bool equal = found != seen.end() && found->second == value;
	return equal == is;
}

std::vector<std::string> words(std::string_view text)
{
	std::vector<std::string> out;
	std::size_t at = 0;
	while (at < text.size()) {
		auto space = [&](std::size_t i) {
			return text[i] == ' ' || text[i] == '\t' || text[i] == '\n';
		};
		while (at < text.size() && space(at))
			++at;
		std::size_t end = at;
		while (end < text.size() && !space(end))
			++end;
		if (end > at)
			out.emplace_back(text.substr(at, end - at));
		at = end;
	}
	return out;
}

Lesson read_lesson(std::string_view text, std::string name, const std::vector<std::string> &given)
{
	Lesson l;
	l.name = std::move(name);
	std::string *last = nullptr;  // what an indented line goes on
	int at_line = 0;
	while (!text.empty()) {
		std::size_t end = text.find('\n');
		std::string_view raw = text.substr(0, end);
		text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
		++at_line;
		std::string_view line = trim(raw);
		// The empty test comes first, so raw has a first character when it is looked at. Only a #
		// in the first column makes a comment; an indented one is text of the step above.
		if (line.empty() || raw.front() == '#')
			continue;
		if (raw.front() == ' ' || raw.front() == '\t') {
			if (last == nullptr)
				throw LessonError(
					at_line,
					"an indented line goes on a step, and there is none before it");
			// The blank goes only between parts, so a "note:" whose text starts on the next line
			// gets none in front.
			if (!last->empty())
				*last += ' ';
			*last += line;
			continue;
		}
		std::size_t colon = line.find(':');
		std::string_view head = trim(line.substr(0, colon));
		std::string_view rest = colon == std::string_view::npos ? "" : trim(line.substr(colon + 1));
		if (head == "title") {
			l.title = rest;
			last = &l.title;
		} else if (head == "readme") {
			auto n = number<int>(rest);
			// 0 means no readme: line yet, which works because valid numbers start at 1.
			if (l.readme != 0)
				throw LessonError(at_line, "a second readme: line; a lesson belongs to one "
							   "README lesson");
			if (!n || *n < 1 || *n > readme_lessons)
				throw LessonError(at_line,
						  "readme: names a README lesson by its number, 1 to " +
							  std::to_string(readme_lessons));
			l.readme = *n;
			last = nullptr;
		} else {
			l.steps.push_back(step(head, at_line));
			l.steps.back().text = rest;
			// Taken anew for each step: push_back may move the steps, and a pointer to an earlier
			// one's text would dangle.
			last = &l.steps.back().text;
		}
	}
	check(l, given, at_line);
	return l;
}

// Only the part up to the first dash goes: "04-two-pipes.lesson" gives "two-pipes", and a name
// without a dash stays whole.
std::string lesson_name(const std::filesystem::path &file)
{
	std::string n = file.stem().string();
	std::size_t dash = n.find('-');
	return dash == std::string::npos ? n : n.substr(dash + 1);
}

std::string expand(std::string_view text, const Values &seen)
{
	std::string out;
	while (!text.empty()) {
		std::size_t at = text.find('{');
		// With no opening brace, end is npos too, so the one test below covers both a missing "{"
		// and a missing "}".
		std::size_t end = at == std::string_view::npos ? at : text.find('}', at);
		if (end == std::string_view::npos) {
			out += text;
			break;
		}
		out += text.substr(0, at);
		auto found = seen.find(text.substr(at + 1, end - at - 1));
		// The value goes straight to the output and is not searched again, so braces inside it
		// stay as they are.
		out += found == seen.end() ? text.substr(at, end - at + 1) : std::string_view(found->second);
		text.remove_prefix(end + 1);
	}
	return out;
}

std::optional<Plain> plain_command(std::string_view text)
{
	Plain p;
	for (const std::string &w : words(text)) {
		// What a shell would read otherwise: quoting, expansions, lists,
		// globs, a comment; an assignment before the command.
		if (w.find_first_of("'\"\\$`|&;()*?[]{}~") != std::string::npos || w.starts_with('#') ||
		    (p.argv.empty() && w.find('=') != std::string::npos))
			return std::nullopt;
		std::size_t at = w.find_first_of("<>");
		if (at == std::string::npos) {
			p.argv.push_back(w);
			continue;
		}
		// "3</dev/null" splits at index 1 into 3 and "/dev/null". "</dev/null" has no number, "3<"
		// no file, and "3>>log" leaves a ">" in the path, so each gives none.
		auto fd = number<int>(std::string_view(w).substr(0, at));
		std::string path = w.substr(at + 1);
		if (!fd || *fd < 0 || *fd > 9 || path.empty() ||
		    path.find_first_of("<>") != std::string::npos)
			return std::nullopt;
		p.redirects.push_back({*fd, w[at] == '<', path});
	}
	// Redirections alone, or an empty text, are no command.
	if (p.argv.empty())
		return std::nullopt;
	return p;
}

}  // namespace tools
