// A fixture whose child ends at once and is never waited for: its parent
// goes on (sleeping here) and the child stays a zombie until then.
#include <unistd.h>

int main()
{
	pid_t pid = fork();
	if (pid < 0)
		return 1;
	if (pid == 0)
		_exit(0);
	sleep(30);
	return 0;
}
