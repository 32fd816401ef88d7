/* Decodes an XZ file into one buffer of its uncompressed size with liblzma's threaded decoder, as
 * the launcher does, and reports nothing: for timing.
 *   mt-decode FILE SIZE BUDGET_MIB CHUNK
 * CHUNK 0 hands the whole input over in one call (the launcher's way); otherwise the input is
 * handed over CHUNK bytes at a time. */
#include <fcntl.h>
#include <lzma.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 2;
  const uint8_t* in = mmap(0, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  size_t size = strtoull(argv[2], 0, 10), chunk = strtoull(argv[4], 0, 10), total = (size_t)st.st_size;
  uint8_t* out = malloc(size + 1);
  if (in == MAP_FAILED || !out) return 2;
  lzma_mt options = {0};
  options.threads = lzma_cputhreads() > 16 ? 16 : lzma_cputhreads();
  options.memlimit_threading = strtoull(argv[3], 0, 10) << 20;
  options.memlimit_stop = UINT64_MAX;
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder_mt(&s, &options) != LZMA_OK) return 3;
  s.next_out = out;
  s.avail_out = size + 1;
  size_t fed = 0;
  lzma_ret ret;
  do {
    if (s.avail_in == 0 && fed < total) {
      size_t n = chunk == 0 || total - fed < chunk ? total - fed : chunk;
      s.next_in = in + fed;
      s.avail_in = n;
      fed += n;
    }
    ret = lzma_code(&s, fed == total ? LZMA_FINISH : LZMA_RUN);
  } while (ret == LZMA_OK);
  return ret == LZMA_STREAM_END && s.total_out == size ? 0 : 1;
}
