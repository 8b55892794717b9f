/*
 * Prints one fixed line to standard output and exits with status 1.
 */
#include <cstdio>
int main() { std::puts("placeholder"); return 1; }
