#!/usr/bin/env bash
# The example packed for aarch64 through its mix step, on the OTP that tools/musl-otp/build.sh
# --target aarch64-linux CHOICES cross-builds (the JIT build, as shipped) and assembled on the
# host's musl OTP and Elixir of the same choices: every native file of the release is the
# target's (the packer refuses any other), inspect names the target, verify accepts it, and
# under emulation (qemu 10, tools/emulation/register-aarch64) the launcher runs its commands
# where no musl, Erlang, Elixir or OpenSSL is installed: install, arguments, exit status, crypto,
# TLS, its NIF and its C++ part, the JIT, JSON on OTP 27 and later, uninstall. With REQUIREMENT,
# the copy's mix.exs asks for `elixir: "~> REQUIREMENT"`. Each part is skipped, in one line, where
# what it needs has not been built on this machine or the kernel cannot register the emulator.
#
#   example_aarch64_test.sh PACKER [REQUIREMENT CHOICES...]    e.g. 1.20 --otp 29 --elixir 1.20.3
set -euo pipefail
packer=${1:?usage: $0 PACKER [REQUIREMENT CHOICES...]}
requirement=${2:-}
shift $(($# >= 2 ? 2 : 1))
. "$(dirname "$0")/../support/shell.sh"
skip_unless_cached "the aarch64 OTP${*:+ of $*}" --target aarch64-linux "$@"

"$repo/tools/musl-otp/build.sh" --target aarch64-linux "$@" "$work/otp" 2>"$work/otp.log" || fail "$(cat "$work/otp.log")"
mkdir -p "$work/repo/examples"
cp -a "$repo/examples/quarn_cli" "$repo/examples/build-env.sh" "$work/repo/examples/"
ln -s "$repo/integrations" "$work/repo/integrations"
app=$work/repo/examples/quarn_cli
if [ -n "$requirement" ]; then
  sed -i "s/elixir: \"~> 1\.14\"/elixir: \"~> $requirement\"/" "$app/mix.exs"
  grep -qF "elixir: \"~> $requirement\"" "$app/mix.exs" || fail "the copy's mix.exs does not ask for Elixir $requirement"
fi
MENDRO_PACK=$packer "$app/build-release.sh" "$work/otp" "$work/rel" "$work/quarn_cli" \
  >"$work/build.log" 2>&1 || fail "$(tail -5 "$work/build.log")"

# Output is taken whole before it is searched: grep -q stops reading at its match, and under
# pipefail the writer's broken pipe would fail the check.
inspected=$("$packer" inspect "$work/quarn_cli")
grep -qx 'target: *aarch64-linux' <<<"$inspected" || fail "inspect: $inspected"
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
meta=$(XDG_DATA_HOME=$work/data "$work/quarn_cli" maintenance meta)
grep -q '"kel_version":"12.2.0 aarch64-linux-musl"' <<<"$meta" \
  || fail "maintenance meta under emulation"
want_otp=$(. "$work/otp/env" && erl -noshell -eval 'io:put_chars(erlang:system_info(otp_release)), halt().')
grep -qx "otp: $want_otp" < <(XDG_DATA_HOME=$work/data "$work/quarn_cli" info) || fail "the launcher does not run OTP $want_otp"
"$repo/tests/e2e/example_without_musl_test.sh" "$work/quarn_cli" "$work/otp"
echo "the example packs for aarch64 and its launcher runs its commands under emulation, on the JIT"
