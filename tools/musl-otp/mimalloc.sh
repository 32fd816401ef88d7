# The runtime's malloc: mimalloc, static, from Debian's mimalloc source package, built with the
# toolchain stage's compilers as one object in a static library. Linked into the emulator, it
# replaces musl's allocator in the whole process: the program defines the whole malloc family,
# so musl's loader binds libc's own calls and every NIF's to it as well. musl's allocator takes
# one lock for the whole process and hands memory back to the system eagerly; a start of the
# runtime, whose JIT assembles every loaded module through malloc, took a fifth longer on it
# than on Debian's runtime.
# On x86-64 the stage also builds copy.c, the emulator's memcpy and memmove, into libcopy.a.

MIMALLOC_PACKAGES=(dpkg-dev)

mimalloc_key_for() { debian_source_key mimalloc "$1"; }
mimalloc_key() { mimalloc_key_for "$MIMALLOC_VERSION"; }

mimalloc_build() {
    local tc=$TOOLCHAIN_DIR/bin/$TRIPLE
    mkdir -p "$STAGE_OUT/lib" "$STAGE_OUT/include"
    # The flags of mimalloc's own release build. MI_MALLOC_OVERRIDE defines malloc, free and the
    # rest under their own names; aligned_alloc only where a glibc macro says C11 is on, which
    # musl's headers never define, and musl's aligned_alloc refuses to work beside a replaced malloc.
    "$tc-gcc" -O3 -DNDEBUG -DMI_MALLOC_OVERRIDE -D__USE_ISOC11=1 -fvisibility=hidden \
        -ftls-model=initial-exec -fno-builtin-malloc -Wall -I"$MIMALLOC_SRC/include" \
        -c "$MIMALLOC_SRC/src/static.c" -o "$STAGE_WORK/mimalloc.o"
    "$tc-ar" rcs "$STAGE_OUT/lib/libmimalloc.a" "$STAGE_WORK/mimalloc.o"
    cp "$MIMALLOC_SRC/include/mimalloc.h" "$STAGE_OUT/include/"
    if [ "$TARGET" = x86_64-linux ]; then
        "$tc-gcc" -O2 -fno-builtin -fno-tree-loop-distribute-patterns -Wall -c "$MUSL_OTP_DIR/copy.c" \
            -o "$STAGE_WORK/copy.o"
        "$tc-ar" rcs "$STAGE_OUT/lib/libcopy.a" "$STAGE_WORK/copy.o"
        copy_test
    fi
    mimalloc_smoke_test
}

# memcpy and memmove of every size class and alignment, memmove over overlaps both ways,
# against a byte-wise copy.
copy_test() {
    local t=$STAGE_WORK/copy-test
    mkdir -p "$t"
    cat > "$t/test.c" <<'C'
#include <stdio.h>
#include <string.h>
static unsigned char buf[4 * 8192], ref[4 * 8192];
static void fill(void) { for (size_t i = 0; i < sizeof buf; i++) buf[i] = ref[i] = (unsigned char)(i * 131 + 7); }
static void ref_move(unsigned char *d, const unsigned char *s, size_t n) {
    static unsigned char t[8192];
    for (size_t i = 0; i < n; i++) t[i] = s[i];
    for (size_t i = 0; i < n; i++) d[i] = t[i];
}
int main(void) {
    static const size_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128,
                                   129, 255, 256, 257, 300, 511, 512, 513, 1000, 4095, 4096, 4097, 5000, 8191};
    for (size_t i = 0; i < sizeof sizes / sizeof *sizes; i++)
        for (int da = 0; da < 16; da++)
            for (int sa = 0; sa < 16; sa++) {
                size_t n = sizes[i];
                fill();
                if (memcpy(buf + 16384 + da, buf + sa, n) != buf + 16384 + da) return 1;
                ref_move(ref + 16384 + da, ref + sa, n);
                if (memcmp(buf, ref, sizeof buf)) { printf("memcpy %zu %d %d\n", n, da, sa); return 1; }
                for (long off = -70; off <= 70; off += off > -3 && off < 3 ? 1 : 7) {
                    fill();
                    unsigned char *d = buf + 8192 + da + off;
                    if (memmove(d, buf + 8192 + sa, n) != d) return 1;
                    ref_move(ref + 8192 + da + off, ref + 8192 + sa, n);
                    if (memcmp(buf, ref, sizeof buf)) { printf("memmove %zu %d %d %ld\n", n, da, sa, off); return 1; }
                }
            }
    return 0;
}
C
    "$TOOLCHAIN_DIR/bin/$TRIPLE-gcc" -O1 -fno-builtin -o "$t/test" "$t/test.c" "$STAGE_OUT/lib/libcopy.a"
    "$t/test"
}

# A dynamically linked musl program with the library in it: every member of the family is its
# own, libc's strdup allocates from it, and threads allocate and free across each other.
mimalloc_smoke_test() {
    local t=$STAGE_WORK/smoke
    mkdir -p "$t"
    cat > "$t/smoke.c" <<'C'
#define _GNU_SOURCE
#include <malloc.h>
#include <mimalloc.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
static void *worker(void *p) { free(p); void *q = malloc(1000); memset(q, 1, 1000); return q; }
int main(void) {
    void *a = aligned_alloc(4096, 8192), *m = memalign(64, 100), *p = NULL;
    if (!a || (uintptr_t)a % 4096 || !m || (uintptr_t)m % 64 || posix_memalign(&p, 256, 10) || (uintptr_t)p % 256) return 1;
    char *s = strdup("mendro");
    if (!mi_is_in_heap_region(s) || !mi_is_in_heap_region(a) || malloc_usable_size(s) < 7) return 2;
    void *r = realloc(calloc(10, 10), 100000);
    pthread_t th;
    void *back = NULL;
    if (!r || pthread_create(&th, NULL, worker, r) || pthread_join(th, &back) || !mi_is_in_heap_region(back)) return 3;
    free(back), free(s), free(a), free(m), free(p);
    return 0;
}
C
    "$TOOLCHAIN_DIR/bin/$TRIPLE-gcc" -O2 -I"$STAGE_OUT/include" -o "$t/smoke" "$t/smoke.c" \
        "$STAGE_OUT/lib/libmimalloc.a" -lpthread
    # A foreign target's program runs where binfmt_misc hands it to an emulator.
    if can_run_target; then "$t/smoke"; fi
}
