#!/usr/bin/env bash
# What launchers are linked from on musl: the C/C++ toolchain stage (shared with build.sh) and, built
# with it, static liblzma (the payload), libsodium (the update's signatures) and mbedTLS (the
# update's HTTPS). All are cached like the other stages.
#
#   tools/musl-otp/launcher.sh [--target T] OUT_DIR             # OUT_DIR/{toolchain,xz,sodium,mbedtls} link to them
#   tools/musl-otp/launcher.sh [--target T] --toolchain-cached  # exit 0 when the toolchain stage is cached
#   tools/musl-otp/launcher.sh [--target T] --keys              # the stages, NAME DIR a line; nothing built
#   tools/musl-otp/launcher.sh --host OUT_DIR                   # OUT_DIR/mbedtls: the same mbedTLS for the
#                                                               # host's compilers and C library (the build's tests)
#
# T is x86_64-linux (the default) or aarch64-linux, whose cross toolchain is build.sh's.
set -euo pipefail

MUSL_OTP_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
. "$MUSL_OTP_DIR/lib.sh"
. "$MUSL_OTP_DIR/toolchain.sh"
. "$MUSL_OTP_DIR/xz.sh"
. "$MUSL_OTP_DIR/sodium.sh"
. "$MUSL_OTP_DIR/sources.sh"
. "$MUSL_OTP_DIR/mbedtls.sh"

usage() {
    echo "usage: $0 [--target T] OUT_DIR" >&2
    echo "       $0 [--target T] --toolchain-cached" >&2
    echo "       $0 [--target T] --keys" >&2
    echo "       $0 --host OUT_DIR" >&2
    exit 2
}

TARGET_ARG=$HOST_TARGET
if [ "${1:-}" = --host ]; then
    [ $# -eq 2 ] || usage
    set_target "$HOST_TARGET"
    MBEDTLS_HOST=1
    mbedtls_stage "$(absolute_out_dir "$2")"
    exit 0
fi
if [ "${1:-}" = --target ]; then
    [ $# -ge 2 ] || usage
    TARGET_ARG=$2
    shift 2
fi
set_target "$TARGET_ARG"

case ${1:-} in
    --toolchain-cached)
        [ $# -eq 1 ] || usage
        toolchain_cached
        exit $?
        ;;
    --keys)
        [ $# -eq 1 ] || usage
        TOOLCHAIN_DIR=$(stage_dir_for toolchain "$(toolchain_key)")
        echo "toolchain $TOOLCHAIN_DIR"
        debian_source_known xz xz-utils XZ_VERSION || die "a source of xz-utils is not at hand yet: tools/musl-otp/launcher.sh with this target fetches it"
        echo "xz $(stage_dir_for xz "$(xz_key)")"
        debian_source_known sodium libsodium SODIUM_VERSION || die "a source of libsodium is not at hand yet: tools/musl-otp/launcher.sh with this target fetches it"
        echo "sodium $(stage_dir_for sodium "$(sodium_key)")"
        mbedtls_version
        echo "mbedtls $(stage_dir_for mbedtls "$(mbedtls_key)")"
        exit 0
        ;;
    -*|'') usage ;;
esac
[ $# -eq 1 ] || usage

OUT_DIR=$(absolute_out_dir "$1")
toolchain_stage "$OUT_DIR"
debian_source_stage xz xz-utils "$OUT_DIR"
debian_source_stage sodium libsodium "$OUT_DIR"
mbedtls_stage "$OUT_DIR"
