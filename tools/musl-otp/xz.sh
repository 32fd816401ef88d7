# The launcher's liblzma for musl: static, from Debian's xz-utils source package, built with the
# toolchain stage's compilers. Only the library and its headers; no programs, no translations.

XZ_PACKAGES=(dpkg-dev make)

xz_key_for() { debian_source_key xz "$1"; }
xz_key() { xz_key_for "$XZ_VERSION"; }

xz_build() {
    local build=$STAGE_WORK/build tc=$TOOLCHAIN_DIR/bin/$TRIPLE
    mkdir -p "$build"
    cd "$build"
    CC=$tc-gcc AR=$tc-ar RANLIB=$tc-ranlib STRIP=$tc-strip CFLAGS="-O2" "$XZ_SRC/configure" \
        --host="$TRIPLE" --prefix=/ --disable-shared --enable-static --enable-threads=posix \
        --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
        --disable-scripts --disable-doc --disable-nls
    make -C src/liblzma -j"$(nproc)"
    make -C src/liblzma install DESTDIR="$STAGE_OUT"
    rm -rf "$STAGE_OUT/lib/pkgconfig" "$STAGE_OUT"/lib/*.la
    # Static programs would carry the library's debug information.
    "$tc-strip" --strip-debug "$STAGE_OUT/lib/liblzma.a"
    xz_smoke_test
}

# A static program decodes what it encoded, on several threads.
xz_smoke_test() {
    local t=$STAGE_WORK/smoke
    mkdir -p "$t"
    cat > "$t/smoke.c" <<'C'
#include <lzma.h>
#include <string.h>
int main(void) {
    static unsigned char in[1 << 20], xz[1 << 21], out[1 << 20];
    size_t xz_size = 0, in_pos = 0, out_pos = 0;
    memset(in, 'm', sizeof in);
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, NULL, in, sizeof in, xz, &xz_size, sizeof xz) != LZMA_OK) return 1;
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_mt mt = {.threads = 4, .memlimit_threading = 1 << 28, .memlimit_stop = UINT64_MAX};
    if (lzma_stream_decoder_mt(&s, &mt) != LZMA_OK) return 2;
    s.next_in = xz; s.avail_in = xz_size; s.next_out = out; s.avail_out = sizeof out;
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    out_pos = sizeof out - s.avail_out;
    lzma_end(&s);
    (void)in_pos;
    return r == LZMA_STREAM_END && out_pos == sizeof in && memcmp(in, out, sizeof in) == 0 ? 0 : 3;
}
C
    "$TOOLCHAIN_DIR/bin/$TRIPLE-gcc" -O2 -static -I"$STAGE_OUT/include" -o "$t/smoke" "$t/smoke.c" \
        "$STAGE_OUT/lib/liblzma.a" -lpthread
    # A foreign target's program runs where binfmt_misc hands it to an emulator.
    if can_run_target; then "$t/smoke"; fi
    file "$t/smoke" | grep -q 'statically linked'
}
