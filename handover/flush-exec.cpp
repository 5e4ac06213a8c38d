/*
 * flush-exec: print "A", flush it, and replace this process with
 * ./exec-next, which prints "B".  Without the flush the A would still sit
 * in the output buffer when execv throws this image away.
 */
#include <cstdio>
#include <unistd.h>

int main()
{
	const char *anou[] = {"./exec-next", nullptr};

	printf("A");
	/* No newline: the A stays buffered, at a terminal too, until this. */
	if (fflush(stdout) == EOF) {
		perror("fflush");
		return 1;
	}
	execv(anou[0], const_cast<char **>(anou));
	perror("execv");
	return 1;
}
