#!/usr/bin/env bash
# The opt-in update notice of a packed CLI (`mendro: [main_module: ..., update: [..., notice:
# true]]`), on the real runtime: version 0.1.0 of the README's greeter, whose publisher has
# published 0.2.0 on a loopback HTTPS server of this test's own, says so in one line on standard
# error at a terminal while it runs; not again the same day; not at all in CI, with
# GREETER_NO_UPDATE_CHECK set or when standard error is no terminal; and a program that ends at
# once ends while the check still hangs on a server that never answers.
#
#   cli_update_notice_test.sh PACKER BUILD_DIR
set -euo pipefail
packer=$(readlink -f "${1:?usage: $0 PACKER BUILD_DIR}")
build=$(cd "${2:?usage: $0 PACKER BUILD_DIR}" && pwd -P)
. "$(dirname "$0")/../support/shell.sh"
otp_env=$build/musl-otp/env
[ -f "$otp_env" ] || { echo "SKIPPED: no $otp_env (scripts/build-example)"; exit 77; }

# A CA and the server, serving $work/www, the directory "hold" stalling every file it sends.
mkdir -p "$work/pki" "$work/www"
(
  cd "$work/pki"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=notice ca' \
    -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 -keyout server.key \
    -out server.csr 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext \
    -out server.pem 2>/dev/null
)
mkfifo "$work/server-in"
python3 "$repo/tests/support/update_server.py" --root "$work/www" --cert "$work/pki/server.pem" \
  --key "$work/pki/server.key" --fault /hold/manifest.json=stall:10 <"$work/server-in" >"$work/server-out" \
  2>"$work/server.log" &
server=$!
exec 9>"$work/server-in"
trap 'exec 9>&-; wait "$server" 2>/dev/null || true; [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
start=$SECONDS
until grep -q '^port ' "$work/server-out"; do
  still_patient "$start" || fail "the update server did not start: $(cat "$work/server.log")"
  sleep 0.1
done
url=https://127.0.0.1:$(sed -n 's/^port //p' "$work/server-out")
"$packer" keygen -o "$work/key" >/dev/null 2>&1

# The README's greeter as a project of this checkout, with the notice.
export MIX_HOME=$work/mix-home HEX_HOME=$work/hex-home HEX_OFFLINE=1 XDG_DATA_HOME=$work/data
unset MIX_ENV MIX_BUILD_PATH MIX_DEPS_PATH MENDRO_PACK MENDRO_OUTPUT MENDRO_TARGET
mkdir -p "$MIX_HOME"
cd "$work"
(. "$otp_env" && mix new greeter) >/dev/null
cd greeter
cat >mix.exs <<EOF
defmodule Greeter.MixProject do
  use Mix.Project

  def project do
    [app: :greeter, version: "0.1.0", deps: [{:mendro, path: "$repo/integrations/mix"}],
     releases: [greeter: [include_erts: true, steps: [:assemble, &Mendro.Release.pack/1],
       mendro: [packer: "$packer", main_module: Greeter.CLI,
                update: [url: "$url/stable", keys: ["$work/key.pub"], notice: true]]]]]
  end

  def application, do: [extra_applications: [:logger]]
end
EOF
mkdir -p lib/greeter
cat >lib/greeter/cli.ex <<'EOF'
defmodule Greeter.CLI do
  def main(["hello"]), do: IO.puts("Hello!")

  def main(["wait"]) do
    IO.puts("ready")
    Process.sleep(:infinity)
  end
end
EOF
release() {
  (. "$otp_env" && MIX_ENV=prod mix release --overwrite) >"$work/release.log" 2>&1 </dev/null \
    || fail "$(tail -20 "$work/release.log")"
}
release
cp _build/prod/bin/greeter "$work/v1"
sed -i 's/version: "0.1.0"/version: "0.2.0"/' mix.exs
release
cp _build/prod/bin/greeter "$work/greeter-x86_64-linux"
"$packer" publish --key "$work/key" --out "$work/www/stable" "$work/greeter-x86_64-linux" >/dev/null 2>&1
cp -r "$work/www/stable" "$work/www/hold"

