/*
 * Provides one function that prints a line, returning 1 if puts fails.
 */
#include <stdio.h>
int fixture_greet(void) { return puts("fixture") < 0; }
