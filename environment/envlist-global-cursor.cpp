/*
 * envlist-global-cursor: print the environment list, one entry a line,
 * reached through environ, the variable that the C library keeps
 * for the whole process.
 * A cursor of its own, set once from environ (read only that once), walks
 * the list and rests on the null entry; environ still names the first.
 */
#include <cstdio>

extern char **environ;

int main()
{
	char **p = environ;

	while (*p != nullptr) {
		printf("%s\n", *p);
		p++;
	}
	if (fflush(stdout) == EOF || ferror(stdout)) {
		perror("fflush");
		return 1;
	}
	return 0;
}
