#!/usr/bin/env bash
# Compiles the mix release step with warnings as errors (on Elixir 1.18 and later their type
# checker's too) and runs its own tests, with Mix's home and build files in a private directory:
# on the Elixir and Erlang on PATH, or with CHOICES on the musl OTP and Elixir that
# tools/musl-otp/build.sh CHOICES builds (skipped, in one line, where that pair is not cached).
#
#   mix_step_test.sh INTEGRATION_DIR [CHOICES...]      e.g. --otp 27 --elixir 1.18
set -euo pipefail
integration=$1
shift
. "$(dirname "$0")/../support/shell.sh"
if [ $# -gt 0 ]; then
  skip_unless_cached "the musl OTP for $*" "$@"
  "$repo/tools/musl-otp/build.sh" "$@" "$work/otp" 2>/dev/null
  . "$work/otp/env"
  echo "on $(elixir --version | tail -n1)"
fi
cd "$integration"
MIX_HOME="$work/mix-home" MIX_ARCHIVES="$work/mix-home/archives" HEX_HOME="$work/hex-home" HEX_OFFLINE=1 \
  MIX_BUILD_PATH="$work/build" MIX_ENV=test TMPDIR="$work" \
  sh -c 'mix compile --warnings-as-errors --force && mix test' </dev/null
