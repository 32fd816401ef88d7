#!/usr/bin/env bash
# The README's quickstart, taken from README.md and followed as written (its mix.exs lines put
# where it says, "path/to/mendro" being this checkout): `mix new greeter` to a packed CLI that
# prints "Hello, Ada!". Then the same project as version 0.2.0 with a main module that exercises
# what a command-line program gets: UTF-8 arguments under LC_ALL=C and a UTF-8 locale, an exit
# status, an exception (stderr, status 1, no crash dump), `| head -n 1` ending at once, Ctrl-C
# in a pseudo-terminal and SIGTERM; its file lists nothing of 0.1.0. Last, the project as a
# service with `node:`, reached by the installed start script's rpc.
#
# With CHOICES, on the musl OTP and Elixir that tools/musl-otp/build.sh CHOICES builds (skipped,
# in one line, where that pair is not cached) instead of BUILD_DIR's musl-otp.
#
#   cli_quickstart_test.sh PACKER BUILD_DIR [CHOICES...]      e.g. --otp 27 --elixir 1.18
set -euo pipefail
packer=$(readlink -f "${1:?usage: $0 PACKER BUILD_DIR [CHOICES...]}")
build=$(cd "${2:?usage: $0 PACKER BUILD_DIR [CHOICES...]}" && pwd -P)
shift 2
. "$(dirname "$0")/../support/shell.sh"
if [ $# -gt 0 ]; then
  skip_unless_cached "the musl OTP for $*" "$@"
  "$repo/tools/musl-otp/build.sh" "$@" "$work/otp" 2>"$work/otp.log" || fail "$(cat "$work/otp.log")"
  otp_env=$work/otp/env
else
  otp_env=$build/musl-otp/env
fi
[ -f "$otp_env" ] || { echo "SKIPPED: no $otp_env (scripts/build-example)"; exit 77; }
[ "$(readlink -f "$packer")" = "$(readlink -f "$build/mendro-pack")" ] || fail "the packer is not $build/mendro-pack"

# block MARKER: the fenced block right after "<!-- quickstart: MARKER -->" in the README.
block() { readme_block "quickstart: $1"; }
block mix.exs >"$work/mix-lines"
block shell >"$work/quickstart.sh"
[ "$(wc -l <"$work/mix-lines")" -eq 2 ] || fail "the quickstart's mix.exs block: $(cat "$work/mix-lines")"
grep -q '^mix new greeter' "$work/quickstart.sh" || fail "no quickstart in the README"

# The checkout's own paths for "path/to/mendro"; Mix's home and Hex offline, in the work directory.
sed -i "s|path/to/mendro/build/musl-otp/env|$otp_env|g; s|path/to/mendro|$repo|g" "$work/mix-lines" "$work/quickstart.sh"
grep -qF ". $otp_env" "$work/quickstart.sh" || fail "the quickstart does not source the musl OTP's env"
dep=$(sed -n 1p "$work/mix-lines" | sed 's/ *#.*//')
releases=$(sed -n 2p "$work/mix-lines" | sed 's/ *#.*//')
export MIX_HOME=$work/mix-home HEX_HOME=$work/hex-home HEX_OFFLINE=1 XDG_DATA_HOME=$work/data
unset MIX_ENV MIX_BUILD_PATH MIX_DEPS_PATH MENDRO_PACK MENDRO_OUTPUT MENDRO_TARGET
mkdir -p "$MIX_HOME"

# The quickstart, its "then the two lines above into mix.exs" done after its first command.
first=$(sed -n 1p "$work/quickstart.sh" | sed 's/ *#.*//')
cd "$work"
eval "$first" >/dev/null
grep -q 'deps: deps()$' mix.exs || fail "mix new wrote another mix.exs: $(cat mix.exs)"
DEP=$dep RELEASES=$releases python3 - mix.exs <<'EOF'
import os, sys
text = open(sys.argv[1]).read()
text = text.replace('# {:dep_from_hexpm, "~> 0.3.0"},', os.environ["DEP"] + ",", 1)
text = text.replace("deps: deps()\n", "deps: deps(),\n      " + os.environ["RELEASES"] + "\n", 1)
open(sys.argv[1], "w").write(text)
EOF
grep -qF "$dep" mix.exs && grep -qF "main_module: Greeter.CLI" mix.exs || fail "mix.exs: $(cat mix.exs)"
tail -n +2 "$work/quickstart.sh" | sed '/^\.\/_build/d' >"$work/rest.sh"
# Twice, as a script without a terminal would: the second run packs again.
for round in 1 2; do
  rm -f _build/prod/bin/greeter
  bash -euo pipefail "$work/rest.sh" >"$work/release.log" 2>&1 </dev/null || fail "$(tail -20 "$work/release.log")"
  grep -qE '^\* mendro packed greeter for x86_64-linux into _build/prod/bin/greeter \([0-9.]+ MB\): run it as \./_build/prod/bin/greeter$' \
    "$work/release.log" || fail "run $round: no closing line: $(tail -5 "$work/release.log")"
  [ -x _build/prod/bin/greeter ] || fail "run $round packed nothing: $(tail -5 "$work/release.log")"
  grep -q 'Release created at' "$work/release.log" && fail "Mix's banner still names Mix's tree"
  grep -qi 'deprecated' "$work/release.log" && fail "run $round warns: $(grep -i -A6 'deprecated' "$work/release.log")"
done
# The packed boot loads what the boot needs before the kernel starts, the CLI's own modules
# among them, and starts no sasl.
boot_check='{ok, [{script, _, Is}]} = file:consult(os:getenv("SCRIPT")),
  Early = lists:append([Ms || {primLoad, Ms} <- lists:takewhile(fun(I) -> I =/= {kernel_load_completed} end, Is)]),
  Missing = [M || M <- [unicode_util, '"'"'Elixir.Logger'"'"', '"'"'Elixir.Mendro.CLI'"'"', '"'"'Elixir.Greeter.CLI'"'"'], not lists:member(M, Early)],
  Sasl = [I || {apply, {application, start_boot, [sasl, _]}} = I <- Is],
  io:format("~p ~p", [Missing, Sasl]), halt().'
checked=$(. "$otp_env" && SCRIPT=_build/prod/rel/greeter-x86_64-linux/releases/0.1.0/start.script erl -noshell -eval "$boot_check")
[ "$checked" = "[] []" ] || fail "the packed boot script: not loaded early, sasl started: $checked"
run_line=$(grep '^\./_build' "$work/quickstart.sh" | sed 's/ *#.*//')
[ "$(eval "$run_line")" = "Hello, Ada!" ] || fail "the quickstart's program: $(eval "$run_line" 2>&1)"
./_build/prod/bin/greeter wrong 2>"$work/err" && fail "a usage error exits 0"
[ "$(cat "$work/err")" = "usage: greeter hello NAME" ] || fail "usage: $(cat "$work/err")"
"$packer" inspect --list _build/prod/bin/greeter >"$work/list-1"

# Version 0.2.0, whose main module does a little of everything.
sed -i 's/version: "0.1.0"/version: "0.2.0"/' mix.exs
cat >lib/greeter/cli.ex <<'EOF'
defmodule Greeter.CLI do
  def main(["args" | _]), do: IO.inspect(System.argv())
  def main(["exit", n]), do: String.to_integer(n)
  def main(["raise"]), do: raise("boom in main")
  def main(["planted"]), do: Greeter.Planted.hello()
  def main(["count"]), do: Enum.each(Stream.iterate(1, &(&1 + 1)), &IO.puts/1)
  def main(["wait"]) do
    IO.puts("ready")
    Process.sleep(:infinity)
  end
end
EOF
# A setting that acts on the world, a log file at an absolute path: packing does not start it.
mkdir -p config
cat >config/config.exs <<EOF
import Config
config :kernel, logger: [{:handler, :witness, :logger_std_h, %{config: %{file: ~c"$work/witness.log"}}}]
EOF
(. "$otp_env" && MIX_ENV=prod mix release) >"$work/release-2.log" 2>&1 </dev/null \
  || fail "$(tail -20 "$work/release-2.log")"
[ ! -e "$work/witness.log" ] || fail "packing started the release's log handler: it made witness.log"
grep -q 'mendro: the boot of the release' "$work/release-2.log" && fail "the probe failed: $(cat "$work/release-2.log")"
greeter=$work/greeter/_build/prod/bin/greeter
"$packer" inspect --list "$greeter" >"$work/list-2"
grep -q 'releases/0\.2\.0/' "$work/list-2" || fail "0.2.0 lists no releases/0.2.0"
grep -E 'releases/0\.1\.0|greeter-0\.1\.0' "$work/list-2" && fail "0.2.0 carries entries of 0.1.0"
grep -E '/mix-[0-9]|lib/mix-' "$work/list-2" && fail "the release carries Mix"

# Arguments as strings of the bytes given, under either locale; System.argv/0 is the same list.
want='["args", "a b", "", "ünï", "--", "-e"]'
for locale in C C.UTF-8; do
  got=$(LC_ALL=$locale "$greeter" args "a b" "" "ünï" -- -e)
  [ "$got" = "$want" ] || fail "LC_ALL=$locale: $got"
done

# An exit status; an exception on stderr with status 1, nothing on stdout, no crash dump.
set +e
"$greeter" exit 3; status=$?
(cd "$work" && "$greeter" raise >"$work/out" 2>"$work/err"); raised=$?
set -e
[ "$status" -eq 3 ] || fail "main/1 returning 3 exits $status"
[ "$raised" -eq 1 ] || fail "an exception exits $raised"
[ ! -s "$work/out" ] || fail "an exception printed on stdout: $(cat "$work/out")"
head -n 1 "$work/err" | grep -qx '\*\* (RuntimeError) boom in main' || fail "stderr: $(cat "$work/err")"
grep -q 'lib/greeter/cli.ex:[0-9]*: Greeter.CLI.main/1' "$work/err" || fail "no stacktrace: $(cat "$work/err")"
grep -qE 'Kernel pid terminated|Mendro.CLI' "$work/err" && fail "stderr: $(cat "$work/err")"
[ -z "$(find "$work" -name 'erl_crash.dump*')" ] || fail "a crash dump was written"

# A write of standard output that fails (a full disk) ends the program with one line and status 1,
# after one write as after many.
for command in "args x" count; do
  set +e
  # shellcheck disable=SC2086
  "$greeter" $command >/dev/full 2>"$work/err"; status=$?
  set -e
  [ "$status" -eq 1 ] || fail "$command >/dev/full exits $status"
  [ "$(cat "$work/err")" = "greeter: write error: No space left on device" ] || fail "$command >/dev/full: $(cat "$work/err")"
done

# A .beam file in the directory the program runs in is not code of the program.
mkdir -p "$work/planted"
printf -- "-module('Elixir.Greeter.Planted').\n-export([hello/0]).\nhello() -> io:format(\"planted~n\").\n" \
  >"$work/planted/Elixir.Greeter.Planted.erl"
(. "$otp_env" && cd "$work/planted" && erlc Elixir.Greeter.Planted.erl)
set +e
(cd "$work/planted" && "$greeter" planted >"$work/out" 2>"$work/err"); status=$?
set -e
[ "$status" -eq 1 ] && [ ! -s "$work/out" ] || fail "a module in the current directory ran: $status $(cat "$work/out")"
grep -q 'UndefinedFunctionError' "$work/err" || fail "planted: $(cat "$work/err")"

# An endless writer ends as soon as its reader does, quietly, with 141.
timeout 20 bash -c '"$1" count | head -n 1 >"$2/first"; echo "${PIPESTATUS[0]}" >"$2/count-status"' _ "$greeter" "$work" \
  2>"$work/err" || fail "| head -n 1 did not end the program"
[ "$(cat "$work/first")" = 1 ] && [ "$(cat "$work/count-status")" = 141 ] || fail "count | head: $(cat "$work/first" "$work/count-status")"
[ ! -s "$work/err" ] || fail "a closed stdout printed: $(cat "$work/err")"

# Ctrl-C at a terminal: 130 at once, no BREAK menu, the terminal's settings as they were.
printf 'expect ready\nsend \\x03\nexit 130\n' >"$work/ctrl-c"
out=$(python3 "$repo/tests/support/pty_session.py" "$work/ctrl-c" "$greeter" wait) || fail "Ctrl-C: see above"
grep -q 'BREAK' <<<"$out" && fail "Ctrl-C opened the BREAK menu: $out"

# SIGTERM: 143, nothing more on stdout than the program wrote.
mkfifo "$work/ready"
"$greeter" wait >"$work/ready" 2>"$work/err" &
pid=$!
exec 3<"$work/ready"
read -r line <&3
[ "$line" = ready ] || fail "wait printed $line"
kill -TERM "$pid"
set +e
wait "$pid"; status=$?
set -e
rest=$(cat <&3)
exec 3<&-
[ "$status" -eq 143 ] || fail "SIGTERM exits $status"
[ -z "$rest" ] && [ ! -s "$work/err" ] || fail "SIGTERM printed: $rest $(cat "$work/err")"
# The same project as a service that names its node: the README's recipe reaches it through the
# installed start script's rpc, also with GREETER_INSTALL_DIR set (its two [i] lines go to standard
# error, so the answer stands alone on standard output).
# A node name of this run's own: the same test may run on other pairs at the same time.
node=greeter_$$
sed -i "s/mendro: \\[main_module: Greeter.CLI\\]/mendro: [node: \"$node\"]/" mix.exs
grep -qF "mendro: [node: \"$node\"]" mix.exs || fail "mix.exs: $(cat mix.exs)"
(. "$otp_env" && MIX_ENV=prod mix release --overwrite) >"$work/release-3.log" 2>&1 </dev/null \
  || fail "$(tail -20 "$work/release-3.log")"
export GREETER_INSTALL_DIR=$work/install
"$greeter" >"$work/service.log" 2>&1 &
service=$!
trap '[ -z "$service" ] || kill "$service" 2>/dev/null || true; rm -rf "$work"' EXIT
dir="$("$greeter" maintenance directory 2>/dev/null)"
[[ "$dir" == "$GREETER_INSTALL_DIR"/.mendro/greeter_erts-* ]] || fail "maintenance directory gave $dir"
# Until the service has installed this build and started its node, rpc fails.
start=$SECONDS
while still_patient "$start"; do
  reply=$("$dir/bin/greeter" rpc 'IO.puts(node() |> to_string() |> String.split("@") |> hd())' 2>&1) && break
  kill -0 "$service" 2>/dev/null || fail "the service ended: $(cat "$work/service.log")"
  sleep 0.5
done
[ "$reply" = "$node" ] || fail "rpc: $reply"
kill -TERM "$service"
wait "$service" || true
service=

echo "the quickstart packs and runs; its CLI gets strings, statuses, a quiet closed pipe, Ctrl-C and SIGTERM; a service's rpc reaches its node"
