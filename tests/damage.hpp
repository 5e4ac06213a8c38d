// A record damaged as a broken tool or a hostile hand might leave it: a
// few bytes changed, put in or taken out, strace's own words put where
// they do not belong, a piece of it repeated.  The same seed gives the
// same damage every run.
#pragma once

#include <cstddef>
#include <random>
#include <span>
#include <string>
#include <string_view>

namespace suite {

class Damage {
public:
	Damage(unsigned seed, std::span<const std::string_view> words) : random_(seed), words_(words) {}

	// From 0 to n - 1, or 0 where n is 0.
	std::size_t pick(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random_() % n); }

	// The text with one to four blows.
	std::string operator()(std::string t)
	{
		constexpr std::string_view specials = "<>[]{}()\",= |\\\n.:?-+0123456789";
		for (int k = 1 + static_cast<int>(pick(4)); k > 0 && !t.empty(); --k) {
			std::size_t at = pick(t.size());
			switch (pick(6)) {
			case 0:
				t[at] = specials[pick(specials.size())];
				break;
			case 1:
				t.insert(at, 1, specials[pick(specials.size())]);
				break;
			case 2:
				t.erase(at, 1 + pick(20));
				break;
			case 3:
				t.insert(at, words_[pick(words_.size())]);
				break;
			case 4:
				t.insert(at, t.substr(pick(t.size()), pick(60)));
				break;
			default:
				t[at] = static_cast<char>(random_());
			}
		}
		return t;
	}

private:
	std::mt19937 random_;  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same cases every run
	std::span<const std::string_view> words_;
};

}  // namespace suite
