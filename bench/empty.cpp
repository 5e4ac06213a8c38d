// The floor of the benchmarks: a program that does nothing, built with the
// suite's own flags, so that its start-up is the C library's alone.
int main() { return 0; }
