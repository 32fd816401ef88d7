#!/usr/bin/env bash
# The example launcher on a system where neither musl nor Erlang is installed: a private mount
# namespace hides both, then the launcher installs the real release, runs it and uninstalls it.
# Needs root for the namespace; the launcher is built by scripts/build-example.
set -euo pipefail
launcher=${1:?usage: $0 LAUNCHER}
[ -x "$launcher" ] || { echo "no example launcher at $launcher; run scripts/build-example" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$launcher" "$work/quarn_cli"

# The work directory is bound to /mnt first, so that it stays in sight (also when it, or the
# checkout, lies below /tmp) once /tmp is hidden: a private /tmp makes the launcher deploy its
# loader afresh rather than find a copy of it there.
unshare --mount --propagation private bash -euo pipefail -c '
mount --bind "$1" /mnt
launcher=/mnt/quarn_cli work=/mnt
for dir in /usr/lib/x86_64-linux-musl /usr/lib/musl /usr/lib/erlang /usr/lib/elixir /tmp; do
  [ -d "$dir" ] && mount -t tmpfs tmpfs "$dir"
done
fail() { echo "FAIL: $*" >&2; exit 1; }
[ ! -e /lib/ld-musl-x86_64.so.1 ] || fail "the musl loader is still visible"
[ ! -e /usr/lib/erlang/bin/erl ] || fail "Erlang is still visible"

export XDG_DATA_HOME=$work/data
out=$("$launcher" args "two words" "" maintenance)
install_dir=$("$launcher" maintenance directory)
grep -qxF "arg 1: \"two words\"" <<<"$out" || fail "arguments: $out"
grep -qxF "arg 2: \"\"" <<<"$out" || fail "empty argument: $out"
grep -qxF "arg 3: \"maintenance\"" <<<"$out" || fail "later maintenance argument: $out"
grep -qxF "RELEASE_ROOT=\"$install_dir\"" <<<"$out" || fail "RELEASE_ROOT: $out"
[ -f "$install_dir/_metadata.json" ] || fail "no metadata file in $install_dir"

status=0; "$launcher" exit 7 || status=$?
[ "$status" -eq 7 ] || fail "exit status $status, wanted 7"
[ "$("$launcher" greet Ada)" = "Hello, Ada!" ] || fail "greet"

answer=$(printf "y\n" | "$launcher" maintenance uninstall 2>/dev/null)
[ "$answer" = "[?] Please confirm this action [y/n]: [i] Deleting directory: $install_dir
[i] Uninstall complete!
[i] Quitting." ] || fail "uninstall said: $answer"
[ ! -e "$install_dir" ] || fail "$install_dir still exists"
echo "example launcher ran without musl or Erlang on the host"
' bash "$work"
