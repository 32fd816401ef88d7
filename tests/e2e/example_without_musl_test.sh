#!/usr/bin/env bash
# The example launcher on a system where neither musl, Erlang, Elixir, OpenSSL, a C++ runtime nor
# the musl OTP (and Elixir) it was built on is installed: a private mount namespace hides them
# all, then the launcher installs the real release, runs it (crypto, TLS, its own NIF and the
# NIF's C++ library, the JIT; on OTP 27 and later JSON and :json) and uninstalls it. An aarch64
# launcher runs under emulation (registered with binfmt_misc's F flag, so the emulator needs no
# file of the system); the musl stages of both targets, the host's that assembled it included, are
# hidden with the rest of the cache.
# Needs root for the namespace; the launcher is built by scripts/build-example.
set -euo pipefail
launcher=${1:?usage: $0 LAUNCHER [MUSL_OTP_DIR]}
musl_otp=${2:-}
[ -x "$launcher" ] || { echo "no example launcher at $launcher; run scripts/build-example" >&2; exit 1; }
. "$(dirname "$0")/../support/shell.sh"
cp "$launcher" "$work/quarn_cli"
case $(readelf -h "$launcher" | sed -n 's/^ *Machine: *//p') in
  AArch64) loader=ld-musl-aarch64.so.1 ;;
  *) loader=ld-musl-x86_64.so.1 ;;
esac
cache=${MENDRO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mendro}

# The work directory is bound to /mnt first, so that it stays in sight (also when it, or the
# checkout, lies below /tmp) once /tmp is hidden: a private /tmp makes the launcher deploy its
# loader afresh rather than find a copy of it there.
unshare --mount --propagation private bash -euo pipefail -c '
mount --bind "$1" /mnt
launcher=/mnt/quarn_cli work=/mnt
otp_dirs=()
if [ -n "$2" ]; then
  for link in toolchain openssl otp elixir host/toolchain host/openssl host/otp host/elixir; do
    [ ! -e "$2/$link" ] || otp_dirs+=("$(readlink -f "$2/$link")")
  done
fi
for dir in /usr/lib/x86_64-linux-musl /usr/lib/aarch64-linux-musl /usr/lib/musl /usr/lib/erlang \
    /usr/lib/elixir /usr/lib/ssl /etc/ssl /tmp "$4" "${otp_dirs[@]}"; do
  [ -d "$dir" ] && mount -t tmpfs tmpfs "$dir"
done
for lib in /usr/lib/x86_64-linux-gnu/libssl.so* /usr/lib/x86_64-linux-gnu/libcrypto.so* \
    /usr/lib/x86_64-linux-gnu/libstdc++.so* /usr/lib/x86_64-linux-gnu/libgcc_s.so*; do
  [ -f "$lib" ] && mount --bind /dev/null "$lib"
done
fail() { echo "FAIL: $*" >&2; exit 1; }
[ ! -e "/lib/$3" ] || fail "the musl loader is still visible"
[ ! -e /usr/lib/erlang/bin/erl ] || fail "Erlang is still visible"
[ ! -s /usr/lib/x86_64-linux-gnu/libcrypto.so.3 ] || fail "the system OpenSSL is still visible"
[ ! -s /usr/lib/x86_64-linux-gnu/libstdc++.so.6 ] || fail "the system C++ runtime is still visible"
for dir in "${otp_dirs[@]}"; do
  [ ! -e "$dir" ] || [ -z "$(ls -A "$dir")" ] || fail "the musl OTP prefix $dir is still visible"
done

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

# The parts of OTP a real application needs: crypto with OpenSSL inside the runtime, ssl and
# public_key for a TLS 1.3 handshake, a NIF of the application itself, and the JIT.
[ "$("$launcher" sha256 abc)" = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad ] \
  || fail "sha256 through crypto"
out=$("$launcher" tls) || fail "tls: $out"
[ "$out" = "tls: tlsv1.3 aes_256_gcm echoed \"ping\"" ] || fail "tls said: $out"
[ "$("$launcher" add 2 40)" = 42 ] || fail "the NIF"
# Its C++ part: std::string, and an exception thrown and caught inside it.
[ "$("$launcher" title "hello wIDE  world")" = "Hello Wide  World" ] || fail "the NIF'"'"'s C++ part"
status=0; out=$("$launcher" title "  " 2>&1) || status=$?
[ "$status" -eq 1 ] && [ "$out" = "quarn_cli: title: no word to title-case in 2 byte(s)" ] \
  || fail "the C++ exception: status $status, said: $out"
out=$("$launcher" info)
grep -qxF "emu_flavor: jit" <<<"$out" || fail "no JIT: $out"
grep -q "^crypto: OpenSSL .* (static)$" <<<"$out" || fail "crypto is not linked statically: $out"
# Built on Elixir 1.18 and OTP 27 or later, the example has a json command (JSON and :json).
if [ "$(sed -n "s/^otp: //p" <<<"$out")" -ge 27 ]; then
  out=$("$launcher" json a "b c") || fail "json: $out"
  [ "$out" = "json: {\"args\":[\"a\",\"b c\"]} decodes" ] || fail "json said: $out"
fi

answer=$(printf "y\n" | "$launcher" maintenance uninstall 2>/dev/null)
[ "$answer" = "[?] Please confirm this action [y/n]: [i] Deleting directory: $install_dir
[i] Uninstall complete!
[i] Quitting." ] || fail "uninstall said: $answer"
[ ! -e "$install_dir" ] || fail "$install_dir still exists"
echo "example launcher ran without musl or Erlang on the host"
' bash "$work" "$musl_otp" "$loader" "$cache"
