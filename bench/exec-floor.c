/* The floor for any launcher: a static program that only replaces itself with its first argument,
 * passing the rest and the environment on.
 *
 * Built with -DLOADER_FILE='"path"', it first does what a warm launcher run does for the loader:
 * maps the deployed file (populated) and compares it with the copy of it that it carries. */
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef LOADER_FILE
__asm__(".section .rodata\n.globl image\nimage:\n.incbin \"" LOADER_FILE "\"\n.globl image_end\nimage_end:\n.text\n");
extern const char image[], image_end[];

static int loader_matches(void) {
  int fd = open(LOADER_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size != image_end - image) return 0;
  void* mapped = mmap(0, (size_t)st.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  int same = mapped != MAP_FAILED && memcmp(mapped, image, (size_t)st.st_size) == 0;
  if (mapped != MAP_FAILED) munmap(mapped, (size_t)st.st_size);
  close(fd);
  return same;
}
#endif

int main(int argc, char** argv, char** envp) {
  if (argc < 2) return 127;
#ifdef LOADER_FILE
  if (!loader_matches()) return 126;
#endif
  execve(argv[1], argv + 1, envp);
  return 127;
}
