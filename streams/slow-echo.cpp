/*
 * slow-echo: copy standard input to standard output one character a
 * second, each character on a line of its own, and end with the input.
 * Into a pipe or a file the lines are still collected in the output buffer
 * and leave in blocks; at a terminal each line shows at once.
 */
#include <cstdio>
#include <unistd.h>

int main()
{
	char c;

	/* "%c" takes the next byte whatever it is: blanks and newlines too. */
	while (scanf("%c", &c) == 1) {
		if (printf("%c\n", c) < 0) {
			perror("printf");
			return 1;
		}
		sleep(1);
	}
	if (ferror(stdin)) {
		perror("scanf");
		return 1;
	}
	/* The lines still buffered must reach their file or pipe. */
	if (fflush(stdout) == EOF) {
		perror("fflush");
		return 1;
	}
	return 0;
}
