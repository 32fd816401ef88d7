#!/usr/bin/env bash
# The README's "Shipping and updating", taken from README.md and followed as written after its
# quickstart's greeter ("path/to/mendro" being this checkout, https://example.com/greeter a
# loopback server of the test's own serving the project's public/): a key pair, the release's
# update: option, the launchers packed and published (the aarch64 one where that OTP is cached,
# otherwise left out in one line), install.sh run as its user runs it, the installed program run,
# then version 0.2.0 published and the installed program updated with APP maintenance update (a
# step skipped, in one line, where this checkout's launcher has no such command).
#
#   shipping_test.sh PACKER BUILD_DIR
set -euo pipefail
packer=$(readlink -f "${1:?usage: $0 PACKER BUILD_DIR}")
build=$(cd "${2:?usage: $0 PACKER BUILD_DIR}" && pwd -P)
. "$(dirname "$0")/../support/shell.sh"
otp_env=$build/musl-otp/env
[ -f "$otp_env" ] || { echo "SKIPPED: no $otp_env (scripts/build-example)"; exit 77; }

for name in "quickstart: mix.exs" "quickstart: shell" "shipping: keys" "shipping: mix.exs" "shipping: publish" \
  "shipping: install" "shipping: update"; do
  readme_block "$name" >"$work/${name/: /-}"
  [ -s "$work/${name/: /-}" ] || fail "the README has no block \"$name\""
done

# The aarch64 OTP where it is cached (asked before HOME is the publisher's, under which the cache
# is not).
arm_otp=
if "$repo/tools/musl-otp/build.sh" --target aarch64-linux --cached; then
  "$repo/tools/musl-otp/build.sh" --target aarch64-linux "$work/otp-arm" 2>"$work/otp.log" || fail "$(cat "$work/otp.log")"
  arm_otp=$work/otp-arm
else
  echo "skipped the aarch64 launcher: the aarch64 OTP is not cached here (tools/musl-otp/build.sh --target aarch64-linux OUT_DIR)"
fi

# The quickstart's project; then the server of its public/, whose port is in the URL the release
# is packed with.
export MIX_HOME=$work/mix-home HEX_HOME=$work/hex-home HEX_OFFLINE=1 HOME=$work/publisher
unset MIX_ENV MIX_BUILD_PATH MIX_DEPS_PATH MENDRO_PACK MENDRO_OUTPUT MENDRO_TARGET MENDRO_TARGET_OTP XDG_DATA_HOME
mkdir -p "$MIX_HOME" "$HOME" "$work/bin"
ln -s "$packer" "$work/bin/mendro-pack"
export PATH=$work/bin:$PATH
cd "$work"
eval "$(sed -n 1p "$work/quickstart-shell" | sed 's/ *#.*//')" >/dev/null
[ "$(basename "$PWD")" = greeter ] || fail "the quickstart's first line did not enter the project"
mkdir public
start_file_server public
url=http://127.0.0.1:$server_port/greeter

# The checkout's paths, the server's URL; the aarch64 lines where that OTP is there.
for block in "$work"/quickstart-* "$work"/shipping-*; do
  sed -i "s|path/to/mendro/build/musl-otp/env|$otp_env|g; s|path/to/mendro|$repo|g; s|https://example.com/greeter|$url|g" "$block"
  if [ -n "$arm_otp" ]; then
    sed -i "s|path/to/musl-otp-aarch64|$arm_otp|g" "$block"
  else
    sed -i '/musl-otp-aarch64/d; s| _build/prod/bin/greeter-aarch64-linux||' "$block"
  fi
done
# Its mix.exs as the quickstart has it, its mendro: options the shipping ones, and its CLI.
DEP=$(sed -n 1p "$work/quickstart-mix.exs" | sed 's/ *#.*//') RELEASES=$(sed -n 2p "$work/quickstart-mix.exs" | sed 's/ *#.*//') \
  MENDRO=$(cat "$work/shipping-mix.exs") python3 - mix.exs <<'EOF'
