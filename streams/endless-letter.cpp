/*
 * endless-letter: write the letter A to standard output without end.
 * No newline is ever written and nothing is flushed, so the letters leave
 * the process only a full buffer at a time, even at a terminal; whatever
 * is still buffered when a signal ends it is lost.
 */
#include <cstdio>

int main()
{
	for (;;) {
		printf("A");
		/* Set only when a full buffer could not be written out. */
		if (ferror(stdout)) {
			perror("printf");
			return 1;
		}
	}
}
