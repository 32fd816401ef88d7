# Sourced by the example service's tests (bash), after tests/support/shell.sh: starting lineserv
# launchers in the background, talking to them over loopback and stopping them. Every wait is a
# bounded loop that fails with what the service printed; nothing is timed.

# A test that fails leaves no service running: whatever it started in the background and still
# runs is killed on the way out (only running jobs: the pid of one that ended may be reused).
trap 'for pid in $(jobs -rp); do kill -KILL "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT

# start_service NAME COMMAND...: runs COMMAND in the background with its output in $work/NAME.log
# and its process ID in pid_NAME; LINESERV_PORT is 0 unless set, so the system picks a free port.
# COMMAND is a program, or a function that ends in exec, so that the ID is the service's own.
start_service() {
  local name=$1
  shift
  # Emptied here, before the background job opens it: a name started again must not show the
  # port its last service logged to wait_listening.
  : >"$work/$name.log"
  LINESERV_PORT=${LINESERV_PORT:-0} "$@" >>"$work/$name.log" 2>&1 &
  printf -v "pid_$name" %s $!
}

# wait_listening NAME: waits until the service logged its port, puts it into port_NAME.
wait_listening() {
  local name=$1 pid_var="pid_$1" line start=$SECONDS
  while still_patient "$start"; do
    line=$(grep -o 'listening on 127\.0\.0\.1:[0-9]*' "$work/$name.log" || true)
    if [ -n "$line" ]; then
      printf -v "port_$name" %s "${line##*:}"
      return 0
    fi
    kill -0 "${!pid_var}" 2>/dev/null || fail "$name ended before it listened: $(cat "$work/$name.log")"
    sleep 0.1
  done
  fail "$name did not listen within $MENDRO_TEST_PATIENCE seconds: $(cat "$work/$name.log")"
}

# request PORT LINE: prints the service's one-line reply to LINE, over a connection of its own.
request() {
  local fd reply
  exec {fd}<>"/dev/tcp/127.0.0.1/$1" || fail "cannot connect to port $1"
  printf '%s\n' "$2" >&"$fd"
  IFS= read -r reply <&"$fd" || reply="(connection closed)"
  exec {fd}>&-
  printf '%s\n' "$reply"
}

# expect_reply PORT LINE WANTED: fails unless the reply to LINE is WANTED.
expect_reply() {
  local got
  got=$(request "$1" "$2")
  [ "$got" = "$3" ] || fail "'$2' on port $1 gave '$got', wanted '$3'"
}

# stop_service NAME [SIGNAL]: sends SIGNAL (TERM by default) and puts the exit status into
# status_NAME.
stop_service() {
  local name=$1 pid_var="pid_$1" status=0
  kill "-${2:-TERM}" "${!pid_var}"
  { wait "${!pid_var}"; } 2>/dev/null || status=$?
  printf -v "status_$name" %s "$status"
}

# expect_log NAME TEXT: waits until the service's output has a line holding TEXT (Logger writes
# after the request that logs has been answered), for as long as the service runs: once it has
# ended, what it wrote is all there is.
expect_log() {
  local pid_var="pid_$1" start=$SECONDS
  while still_patient "$start"; do
    grep -qF -- "$2" "$work/$1.log" && return 0
    if ! kill -0 "${!pid_var}" 2>/dev/null; then
      grep -qF -- "$2" "$work/$1.log" && return 0
      fail "$1 ended without logging '$2': $(cat "$work/$1.log")"
    fi
    sleep 0.1
  done
  fail "$1 did not log '$2' within $MENDRO_TEST_PATIENCE seconds: $(cat "$work/$1.log")"
}

# with_own_tmp SCRIPT: runs the bash SCRIPT as root in a private mount namespace with a /tmp of its
# own (a fresh tmpfs), the work directory seen at /mnt (bound there first, so that it stays in sight
# once /tmp is replaced), with work=/mnt/inside, fail, the functions of this file and
# XDG_DATA_HOME=/mnt/data.
with_own_tmp() {
  cp "${BASH_SOURCE[0]}" "$work/service.sh"
  unshare --mount --propagation private bash -euo pipefail -c '
mount --bind "$1" /mnt
mount -t tmpfs -o mode=1777 tmpfs /tmp
work=/mnt/inside
mkdir "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
. /mnt/service.sh
export XDG_DATA_HOME=/mnt/data
eval "$2"' bash "$work" "$1"
}
