// Why it went wrong, read off the model: the classic faults of pipe code,
// each naming its processes, descriptors and pipe, and each said only where
// the record proves it.  Where the record shows a lesson's own point (a
// writer ended by SIGPIPE when its reader is gone, join-two's reader that
// never waits), it is told as that; where a program of anyone's ends as
// such programs end (yes | head -1), or was stopped before a writer wrote,
// it is told where the process ended, not as a fault.
#pragma once

#include "model.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// A finding's words, one line a fact.  Most are kept as text; those of
// the kind a big record may hold one of for every process (a child never
// waited for) are made from the processes each time they are read, so
// that a record of 100,000 such children keeps a few bytes for each, not
// its sentences.  The record and the model's processes must outlive them,
// as they outlive the findings (a model may be moved meanwhile).
class Words {
public:
	class iterator {
	public:
		using value_type = std::string;
		using reference = std::string;
		using difference_type = std::ptrdiff_t;
		using iterator_category = std::input_iterator_tag;
		iterator() = default;
		iterator(const Words *of, std::size_t at) : of_(of), at_(at) {}
		std::string operator*() const { return (*of_)[at_]; }
		iterator &operator++() { return ++at_, *this; }
		iterator operator++(int) { return {of_, at_++}; }
		friend bool operator==(const iterator &a, const iterator &b) { return a.at_ == b.at_; }

	private:
		const Words *of_ = nullptr;
		std::size_t at_ = 0;
	};
	using value_type = std::string;
	using const_iterator = iterator;

	Words() = default;
	Words(const Words &other)
	    : text_(other.text_ ? std::make_unique<std::vector<std::string>>(*other.text_) : nullptr),
	      record_(other.record_), processes_(other.processes_), process_(other.process_), how_(other.how_)
	{
	}
	Words(Words &&) noexcept = default;
	Words &operator=(Words other) noexcept
	{
		std::swap(text_, other.text_);
		std::swap(record_, other.record_);
		std::swap(processes_, other.processes_);
		std::swap(process_, other.process_);
		std::swap(how_, other.how_);
		return *this;
	}
	~Words() = default;

	void push_back(std::string line)
	{
		if (!text_)
			text_ = std::make_unique<std::vector<std::string>>();
		text_->push_back(std::move(line));
	}
	std::size_t size() const;
	bool empty() const { return size() == 0; }
	std::string operator[](std::size_t at) const;
	std::string front() const { return (*this)[0]; }
	std::string back() const { return (*this)[size() - 1]; }
	iterator begin() const { return {this, 0}; }
	iterator end() const { return {this, size()}; }
	friend bool operator==(const Words &a, const std::vector<std::string> &b)
	{
		return std::ranges::equal(a, b);
	}

	// A child never waited for, told of `child` in `model`: whether its
	// parent was at the stop, had run another program since the fork, and
	// whether that is told as a note.
	static Words unwaited(const Model &model, int child, bool at_stop, bool exec, bool note);

private:
	std::unique_ptr<std::vector<std::string>> text_;  // none while none is pushed
	// Made from these, where set: the record, its processes, and whom.
	const Record *record_ = nullptr;
	const Process *processes_ = nullptr;
	int process_ = -1;
	std::uint8_t how_ = 0;
};

struct Finding {
	enum class Kind {
		read_waits,   // a read on a pipe still waiting while a write end is open
		write_waits,  // a write on a full pipe still waiting
		broken_pipe,  // killed by SIGPIPE: no read end was left
		exec_failed,  // an execve failed and the process went on
		unwaited,     // a child ended and its parent, running on, never waited for it
		open_waits    // an open of a FIFO still waiting for its other end
	};
	Kind kind;
	bool lesson = false;  // no fault: the lesson's point, or how such a program ends
	// Told where its process ended, not among the findings: no fault, and
	// not of the suite's own programs.
	bool note = false;
	int process = -1;  // whom it is about, in Model::processes
	int pipe = 0;      // the pipe named, where there is one
	// The words: the first line a heading, then one line a fact; the view
	// fits each to its width.
	Words lines;
};

// The suite's own programs, as the caller knows them: whether the program
// an execve ran (its path as given, "./join-two", and the folder the
// command was started in) is one of them.  None, where it is not given.
struct Suite {
	std::function<bool(std::string_view path, std::string_view cwd)> owns;
};

// In the order the processes were first seen; none where none applies.
// Only what the suite's own programs do is told as a lesson's point.
std::vector<Finding> diagnose(const Model &model, const Suite &suite = {});

}  // namespace tools
