/*
 * envlist-param-advance: print the environment list, one entry a line,
 * reached through main's third parameter, main's own copy of the
 * pointer to the first entry.
 * envp itself moves one entry on after each print and rests on the null
 * entry; it is main's own copy, so environ still names the first entry.
 */
#include <cstdio>

int main(int, char *[], char *envp[])
{
	while (*envp != nullptr) {
		printf("%s\n", *envp);
		envp++;
	}
	if (fflush(stdout) == EOF || ferror(stdout)) {
		perror("fflush");
		return 1;
	}
	return 0;
}
