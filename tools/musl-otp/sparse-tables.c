/* Permanent, cache aligned memory that reads as zero: fresh anonymous pages, which take memory
 * only once written, so that a large table of which a program uses a few entries costs the pages
 * it uses, not its whole size at start. */
#include <sys/mman.h>
static void *
zeroed_permanent_alloc(ErtsAlcType_t type, Uint size)
{
    void *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        p = erts_alloc_permanent_cache_aligned(type, size);
        sys_memzero(p, size);
    }
    return p;
}
