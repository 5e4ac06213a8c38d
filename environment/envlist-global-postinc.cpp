/*
 * envlist-global-postinc: print the environment list, one entry a line,
 * reached through environ, the variable that the C library keeps
 * for the whole process.
 * environ itself moves one entry on as each entry is fetched, so it
 * already names the next one while printf runs, and the null entry at the end.
 */
#include <cstdio>

extern char **environ;

int main()
{
	while (*environ != nullptr)
		printf("%s\n", *environ++);
	if (fflush(stdout) == EOF || ferror(stdout)) {
		perror("fflush");
		return 1;
	}
	return 0;
}
