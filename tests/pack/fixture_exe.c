/*
 * Prints one line and exits with 0, or 1 if puts fails.
 */
#include <stdio.h>
int main(void) { return puts("fixture") < 0; }
