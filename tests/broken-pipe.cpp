// A fixture whose writer dies of SIGPIPE: its child, the only reader, closes
// the read end and ends; the parent, once it has seen it end, writes.
#include <sys/wait.h>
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
		close(d[1]);
		close(d[0]);
		_exit(0);
	}
	close(d[0]);
	waitpid(pid, nullptr, 0);
	(void)!write(d[1], "x", 1);
	return 0;
}
