#!/usr/bin/env bash
# Assemble the lineserv release on the musl OTP and pack it into one executable (the release's
# Mendro.Release.pack/1 step).
#
#   LINESERV_VERSION=V examples/lineserv/build-release.sh MUSL_OTP_DIR LAUNCHER
#
# V is the application's version, 1.0.0 by default: the tests run one version beside another.
# MUSL_OTP_DIR is the output of tools/musl-otp/build.sh; the packer is $MENDRO_PACK, else
# mendro-pack on PATH, else the repository's build/mendro-pack. Mix's files go below the
# repository's build/ directory, one build directory per version; no network and no Hex are needed.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: [LINESERV_VERSION=V] $0 MUSL_OTP_DIR LAUNCHER" >&2; exit 2; }
die() { echo "build-release: error: $*" >&2; exit 1; }

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
REPO=$(cd "$HERE/../.." && pwd -P)
BUILD="$REPO/build/lineserv-mix"
export LINESERV_VERSION=${LINESERV_VERSION:-1.0.0}

[ -f "$1/env" ] || die "$1 has no env file; build it with tools/musl-otp/build.sh $1"
. "$1/env"
. "$HERE/../build-env.sh"
use_packer "$REPO"
mkdir -p "$(dirname "$2")"
export MENDRO_OUTPUT=$(cd "$(dirname "$2")" && pwd -P)/$(basename "$2")

offline_mix "$BUILD" "$LINESERV_VERSION"

# Mix leaves the files of an earlier release's ERTS in place: a rebuilt OTP would not be taken.
rm -rf "$BUILD/release-$LINESERV_VERSION"
(cd "$HERE" && mix release lineserv --overwrite --quiet --path "$BUILD/release-$LINESERV_VERSION" </dev/null)
[ -x "$MENDRO_OUTPUT" ] || die "mix release wrote no executable at $MENDRO_OUTPUT"
echo "build-release: executable $MENDRO_OUTPUT (lineserv $LINESERV_VERSION)"
