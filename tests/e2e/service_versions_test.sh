#!/usr/bin/env bash
# The example service under load while a newer version installs and starts beside it: the older
# one loses no request, still reads its priv/ files, loads a module it had not loaded, logs, and
# stops on SIGTERM with status 0; the newer one's next run, once the older one has stopped, removes
# the older installation. The launchers are built by scripts/build-example.
set -euo pipefail
v1=${1:?usage: $0 LAUNCHER_V1 LAUNCHER_V2}
v2=${2:?usage: $0 LAUNCHER_V1 LAUNCHER_V2}
for launcher in "$v1" "$v2"; do
  [ -x "$launcher" ] || { echo "no example service at $launcher; run scripts/build-example" >&2; exit 1; }
done
. "$(dirname "$0")/../support/shell.sh"
. "$(dirname "$0")/service.sh"
export XDG_DATA_HOME=$work/data
cp "$v1" "$work/lineserv-1"
cp "$v2" "$work/lineserv-2"

clients=8 requests=150
sha_abc="sha: $(printf abc | sha256sum | cut -d' ' -f1)"

# client N: one connection for a fixed number of requests before the newer version is up, a new one
# for as many after it; every reply is checked, a refused connection or a closed one counts every
# request it lost. Writes the count of wrong replies to client-N.
client() {
  local fd wrong=0 reply i
  local -a lines=(ping "sha abc" file) wanted=(pong "$sha_abc" "file: Welcome to lineserv.")
  set +e
  trap '' PIPE
  for phase in before after; do
    if [ "$phase" = after ]; then
      local start=$SECONDS
      while [ ! -e "$work/v2-up" ] && still_patient "$start"; do sleep 0.1; done
    fi
    if ! exec {fd}<>"/dev/tcp/127.0.0.1/$port_v1"; then
      wrong=$((wrong + requests))
      echo "client $1 $phase: connection refused" >>"$work/wrong"
      continue
    fi
    for ((i = 0; i < requests; i++)); do
      printf '%s\n' "${lines[i % 3]}" >&"$fd"
      IFS= read -r reply <&"$fd" || reply="(connection closed)"
      [ "$reply" = "${wanted[i % 3]}" ] || { wrong=$((wrong + 1)); echo "client $1 $phase: '$reply'" >>"$work/wrong"; }
    done
    exec {fd}>&-
  done 2>/dev/null
  echo "$wrong" >"$work/client-$1"
}

start_service v1 "$work/lineserv-1"
wait_listening v1
v1_dir=$("$work/lineserv-1" maintenance directory)
expect_reply "$port_v1" version "version: 1.0.0"

client_pids=()
for n in $(seq "$clients"); do
  client "$n" &
  client_pids+=($!)
done
# The newer version's first run, on another port, while the older one serves.
start_service v2 "$work/lineserv-2"
wait_listening v2
touch "$work/v2-up"
for pid in "${client_pids[@]}"; do wait "$pid"; done
expect_reply "$port_v2" version "version: 2.0.0"
expect_log v2 "[l] Kept older version (v1.0.0): in use by process $pid_v1"

wrong=0
for n in $(seq "$clients"); do wrong=$((wrong + $(cat "$work/client-$n"))); done
[ "$wrong" -eq 0 ] || fail "$wrong of $((clients * requests * 2)) requests to 1.0.0 went wrong: $(head -5 "$work/wrong")"

# What a running release needs from its installation long after it started.
[ -f "$v1_dir/_metadata.json" ] || fail "1.0.0's installation went while it ran"
expect_reply "$port_v1" file "file: Welcome to lineserv."
expect_reply "$port_v1" lazy "lazy: 55 (loaded now)"
expect_reply "$port_v1" "log after the newer version" "log: ok"
expect_log v1 "client says: after the newer version"
stop_service v1
[ "$status_v1" -eq 0 ] || fail "1.0.0 exited with $status_v1 on SIGTERM: $(cat "$work/v1.log")"
expect_log v1 "lineserv 1.0.0 stopping"
expect_log v1 "lineserv 1.0.0 stopped"

# Once the older one has stopped, the newer one's next run removes its installation.
stop_service v2
[ "$status_v2" -eq 0 ] || fail "2.0.0 exited with $status_v2 on SIGTERM: $(cat "$work/v2.log")"
start_service v2_again "$work/lineserv-2"
wait_listening v2_again
expect_log v2_again "[l] Uninstalled older version (v1.0.0)"
[ ! -e "$v1_dir" ] || fail "1.0.0's installation is still there after 2.0.0 ran again"
stop_service v2_again
[ "$status_v2_again" -eq 0 ] || fail "2.0.0 exited with $status_v2_again on SIGTERM"
echo "1.0.0 served ${clients}x$((requests * 2)) requests while 2.0.0 installed beside it, and stopped cleanly"
