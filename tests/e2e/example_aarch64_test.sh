#!/usr/bin/env bash
# The example packed for aarch64 through its mix step, on the OTP cross-built by tools/musl-otp:
# every native file of the release is the target's (the packer refuses any other), inspect
# names the target, verify accepts it, and under emulation the launcher reads its own metadata.
# The runtime itself is not started: qemu's user-mode emulation crashes on OTP 25's JIT.
# Skipped, in one line, where the aarch64 OTP has not been built on this machine.
#
#   example_aarch64_test.sh PACKER
set -euo pipefail
packer=${1:?usage: $0 PACKER}
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
if ! "$repo/tools/musl-otp/build.sh" --cached --target aarch64-linux; then
  echo "SKIPPED: the aarch64 OTP is not cached here; tools/musl-otp/build.sh --target aarch64-linux builds it"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$repo/tools/musl-otp/build.sh" --target aarch64-linux "$work/otp" 2>/dev/null
MENDRO_PACK=$packer "$repo/examples/quarn_cli/build-release.sh" "$work/otp" "$work/rel" "$work/quarn_cli" \
  >"$work/build.log" 2>&1 || fail "$(tail -5 "$work/build.log")"

"$packer" inspect "$work/quarn_cli" | grep -qx 'target: *aarch64-linux' || fail "inspect: $("$packer" inspect "$work/quarn_cli")"
"$packer" verify "$work/quarn_cli" >/dev/null 2>&1 || fail "verify refused the launcher"
elves=0
while IFS= read -r -d '' f; do
  [ "$(head -c4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  elves=$((elves + 1))
  readelf -h "$f" | grep -q 'Machine: *AArch64' || fail "$f is not an aarch64 file"
done < <(find "$work/rel" -type f -print0)
[ "$elves" -gt 10 ] || fail "only $elves ELF files in the release"
readelf -d "$work/rel"/lib/crypto-*/priv/lib/crypto.so | grep -q 'NEEDED.*libcrypto' && fail "crypto is not linked statically"
readelf -d "$work/rel"/lib/quarn_cli-*/priv/quarn_nif.so >/dev/null || fail "the NIF is missing"

if ! "$repo/tools/emulation/register-aarch64" 2>"$work/emu.log"; then
  echo "skipped the part under emulation: $(cat "$work/emu.log")"
  exit 0
fi
XDG_DATA_HOME=$work/data "$work/quarn_cli" maintenance meta | grep -q '"kel_version":"12.2.0 aarch64-linux-musl"' \
  || fail "maintenance meta under emulation"
echo "the example packs for aarch64; every native file is aarch64's"
