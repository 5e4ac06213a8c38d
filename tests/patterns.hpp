// Regular expressions over a test's text, as std::regex reads them
// (ECMAScript).  std::regex is all templates, and instantiating them cost
// each test file that used it some two seconds of its build: here they are
// compiled once, in patterns.cpp, behind functions of the same names.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace suite {

class Regex {
public:
	explicit Regex(const std::string &expression);
	explicit Regex(const char *expression) : Regex(std::string(expression)) {}
	Regex(Regex &&) noexcept;
	Regex &operator=(Regex &&) noexcept;
	Regex(const Regex &) = delete;
	Regex &operator=(const Regex &) = delete;
	~Regex();

	struct Compiled;
	const Compiled &compiled() const { return *compiled_; }

private:
	std::unique_ptr<Compiled> compiled_;
};

// One group of a match: its text, and whether it took part in the match.
struct Group {
	std::string text;
	bool matched = false;

	const std::string &str() const { return text; }
	operator const std::string &() const { return text; }  // NOLINT(google-explicit-constructor)
	operator std::string_view() const { return text; }     // NOLINT(google-explicit-constructor)
	friend bool operator==(const Group &g, std::string_view s) { return g.text == s; }
	friend std::ostream &operator<<(std::ostream &os, const Group &g);
};

// A match: group 0 is the whole of it.
struct Match {
	const Group &operator[](std::size_t i) const;
	const std::string &str(std::size_t i = 0) const { return (*this)[i].text; }
	// Where the group starts, from the start of the text searched.
	std::size_t position(std::size_t i = 0) const { return i < at.size() ? at[i] : 0; }
	std::size_t size() const { return groups.size(); }

	std::vector<Group> groups;
	std::vector<std::size_t> at;
};

// The whole text matches.
bool regex_match(std::string_view text, const Regex &re);
bool regex_match(std::string_view text, Match &m, const Regex &re);
// Some part of the text matches: the first such part in `m`.
bool regex_search(std::string_view text, const Regex &re);
bool regex_search(std::string_view text, Match &m, const Regex &re);
// Every match replaced by `with` ($1 and the like name its groups).
std::string regex_replace(std::string_view text, const Regex &re, const std::string &with);
// Every match, in order, as std::sregex_iterator goes through them.
std::vector<Match> regex_all(std::string_view text, const Regex &re);

}  // namespace suite
