#!/usr/bin/env bash
# One CLI project built in turn where Mix's own tree keeps what an earlier build left, with
# nothing removed by hand between the builds:
#   - first on Debian's OTP (the mix step refuses its runtime, built for the GNU C library), then
#     after `. env` on the musl OTP: the executable packs and runs;
#   - for aarch64, then for x86-64: both files exist, each of its own target, and the x86-64
#     one runs here, the aarch64 one under emulation (skipped, in one line, where the aarch64
#     OTP is not cached or the emulator cannot be registered).
#
#   mix_stale_tree_test.sh PACKER BUILD_DIR
set -euo pipefail
packer=$(readlink -f "${1:?usage: $0 PACKER BUILD_DIR}")
build=$(cd "${2:?usage: $0 PACKER BUILD_DIR}" && pwd -P)
. "$(dirname "$0")/../support/shell.sh"
[ -f "$build/musl-otp/env" ] || { echo "SKIPPED: no $build/musl-otp/env (scripts/build-example)"; exit 77; }
export MIX_HOME=$work/mix-home HEX_HOME=$work/hex-home HEX_OFFLINE=1 XDG_DATA_HOME=$work/data
export MIX_ENV=prod MENDRO_PACK=$packer
unset MIX_BUILD_PATH MIX_DEPS_PATH MENDRO_OUTPUT MENDRO_TARGET MENDRO_TARGET_OTP
mkdir -p "$MIX_HOME" "$work/greeter/lib"
cd "$work/greeter"
cat >mix.exs <<EOF
defmodule Greeter.MixProject do
  use Mix.Project

  def project do
    [
      app: :greeter,
      version: "0.1.0",
      elixir: "~> 1.14",
      deps: [{:mendro, path: "$repo/integrations/mix"}],
      releases: [greeter: [include_erts: true, steps: [:assemble, &Mendro.Release.pack/1],
                           mendro: [main_module: Greeter.CLI]]]
    ]
  end
end
EOF
cat >lib/cli.ex <<'EOF'
defmodule Greeter.CLI do
  def main([name]), do: IO.puts("Hello, #{name}!")
end
EOF
release() { mix release --overwrite >"$work/release.log" 2>&1 </dev/null; }
host=_build/prod/bin/greeter

# Debian's OTP first, if it is installed: its runtime is refused, naming the env of the checkout's
# musl OTP to source, and leaves its ERTS in Mix's tree.
if [ -x /usr/bin/erl ] && [ -x /usr/bin/elixir ]; then
  if (PATH=/usr/bin:/bin release); then fail "Debian's runtime was packed"; fi
  remedy="run \`. $repo/build/musl-otp/env\` first"
  [ -f "$repo/build/musl-otp/env" ] || remedy="build the musl OTP once"
  grep -qF "an OTP built for the GNU C library, which the executable cannot carry: $remedy" "$work/release.log" \
    || fail "$(tail -5 "$work/release.log")"
  [ -n "$(find _build/prod/rel/greeter -name beam.smp)" ] || fail "Debian's build left no tree"
else
  echo "no Debian OTP installed: the first sequence starts on the musl OTP"
fi
(. "$build/musl-otp/env" && release) || fail "after . env: $(tail -5 "$work/release.log")"
[ "$("$host" Ada)" = "Hello, Ada!" ] || fail "the musl build does not run"

if ! "$repo/tools/musl-otp/build.sh" --cached --target aarch64-linux; then
  echo "skipped the aarch64 sequence: the aarch64 OTP is not cached (tools/musl-otp/build.sh --target aarch64-linux OUT_DIR)"
  exit 0
fi
"$repo/tools/musl-otp/build.sh" --target aarch64-linux "$work/otp-aarch64" 2>"$work/otp.log" || fail "$(cat "$work/otp.log")"
host_digest=$(sha256sum <"$host")
(. "$work/otp-aarch64/env" && release) || fail "for aarch64: $(tail -5 "$work/release.log")"
[ "$(sha256sum <"$host")" = "$host_digest" ] || fail "the aarch64 build replaced the host's file"
grep -q 'packed greeter for aarch64-linux into _build/prod/bin/greeter-aarch64-linux' "$work/release.log" \
  || fail "$(tail -3 "$work/release.log")"
(. "$build/musl-otp/env" && release) || fail "x86-64 after aarch64: $(tail -5 "$work/release.log")"
for file_target in greeter:x86_64-linux greeter-aarch64-linux:aarch64-linux; do
  inspected=$("$packer" inspect "_build/prod/bin/${file_target%%:*}")
  grep -qx "target: *${file_target#*:}" <<<"$inspected" || fail "${file_target%%:*}: $inspected"
  "$packer" verify "_build/prod/bin/${file_target%%:*}" >/dev/null 2>&1 || fail "verify refused ${file_target%%:*}"
done
[ "$("$host" Ada)" = "Hello, Ada!" ] || fail "the x86-64 build after aarch64 does not run"
if "$repo/tools/emulation/register-aarch64" 2>"$work/emu.log"; then
  [ "$(_build/prod/bin/greeter-aarch64-linux Ada)" = "Hello, Ada!" ] || fail "the aarch64 build does not run under emulation"
else
  echo "the aarch64 file not run: $(cat "$work/emu.log")"
fi
echo "no stale tree: Debian's OTP then the musl one, aarch64 then x86-64, nothing removed by hand"
