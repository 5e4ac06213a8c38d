// A fixture whose execve fails, and which goes on as if it had not: what
// follows runs in the old program.
#include <unistd.h>

int main()
{
	execl("./no-such-program", "./no-such-program", static_cast<char *>(nullptr));
	(void)!write(1, "went on\n", 8);
	return 0;
}
