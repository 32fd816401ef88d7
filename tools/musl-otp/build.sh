#!/usr/bin/env bash
# Builds a complete Erlang/OTP for musl from Debian's source packages, in three cached stages:
# a C/C++ toolchain for musl, OpenSSL 3 (static) and OTP (JIT on, crypto linked statically, the
# native code of every application built for musl).
#
#   tools/musl-otp/build.sh [--target T] [--interpreter] [--otp-source DIR_OR_TARBALL]
#                           [--stage toolchain|openssl|otp] OUT_DIR
#   tools/musl-otp/build.sh --cached [--target T] [--interpreter] [--otp-source DIR_OR_TARBALL]
#
# T is x86_64-linux (the default) or aarch64-linux: a cross toolchain, OpenSSL and OTP
# cross-built (bootstrapped by the host's musl OTP of the same source); its env names the
# target's OTP (MENDRO_TARGET, MENDRO_TARGET_OTP) and compilers and leaves the host's erl on
# PATH. --interpreter builds OTP's interpreter instead of the JIT, cached apart: for running
# under qemu's user-mode emulation, which crashes on OTP 25's JIT.
#
# OUT_DIR/env is a POSIX sh file: after `. OUT_DIR/env`, erl, erlc, elixir and mix run on the
# musl OTP, and CC/CXX name the musl compilers; `mix release` with `include_erts: true` then
# assembles a release whose every native file is musl's. OUT_DIR/{toolchain,openssl,otp} link to
# the stages, which are cached below ${XDG_CACHE_HOME:-$HOME/.cache}/mendro (MENDRO_CACHE
# overrides), keyed by the recipe and the source versions; each one that has to be built says
# so in one line with its time. --cached builds nothing and exits 0 when every stage is cached.
# Installs what it needs with apt-get (as root, or through sudo).
set -euo pipefail

MUSL_OTP_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
. "$MUSL_OTP_DIR/lib.sh"
. "$MUSL_OTP_DIR/toolchain.sh"
. "$MUSL_OTP_DIR/openssl.sh"
. "$MUSL_OTP_DIR/otp.sh"
. "$MUSL_OTP_DIR/compilers.sh"

usage() {
    echo "usage: $0 [--target T] [--interpreter] [--otp-source DIR_OR_TARBALL] [--stage toolchain|openssl|otp] OUT_DIR" >&2
    echo "       $0 --cached [--target T] [--interpreter] [--otp-source DIR_OR_TARBALL]" >&2
    exit 2
}

OTP_SOURCE= LAST_STAGE=otp OUT_ARG= CHECK_ONLY= TARGET_ARG=$HOST_TARGET
while [ $# -gt 0 ]; do
    case $1 in
        --target) [ $# -ge 2 ] || usage; TARGET_ARG=$2; shift 2 ;;
        --otp-source) [ $# -ge 2 ] || usage; OTP_SOURCE=$2; shift 2 ;;
        --stage) [ $# -ge 2 ] || usage; LAST_STAGE=$2; shift 2 ;;
        --cached) CHECK_ONLY=1; shift ;;
        --interpreter) OTP_FLAVOR=emu; shift ;;
        -*) usage ;;
        *) [ -z "$OUT_ARG" ] || usage; OUT_ARG=$1; shift ;;
    esac
done
case $LAST_STAGE in toolchain|openssl|otp) ;; *) usage ;; esac
if [ -n "$CHECK_ONLY" ]; then [ -z "$OUT_ARG" ] || usage; else [ -n "$OUT_ARG" ] || usage; fi

set_target "$TARGET_ARG"

if [ -n "$CHECK_ONLY" ]; then
    all_cached && exit 0
    exit 1
fi

mkdir -p "$OUT_ARG"
OUT_DIR=$(cd "$OUT_ARG" && pwd -P)

ensure_target_architecture
# shellcheck disable=SC2046
need_packages $(toolchain_packages)
ensure_target_root
# Dynamically linked programs of another target find musl's loader in its unpacked root when
# the stages check them under emulation.
[ "$TARGET" = "$HOST_TARGET" ] || export QEMU_LD_PREFIX="$(target_root)"
run_stage toolchain "$(toolchain_key)" toolchain_build
TOOLCHAIN_DIR=$STAGE_DIR
ln -sfn "$TOOLCHAIN_DIR" "$OUT_DIR/toolchain"
[ "$LAST_STAGE" = toolchain ] && exit 0

# Another target's OTP is cross-built with the host's musl OTP of the same source.
if [ "$TARGET" != "$HOST_TARGET" ] && [ "$LAST_STAGE" = otp ]; then
    "$MUSL_OTP_DIR/build.sh" ${OTP_SOURCE:+--otp-source "$OTP_SOURCE"} "$OUT_DIR/host"
    BOOTSTRAP_OTP=$(readlink -f "$OUT_DIR/host/otp")
fi

need_packages "${OPENSSL_PACKAGES[@]}"
openssl_prepare
run_stage openssl "$(openssl_key)" openssl_build
OPENSSL_DIR=$STAGE_DIR
ln -sfn "$OPENSSL_DIR" "$OUT_DIR/openssl"
[ "$LAST_STAGE" = openssl ] && exit 0

need_packages "${OTP_PACKAGES[@]}"
otp_prepare
run_stage otp "$(otp_key)" otp_build
OTP_DIR=$STAGE_DIR
ln -sfn "$OTP_DIR" "$OUT_DIR/otp"
write_env "$OUT_DIR"
log "ready: . $OUT_DIR/env"
