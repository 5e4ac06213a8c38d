/*
 * fd-system: open "f" on descriptor 5, write "A" through it, and run
 * ./shell-peer through the shell.  The shell and shell-peer inherit 5 as
 * they inherit 0, 1 and 2: shell-peer finds it open on "f" at position 1.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

int main()
{
	int status;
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
	/*
	 * system runs "sh -c ./shell-peer" in a child and waits for it.
	 * Started with SIGCHLD ignored, this process would have its children
	 * reaped for it and system could not collect the shell: the default
	 * action first.
	 */
	signal(SIGCHLD, SIG_DFL);
	errno = 0;
	status = system("./shell-peer");
	/* A shell that could not be started comes back as one that ended
	 * with 127, with errno saying why; one that ran leaves errno alone,
	 * but for an EINTR from a wait that system tried again. */
	if (status == -1 ||
	    (errno != 0 && errno != EINTR && WIFEXITED(status) && WEXITSTATUS(status) == 127)) {
		perror("system");
		return 1;
	}
	/* End as the shell ended, or as a shell tells a death by signal. */
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
