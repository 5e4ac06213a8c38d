// What every run's test asserts besides its own checks, so that no run
// escapes them: the runner collects, the test side judges.
#include "runner.hpp"

#include <gtest/gtest.h>

namespace suite {

namespace {

void check(const fs::path &program, const Result &r)
{
	if (!r.wrapper_errors.empty())
		ADD_FAILURE() << "memcheck found errors in a run of " << program << ":\n" << r.wrapper_errors;
}

}  // namespace

Process::~Process()
{
	if (waited())
		return;
	kill();
	try {
		check(program_, wait());
	} catch (...) {
	}
}

Result Process::finish()
{
	Result r = wait();
	check(program_, r);
	return r;
}

Result run(const Launch &launch)
{
	Process p(launch);
	return p.finish();
}

}  // namespace suite
