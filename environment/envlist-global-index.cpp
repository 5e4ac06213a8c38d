/*
 * envlist-global-index: print the environment list, one entry a line,
 * reached through environ, the variable that the C library keeps
 * for the whole process.
 * An index counts the entries printed, and environ is read anew for each
 * look-up; nothing else moves, so environ still names the first entry.
 */
#include <cstdio>

extern char **environ;

int main()
{
	int i = 0;

	while (environ[i] != nullptr) {
		printf("%s\n", environ[i]);
		i++;
	}
	if (fflush(stdout) == EOF || ferror(stdout)) {
		perror("fflush");
		return 1;
	}
	return 0;
}
