# Sourced by the shell tests (bash): repo, the checkout; work, a private directory removed at exit;
# fail; and the skip of a test whose musl OTP is not cached.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/mendro-test-XXXXXX")
file_servers=()
trap 'for pid in "${file_servers[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# How long a wait for an event may last before the test fails: long enough for a busy 2-core
# machine, where starting a runtime or stopping one can take minutes. Each wait also ends as soon
# as what it waits on can no longer come (the process it watches ended), so a real fault fails at
# once. MENDRO_TEST_PATIENCE sets it in seconds; it and still_patient are exported, for the
# scripts a test runs in a namespace of their own.
export MENDRO_TEST_PATIENCE=${MENDRO_TEST_PATIENCE:-300}
# still_patient START: whether fewer than MENDRO_TEST_PATIENCE seconds passed since START (a value
# of $SECONDS).
still_patient() { [ $((SECONDS - $1)) -lt "$MENDRO_TEST_PATIENCE" ]; }
export -f still_patient

# start_file_server DIR [--tls CERT KEY]: serves DIR on 127.0.0.1 (tests/support/file_server.py,
# https with --tls) until the test ends; sets server_port once the server listens.
start_file_server() {
  local announced
  announced=$(mktemp -u "$work/server-XXXXXX")
  mkfifo "$announced"
  python3 "$repo/tests/support/file_server.py" "$@" >"$announced" 2>"$announced.log" &
  file_servers+=($!)
  server_port=
  read -r server_port <"$announced" || true
  [ -n "$server_port" ] || fail "the file server did not start: $(cat "$announced.log")"
}

# readme_block MARKER: the fenced block right after the line "<!-- MARKER -->" of the README.
readme_block() {
  awk -v marker="<!-- $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$repo/README.md"
}

# skip_unless_cached WHAT [CHOICES...]: exits 77, in one line naming WHAT, unless the musl OTP of
# tools/musl-otp/build.sh CHOICES is cached.
skip_unless_cached() {
  local what=$1
  shift
  "$repo/tools/musl-otp/build.sh" --cached "$@" && return 0
  echo "SKIPPED: $what is not cached here; tools/musl-otp/build.sh${*:+ $*} OUT_DIR builds it"
  exit 77
}
