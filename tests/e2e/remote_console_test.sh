#!/usr/bin/env bash
# A remote console on a running packed release, where no Erlang and no terminfo database of the
# common terminals is installed: the launcher runs the release with a node name, and
# `bin/RELEASE remote` of its installation directory, started in a pseudo-terminal for each of
# a few common terminals (and one that only a database in a usual directory knows), opens the
# line editor's shell on that node (not the limited one), evaluates an expression there and
# quits through the shell's job control, leaving the node running. The same with the runtime's
# own `erl -remsh`.
# Needs root for the mount namespace.
#
#   remote_console_test.sh LAUNCHER [ARGUMENTS THAT KEEP IT RUNNING...]
set -euo pipefail
launcher=${1:?usage: $0 LAUNCHER [ARGUMENTS...]}
shift
[ -x "$launcher" ] || { echo "no launcher at $launcher; run scripts/build-example" >&2; exit 1; }
. "$(dirname "$0")/../support/shell.sh"
cp "$launcher" "$work/service"
cp "$repo/tests/support/pty_session.py" "$work/"

# A terminal only a database knows, compiled here, for the database the runtime still reads.
printf 'mendro-term|a terminal only the database knows,\n\tuse=xterm-256color,\n' > "$work/mendro-term.src"
tic -x -o "$work/terminfo" "$work/mendro-term.src"

# The work directory is bound to /mnt, so that it stays in sight when /tmp is hidden. The
# database's directories are emptied; one of them then holds that terminal alone.
unshare --mount --propagation private bash -euo pipefail -c '
mount --bind "$1" /mnt
shift
work=/mnt
for dir in /usr/share/terminfo /lib/terminfo /etc/terminfo /usr/lib/terminfo /usr/lib/erlang /tmp; do
  [ -d "$dir" ] && mount -t tmpfs tmpfs "$dir"
done
# The working directory may have been below /tmp (a checkout there).
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -z "$(find /usr/share/terminfo /lib/terminfo -mindepth 1)" ] || fail "a terminfo database is still visible"
cp -a "$work/terminfo/." /usr/share/terminfo/
unset TERMINFO TERMINFO_DIRS
export HOME=$work/home XDG_DATA_HOME=$work/data
mkdir -p "$HOME"

install_dir=$("$work/service" maintenance directory)
node=mendro_console_$$ host=$(hostname -s)
# A name server of its own, stopped at the end: a node started here would leave one running.
export ERL_EPMD_PORT=$((20000 + $$ % 20000))
service=
stop() {
  [ -z "$service" ] || { kill "$service" 2>/dev/null; wait "$service"; } || true
  ls "$install_dir"/erts-*/bin/epmd >/dev/null 2>&1 && "$install_dir"/erts-*/bin/epmd -kill >/dev/null 2>&1 || true
}
trap stop EXIT
ERL_AFLAGS="-sname $node" "$work/service" "$@" >"$work/service.log" 2>&1 &
service=$!
export RELEASE_NODE=$node@$host
release= start=$SECONDS
while still_patient "$start"; do
  kill -0 $service 2>/dev/null || fail "the service ended: $(cat "$work/service.log")"
  [ -n "$release" ] || release=$(basename "$(ls "$install_dir"/releases/*/*.rel 2>/dev/null)" .rel)
  [ -n "$release" ] && "$install_dir/bin/$release" pid >/dev/null 2>&1 && break
  sleep 0.1
done
[ "$("$install_dir/bin/$release" pid)" = "$service" ] || fail "the node is not the launcher'"'"'s process"

# A value only the service has, its operating system pid, evaluated on the node; then Ctrl+G
# and q, the shell'"'"'s job control, which the limited shell does not have.
session() {
  local expr=$1 prompt=$2
  shift 2
  printf "%s\n" "expect $prompt" "send $expr\r" "expect service pid $service" "expect $prompt" \
    "send \x07" "expect -->" "send q\r" exit > "$work/steps"
  out=$(python3 "$work/pty_session.py" "$work/steps" "$@") || fail "$*: see above"
  ! grep -q "limited shell" <<<"$out" || fail "$*: the limited shell: $out"
}
for term in xterm-256color tmux-256color linux vt100 mendro-term; do
  TERM=$term session "IO.puts(\"service pid #{System.pid()}\")" "iex\\($node@$host\\)[0-9]+> " \
    "$install_dir/bin/$release" remote
done
cookie=$(cat "$install_dir/releases/COOKIE")
TERM=xterm session "io:format(\"service pid ~s~n\", [os:getpid()])." "\\($node@$host\\)[0-9]+> " \
  "$install_dir"/erts-*/bin/erl -boot "$(ls -d "$install_dir"/releases/*/)start_clean" \
  -boot_var RELEASE_LIB "$install_dir/lib" -sname "console_$$" -setcookie "$cookie" -remsh "$node@$host"
kill -0 $service || fail "the service stopped with the console"
stop
service=
echo "remote console: a real shell on the running release, with no terminfo database"
' bash "$work" "$@"
