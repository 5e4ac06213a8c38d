/*
 * arg-dump: print a title, then every argument and every environment
 * entry, one a line, each list under a heading.  The title names the
 * program whatever name it was started under.
 */
#include <cstdio>

int main(int argc, char *argv[], char *envp[])
{
	int i;

	printf("Program arg-dump:\n");
	printf("\nArgumente:\n");
	for (i = 0; i < argc; i++)
		printf("%s\n", argv[i]);
	printf("\nEnvironment:\n");
	for (i = 0; envp[i] != nullptr; i++)
		printf("%s\n", envp[i]);
	/* Into a pipe or a file the listing is still in the buffer: write it
	 * out here, where a failure can still be told. */
	if (fflush(stdout) == EOF || ferror(stdout)) {
		perror("fflush");
		return 1;
	}
	return 0;
}
