/*
 * fd-exec: open "f" on descriptor 5, write "A" through it, and replace
 * this process with ./exec-peer.  A descriptor without the close-on-exec
 * flag outlives execv: exec-peer finds 5 open on "f" at position 1.
 */
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int main()
{
	const char *anou[] = {"./exec-peer", nullptr};
	int fd;

	/* open takes the lowest free descriptor: 3, when only 0, 1 and 2 are open. */
	fd = open("f", O_WRONLY | O_CREAT | O_TRUNC, 0600);
	if (fd == -1) {
		perror("open");
		return 1;
	}
	/* 0 to 4 were taken: the close below would leave nothing on 5. */
	if (fd == 5)
		return 5;
	/* dup2 closes whatever 5 was, and its copy never has close-on-exec. */
	if (dup2(fd, 5) == -1) {
		perror("dup2");
		return 1;
	}
	close(fd);
	/* A direct write, with no buffer: "f" holds the A from here on. */
	if (write(5, "A", 1) != 1) {
		perror("write");
		return 1;
	}
	execv(anou[0], const_cast<char **>(anou));
	perror("execv");
	return 1;
}
