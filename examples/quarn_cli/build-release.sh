#!/usr/bin/env bash
# Assemble the quarn_cli release with a given runtime and pack it into one
# executable (the release's Mendro.Release.pack/1 step).
#
#   examples/quarn_cli/build-release.sh ERTS_DIR OUT_DIR [LAUNCHER]
#
# ERTS_DIR is an erts-<vsn> directory, or a directory holding exactly one
# (such as the output of tools/musl-erts/build.sh).  Its version must be the
# one of the installed Erlang.  OUT_DIR receives the release (bin/, erts-*/,
# lib/, releases/); a previous release there is replaced.  LAUNCHER is the
# executable to write; by default build/quarn_cli-mix/_build/prod/bin/quarn_cli.
#
# The packer is $MENDRO_PACK, else mendro-pack on PATH, else the repository's
# build/mendro-pack.
#
# Everything Mix writes goes below the repository's build/ directory; no
# network and no Hex are needed.
set -euo pipefail

[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "usage: $0 ERTS_DIR OUT_DIR [LAUNCHER]" >&2; exit 2; }
die() { echo "build-release: error: $*" >&2; exit 1; }

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
REPO=$(cd "$HERE/../.." && pwd -P)
BUILD="$REPO/build/quarn_cli-mix"

if [ -z "${MENDRO_PACK:-}" ] && ! command -v mendro-pack >/dev/null; then
    [ -x "$REPO/build/mendro-pack" ] \
        || die "no mendro-pack: set MENDRO_PACK, put it on PATH or build it (ninja -C build mendro-pack)"
    export MENDRO_PACK="$REPO/build/mendro-pack"
fi
if [ -n "${MENDRO_PACK:-}" ]; then
    MENDRO_PACK=$(cd "$(dirname "$MENDRO_PACK")" && pwd -P)/$(basename "$MENDRO_PACK")
    export MENDRO_PACK
fi
if [ $# -eq 3 ]; then
    mkdir -p "$(dirname "$3")"
    MENDRO_OUTPUT=$(cd "$(dirname "$3")" && pwd -P)/$(basename "$3")
    export MENDRO_OUTPUT
else
    unset MENDRO_OUTPUT
fi

[ -d "$1" ] || die "no such directory: $1"
erts=$(cd "$1" && pwd -P)
if [ ! -x "$erts/bin/erlexec" ]; then
    shopt -s nullglob
    found=("$erts"/erts-*/bin/erlexec)
    shopt -u nullglob
    [ ${#found[@]} -eq 1 ] || die "$1 is not an erts-<vsn> directory and holds no single one"
    erts=$(dirname "$(dirname "${found[0]}")")
fi
case $(basename "$erts") in
    erts-*) ;;
    *) die "$erts: directory name must be erts-<vsn>" ;;
esac

host_vsn=$(erl -noshell -eval 'io:put_chars(erlang:system_info(version)), halt().')
[ "$(basename "$erts")" = "erts-$host_vsn" ] \
    || die "$erts does not match the installed runtime erts-$host_vsn"

mkdir -p "$(dirname "$2")"
OUT_DIR=$(cd "$(dirname "$2")" && pwd -P)/$(basename "$2")
if [ -e "$OUT_DIR" ] && [ -n "$(ls -A "$OUT_DIR")" ] \
    && [ ! -f "$OUT_DIR/releases/start_erl.data" ]; then
    die "$OUT_DIR exists and does not look like a release; not replacing it"
fi

export MIX_ENV=prod
export MIX_HOME="$BUILD/mix-home"
export MIX_ARCHIVES="$MIX_HOME/archives"
export HEX_HOME="$BUILD/hex-home"
export HEX_OFFLINE=1
export MIX_BUILD_PATH="$BUILD/_build/prod"
export MIX_DEPS_PATH="$BUILD/deps"
export MENDRO_ERTS="$erts"
mkdir -p "$MIX_HOME" "$HEX_HOME"

stage="$BUILD/release"
rm -rf "$stage"
(cd "$HERE" && mix release quarn_cli --overwrite --quiet --path "$stage" </dev/null)

for f in releases/start_erl.data releases/COOKIE "erts-$host_vsn/bin/erlexec"; do
    [ -e "$stage/$f" ] || die "release lacks $f"
done

rm -rf "$OUT_DIR"
mv "$stage" "$OUT_DIR"
echo "build-release: release in $OUT_DIR"
echo "build-release: executable ${MENDRO_OUTPUT:-$MIX_BUILD_PATH/bin/quarn_cli}"
