#!/usr/bin/env bash
# The example packed for aarch64 through its mix step, on the OTP cross-built by tools/musl-otp
# (the JIT build, as shipped): every native file of the release is the target's (the packer
# refuses any other), inspect names the target, verify accepts it, and under emulation (qemu 10,
# tools/emulation/register-aarch64) the launcher runs its commands: install, arguments, exit
# status, crypto, TLS, its NIF and its C++ part, the JIT, uninstall. Each part is skipped, in one
# line, where what it needs has not been built on this machine or the kernel cannot register the
# emulator.
#
#   example_aarch64_test.sh PACKER
set -euo pipefail
packer=${1:?usage: $0 PACKER}
. "$(dirname "$0")/../support/shell.sh"
skip_unless_cached "the aarch64 OTP" --target aarch64-linux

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
export XDG_DATA_HOME=$work/data
"$work/quarn_cli" maintenance meta | grep -q '"kel_version":"12.2.0 aarch64-linux-musl"' \
  || fail "maintenance meta under emulation"
out=$("$work/quarn_cli" args "two words" "") || fail "args: $out"
grep -qxF 'arg 1: "two words"' <<<"$out" && grep -qxF 'arg 2: ""' <<<"$out" || fail "arguments: $out"
status=0; "$work/quarn_cli" exit 7 || status=$?
[ "$status" -eq 7 ] || fail "exit status $status, wanted 7"
[ "$("$work/quarn_cli" greet Ada)" = "Hello, Ada!" ] || fail "greet"
[ "$("$work/quarn_cli" sha256 abc)" = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad ] || fail "sha256"
out=$("$work/quarn_cli" tls) || fail "tls: $out"
[ "$out" = 'tls: tlsv1.3 aes_256_gcm echoed "ping"' ] || fail "tls said: $out"
[ "$("$work/quarn_cli" add 2 40)" = 42 ] || fail "the NIF"
[ "$("$work/quarn_cli" title "hello world")" = "Hello World" ] || fail "the NIF's C++ part"
out=$("$work/quarn_cli" info)
grep -qxF "emu_flavor: jit" <<<"$out" && grep -q "^crypto: OpenSSL .* (static)$" <<<"$out" || fail "info: $out"
install_dir=$("$work/quarn_cli" maintenance directory)
answer=$(printf "y\n" | "$work/quarn_cli" maintenance uninstall 2>/dev/null)
grep -qxF "[i] Uninstall complete!" <<<"$answer" || fail "uninstall said: $answer"
[ ! -e "$install_dir" ] || fail "$install_dir still exists"
echo "the example packs for aarch64 and its launcher runs its commands under emulation, on the JIT"