greeter=$work/bin/greeter
mkdir -p "$work/bin"
cp "$work/v1" "$greeter"
export HOME=$work/home SSL_CERT_FILE=$work/pki/ca.pem
unset CI GREETER_NO_UPDATE_CHECK
state=$XDG_DATA_HOME/.mendro/greeter@stable.update

# Off: in CI, opted out, standard error no terminal. None of them asks the server.
for setting in CI=true GREETER_NO_UPDATE_CHECK=1; do
  printf 'expect ready\nsend \\x03\nexit 130\n' >"$work/steps"
  out=$(env "$setting" python3 "$repo/tests/support/pty_session.py" "$work/steps" "$greeter" wait) || fail "$setting: $out"
  grep -q 'is available' <<<"$out" && fail "$setting: the notice came: $out"
done
[ "$("$greeter" hello 2>"$work/err")" = "Hello!" ] && [ ! -s "$work/err" ] || fail "hello: $(cat "$work/err")"
[ ! -e "$state" ] || fail "a notice that is off checked: $(cat "$state")"
grep -q 'GET /stable' "$work/server.log" && fail "a notice that is off asked the server"

# The state of another channel, and the one state of all channels that earlier releases wrote,
# are not this channel's news.
for other in greeter@beta.update greeter.update; do
  printf 'mendro update state 1\nsequence 1\nchecked 0\navailable 9.9.9\n' >"$XDG_DATA_HOME/.mendro/$other"
done

# On, at a terminal: the first run checks in the background; the run after it says so in one line.
printf 'expect ready\nfile %s available 0.2.0\nsend \\x03\nexit 130\n' "$state" >"$work/steps"
out=$(python3 "$repo/tests/support/pty_session.py" "$work/steps" "$greeter" wait) || fail "first run: $out"
requests=$(grep -cx 'GET /stable/manifest.json' "$work/server.log")
[ "$requests" = 1 ] || fail "$requests checks"
printf 'expect greeter 0\\.2\\.0 is available \\(this is 0\\.1\\.0\\); `greeter maintenance update` installs it\nexit 0\n' \
  >"$work/steps"
out=$(python3 "$repo/tests/support/pty_session.py" "$work/steps" "$greeter" hello) || fail "the notice: $out"
[ "$(grep -c 'is available' <<<"$out")" = 1 ] && grep -q '^Hello!' <<<"$out" || fail "not one notice and the greeting: $out"

# The same day: no check, no line.
checked=$(stat -c %Y "$state")
printf 'expect Hello!\nexit 0\n' >"$work/steps"
out=$(python3 "$repo/tests/support/pty_session.py" "$work/steps" "$greeter" hello) || fail "third run: $out"
grep -q 'is available' <<<"$out" && fail "the notice came twice in a day: $out"
[ "$(grep -cx 'GET /stable/manifest.json' "$work/server.log")" = 1 ] || fail "checked twice in a day"
[ "$(stat -c %Y "$state")" = "$checked" ] || fail "the state was written again the same day"

# A check that hangs holds nothing up: two days later, on a server that stalls, the program ends
# and its terminal closes; the check, off the terminal, is left to its timeout (an hour).
sed -i "s|$url/stable|$url/hold|; s/version: \"0.2.0\"/version: \"0.1.0\"/" mix.exs
release
cp _build/prod/bin/greeter "$greeter"
sed -i "s/^checked .*/checked $(( $(date +%s) - 2 * 86400 ))/" "$state"
touch -d "2 days ago" "$state"
export MENDRO_UPDATE_TIMEOUT=3600
printf 'expect Hello!\nexit 0\n' >"$work/steps"
out=$(python3 "$repo/tests/support/pty_session.py" "$work/steps" "$greeter" hello) || fail "hello on a stalled check: $out"
start=$SECONDS
until grep -q 'GET /hold/manifest.json' "$work/server.log"; do
  still_patient "$start" || fail "no check on the stalling server"
  sleep 0.1
done

echo "the notice is checked in the background at most once a day and said once, at a terminal; never in CI, opted out or off a terminal; a hanging check holds nothing up"
