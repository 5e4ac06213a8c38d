/*
 * join-two: run two programs joined by a pipe, as the shell does for
 * "writer | reader".  The child becomes the writer, with the pipe's write
 * end as its standard output; the parent becomes the reader, with the read
 * end as its standard input.  Neither waits for the other.
 */
#include <cstdio>
#include <unistd.h>

int d[2];
char *anou[2];

int main(int argc, char *argv[])
{
	if (argc != 3) {
		printf("Nr. gresit de argumente.\n");
		return 1;
	}
	if (pipe(d) == -1) {
		perror("pipe");
		return 1;
	}
	switch (fork()) {
	case -1:
		perror("fork");
		return 1;
	case 0:
		/*
		 * The writer.  The read end is closed first: if join-two was
		 * started with descriptor 1 closed, pipe() handed out 1 as the
		 * read end, and closing it frees 1 for the write end.
		 */
		close(d[0]);
		if (d[1] != 1) {
			dup2(d[1], 1);
			close(d[1]);
		}
		anou[0] = argv[1];
		anou[1] = nullptr;
		execv(argv[1], anou);
		perror("execv");
		return 1;
	}
	/* The reader; the process that was started as join-two. */
	close(d[1]);
	if (d[0] != 0) {
		dup2(d[0], 0);
		close(d[0]);
	}
	anou[0] = argv[2];
	anou[1] = nullptr;
	execv(argv[2], anou);
	perror("execv");
	return 1;
}
