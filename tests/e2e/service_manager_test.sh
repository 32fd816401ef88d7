#!/usr/bin/env bash
# The example service run the ways a service manager runs it: with no arguments it stays up; its
# arguments reach :init.get_plain_arguments/0 and not System.argv/0; with +Bi in its vm.args a
# SIGINT on an open standard input changes nothing and SIGTERM still stops it; as PID 1 of a PID
# namespace (a container) it stops on SIGTERM; after SIGKILL the next start serves at once; with no
# HOME, as an unprivileged user, it serves from a base of its own under TMPDIR, saying so once, and
# from XDG_DATA_HOME or the install-directory variable; the installed start script evaluates code. Needs root (namespaces,
# setpriv); the launcher is built by scripts/build-example.
set -euo pipefail
launcher=${1:?usage: $0 LAUNCHER}
[ -x "$launcher" ] || { echo "no example service at $launcher; run scripts/build-example" >&2; exit 1; }
. "$(dirname "$0")/../support/shell.sh"
. "$(dirname "$0")/service.sh"
export XDG_DATA_HOME=$work/data
chmod 0755 "$work"
cp "$launcher" "$work/lineserv"

# No arguments: it serves until it is told to stop. Arguments: the application's plain arguments.
start_service plain "$work/lineserv"
wait_listening plain
expect_reply "$port_plain" args 'args: plain [] argv []'
stop_service plain
[ "$status_plain" -eq 0 ] || fail "exit status $status_plain on SIGTERM"
start_service with_args "$work/lineserv" --verbose "two words" ""
wait_listening with_args
expect_reply "$port_with_args" args 'args: plain ["--verbose", "two words", ""] argv []'
stop_service with_args

# SIGINT with standard input open (a terminal's, or a pipe a supervisor keeps): +Bi ignores it.
# Started with job control, so that the shell does not start it with SIGINT ignored already.
mkfifo "$work/stdin"
exec {hold}<>"$work/stdin"
set -m
start_service interrupted "$work/lineserv" <"$work/stdin"
set +m
wait_listening interrupted
kill -INT "$pid_interrupted"
expect_reply "$port_interrupted" ping pong
stop_service interrupted
[ "$status_interrupted" -eq 0 ] || fail "exit status $status_interrupted on SIGTERM after SIGINT"
exec {hold}>&-

# PID 1 of its own PID namespace, as in a container without an init.
start_service container unshare --fork --pid --mount-proc "$work/lineserv"
wait_listening container
expect_reply "$port_container" pid "pid: 1"
inner=$(cat /proc/"$pid_container"/task/"$pid_container"/children)
kill -TERM $inner
status=0; wait "$pid_container" || status=$?
[ "$status" -eq 0 ] || fail "as PID 1: exit status $status on SIGTERM: $(cat "$work/container.log")"
expect_log container "lineserv 1.0.0 stopped"

# A supervisor's SIGKILL after its grace period: the installation stays whole and serves again.
start_service killed "$work/lineserv"
wait_listening killed
stop_service killed KILL
[ "$status_killed" -eq 137 ] || fail "exit status $status_killed on SIGKILL"
start_service restarted "$work/lineserv"
wait_listening restarted
expect_reply "$port_restarted" file "file: Welcome to lineserv."
stop_service restarted

# What bin/lineserv of the installation does, the executable does not: eval runs there.
install_dir=$("$work/lineserv" maintenance directory)
[ "$("$install_dir/bin/lineserv" eval 'IO.puts(:hello)')" = hello ] || fail "eval in the installation"

# A .beam file in the directory the service is started from is not its code: its module that is
# loaded on the first `lazy` request comes from the installation.
mkdir "$work/planted"
PLANTED=$work/planted "$install_dir/bin/lineserv" eval '
  [{_, beam}] = Code.compile_string("defmodule Lineserv.Lazy do def answer, do: :planted end")
  File.write!(Path.join(System.fetch_env!("PLANTED"), "Elixir.Lineserv.Lazy.beam"), beam)'
in_planted() { cd "$work/planted" && exec "$work/lineserv"; }
start_service planted in_planted
wait_listening planted
expect_reply "$port_planted" lazy "lazy: 55 (loaded now)"
stop_service planted

# No HOME, as an unprivileged user (a unit's DynamicUser, nobody): it serves from a base of its own
# under TMPDIR (here the test's, not the machine's /tmp), saying so and naming the variable once;
# then either variable for a lasting place.
mkdir -m 1777 "$work/tmp"
nobody() {
  exec setpriv --reuid=65534 --regid=65534 --clear-groups \
    env -i PATH="$PATH" HOME=/nonexistent TMPDIR="$work/tmp" LINESERV_PORT="${LINESERV_PORT:-0}" "$@"
}
start_service homeless nobody "$work/lineserv"
wait_listening homeless
expect_reply "$port_homeless" ping pong
stop_service homeless
[ "$status_homeless" -eq 0 ] || fail "with no HOME: exit status $status_homeless: $(cat "$work/homeless.log")"
said=$(grep -c '^\[l\] /nonexistent/.local/share/.mendro: ' "$work/homeless.log" || true)
[ "$said" -eq 1 ] || fail "not one line about the fallback base: $(cat "$work/homeless.log")"
grep -qF "installed in $work/tmp/mendro-65534/.mendro, " "$work/homeless.log" || fail "the line names no place: $(cat "$work/homeless.log")"
grep -qF 'set `LINESERV_INSTALL_DIR`' "$work/homeless.log" || fail "the line names no variable: $(cat "$work/homeless.log")"
mkdir "$work/state" "$work/xdg"
chown 65534:65534 "$work/state" "$work/xdg"
for variable in LINESERV_INSTALL_DIR="$work/state" XDG_DATA_HOME="$work/xdg"; do
  start_service unprivileged nobody "$variable" "$work/lineserv"
  wait_listening unprivileged
  expect_reply "$port_unprivileged" "sha abc" "sha: $(printf abc | sha256sum | cut -d' ' -f1)"
  stop_service unprivileged
  [ "$status_unprivileged" -eq 0 ] || fail "with $variable: exit status $status_unprivileged"
done
[ -f "$work/state/.mendro/lineserv_erts-"*"_1.0.0/_metadata.json" ] || fail "nothing installed below LINESERV_INSTALL_DIR"
echo "the example service runs under a service manager, as PID 1 and with no HOME"
