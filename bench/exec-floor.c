/* The floor for any launcher: a static program that only replaces itself with its first argument,
 * passing the rest and the environment on.
 *
 * Built with -DLOADER_FILE='"path"', it first does what a warm launcher run does for the loader:
 * maps the deployed file (its pages faulted in as the comparison reaches them) and compares it
 * with the copy of it that it carries, sixteen bytes at a time as the launcher does (musl's memcmp
 * goes byte by byte). With -DLOADER_POPULATE the mapping is filled in one go (MAP_POPULATE); with
 * -DLOADER_READ the file is read in 64 KiB pieces into one buffer instead.
 *
 * With -DLOADER_RECORD='"path"' as well, it checks the loader as a warm launcher run with its
 * installation's record does: the file's status against the record at that path (type, owner and
 * mode, then the record's text), comparing no bytes.
 *
 * Compiled as C++ (-x c++) by the launcher's toolchain, it shows what the C++ runtime's start-up
 * costs on its own. */
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef LOADER_FILE
__asm__(".section .rodata\n.globl image\nimage:\n.incbin \"" LOADER_FILE "\"\n.globl image_end\nimage_end:\n.text\n");
extern const char image[], image_end[];

#ifndef LOADER_RECORD
typedef uint64_t chunk __attribute__((vector_size(16)));

static int same_bytes(const char* a, const char* b, size_t n) {
  for (; n >= 128; a += 128, b += 128, n -= 128) {
    chunk d = {0, 0};
    for (int i = 0; i < 128; i += 16) {
      chunk x, y;
      memcpy(&x, a + i, 16);
      memcpy(&y, b + i, 16);
      d |= x ^ y;
    }
    if (d[0] | d[1]) return 0;
  }
  for (; n; --n)
    if (*a++ != *b++) return 0;
  return 1;
}
#endif

#ifdef LOADER_RECORD
/* SEPARATOR, then VALUE in decimal (no stdio: it would make this program larger than it measures). */
static char* decimal(char* at, unsigned long value, char separator) {
  char digits[20];
  int n = 0;
  *at++ = separator;
  do digits[n++] = (char)('0' + value % 10);
  while ((value /= 10) != 0);
  while (n > 0) *at++ = digits[--n];
  return at;
}
#endif

static int loader_matches(void) {
  int fd = open(LOADER_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  const size_t size = (size_t)(image_end - image);
  if (fd < 0 || fstat(fd, &st) != 0 || (size_t)st.st_size != size) return 0;
#if defined LOADER_RECORD
  if (!S_ISREG(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & 022)) return 0;
  char expected[4200], seen[4200];
  char* at = expected;
  *at++ = '1';
  at = decimal(decimal(decimal(at, st.st_dev, ' '), st.st_ino, ' '), (unsigned long)st.st_size, ' ');
  at = decimal(decimal(at, (unsigned long)st.st_mtim.tv_sec, ' '), (unsigned long)st.st_mtim.tv_nsec, '.');
  at = decimal(decimal(at, (unsigned long)st.st_ctim.tv_sec, ' '), (unsigned long)st.st_ctim.tv_nsec, '.');
  *at++ = ' ';
  memcpy(at, LOADER_FILE, sizeof LOADER_FILE - 1);
  at += sizeof LOADER_FILE - 1;
  *at++ = '\n';
  const int n = (int)(at - expected);
  int record = open(LOADER_RECORD, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat rs;
  int same = record >= 0 && fstat(record, &rs) == 0 && S_ISREG(rs.st_mode) && rs.st_uid == geteuid() &&
             rs.st_size == n && read(record, seen, sizeof seen) == n && memcmp(seen, expected, (size_t)n) == 0;
  if (record >= 0) close(record);
#elif defined LOADER_READ
  static char piece[64 << 10];
  size_t at = 0;
  int same = 1;
  while (same && at < size) {
    ssize_t n = pread(fd, piece, sizeof piece, (off_t)at);
    same = n > 0 && (size_t)n <= size - at && same_bytes(piece, image + at, (size_t)n);
    at += n > 0 ? (size_t)n : 0;
  }
#else
#ifdef LOADER_POPULATE
  void* mapped = mmap(0, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
#else
  void* mapped = mmap(0, size, PROT_READ, MAP_PRIVATE, fd, 0);
#endif
  int same = mapped != MAP_FAILED && same_bytes((const char*)mapped, image, size);
  if (mapped != MAP_FAILED) munmap(mapped, size);
#endif
  close(fd);
  return same;
}
#endif

int main(int argc, char** argv, char** envp) {
  if (argc < 2) return 127;
#ifdef __cplusplus
  /* Never taken: it links the C++ exception runtime, whose start-up sets up its emergency pool. */
  if (argc > 1 << 30) throw argc;
#endif
#ifdef LOADER_FILE
  if (!loader_matches()) return 126;
#endif
  execve(argv[1], argv + 1, envp);
  return 127;
}
