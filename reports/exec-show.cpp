/*
 * exec-show: print the process report, then replace this process with
 * ./self-report under an argument vector and environment list of its own
 * making.  The identifiers stay, the arguments and environment change, and
 * a report still waiting in the output buffer is lost with the old image.
 */
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[], char *envp[])
{
	const char *anou[] = {"./self-report", "a", "b", nullptr};
	const char *enou[] = {"x=1", nullptr};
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
	/*
	 * No fflush before execve: at a terminal each line is out already,
	 * into a pipe or a file the report waits in the buffer and goes down
	 * with this image.  A full block that could not be written is another
	 * matter: a failure, told here while this image can still tell it.
	 */
	if (ferror(stdout)) {
		perror("printf");
		return 1;
	}
	/* execve only reads the lists, whatever its prototype says. */
	execve("./self-report", const_cast<char **>(anou), const_cast<char **>(enou));
	perror("execve");
	if (fflush(stdout) == EOF || ferror(stdout))
		perror("fflush");
	return 1;
}
