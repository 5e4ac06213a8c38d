// std::regex's templates, instantiated here once for every test file.
#include "patterns.hpp"

#include <iterator>
#include <ostream>
#include <regex>

namespace suite {

// Complete only in this file, so the constructor, moves and destructor are defined below it:
// unique_ptr must see the whole type to delete it.
struct Regex::Compiled {
	std::regex re;
};

Regex::Regex(const std::string &expression)
    : compiled_(std::make_unique<Compiled>(Compiled{std::regex(expression)}))
{
}
// A moved-from Regex holds a null pointer, so compiled() must not be called on it until it is
// assigned again.
Regex::Regex(Regex &&) noexcept = default;
Regex &Regex::operator=(Regex &&) noexcept = default;
Regex::~Regex() = default;

namespace {

Match taken(const std::cmatch &m)
{
	Match out;
	for (std::size_t i = 0; i < m.size(); ++i) {
		out.groups.push_back({m[i].str(), m[i].matched});
		// A group that took no part has empty text and the searched text's length as its position,
		// so test `matched` first.
		out.at.push_back(static_cast<std::size_t>(m.position(i)));
	}
	return out;
}

}  // namespace

std::ostream &operator<<(std::ostream &os, const Group &g) { return os << g.text; }

const Group &Match::operator[](std::size_t i) const
{
	// Static, so the reference returned for an index past the last group stays valid.
	static const Group none{};
	return i < groups.size() ? groups[i] : none;
}

bool regex_match(std::string_view text, const Regex &re)
{
	return std::regex_match(text.begin(), text.end(), re.compiled().re);
}

bool regex_match(std::string_view text, Match &m, const Regex &re)
{
	std::cmatch found;
	bool matched = std::regex_match(text.begin(), text.end(), found, re.compiled().re);
	// `found` only points into `text`; taken() copies the groups out. A failure empties `m`,
	// dropping any earlier match.
	m = matched ? taken(found) : Match{};
	return matched;
}

bool regex_search(std::string_view text, const Regex &re)
{
	return std::regex_search(text.begin(), text.end(), re.compiled().re);
}

bool regex_search(std::string_view text, Match &m, const Regex &re)
{
	std::cmatch found;
	bool matched = std::regex_search(text.begin(), text.end(), found, re.compiled().re);
	m = matched ? taken(found) : Match{};
	return matched;
}

std::string regex_replace(std::string_view text, const Regex &re, const std::string &with)
{
	std::string out;
	std::regex_replace(std::back_inserter(out), text.begin(), text.end(), re.compiled().re, with);
	return out;
}

std::vector<Match> regex_all(std::string_view text, const Regex &re)
{
	std::vector<Match> all;
	// Positions count from the start of `text`, not from the previous match: "ab" in "abab" gives
	// 0, then 2.
	for (std::cregex_iterator it(text.begin(), text.end(), re.compiled().re), end; it != end; ++it)
		all.push_back(taken(*it));
	return all;
}

}  // namespace suite
