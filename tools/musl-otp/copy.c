/* memcpy and memmove for the runtime on x86-64, linked into the emulator beside its malloc.
 * musl's versions copy eight bytes at a time with `rep movsq` whatever the size, whose start-up
 * dominates the short copies that loading and assembling code make in great numbers. Here up to
 * 256 bytes are copied by 16-byte loads and stores that may overlap (every load before the
 * first store, so the same code serves memmove), longer blocks in 64-byte steps, and long
 * forward copies by `rep movsb`, which current processors run at full speed.
 * Built with -fno-builtin and -fno-tree-loop-distribute-patterns: the compiler must not turn
 * these loops back into calls of memcpy. */
#include <stddef.h>
#include <stdint.h>

typedef unsigned char block16 __attribute__((vector_size(16), aligned(1), may_alias));
typedef uint64_t word64 __attribute__((aligned(1), may_alias));
typedef uint32_t word32 __attribute__((aligned(1), may_alias));
typedef uint16_t word16 __attribute__((aligned(1), may_alias));

#define LOAD16(p) (*(const block16 *)(p))
#define STORE16(p, v) (*(block16 *)(p) = (v))

/* n <= 256: every byte is loaded before any is stored. */
static inline __attribute__((always_inline)) void copy_short(unsigned char *d, const unsigned char *s, size_t n) {
    if (n <= 16) {
        if (n >= 8) {
            word64 a = *(const word64 *)s, b = *(const word64 *)(s + n - 8);
            *(word64 *)d = a, *(word64 *)(d + n - 8) = b;
        } else if (n >= 4) {
            word32 a = *(const word32 *)s, b = *(const word32 *)(s + n - 4);
            *(word32 *)d = a, *(word32 *)(d + n - 4) = b;
        } else if (n >= 2) {
            word16 a = *(const word16 *)s, b = *(const word16 *)(s + n - 2);
            *(word16 *)d = a, *(word16 *)(d + n - 2) = b;
        } else if (n == 1) {
            *d = *s;
        }
        return;
    }
    if (n <= 32) {
        block16 a = LOAD16(s), b = LOAD16(s + n - 16);
        STORE16(d, a), STORE16(d + n - 16, b);
        return;
    }
    if (n <= 64) {
        block16 a = LOAD16(s), b = LOAD16(s + 16), c = LOAD16(s + n - 32), e = LOAD16(s + n - 16);
        STORE16(d, a), STORE16(d + 16, b), STORE16(d + n - 32, c), STORE16(d + n - 16, e);
        return;
    }
    if (n <= 128) {
        block16 a0 = LOAD16(s), a1 = LOAD16(s + 16), a2 = LOAD16(s + 32), a3 = LOAD16(s + 48);
        block16 b0 = LOAD16(s + n - 64), b1 = LOAD16(s + n - 48), b2 = LOAD16(s + n - 32), b3 = LOAD16(s + n - 16);
        STORE16(d, a0), STORE16(d + 16, a1), STORE16(d + 32, a2), STORE16(d + 48, a3);
        STORE16(d + n - 64, b0), STORE16(d + n - 48, b1), STORE16(d + n - 32, b2), STORE16(d + n - 16, b3);
        return;
    }
    block16 a0 = LOAD16(s), a1 = LOAD16(s + 16), a2 = LOAD16(s + 32), a3 = LOAD16(s + 48);
    block16 a4 = LOAD16(s + 64), a5 = LOAD16(s + 80), a6 = LOAD16(s + 96), a7 = LOAD16(s + 112);
    block16 b0 = LOAD16(s + n - 128), b1 = LOAD16(s + n - 112), b2 = LOAD16(s + n - 96), b3 = LOAD16(s + n - 80);
    block16 b4 = LOAD16(s + n - 64), b5 = LOAD16(s + n - 48), b6 = LOAD16(s + n - 32), b7 = LOAD16(s + n - 16);
    STORE16(d, a0), STORE16(d + 16, a1), STORE16(d + 32, a2), STORE16(d + 48, a3);
    STORE16(d + 64, a4), STORE16(d + 80, a5), STORE16(d + 96, a6), STORE16(d + 112, a7);
    STORE16(d + n - 128, b0), STORE16(d + n - 112, b1), STORE16(d + n - 96, b2), STORE16(d + n - 80, b3);
    STORE16(d + n - 64, b4), STORE16(d + n - 48, b5), STORE16(d + n - 32, b6), STORE16(d + n - 16, b7);
}

/* n > 256, from the front: the last 64 bytes are loaded first, so that a destination below an
 * overlapping source is still right. */
static void copy_forward(unsigned char *d, const unsigned char *s, size_t n) {
    block16 t0 = LOAD16(s + n - 64), t1 = LOAD16(s + n - 48), t2 = LOAD16(s + n - 32), t3 = LOAD16(s + n - 16);
    unsigned char *end = d + n;
    for (size_t left = n; left > 64; left -= 64, d += 64, s += 64) {
        block16 a = LOAD16(s), b = LOAD16(s + 16), c = LOAD16(s + 32), e = LOAD16(s + 48);
        STORE16(d, a), STORE16(d + 16, b), STORE16(d + 32, c), STORE16(d + 48, e);
    }
    STORE16(end - 64, t0), STORE16(end - 48, t1), STORE16(end - 32, t2), STORE16(end - 16, t3);
}

/* n > 256, from the back: a destination above an overlapping source. */
static void copy_backward(unsigned char *d, const unsigned char *s, size_t n) {
    block16 t0 = LOAD16(s), t1 = LOAD16(s + 16), t2 = LOAD16(s + 32), t3 = LOAD16(s + 48);
    unsigned char *start = d;
    for (size_t left = n; left > 64; left -= 64) {
        block16 a = LOAD16(s + left - 64), b = LOAD16(s + left - 48), c = LOAD16(s + left - 32), e = LOAD16(s + left - 16);
        STORE16(d + left - 64, a), STORE16(d + left - 48, b), STORE16(d + left - 32, c), STORE16(d + left - 16, e);
    }
    STORE16(start, t0), STORE16(start + 16, t1), STORE16(start + 32, t2), STORE16(start + 48, t3);
}

void *memcpy(void *restrict dest, const void *restrict src, size_t n) {
    unsigned char *d = dest;
    const unsigned char *s = src;
    if (n <= 256) {
        copy_short(d, s, n);
    } else if (n >= 4096) {
        __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    } else {
        copy_forward(d, s, n);
    }
    return dest;
}

void *memmove(void *dest, const void *src, size_t n) {
    unsigned char *d = dest;
    const unsigned char *s = src;
    if (n <= 256) copy_short(d, s, n);
    else if ((uintptr_t)d - (uintptr_t)s >= n) copy_forward(d, s, n); /* no overlap, or d below s */
    else copy_backward(d, s, n);
    return dest;
}
