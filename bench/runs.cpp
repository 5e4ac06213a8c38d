// Whole runs of the suite's programs, start to end, timed with Google
// Benchmark against an empty program, the system's env and printenv, the
// shell's pipeline, and each launcher that replaces itself against its
// sibling that goes through the shell; and, last, the fold of the tour and
// the view, in this process, against plain work on the same text.  Writes
// one Markdown table into the file named by --table, from the measures
// themselves.  A run that does not end as its program should (a crash, a
// program missing), or work that does not come out as it should, fails the
// whole, and is named.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

// record.cpp: a big record of strace, for the system-call view to read.
std::size_t write_loop_record(const fs::path &file, int programs);
std::size_t write_make_record(const fs::path &file, int files);
std::size_t write_calls_record(const fs::path &file, std::size_t calls);
std::size_t write_arguments_record(const fs::path &file, std::size_t bytes);
std::size_t write_processes_record(const fs::path &file, std::size_t children);
// folds.cpp: the fold's work, each saying what went wrong or nothing.
std::string fold_calls();
std::string split_calls();
std::string fold_words_line();
std::string fold_open_quotes_line();

namespace {

fs::path scratch;  // links to the programs; the launchers write "f" here

// Starts argv[0] (a path, no search) in the scratch folder, standard input
// from /dev/null and both outputs to `out`, and waits for it.  Returns how
// it ended, as a wait status, or -1 with errno set when it could not start.
int run_once(const std::vector<std::string> &argv, const std::vector<std::string> &env,
	     const char *out = "/dev/null", std::size_t *peak = nullptr)
{
	std::vector<char *> a, e;
	for (const auto &s : argv)
		a.push_back(const_cast<char *>(s.c_str()));
	a.push_back(nullptr);
	for (const auto &s : env)
		e.push_back(const_cast<char *>(s.c_str()));
	e.push_back(nullptr);
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addchdir_np(&fa, scratch.c_str());
	pid_t pid;
	int failed = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
	posix_spawn_file_actions_destroy(&fa);
	if (failed != 0) {
		errno = failed;
		return -1;
	}
	int status = 0;
	struct rusage use {};
	while (wait4(pid, &status, 0, &use) < 0)
		if (errno != EINTR)
			return -1;
	if (peak)
		*peak = std::max(*peak, static_cast<std::size_t>(use.ru_maxrss) * 1024);  // given in KiB
	return status;
}

// How a run ended, in words, if not as expected (exit status `expected`).
std::string unexpected(int status, int expected)
{
	if (status == -1)
		return std::string("could not be started: ") + std::strerror(errno);
	if (WIFSIGNALED(status))
		return "was killed by signal " + std::to_string(WTERMSIG(status));
	if (WEXITSTATUS(status) != expected)
		return "ended with status " + std::to_string(WEXITSTATUS(status)) + ", not " +
		       std::to_string(expected);
	return "";
}

struct Run {
	std::string name;
	std::vector<std::string> argv{}, env{};
	std::string reference;  // the row it is compared with
	const char *out = "/dev/null";
	int status = 0;    // the exit status it ends with
	double limit = 0;  // at most this ratio, where set
	// A tighter ratio aimed at and not yet met: shown beside the ratio, and
	// failing nothing until it is met and becomes the limit.
	double goal = 0;
	// Its peak resident memory, held to a limit where `memory` is set: at
	// most `memory` bytes, or (`above`) at most that many above the floor.
	std::size_t memory = 0;
	bool above = false;
	bool memory_goal = false;  // `memory` aimed at, not yet met: shown, failing nothing
	std::size_t size = 0;      // the record it reads, its size
	bool floor = false;        // the view's own floor, on a record of one program
	// Work done in this process instead of a program run: what went
	// wrong, or nothing.
	std::function<std::string()> work{};
};

const std::vector<std::string> one = {"A=1"};
const std::vector<std::string> utf8 = {"A=1", "LANG=C.UTF-8"};

// The suite's programs as the build lists them, beside the programs.
std::vector<std::string> programs(const fs::path &bin)
{
	std::vector<std::string> names;
	std::ifstream list(bin / ".programs");
	for (std::string name; list >> name;)
		names.push_back(name);
	return names;
}

std::vector<Run> runs(const std::vector<std::string> &programs)
{
	std::vector<Run> v;
	v.push_back({"empty program", {"./empty"}, one, "empty program"});
	for (const auto &p : programs) {
		if (p.starts_with("envlist-"))
			continue;  // below, against env
		Run r{p, {"./" + p}, one, "empty program"};
		if (r.name == "join-two")
			r.argv = {"./join-two", "./single-letter", "/bin/cat"};
		if (r.name == "endless-letter") {
			r.out = "/dev/full";  // it ends at its first failed write
			r.status = 1;
		}
		v.push_back(r);
	}
	for (const auto &[label, env] : {std::pair{"", one}, std::pair{", LANG=C.UTF-8", utf8}}) {
		std::string ref = std::string("env") + label;
		v.push_back({ref, {"/usr/bin/env"}, env, ref});
		v.push_back({std::string("printenv") + label, {"/usr/bin/printenv"}, env, ref});
		for (const auto &p : programs)
			if (p.starts_with("envlist-"))
				v.push_back({p + label, {"./" + p}, env, ref});
	}
	v.push_back({"sh -c './single-letter | /bin/cat'",
		     {"/bin/sh", "-c", "./single-letter | /bin/cat"},
		     one,
		     "sh -c './single-letter | /bin/cat'"});
	v.push_back({"join-two ./single-letter /bin/cat",
		     {"./join-two", "./single-letter", "/bin/cat"},
		     one,
		     "sh -c './single-letter | /bin/cat'"});
	for (const char *kind : {"fd", "flush"}) {
		std::string shell = std::string(kind) + "-system (the shell)";
		v.push_back({shell, {std::string("./") + kind + "-system"}, one, shell});
		v.push_back({std::string(kind) + "-exec (replacement)",
			     {std::string("./") + kind + "-exec"},
			     one,
			     shell});
	}
	return v;
}

// The lines of a file, read a piece at a time.
std::size_t count_lines(const fs::path &file)
{
	std::size_t lines = 0;
	std::ifstream in(file, std::ios::binary);
	std::vector<char> buf(1 << 16);
	while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
		lines += static_cast<std::size_t>(std::count(buf.begin(), buf.begin() + in.gcount(), '\n'));
	return lines;
}

// A table cell: a '|' of a shell pipeline would end the cell.
std::string cell(const std::string &text)
{
	std::string out;
	for (char c : text)
		out += c == '|' ? std::string("\\|") : std::string(1, c);
	return out;
}

// Collects each run's time per iteration for the table, and shows the runs
// as the console reporter does.
class Table : public benchmark::ConsoleReporter {
public:
	using Run = benchmark::BenchmarkReporter::Run;
	std::map<std::string, double> ns;
	void ReportRuns(const std::vector<Run> &reports) override
	{
		ConsoleReporter::ReportRuns(reports);
		for (const auto &r : reports)
			if (r.run_type == Run::RT_Iteration)
				ns[r.run_name.function_name] = r.GetAdjustedRealTime();
	}
};

int run(int argc, char **argv)
{
	if (argc < 5 || std::strcmp(argv[3], "--table") != 0) {
		std::fprintf(stderr, "usage: %s BIN_DIR EMPTY --table FILE [benchmark options]\n", argv[0]);
		return 2;
	}
	fs::path bin = fs::canonical(argv[1]);
	const char *table_file = argv[4];
	std::vector<std::string> names = programs(bin);
	if (names.empty()) {
		std::fprintf(stderr, "runs: %s/.programs lists no programs: build the suite first\n",
			     bin.c_str());
		return 2;
	}
	// Opened before the runs, so that a table that cannot be written is
	// told at once.
	std::FILE *out = std::fopen(table_file, "w");
	if (!out) {
		std::perror(table_file);
		return 2;
	}
	scratch = fs::temp_directory_path() / ("runs-" + std::to_string(getpid()));
	fs::create_directory(scratch);
	for (const auto &name : names)
		fs::create_symlink(bin / name, scratch / name);
	fs::create_symlink(fs::canonical(argv[2]), scratch / "empty");

	std::vector<Run> all = runs(names);
	// The records the view reads, written by a child of this process's: the
	// most memory this process ever held is what every program it starts
	// begins with (posix_spawn shares it until the exec, and the kernel
	// keeps the larger peak), so it stays as small as it starts.
	fs::path view = bin.parent_path() / "tools/trace-view", record = scratch / "loop.record",
		 made = scratch / "make.record", tiny = scratch / "tiny.record",
		 calls = scratch / "calls.record", arguments = scratch / "arguments.record",
		 processes = scratch / "processes.record";
	if (pid_t writer = fork(); writer == 0) {
		bool written = write_loop_record(record, 3000) && write_make_record(made, 2000) &&
			       write_loop_record(tiny, 1) && write_calls_record(calls, 2000000) &&
			       write_arguments_record(arguments, 10 << 20) &&
			       write_processes_record(processes, 100000);
		_exit(written ? 0 : 1);
	} else if (int status = 0; writer < 0 || waitpid(writer, &status, 0) != writer || status != 0) {
		std::fprintf(stderr, "runs: cannot write the records in %s\n", scratch.c_str());
		return 2;
	}
	// The system-call view on a big record, against reading it line by line.
	auto mb = [](const fs::path &file) {
		return std::to_string((fs::file_size(file) + 500000) / 1000000) + " MB";
	};
	std::size_t lines = count_lines(record);
	std::string wc = "wc -l, a record of " + std::to_string(lines) + " lines (" + mb(record) + ")";
	all.push_back({wc, {"/usr/bin/wc", "-l", record.string()}, one, wc});
	all.push_back({.name = "trace-view -r, the same record",
		       .argv = {view.string(), "-r", record.string()},
		       .env = one,
		       .reference = wc,
		       .limit = 25,
		       .goal = 15,
		       .memory = fs::file_size(record),
		       .size = fs::file_size(record)});
	// Its picture: the lanes laid out and drawn, against the view's own time.
	all.push_back({.name = "trace-view -r --picture, the same record",
		       .argv = {view.string(), "--picture", "-r", record.string()},
		       .env = one,
		       .reference = "trace-view -r, the same record",
		       .limit = 10});
	// And its page: the same figure drawn as HTML and SVG.
	all.push_back(
		{.name = "trace-view -r --page, the same record",
		 .argv = {view.string(), "--page", (scratch / "loop.html").string(), "-r", record.string()},
		 .env = one,
		 .reference = "trace-view -r, the same record",
		 .limit = 10});
	// And on a make -j8's: many processes, each of many calls, most shown.
	std::size_t made_lines = count_lines(made);
	std::string made_wc =
		"wc -l, a make -j8 record of " + std::to_string(made_lines) + " lines (" + mb(made) + ")";
	all.push_back({made_wc, {"/usr/bin/wc", "-l", made.string()}, one, made_wc});
	all.push_back({.name = "trace-view -r, the make -j8 record",
		       .argv = {view.string(), "-r", made.string()},
		       .env = one,
		       .reference = made_wc,
		       .goal = 15,
		       .memory = fs::file_size(made) / 4,
		       .above = true,
		       .memory_goal = true,
		       .size = fs::file_size(made)});
	// The view's own floor: its program and libraries, on a record of one program.
	all.push_back({.name = "trace-view -r, a record of one program (the floor)",
		       .argv = {view.string(), "-r", tiny.string()},
		       .env = one,
		       .reference = {},
		       .size = fs::file_size(tiny),
		       .floor = true});
	// Records made to cost the most their size can: none may take twice it.
	// Those that do not yet meet it are held to it as a goal.
	for (const auto &[what, file, goal] : {std::tuple{"2,000,000 getpid() calls", calls, false},
					       std::tuple{"one argument list", arguments, false},
					       std::tuple{"100,000 processes", processes, true}})
		all.push_back({.name = "trace-view -r, " + std::string(what) + " (" + mb(file) + ")",
			       .argv = {view.string(), "-r", file.string()},
			       .env = one,
			       .reference = {},
			       .memory = 2 * fs::file_size(file),
			       .memory_goal = goal,
			       .size = fs::file_size(file)});
	// The fold, last: the memory it takes in this process would be the
	// start of every program run after it.  Against plain work on the same
	// text: 300,000 lines of calls split into words, and a line of words
	// as long as the line of open quotes, which a fold that went back over
	// the text at every quote would take thousands of times as long on.
	const std::string split = "split 300,000 lines of calls into words";
	all.push_back({.name = split, .reference = split, .work = split_calls});
	all.push_back({.name = "fit, the same lines (a tenth folded)",
		       .reference = split,
		       .limit = 4,
		       .work = fold_calls});
	const std::string plain = "fit, one line of 200 KB of words";
	all.push_back({.name = plain, .reference = plain, .work = fold_words_line});
	all.push_back({.name = "fit, one line of 200 KB of open quotes",
		       .reference = plain,
		       .limit = 4,
		       .work = fold_open_quotes_line});
	std::map<std::string, std::string> failed;  // row: how its run ended
	std::map<std::string, std::size_t> peak;    // row: the most memory a run of it held
	// A row held to a limit and its reference are timed over a second each
	// even in a short pass: a single run of each would leave the ratio to
	// chance.
	std::set<std::string> held;
	for (const auto &r : all)
		if (r.limit > 0)
			held.insert({r.name, r.reference});
	for (const auto &r : all) {
		benchmark::internal::Benchmark *b =
			benchmark::RegisterBenchmark(
				r.name.c_str(),
				[&r, &failed, &peak](benchmark::State &state) {
					for (auto _ : state) {
						std::string how =
							r.work ? r.work()
							       : unexpected(run_once(r.argv, r.env, r.out,
										     &peak[r.name]),
									    r.status);
						if (!how.empty()) {
							failed[r.name] = r.work ? how : r.argv[0] + " " + how;
							state.SkipWithError(failed[r.name].c_str());
							break;
						}
					}
				})
				->UseRealTime()
				->Unit(benchmark::kMicrosecond);
		if (held.count(r.name))
			b->MinTime(1.0);
	}
	argc -= 4;
	argv[4] = argv[0];
	argv += 4;
	benchmark::Initialize(&argc, argv);
	Table table;
	benchmark::RunSpecifiedBenchmarks(&table);
	fs::remove_all(scratch);

	std::fprintf(out, "| run | time per run (µs) | reference | ratio |\n|---|---:|---|---:|\n");
	bool past = false;
	for (const auto &r : all) {
		if (failed.count(r.name) || (!r.reference.empty() && failed.count(r.reference))) {
			std::fprintf(out, "| %s | (**failed**) | %s | |\n", cell(r.name).c_str(),
				     cell(r.reference).c_str());
			continue;
		}
		if (r.reference.empty() && table.ns.count(r.name)) {
			std::fprintf(out, "| %s | %.1f | | |\n", cell(r.name).c_str(), table.ns[r.name]);
			continue;
		}
		if (!table.ns.count(r.name) || !table.ns.count(r.reference))
			continue;
		double t = table.ns[r.name], ref = table.ns[r.reference];  // in µs, the unit set above
		std::string mark;
		if (r.limit > 0) {
			past = past || t / ref > r.limit;
			mark = (t / ref > r.limit ? " (**over " : " (at most ") +
			       std::to_string(static_cast<int>(r.limit)) + (t / ref > r.limit ? "**)" : ")");
		}
		if (r.goal > 0)
			mark += std::string(" (goal ") + std::to_string(static_cast<int>(r.goal)) +
				(t / ref > r.goal ? ": not yet met)" : ": met)");
		std::fprintf(out, "| %s | %.1f | %s | %.3f%s |\n", cell(r.name).c_str(), t,
			     cell(r.reference).c_str(), t / ref, mark.c_str());
	}
	std::fprintf(out, "\n| run | record (MB) | peak memory (MB) | limit |\n|---|---:|---:|---|\n");
	std::size_t floor = 0;
	for (const auto &r : all)
		if (r.floor && peak.count(r.name))
			floor = peak[r.name];
	auto megabytes = [](std::size_t bytes) { return static_cast<double>(bytes) / 1e6; };
	for (const auto &r : all) {
		if (r.size == 0 || failed.count(r.name) || !peak.count(r.name))
			continue;
		std::size_t resident = peak[r.name];
		if (r.floor || r.memory == 0) {
			std::fprintf(out, "| %s | %.2f | %.1f | |\n", cell(r.name).c_str(), megabytes(r.size),
				     megabytes(resident));
			continue;
		}
		std::size_t counted = r.above ? resident - std::min(resident, floor) : resident;
		bool over = counted > r.memory;
		past = past || (over && !r.memory_goal);
		char shown[64] = "";
		if (r.above)
			std::snprintf(shown, sizeof shown, " (%.1f above the floor)", megabytes(counted));
		const char *limit = r.above              ? " above the floor, a quarter of the record"
				    : r.memory == r.size ? ", the record's own size"
							 : ", twice the record's size";
		const char *said = !r.memory_goal ? (over ? "**over" : "at most")
				   : over         ? "goal, not yet met:"
						  : "goal, met:";
		std::fprintf(out, "| %s | %.1f | %.1f%s | %s %.1f%s%s |\n", cell(r.name).c_str(),
			     megabytes(r.size), megabytes(resident), shown, said, megabytes(r.memory), limit,
			     over && !r.memory_goal ? "**" : "");
	}
	if (std::fclose(out) == EOF) {
		std::perror(table_file);
		return 1;
	}
	for (const auto &[row, how] : failed)
		std::fprintf(stderr, "runs: the row '%s' failed: %s\n", row.c_str(), how.c_str());
	if (!failed.empty())
		return 1;
	return past ? 3 : 0;  // 3: a row is past its limit
}

}  // namespace

// Whatever goes wrong (a folder that is not there, a disk full) is said in
// one line, and the scratch folder goes with it.
int main(int argc, char **argv)
{
	try {
		return run(argc, argv);
	} catch (const std::exception &e) {
		std::error_code ec;
		if (!scratch.empty())
			fs::remove_all(scratch, ec);
		std::fprintf(stderr, "runs: %s\n", e.what());
		return 1;
	}
}
