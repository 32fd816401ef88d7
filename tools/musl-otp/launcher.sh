#!/usr/bin/env bash
# What launchers are linked from on musl: the C/C++ toolchain stage (shared with build.sh) and a
# static liblzma built with it. Both are cached like the other stages.
#
#   tools/musl-otp/launcher.sh OUT_DIR             # OUT_DIR/toolchain and OUT_DIR/xz link to them
#   tools/musl-otp/launcher.sh --toolchain-cached  # exit 0 when the toolchain stage is cached
set -euo pipefail

MUSL_OTP_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
. "$MUSL_OTP_DIR/lib.sh"
. "$MUSL_OTP_DIR/toolchain.sh"
. "$MUSL_OTP_DIR/xz.sh"

usage() {
    echo "usage: $0 OUT_DIR" >&2
    echo "       $0 --toolchain-cached" >&2
    exit 2
}

set_target "$HOST_TARGET"

case ${1:-} in
    --toolchain-cached)
        [ $# -eq 1 ] || usage
        for p in $(toolchain_packages); do
            dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || exit 1
        done
        run_stage_done toolchain "$(toolchain_key)"
        exit $?
        ;;
    -*|'') usage ;;
esac
[ $# -eq 1 ] || usage

mkdir -p "$1"
OUT_DIR=$(cd "$1" && pwd -P)

# shellcheck disable=SC2046
need_packages $(toolchain_packages)
run_stage toolchain "$(toolchain_key)" toolchain_build
TOOLCHAIN_DIR=$STAGE_DIR
ln -sfn "$TOOLCHAIN_DIR" "$OUT_DIR/toolchain"

need_packages "${XZ_PACKAGES[@]}"
xz_cached || xz_prepare
run_stage xz "$(xz_key)" xz_build
ln -sfn "$STAGE_DIR" "$OUT_DIR/xz"
