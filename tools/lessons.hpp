// A lesson of the tour as its file gives it: a title, the README lesson it
// belongs to, and its steps, with no code of its own.  A step is one line,
// a head and what follows its first colon; an indented line goes on the
// line before it.
//
//   title: join-two counts its arguments
//   readme: 1
//   run with status: ./join-two ./endless-letter
//   note: ... and ended with status {status}.
//   fail if {status} is not 1
//
// A note names only values that an earlier step has seen, so that no claim
// is made without its evidence.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

using Values = std::map<std::string, std::string, std::less<>>;

// The README's lessons are numbered 1 to this: a tour lesson belongs to one
// of them, and the tour runs all of one's lessons by its number.
constexpr int readme_lessons = 5;

// "if {var} is VALUE" or "if {var} is not VALUE".
struct Condition {
	std::string var;
	bool is = true;
	std::string value;

	bool holds(const Values &seen) const;
};

struct Step {
	enum class Kind {
		run,       // shown, run, its output shown (with its status if asked)
		live,      // its output as it comes, for `lines` lines
		stopped,   // live for `seconds`, its processes' states shown, then stopped
		calls,     // its system calls, through the view (into a pipe if asked)
		picture,   // the last calls step's trace drawn as the figure, under its caption
		terminal,  // at a terminal and into a pipe, side by side
		capture,   // run unseen, its output kept as the value `name`
		programs,  // the programs that compare and walks go through
		compare,   // run for each program ({} in the command), outputs compared
		walks,     // each program's walk, from its source ({} in the path)
		note,      // a note at a readable width
		seen,      // a result line, dim
		fail,      // the lesson fails
	};
	Kind kind = Kind::note;
	std::string text;  // the command, the note, the path, the programs
	bool status = false;
	bool pipe = false;
	int lines = 0;
	double seconds = 0;
	std::string name;
	std::optional<Condition> when;
	int line = 0;  // in its file, for messages
};

struct Lesson {
	std::string name;  // from the file's name: 03-pipeline.lesson is "pipeline"
	std::string title;
	int readme = 0;  // the README lesson it shows
	std::vector<Step> steps;
};

// A lesson file that cannot be read as one: its line and what is wrong.
struct LessonError : std::runtime_error {
	LessonError(int line, const std::string &what);
	int line;
};

// Reads a lesson's text; the values named in `given` are known before any
// step (the tour's own: "terminal").  Throws LessonError.
Lesson read_lesson(std::string_view text, std::string name, const std::vector<std::string> &given);

// The lesson's name from its file's: "03-pipeline.lesson" gives "pipeline".
std::string lesson_name(const std::filesystem::path &file);

// The text with each {name} replaced by its value; {} and unknown names stay.
std::string expand(std::string_view text, const Values &seen);

// The words of a text, split at spaces.
std::vector<std::string> words(std::string_view text);

// A command of plain words, and descriptors given a file as a shell gives
// them ("./fd-exec 3</dev/null 4</dev/null"): what a calls step runs
// without a shell, as a person would type it after tour/trace.sh --.
struct Plain {
	struct Redirect {
		int fd;
		bool input;  // N<FILE; else N>FILE
		std::string path;
	};
	std::vector<std::string> argv;
	std::vector<Redirect> redirects;
};
// None where the text needs a shell: a quote, a variable, a pipe, a glob,
// a redirection without its number or its file.
std::optional<Plain> plain_command(std::string_view text);

}  // namespace tools
