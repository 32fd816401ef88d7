#!/usr/bin/env bash
# The example service, run by root, on a machine whose /tmp is emptied under it (a reboot's or a
# cleaner's work), after which another user runs the executable first and so deploys the shared
# loader as theirs. Root's next run beside the running service switches the installation to a
# loader of its own, in one line, without waiting for the service; the programs the service starts
# afterwards run on that loader; the other user's file stays as it was. In a private mount
# namespace with a /tmp of its own. Needs root; the launcher is built by scripts/build-example.
set -euo pipefail
launcher=${1:?usage: $0 LAUNCHER}
[ -x "$launcher" ] || { echo "no example service at $launcher; run scripts/build-example" >&2; exit 1; }
. "$(dirname "$0")/../support/shell.sh"
. "$(dirname "$0")/service.sh"
cp "$launcher" "$work/lineserv"
chmod 755 "$work"

with_own_tmp '
ran="^spawn: epmd exited [0-9]+: epmd: "

start_service served /mnt/lineserv
wait_listening served
got=$(request "$port_served" spawn)
[[ "$got" =~ $ran ]] || fail "before the cleaning, spawn gave: $got"
loader=$(ls /tmp/libc-musl-*.so)
installation=$(/mnt/lineserv maintenance directory)

# Emptied, and the other user first.
rm "$loader"
mkdir /mnt/other
chown 65534:65534 /mnt/other
setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH="$PATH" HOME=/mnt/other \
  /mnt/lineserv maintenance directory >/dev/null
[ "$(stat -c %u "$loader")" = 65534 ] || fail "the other user did not deploy the shared loader"
theirs=$(stat -c %i:%Y:%u "$loader")

# Root runs the executable again beside its service: a second instance, on a port of its own.
start_service again /mnt/lineserv
wait_listening again
stop_service again
[ "$status_again" -eq 0 ] || fail "the second instance ended with $status_again: $(cat "$work/again.log")"
switched=$(grep -c "this installation runs on a loader of its own from now on: $installation/libc-musl-" "$work/again.log" || true)
[ "$switched" -eq 1 ] || fail "not one line about the switch: $(cat "$work/again.log")"
grep -q "^\[l\] $loader: something there belongs to another user" "$work/again.log" ||
  fail "the line does not say why: $(cat "$work/again.log")"

# The service ran on; what it starts now runs on the installation'"'"'s own loader.
kill -0 "$pid_served" || fail "the service ended"
got=$(request "$port_served" spawn)
[[ "$got" =~ $ran ]] || fail "after the switch, spawn gave: $got"
for program in "$installation"/erts-*/bin/epmd "$installation"/erts-*/bin/erlexec; do
  grep -qF "$installation/libc-musl-" "$program" || fail "$program does not name the own loader"
  ! grep -qF "$loader" "$program" || fail "$program still names the shared loader"
done
[ "$(stat -c %i:%Y:%u "$loader")" = "$theirs" ] || fail "the other user'"'"'s loader was changed"

# Later runs say nothing about it.
start_service later /mnt/lineserv
wait_listening later
stop_service later
! grep -q "loader of its own" "$work/later.log" || fail "a later run spoke of the switch: $(cat "$work/later.log")"
stop_service served
[ "$status_served" -eq 0 ] || fail "exit status $status_served on SIGTERM: $(cat "$work/served.log")"
'
echo "root's service ran on across the switch to its own loader after another user deployed the shared one"
