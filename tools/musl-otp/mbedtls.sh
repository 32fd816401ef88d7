# The launcher's TLS library: mbedTLS of the 3.6 long-term line (TLS 1.2 and 1.3, Apache-2.0),
# static, configured by mbedtls-config.h as a client only. Its source is Debian trixie's (bookworm
# has only the 2.28 line, which lacks TLS 1.3 and is no longer maintained), fetched once into the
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
    # Every source of the library: what the configuration leaves out compiles to nothing.
    find "$src/library" -maxdepth 1 -name '*.c' -print0 | xargs -0 -P"$(nproc)" -I{} sh -c \
        '"$0" -Os -ffunction-sections -fdata-sections -I"$1/include" -I"$1/library" -c "$2" -o "$3/$(basename "$2" .c).o"' \
        "$MBEDTLS_CC" "$src" {} "$STAGE_WORK/obj"
    "$MBEDTLS_AR" rcs "$STAGE_OUT/lib/libmbedtls.a" "$STAGE_WORK"/obj/*.o
    cp -a "$src/include/mbedtls" "$src/include/psa" "$STAGE_OUT/include/"
    cp "$src/LICENSE" "$STAGE_OUT/LICENSE"
    mbedtls_smoke_test
}

# A static program starts the crypto core on the launcher's kind of random source, hashes, and
# sets up a client of the configuration.
mbedtls_smoke_test() {
    local t=$STAGE_WORK/smoke
    mkdir -p "$t"
    cat > "$t/smoke.c" <<'C'
#include <mbedtls/psa_util.h>
#include <mbedtls/ssl.h>
#include <psa/crypto.h>
#include <string.h>
#include <sys/random.h>
int mbedtls_psa_external_get_random(mbedtls_psa_external_random_context_t *context, uint8_t *out, size_t size,
                                    size_t *length) {
    (void)context;
    if (getrandom(out, size, 0) != (ssize_t)size) return PSA_ERROR_INSUFFICIENT_ENTROPY;
    *length = size;
    return 0;
}
int main(void) {
    static const unsigned char abc_sha256[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
        0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2,
        0x00, 0x15, 0xad};
    unsigned char digest[32];
    size_t length;
    if (psa_crypto_init() != PSA_SUCCESS) return 1;
    if (psa_hash_compute(PSA_ALG_SHA_256, (const uint8_t *)"abc", 3, digest, sizeof digest, &length) != PSA_SUCCESS
        || memcmp(digest, abc_sha256, sizeof digest) != 0) return 2;
    mbedtls_ssl_config conf;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_init(&ssl);
    if (mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT) != 0) return 3;
    mbedtls_ssl_conf_rng(&conf, mbedtls_psa_get_random, MBEDTLS_PSA_RANDOM_STATE);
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
