#!/usr/bin/env bash
# Runs the mix release step's own tests, with Mix's home and build files in a private directory.
#
#   mix_step_test.sh INTEGRATION_DIR
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/mendro-mix-step-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$1"
MIX_HOME="$work/mix-home" MIX_ARCHIVES="$work/mix-home/archives" HEX_HOME="$work/hex-home" HEX_OFFLINE=1 \
  MIX_BUILD_PATH="$work/build" MIX_ENV=test TMPDIR="$work" mix test </dev/null
