// Every program of the suite, peers included, under conditions that a
// person or a script can create.  Each either does its normal job or ends
// with a message (where standard error is open) and a non-zero status; it
// never hangs, never dies by a signal, never writes where it was not asked
// to, and leaves "f" as it should.
#include "runner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

using namespace suite;

namespace {

using Strings = std::vector<std::string>;

std::string listing(const Strings &env)
{
	std::string out;
	for (const auto &e : env)
		out += e + "\n";
	return out;
}

bool has(const std::string &text, std::string_view part) { return text.find(part) != std::string::npos; }

struct Program {
	std::string name;
	Strings args;  // after argument 0
	std::string input;
	// What standard output holds when the program did its normal job.
	std::function<bool(const std::string &out, const Strings &env)> normal;
	bool endless = false;  // endless-letter: stopped at the limit
	bool makes_f = false;  // the descriptor launchers
	// join-two: a writer whose reader has ended is ended by the broken pipe.
	bool writer_may_break = false;
};

// Each program's row: how it is started and what its normal job shows.
std::vector<Program> program_rows()
{
	auto is = [](const std::string &text) {
		return [text](const std::string &out, const Strings &) { return out == text; };
	};
	auto contains = [](const std::string &text) {
		return [text](const std::string &out, const Strings &) { return has(out, text); };
	};
	auto lists_env = [](const std::string &out, const Strings &env) { return out == listing(env); };
	auto only_as = [](const std::string &out, const Strings &) {
		return out.find_first_not_of('A') == std::string::npos;
	};
	std::vector<Program> v = {
		{"join-two", {"./single-letter", "/bin/cat"}, "", is("B"), false, false, true},
		{"single-letter", {}, "", is("B")},
		{"exec-next", {}, "", is("B")},
		{"endless-letter", {}, "", only_as, true},
		{"slow-echo", {}, "ab", is("a\nb\n")},
		{"self-report", {"one"}, "", contains("\n  one\nEnvironment:\n")},
		{"exec-show",
		 {"one"},
		 "",
		 contains("Argumente:\n  ./self-report\n  a\n  b\nEnvironment:\n  x=1\n")},
		{"arg-dump", {"one"}, "", contains("Program arg-dump:\n\nArgumente:\n")},
		{"fd-exec",
		 {},
		 "",
		 contains("./exec-peer: descriptor 5 is open write-only on "),
		 false,
		 true},
		{"fd-system",
		 {},
		 "",
		 contains("./shell-peer: descriptor 5 is open write-only on "),
		 false,
		 true},
		{"flush-exec", {}, "", is("AB")},
		{"flush-system", {}, "", is("AB")},
		{"exec-peer", {}, "", contains(": descriptor 5 is not open\n")},
		{"shell-peer", {}, "", contains(": descriptor 5 is not open\n")},
	};
	for (const auto &name : listers())
		v.push_back({name, {}, "", lists_env});
	return v;
}

// An environment list close to what the system lets a program receive.
Strings huge_environment()
{
	long room = sysconf(_SC_ARG_MAX) - 64L * 1024;
	Strings env = {"PATH=/usr/bin:/bin"};
	for (int i = 0; room > 4096; ++i, room -= 4000 + 1 + sizeof(char *))
		env.push_back("BIG" + std::to_string(i) + "=" +
			      std::string(4000 - 4 - std::to_string(i).size(), 'x'));
	return env;
}

struct Condition {
	const char *name;
	void (*apply)(Launch &);
};

const Condition conditions[] = {
	{"OutputClosed", [](Launch &s) { s.out = Sink::closed; }},
	{"OutputFull", [](Launch &s) { s.out = Sink::full; }},
	{"InputClosed", [](Launch &s) { s.in = Source::closed; }},
	{"ErrorClosed", [](Launch &s) { s.err = Sink::closed; }},
	{"HugeEnvironment", [](Launch &s) { s.env = huge_environment(); }},
	{"EmptyArgumentZero", [](Launch &s) { s.argv[0] = ""; }},
};

void PrintTo(const Program &p, std::ostream *os) { *os << p.name; }
void PrintTo(const Condition &c, std::ostream *os) { *os << c.name; }

class Hostile : public testing::TestWithParam<std::tuple<Program, Condition>> {};

TEST_P(Hostile, DoesItsJobOrFailsCleanly)
{
	auto [p, c] = GetParam();
	if (wrapped() && std::string_view(c.name) == "EmptyArgumentZero")
		GTEST_SKIP() << "the wrapper passes the program's path as argument 0";

	TempDir dir;  // every program, so that launchers find what they start
	for (auto &q : program_rows())
		dir.link(bin(q.name), q.name);
	auto before = std::set<fs::path>(fs::directory_iterator(dir.path()), {});

	Launch s{.program = dir / p.name,
		 .env = {"PATH=/usr/bin:/bin", "LANG=C"},
		 .cwd = dir.path(),
		 .input = p.input,
		 .stop_signal = SIGTERM};
	s.argv = {"./" + p.name};
	s.argv.insert(s.argv.end(), p.args.begin(), p.args.end());
	c.apply(s);
	// endless-letter is stopped only where it can write for ever; where it
	// cannot, it must end by itself, however slowly it starts.
	s.limit = p.endless && s.out == Sink::pipe ? ms(100) : sec(20);
	Result r = run(s);

	if (p.endless && r.timed_out) {
		EXPECT_TRUE(r.killed(SIGTERM));  // still at its job when stopped
	} else {
		EXPECT_FALSE(r.timed_out) << "hung";
		EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
	}
	for (auto &o : r.others)
		EXPECT_TRUE(o.signal == 0 || (p.writer_may_break && o.signal == SIGPIPE))
			<< "a descendant was killed by signal " << o.signal;
	if (r.exited(0) && s.out == Sink::pipe) {
		EXPECT_TRUE(p.normal(r.out, s.env)) << r.out.substr(0, 300);
	}
	if (r.status > 0 && s.err != Sink::closed) {
		EXPECT_FALSE(r.err.empty()) << "failed without a message";
	}
	if (r.exited(0) || (p.endless && r.timed_out)) {
		EXPECT_TRUE(s.err == Sink::closed || r.err.empty()) << r.err;
	}

	// Nothing written anywhere but "f", and only by the programs that make it.
	std::set<fs::path> after(fs::directory_iterator(dir.path()), {});
	fs::path f = dir / "f";
	if (p.makes_f) {
		ASSERT_TRUE(after.contains(f));
		std::string text = read_file(f);
		EXPECT_TRUE(r.exited(0) ? text == "AB" : text == "A" || text == "AB") << text;
		after.erase(f);
	}
	EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Everything, Hostile,
			 testing::Combine(testing::ValuesIn(program_rows()), testing::ValuesIn(conditions)),
			 [](const auto &info) {
				 std::string n =
					 std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
				 std::replace(n.begin(), n.end(), '-', '_');
				 return n;
			 });

TEST(Hostile, EveryProgramHasARow)
{
	std::set<std::string> names(program_names().begin(), program_names().end()), rows;
	for (auto &p : program_rows())
		rows.insert(p.name);
	EXPECT_EQ(rows, names);
}

}  // namespace
