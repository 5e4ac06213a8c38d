// A fixture with the commonest fault of pipe code: the reader keeps its own
// copy of the pipe's write end, from before its dup2 and across its execve,
// so cat never sees end of input and waits for ever.
#include <unistd.h>

int main()
{
	int d[2];
	if (pipe(d) != 0)
		return 1;
	pid_t pid = fork();
	if (pid < 0)
		return 1;
	if (pid == 0) {
		close(d[0]);
		dup2(d[1], 1);
		close(d[1]);
		execl("/bin/echo", "echo", "hi", static_cast<char *>(nullptr));
		_exit(127);
	}
	dup2(d[0], 0);
	close(d[0]);
	/* The fault: no close(d[1]) here. */
	execl("/bin/cat", "cat", static_cast<char *>(nullptr));
	return 127;
}
