/*
 * Splits the probe's NUL-ended strings into key and value pairs and sorts them into a Report,
 * dropping the wrapper's own entries and descriptors on a wrapped run.
 */
#include "probe_report.hpp"

#include "runner.hpp"
#include "wrapper.hpp"

#include <sstream>
#include <stdexcept>

namespace suite {

const FdInfo *Report::fd(int n) const
{
	// The pointer returned leads into fds, so it lasts only while that vector is unchanged.
	for (auto &[number, info] : fds)
		if (number == n)
			return &info;
	return nullptr;
}

std::vector<int> Report::fd_numbers() const
{
	std::vector<int> v;
	for (auto &[number, info] : fds)
		v.push_back(number);
	return v;
}

namespace {

// An fd's value is "number\ttarget\tpos\tflags", flags in octal as /proc
// shows them.
std::pair<int, FdInfo> fd_record(const std::string &value)
{
	std::istringstream in(value);
	int n;
	std::string flags;
	FdInfo info;
	in >> n;
	// Skips the tab after the number; otherwise getline would stop there and give an empty target.
	in.ignore();
	std::getline(in, info.target, '\t');
	in >> info.pos >> flags;
	// Base 8 turns "0100001" into 32769; text with no octal digits throws.
	info.flags = std::stoi(flags, nullptr, 8);
	return {n, info};
}

}  // namespace

// The probe writes records "key\0value\0".
Report read_report(const fs::path &path)
{
	std::string all = read_file(path);
	Report r;
	const bool wrapped_run = wrapped();
	std::size_t at = 0;
	auto next = [&] {
		std::size_t end = all.find('\0', at);
		// A string without its closing NUL means the report was cut off, so nothing partial is
		// returned.
		if (end == std::string::npos)
			throw std::runtime_error("truncated report " + path.string());
		std::string s = all.substr(at, end - at);
		at = end + 1;
		return s;
	};
	while (at < all.size()) {
		// Declarators are evaluated left to right, so the key is taken before its value.
		std::string key = next(), value = next();
		if (key == "pid")
			r.pid = std::stoi(value);
		else if (key == "ppid")
			r.ppid = std::stoi(value);
		else if (key == "arg")
			r.args.push_back(value);
		else if (key == "env" && !(wrapped_run && is_wrapper_entry(value)))
			r.env.push_back(value);
		else if (key == "ancestor")
			r.ancestors.push_back(std::stoi(value));
		else if (key == "fd") {
			auto fd = fd_record(value);
			if (!(wrapped_run && is_wrapper_descriptor(fd.first)))
				r.fds.push_back(std::move(fd));
		}
	}
	return r;
}

}  // namespace suite
