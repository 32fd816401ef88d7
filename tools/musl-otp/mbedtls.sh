# The launcher's TLS library: mbedTLS of the 3.6 long-term line (maintained, Apache-2.0), static,
# configured by mbedtls-config.h as a TLS 1.2 client only. Its source is Debian trixie's (bookworm
# has only the 2.28 line, which is no longer maintained), fetched once into the
# cache through the suite's private apt configuration. Built with the toolchain stage's compilers
# for launchers; with the host's for the build's own tests (--host in launcher.sh), from the same
# source and configuration.

MBEDTLS_PACKAGES=(dpkg-dev make bzip2)
MBEDTLS_SUITE=trixie
# The line taken, and the version keyed on until a tarball of the line is in the cache.
MBEDTLS_LINE=3.6
MBEDTLS_KNOWN=3.6.6

# The newest tarball of the line fetched before, printed; fails when none is.
mbedtls_fetched() {
    local f
    f=$(ls "$SOURCE_DIR_DEBIAN"/mbedtls_"$MBEDTLS_LINE".*.orig.tar.* 2>/dev/null | sort -r -V | head -n1)
    [ -n "$f" ] && echo "$f"
}

# MBEDTLS_VERSION: the fetched tarball's upstream version, or the known one.
mbedtls_version() {
    local f
    if f=$(mbedtls_fetched); then
        f=${f##*/mbedtls_}
        MBEDTLS_VERSION=${f%.orig.tar.*}
    else
        MBEDTLS_VERSION=$MBEDTLS_KNOWN
    fi
}

# The build's compilers: the toolchain stage's for the target, or the host's (MBEDTLS_HOST=1).
mbedtls_compilers() {
    if [ -n "${MBEDTLS_HOST:-}" ]; then
        MBEDTLS_CC=gcc MBEDTLS_AR=ar
        MBEDTLS_TOOLCHAIN="host gcc $(gcc -dumpfullversion) $(gcc -dumpmachine) glibc $(package_version libc6-dev)"
    else
        MBEDTLS_CC=$TOOLCHAIN_DIR/bin/$TRIPLE-gcc MBEDTLS_AR=$TOOLCHAIN_DIR/bin/$TRIPLE-ar
        MBEDTLS_TOOLCHAIN=$(basename "$TOOLCHAIN_DIR")
    fi
}

mbedtls_key() {
    mbedtls_compilers
    echo "mbedtls $(recipe_key mbedtls_build) source $MBEDTLS_VERSION toolchain $MBEDTLS_TOOLCHAIN"
}

# The tarball in the cache: the one fetched before, or else the newest of the line the suite
# serves, fetched now.
mbedtls_source() {
    local v
    MBEDTLS_TARBALL=$(mbedtls_fetched) && return 0
    suite_apt "$MBEDTLS_SUITE" deb-src
    for v in $(source_versions mbedtls "${SUITE_APT[@]}"); do
        case $(source_upstream "$v") in "$MBEDTLS_LINE".*) ;; *) continue ;; esac
        MBEDTLS_TARBALL=$(fetch_orig_tarball mbedtls "$v" "$MBEDTLS_SUITE") && return 0
    done
    die "Debian $MBEDTLS_SUITE serves no source of mbedTLS $MBEDTLS_LINE"
}

mbedtls_build() {
    local src=$STAGE_WORK/src
    mbedtls_compilers
    unpack_source "$MBEDTLS_TARBALL" "$src"
    cp "$MUSL_OTP_DIR/mbedtls-config.h" "$src/include/mbedtls/mbedtls_config.h"
    mkdir -p "$STAGE_WORK/obj" "$STAGE_OUT/lib" "$STAGE_OUT/include"
    # Every source of the library: what the configuration leaves out compiles to nothing. No unwind
    # tables: nothing unwinds through its frames (no exception crosses C code), and every launcher
    # would carry them.
    find "$src/library" -maxdepth 1 -name '*.c' -print0 | xargs -0 -P"$(nproc)" -I{} sh -c \
        '"$0" -Oz -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables -I"$1/include" -I"$1/library" -c "$2" -o "$3/$(basename "$2" .c).o"' \
        "$MBEDTLS_CC" "$src" {} "$STAGE_WORK/obj"
    "$MBEDTLS_AR" rcs "$STAGE_OUT/lib/libmbedtls.a" "$STAGE_WORK"/obj/*.o
    cp -a "$src/include/mbedtls" "$src/include/psa" "$STAGE_OUT/include/"
    cp "$src/LICENSE" "$STAGE_OUT/LICENSE"
    mbedtls_smoke_test
}

# A static program seeds the generator from the launcher's kind of random source, hashes, and sets
# up a client of the configuration.
mbedtls_smoke_test() {
    local t=$STAGE_WORK/smoke
    mkdir -p "$t"
    cat > "$t/smoke.c" <<'C'
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/sha256.h>
#include <mbedtls/ssl.h>
#include <string.h>
#include <sys/random.h>
int mbedtls_hardware_poll(void *data, unsigned char *out, size_t size, size_t *length) {
    (void)data;
    if (getrandom(out, size, 0) != (ssize_t)size) return -1;
    *length = size;
    return 0;
}
int main(void) {
    static const unsigned char abc_sha256[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
        0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2,
        0x00, 0x15, 0xad};
    unsigned char digest[32];
    if (mbedtls_sha256((const unsigned char *)"abc", 3, digest, 0) != 0 || memcmp(digest, abc_sha256, 32) != 0) return 1;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, NULL, 0) != 0) return 2;
    mbedtls_ssl_config conf;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_init(&ssl);
    if (mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT) != 0) return 3;
    mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
    if (mbedtls_ssl_setup(&ssl, &conf) != 0 || mbedtls_ssl_set_hostname(&ssl, "example.org") != 0) return 4;
    return 0;
}
C
    "$MBEDTLS_CC" -Os -static -I"$STAGE_OUT/include" -o "$t/smoke" "$t/smoke.c" "$STAGE_OUT/lib/libmbedtls.a"
    if [ -n "${MBEDTLS_HOST:-}" ] || can_run_target; then "$t/smoke"; fi
}

# OUT_DIR/mbedtls links to the stage, built when missing.
mbedtls_stage() {
    local out=$1
    need_packages "${MBEDTLS_PACKAGES[@]}"
    mbedtls_version
    if ! run_stage_done mbedtls "$(mbedtls_key)"; then
        mbedtls_source
        mbedtls_version
    fi
    run_stage mbedtls "$(mbedtls_key)" mbedtls_build
    ln -sfn "$STAGE_DIR" "$out/mbedtls"
}
