/*
 * flush-system: print "A", flush it, and run ./single-letter, which prints
 * "B", through the shell.  Without the flush the B would reach the shared
 * output first, and the A only when this program ends.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

int main()
{
	int status;

	printf("A");
	/* No newline: the A stays buffered, at a terminal too, until this. */
	if (fflush(stdout) == EOF) {
		perror("fflush");
		return 1;
	}
	/*
	 * system runs "sh -c ./single-letter" in a child and waits for it.
	 * Started with SIGCHLD ignored, this process would have its children
	 * reaped for it and system could not collect the shell: the default
	 * action first.
	 */
	signal(SIGCHLD, SIG_DFL);
	errno = 0;
	status = system("./single-letter");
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
