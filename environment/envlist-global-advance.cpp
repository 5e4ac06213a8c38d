/*
 * envlist-global-advance: print the environment list, one entry a line,
 * reached through environ, the variable that the C library keeps
 * for the whole process.
 * environ itself moves one entry on after each print, so the process is
 * left with an empty environment list when main returns.
 */
#include <cstdio>

extern char **environ;

int main()
{
	while (*environ != nullptr) {
		printf("%s\n", *environ);
		environ++;
	}
	if (fflush(stdout) == EOF || ferror(stdout)) {
		perror("fflush");
		return 1;
	}
	return 0;
}
