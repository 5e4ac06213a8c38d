/*
 * self-report: print the process report of the process it runs in: its
 * identifier and its parent's, every argument and every environment entry.
 * exec-show replaces itself with this program, so that one process
 * reports twice.
 */
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[], char *envp[])
{
	pid_t ppid = getppid();
	pid_t pid = getpid();
	int i;

	printf("Proces PID=%d, PPID=%d\n", pid, ppid);
	printf("Argumente:\n");
	for (i = 0; i < argc; i++)
		printf("  %s\n", argv[i]);
	printf("Environment:\n");
	for (i = 0; envp[i] != nullptr; i++)
		printf("  %s\n", envp[i]);
	/* Into a pipe or a file the report is still in the buffer: write it
	 * out here, where a failure can still be told. */
	if (fflush(stdout) == EOF || ferror(stdout)) {
		perror("fflush");
		return 1;
	}
	return 0;
}
