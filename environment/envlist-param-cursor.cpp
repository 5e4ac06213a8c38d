/*
 * envlist-param-cursor: print the environment list, one entry a line,
 * reached through main's third parameter, main's own copy of the
 * pointer to the first entry.
 * A cursor of its own, set once from envp, walks the list and rests on the
 * null entry; envp and environ still name the first entry.
 */
#include <cstdio>

int main(int, char *[], char *envp[])
{
	char **p = envp;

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
