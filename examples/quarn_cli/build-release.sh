#!/usr/bin/env bash
# Assemble the quarn_cli release on the musl OTP and pack it into one executable (the
# release's Mendro.Release.pack/1 step).
#
#   examples/quarn_cli/build-release.sh MUSL_OTP_DIR OUT_DIR [LAUNCHER]
#   examples/quarn_cli/build-release.sh --host OUT_DIR
#
# MUSL_OTP_DIR is the output of tools/musl-otp/build.sh: its env puts the musl OTP's erl first
# on PATH and its compilers in CC/CXX, so the release's runtime, its OTP applications and the
# example's own NIF are all musl's. OUT_DIR receives the release (bin/, erts-*/, lib/,
# releases/); a previous release there is replaced. LAUNCHER is the executable to write; by
# default build/quarn_cli-mix/_build/prod-erts-<erts version>/bin/quarn_cli.
#
# With --host the same application is assembled on the Erlang found on PATH (Debian's) and with
# $CC, as the release quarn_cli_plain, and not packed: the benchmark's reference runtime.
#
# The packer is $MENDRO_PACK, else mendro-pack on PATH, else the repository's
# build/mendro-pack.
#
# Everything Mix writes goes below the repository's build/ directory; no
# network and no Hex are needed.
set -euo pipefail

usage() { echo "usage: $0 MUSL_OTP_DIR OUT_DIR [LAUNCHER] | $0 --host OUT_DIR" >&2; exit 2; }
[ $# -eq 2 ] || [ $# -eq 3 ] || usage
[ "$1" != --host ] || [ $# -eq 2 ] || usage
die() { echo "build-release: error: $*" >&2; exit 1; }

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
REPO=$(cd "$HERE/../.." && pwd -P)
BUILD="$REPO/build/quarn_cli-mix"

. "$HERE/../build-env.sh"
use_packer "$REPO"
if [ $# -eq 3 ]; then
    mkdir -p "$(dirname "$3")"
    MENDRO_OUTPUT=$(cd "$(dirname "$3")" && pwd -P)/$(basename "$3")
    export MENDRO_OUTPUT
else
    unset MENDRO_OUTPUT
fi

if [ "$1" = --host ]; then
    release=quarn_cli_plain build_name=host
else
    [ -f "$1/env" ] || die "$1 has no env file; build it with tools/musl-otp/build.sh $1"
    . "$1/env"
    release=quarn_cli build_name=prod${MENDRO_TARGET:+-$MENDRO_TARGET}
fi
host_vsn=$(erl -noshell -eval 'io:put_chars(erlang:system_info(version)), halt().')
# One build directory per runtime: the example is assembled on more than one OTP and Elixir.
build_name=$build_name-erts-$host_vsn

mkdir -p "$(dirname "$2")"
OUT_DIR=$(cd "$(dirname "$2")" && pwd -P)/$(basename "$2")
if [ -e "$OUT_DIR" ] && [ -n "$(ls -A "$OUT_DIR")" ] \
    && [ ! -f "$OUT_DIR/releases/start_erl.data" ]; then
    die "$OUT_DIR exists and does not look like a release; not replacing it"
fi

offline_mix "$BUILD" "$build_name"

stage="$BUILD/release"
rm -rf "$stage" "$stage"-*
(cd "$HERE" && mix release "$release" --overwrite --quiet --path "$stage" </dev/null)
# The mix step packs a tree of its own beside Mix's, per target: that is the release in OUT_DIR.
[ "$release" = quarn_cli_plain ] || stage="$stage-${MENDRO_TARGET:-x86_64-linux}"

for f in releases/start_erl.data releases/COOKIE "erts-$host_vsn/bin/erlexec"; do
    [ -e "$stage/$f" ] || die "release lacks $f"
done

rm -rf "$OUT_DIR"
mv "$stage" "$OUT_DIR"
echo "build-release: release in $OUT_DIR"
[ "$release" = quarn_cli_plain ] ||
    echo "build-release: executable ${MENDRO_OUTPUT:-$MIX_BUILD_PATH/bin/quarn_cli}"
