#!/usr/bin/env bash
# A long-running service whose /tmp is cleaned by age: systemd-tmpfiles passes over the loader the
# launcher deployed there (a sticky file), so that the service resolves names and starts the
# runtime's programs afterwards; a loader removed all the same is put back by the next run. In a private mount namespace with a /tmp of its own and a rule that
# takes everything not excluded, whatever its age. Needs root; the launcher is built by
# scripts/build-example.
set -euo pipefail
launcher=${1:?usage: $0 LAUNCHER}
[ -x "$launcher" ] || { echo "no example service at $launcher; run scripts/build-example" >&2; exit 1; }
command -v systemd-tmpfiles >/dev/null || { echo "SKIPPED: no systemd-tmpfiles here"; exit 77; }
. "$(dirname "$0")/../support/shell.sh"
. "$(dirname "$0")/service.sh"
cp "$launcher" "$work/lineserv"

with_own_tmp '
start_service cleaned /mnt/lineserv
wait_listening cleaned
loader=$(ls /tmp/libc-musl-*.so)
touch /tmp/left-behind
echo "q /tmp 1777 root root 0" >/mnt/tmp.conf
systemd-tmpfiles --clean /mnt/tmp.conf
[ ! -e /tmp/left-behind ] || fail "the age rule removed nothing"
[ -f "$loader" ] || fail "the cleaner removed the loader under the running service"

# The first lookup starts the resolver, a program of the runtime, through that loader.
expect_reply "$port_cleaned" "resolve localhost" "resolve: 127.0.0.1"
ran="^spawn: epmd exited [0-9]+: epmd: "
got=$(request "$port_cleaned" spawn)
[[ "$got" =~ $ran ]] || fail "spawn gave: $got"

# Removed all the same (by hand, or by a cleaner that ignores the bit): programs of the runtime no
# longer start, until any run of the executable puts the file back.
rm "$loader"
got=$(request "$port_cleaned" spawn)
[[ ! "$got" =~ $ran ]] || fail "with the loader gone, spawn gave: $got"
/mnt/lineserv maintenance directory >/dev/null
got=$(request "$port_cleaned" spawn)
[[ "$got" =~ $ran ]] || fail "with the loader back, spawn gave: $got"
stop_service cleaned
[ "$status_cleaned" -eq 0 ] || fail "exit status $status_cleaned on SIGTERM: $(cat "$work/cleaned.log")"
'
echo "the loader outlived an age-based cleaning of /tmp under the running service"
