// A fixture that stands in for any program a launcher starts.  It records
// what it found when it started (identifiers and ancestors, arguments,
// environment, open descriptors) in "<its name>.report" in the current
// folder, then:
//   PROBE_WRITE=N:text  writes text to descriptor N;
//   copies standard input to standard output;
//   PROBE_EXIT=n        ends with status n (default 0).
// Records are "key\0value\0", so any byte of an entry survives.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char *argv[])
{
	std::string name = argc > 0 && argv[0][0] ? argv[0] : "probe";
	name = name.substr(name.rfind('/') + 1);
	std::string report;
	auto add = [&](const std::string &key, const std::string &value) {
		report += key;
		report += '\0';
		report += value;
		report += '\0';
	};
	add("pid", std::to_string(getpid()));
	add("ppid", std::to_string(getppid()));
	for (pid_t p = getppid(); p > 1;) {
		add("ancestor", std::to_string(p));
		std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
		std::string all((std::istreambuf_iterator<char>(stat)), {});
		p = all.empty() ? 0 : std::atoi(all.c_str() + all.rfind(')') + 4);
	}
	for (int i = 0; i < argc; ++i)
		add("arg", argv[i]);
	for (char **e = environ; *e; ++e)
		add("env", *e);

	DIR *dir = opendir("/proc/self/fd");
	while (dirent *de = dir ? readdir(dir) : nullptr) {
		if (de->d_name[0] == '.' || std::atoi(de->d_name) == dirfd(dir))
			continue;
		std::string n = de->d_name;
		char target[4096];
		ssize_t len = readlink(("/proc/self/fd/" + n).c_str(), target, sizeof target);
		std::ifstream info("/proc/self/fdinfo/" + n);
		std::string key, pos = "0", flags = "0";
		for (std::string value; info >> key >> value;) {
			if (key == "pos:")
				pos = value;
			else if (key == "flags:")
				flags = value;
		}
		std::string fd = n;
		fd += '\t';
		fd.append(target, len > 0 ? len : 0);
		fd += '\t' + pos;
		fd += '\t' + flags;
		add("fd", fd);
	}
	if (dir)
		closedir(dir);
	std::ofstream(name + ".report", std::ios::binary) << report;

	if (const char *w = std::getenv("PROBE_WRITE")) {
		const char *text = std::strchr(w, ':');
		if (text)
			(void)!write(std::atoi(w), text + 1, std::strlen(text + 1));
	}
	char buf[4096];
	for (ssize_t n; (n = read(0, buf, sizeof buf)) > 0;)
		if (write(1, buf, n) != n)
			break;
	const char *status = std::getenv("PROBE_EXIT");
	return status ? std::atoi(status) : 0;
}
