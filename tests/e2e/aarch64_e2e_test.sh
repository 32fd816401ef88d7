#!/usr/bin/env bash
# The end-to-end tests again, on aarch64 launchers around an aarch64 stand-in runtime, run by
# qemu through binfmt_misc. Skipped (status 77, one line) where aarch64 programs cannot run here.
#
#   aarch64_e2e_test.sh E2E_TESTS STANDIN LOADER [REGISTER]
set -euo pipefail
tests=$1 standin=$2 loader=$3 register=${4:-}
entry=/proc/sys/fs/binfmt_misc/qemu-aarch64
runs() { [ -f "$entry" ] && grep -qx enabled "$entry" && grep -q '^flags: .*F' "$entry"; }
if ! runs && [ -x "$register" ]; then "$register" >/dev/null 2>&1 || true; fi
if ! runs; then
  echo "skipped: aarch64 programs do not run here: $entry is not registered with the F flag (needs qemu-user-static and binfmt_misc${register:+; see $register})"
  exit 77
fi
MENDRO_E2E_TARGET=aarch64-linux MENDRO_E2E_STANDIN=$standin MENDRO_E2E_LOADER=$loader exec "$tests" --gtest_brief=1
