/*
 * exec-peer and shell-peer, one program under two names: tell what
 * fd-exec or fd-system handed over (which process this is, whose child,
 * what descriptor 5 is open on) and write "B" through 5.  "f" then reads
 * "AB": every holder of the descriptor shares one file position.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
	const char *name = argc > 0 && argv[0][0] != '\0' ? argv[0] : "peer";
	pid_t up[3] = {getppid(), 0, 0};
	const char *comm[2] = {"?", "?"};
	char stat[2][512];
	int flags;

	/*
	 * Two generations up: exec-peer took over fd-exec's process, so no
	 * fd-exec is above it; shell-peer runs under fd-system's shell.
	 * /proc/PID/stat begins "PID (NAME) STATE PPID".
	 */
	for (int i = 0; i < 2 && up[i] > 0; i++) {
		char path[64];

		snprintf(path, sizeof path, "/proc/%d/stat", up[i]);
		int fd = open(path, O_RDONLY);
		ssize_t n = fd == -1 ? 0 : read(fd, stat[i], sizeof stat[i] - 1);
		close(fd);
		stat[i][n > 0 ? n : 0] = '\0';
		char *l = strchr(stat[i], '('), *r = strrchr(stat[i], ')');
		if (l != nullptr && r != nullptr && l < r && r + 4 < stat[i] + n) {
			*r = '\0';
			comm[i] = l + 1;
			up[i + 1] = atoi(r + 4);
		}
	}
	printf("%s: process %d, parent %d (%s), its parent %d (%s)\n", name, getpid(), up[0], comm[0], up[1],
	       comm[1]);

	flags = fcntl(5, F_GETFL);
	if (flags == -1) {
		printf("%s: descriptor 5 is not open\n", name);
	} else {
		const char *mode = "read-write";
		char file[4096];

		if ((flags & O_ACCMODE) == O_RDONLY)
			mode = "read-only";
		else if ((flags & O_ACCMODE) == O_WRONLY)
			mode = "write-only";
		ssize_t n = readlink("/proc/self/fd/5", file, sizeof file - 1);
		file[n > 0 ? n : 0] = '\0';
		printf("%s: descriptor 5 is open %s on %s at position %lld\n", name, mode, file,
		       static_cast<long long>(lseek(5, 0, SEEK_CUR)));
		if (write(5, "B", 1) != 1) {
			perror("write");
			return 1;
		}
	}
	if (fflush(stdout) == EOF || ferror(stdout)) {
		perror("fflush");
		return 1;
	}
	return 0;
}
