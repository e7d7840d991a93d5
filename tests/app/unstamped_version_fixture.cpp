// A program that only carries a version block for the installation-record tests
// to read; it is never run.
int main() { return 0; }
