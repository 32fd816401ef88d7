# Sourced by the shell tests (bash): repo, the checkout; work, a private directory removed at exit;
# fail; and the skip of a test whose musl OTP is not cached.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/mendro-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# skip_unless_cached WHAT [CHOICES...]: exits 77, in one line naming WHAT, unless the musl OTP of
# tools/musl-otp/build.sh CHOICES is cached.
skip_unless_cached() {
  local what=$1
  shift
  "$repo/tools/musl-otp/build.sh" --cached "$@" && return 0
  echo "SKIPPED: $what is not cached here; tools/musl-otp/build.sh${*:+ $*} OUT_DIR builds it"
  exit 77
}
