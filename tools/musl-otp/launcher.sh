#!/usr/bin/env bash
# What launchers are linked from on musl: the C/C++ toolchain stage (shared with build.sh) and a
# static liblzma built with it. Both are cached like the other stages.
#
#   tools/musl-otp/launcher.sh [--target T] OUT_DIR             # OUT_DIR/toolchain and OUT_DIR/xz link to them
#   tools/musl-otp/launcher.sh [--target T] --toolchain-cached  # exit 0 when the toolchain stage is cached
#   tools/musl-otp/launcher.sh [--target T] --keys              # the stages, NAME DIR a line; nothing built
#
# T is x86_64-linux (the default) or aarch64-linux, whose cross toolchain is build.sh's.
set -euo pipefail

MUSL_OTP_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
. "$MUSL_OTP_DIR/lib.sh"
. "$MUSL_OTP_DIR/toolchain.sh"
. "$MUSL_OTP_DIR/xz.sh"

usage() {
    echo "usage: $0 [--target T] OUT_DIR" >&2
    echo "       $0 [--target T] --toolchain-cached" >&2
    echo "       $0 [--target T] --keys" >&2
    exit 2
}

TARGET_ARG=$HOST_TARGET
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
        exit 0
        ;;
    -*|'') usage ;;
esac
[ $# -eq 1 ] || usage

OUT_DIR=$(absolute_out_dir "$1")
toolchain_stage "$OUT_DIR"
debian_source_stage xz xz-utils "$OUT_DIR"
