# The launcher's libsodium for musl: static, from Debian's libsodium source package, built with the
# toolchain stage's compilers: Ed25519 and BLAKE2b verify the signed update manifest. The whole
# library (the format's code also names scrypt, which the minimal build leaves out), one section per
# function so that a launcher keeps only what verification reaches; no programs, no shared library.

SODIUM_PACKAGES=(dpkg-dev make autoconf automake libtool)

sodium_key_for() { debian_source_key sodium "$1"; }
sodium_key() { sodium_key_for "$SODIUM_VERSION"; }

sodium_build() {
    local src=$STAGE_WORK/src build=$STAGE_WORK/build tc=$TOOLCHAIN_DIR/bin/$TRIPLE
    # Debian's source comes without a configure script: it is made in a copy, leaving the fetched
    # tree as it is for the next build.
    cp -a "$SODIUM_SRC" "$src"
    (cd "$src" && autoreconf -fi)
    mkdir -p "$build"
    cd "$build"
    # No unwind tables: nothing unwinds through its frames, and every launcher would carry them.
    CC=$tc-gcc AR=$tc-ar RANLIB=$tc-ranlib STRIP=$tc-strip CFLAGS="-Oz -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables" \
        "$src/configure" --host="$TRIPLE" --prefix=/ --disable-shared --enable-static \
        --disable-asm --disable-pie
    make -C src/libsodium -j"$(nproc)"
    make -C src/libsodium install DESTDIR="$STAGE_OUT"
    rm -rf "$STAGE_OUT/lib/pkgconfig" "$STAGE_OUT"/lib/*.la
    "$tc-strip" --strip-debug "$STAGE_OUT/lib/libsodium.a"
    sodium_smoke_test
}

# A static program signs with a key made from a seed and verifies it, and refuses a changed
# message; BLAKE2b-512 gives its digest without sodium_init, as the launcher calls it.
sodium_smoke_test() {
    local t=$STAGE_WORK/smoke
    mkdir -p "$t"
    cat > "$t/smoke.c" <<'C'
#include <sodium.h>
#include <string.h>
int main(void) {
    unsigned char seed[32], pk[32], sk[64], sig[64], digest[64], msg[] = "mendro";
    memset(seed, 7, sizeof seed);
    if (crypto_sign_seed_keypair(pk, sk, seed) != 0) return 1;
    crypto_generichash_state st;
    crypto_generichash_init(&st, NULL, 0, sizeof digest);
    crypto_generichash_update(&st, msg, sizeof msg);
    crypto_generichash_final(&st, digest, sizeof digest);
    crypto_sign_detached(sig, NULL, digest, sizeof digest, sk);
    if (crypto_sign_verify_detached(sig, digest, sizeof digest, pk) != 0) return 2;
    digest[0] ^= 1;
    return crypto_sign_verify_detached(sig, digest, sizeof digest, pk) == 0 ? 3 : 0;
}
C
    "$TOOLCHAIN_DIR/bin/$TRIPLE-gcc" -Os -static -I"$STAGE_OUT/include" -o "$t/smoke" "$t/smoke.c" \
        "$STAGE_OUT/lib/libsodium.a"
    if can_run_target; then "$t/smoke"; fi
    file "$t/smoke" | grep -q 'statically linked'
}
