/*
 * single-letter: write the letter B to standard output and flush it.
 * flush-system starts it through the shell right after flushing its own
 * "A", so the two together leave "AB" on the shared output.
 */
#include <cstdio>

int main()
{
	printf("B");
	/* Without a newline the B would wait in the buffer until exit. */
	if (fflush(stdout) == EOF) {
		perror("fflush");
		return 1;
	}
	return 0;
}
