// What /proc tells of processes, for the job library: each process's
// parent, group, state and start, read past a command's name that may hold
// anything.  proc_state and children (job.hpp) are read here too.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tools::proc {

struct Stat {
	pid_t pid = 0, ppid = 0, pgrp = 0;
	char state = 0;
	unsigned long long start = 0;  // clock ticks after boot
};

// A file of /proc whole; false where it cannot be read (the process gone).
bool read_file(const std::string &path, std::string &out);
// /proc/PID/stat; none once the process is gone.
std::optional<Stat> stat_of(pid_t pid);
// Names in a folder of /proc: none where it has gone.
std::vector<std::string> names_in(const std::string &dir);
// Every process there is, as far as /proc lists them.
std::vector<Stat> all_processes();
// The processes below `root`, its children's children too, from the
// children lists of /proc: as many files as there are of them, where
// all_processes reads one for every process of the machine.  A process
// handed to a subreaper while the lists are read may be missed.  Every
// process, where the kernel keeps no such lists.
std::vector<Stat> descendants(pid_t root);

}  // namespace tools::proc
