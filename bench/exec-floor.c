/* The floor for any launcher: a static program that only replaces itself with its first argument,
 * passing the rest and the environment on. */
#include <unistd.h>

int main(int argc, char** argv, char** envp) {
  if (argc < 2) return 127;
  execve(argv[1], argv + 1, envp);
  return 127;
}
