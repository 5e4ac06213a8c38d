/*
 * envlist-param-index: print the environment list, one entry a line,
 * reached through main's third parameter, main's own copy of the
 * pointer to the first entry.
 * An index counts the entries printed; nothing else moves, so envp and
 * environ still name the first entry at the end.
 */
#include <cstdio>

int main(int, char *[], char *envp[])
{
	int i = 0;

	while (envp[i] != nullptr) {
		printf("%s\n", envp[i]);
		i++;
	}
	if (fflush(stdout) == EOF || ferror(stdout)) {
		perror("fflush");
		return 1;
	}
	return 0;
}