import os, sys
text = open(sys.argv[1]).read()
text = text.replace('# {:dep_from_hexpm, "~> 0.3.0"},', os.environ["DEP"] + ",", 1)
releases = os.environ["RELEASES"].replace("mendro: [main_module: Greeter.CLI]", os.environ["MENDRO"].strip())
text = text.replace("deps: deps()\n", "deps: deps(),\n      " + releases + "\n", 1)
open(sys.argv[1], "w").write(text)
EOF
grep -qF "update: [url: \"$url\"" mix.exs || fail "mix.exs: $(cat mix.exs)"
sed -n '2,/^EOF$/p' "$work/quickstart-shell" >"$work/cli.sh"
bash -euo pipefail "$work/cli.sh" || fail "the quickstart's lib/greeter/cli.ex"

# The publisher's side.
in_env() { (. "$otp_env" && bash -euo pipefail "$@") >"$work/step.log" 2>&1 </dev/null || { cat "$work/step.log" >&2; fail "$1"; }; }
in_env "$work/shipping-keys"
[ "$(stat -c %a "$HOME/.mendro-keys/greeter")" = 600 ] && [ -f keys/greeter.pub ] || fail "the keys: $(ls -l "$HOME/.mendro-keys" keys)"
in_env "$work/shipping-publish"
published=$(cd public/greeter && LC_ALL=C ls | tr '\n' ' ')
want="SHA256SUMS greeter-x86_64-linux install.sh manifest.json manifest.json.minisig "
[ -z "$arm_otp" ] || want="SHA256SUMS greeter-aarch64-linux ${want#SHA256SUMS }"
[ "$published" = "$want" ] || fail "public/greeter holds $published"
(cd public/greeter && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS"

# The user's side: their own home, nothing of the project's environment.
user=$work/user
mkdir "$user"
as_user() { env -i HOME="$user" PATH=/usr/local/bin:/usr/bin:/bin bash -euo pipefail -c "$1"; }
install_line=$(sed -n 1p "$work/shipping-install" | sed 's/ *#.*//')
run_line=$(sed -n 2p "$work/shipping-install" | sed 's/ *#.*//')
installed=$(as_user "$install_line" 2>"$work/install.err") || fail "install.sh: $(cat "$work/install.err")"
grep -qx "installed greeter 0.1.0 (x86_64-linux) as $user/.local/bin/greeter" <<<"$installed" || fail "install.sh: $installed"
[ "$(as_user "$run_line")" = "Hello, Ada!" ] || fail "the installed program: $(as_user "$run_line" 2>&1)"

# Version 0.2.0 published, then the installed program updates itself.
sed '/^~\/.local\/bin\/greeter maintenance update/d' "$work/shipping-update" >"$work/publish-2"
in_env "$work/publish-2"
grep -q '"version":"0.2.0"' public/greeter/manifest.json || fail "0.2.0 is not published: $(cat public/greeter/manifest.json)"
update_line=$(grep '^~/.local/bin/greeter maintenance update' "$work/shipping-update" | sed 's/ *#.*//')
[ -n "$update_line" ] || fail "the README's update block runs no maintenance update"
if ! grep -rqs '"update"' "$repo/src/maintenance"; then
  echo "skipped the update itself: this checkout's launcher has no maintenance update"
  echo "the README's shipping walk packs, publishes, installs and runs the program (its update left out)"
  exit 0
fi
as_user "PATH= $update_line" >"$work/update.out" 2>&1 || fail "maintenance update: $(cat "$work/update.out")"
grep -q '"app_version":"0.2.0"' <<<"$(as_user '"$HOME"/.local/bin/greeter maintenance meta')" || fail "not updated: $(cat "$work/update.out")"
[ "$(as_user "$run_line")" = "Hello, Ada!" ] || fail "the updated program"
echo "the README's shipping walk packs, publishes, installs, runs and updates the program"
