#!/usr/bin/env bash
# tools/musl-otp/build.sh as its users call it: its env file runs erl, erlc and the compilers on
# musl, --otp-source takes an OTP source tree (Debian's unpacked source here, so the cached
# build made from it is found rather than built again) and refuses what is not one.
# Skipped when the musl OTP has not been built on this machine.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
build=$repo/tools/musl-otp/build.sh
if ! "$build" --cached; then
  echo "SKIPPED: the musl OTP is not cached on this machine; tools/musl-otp/build.sh builds it"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cache=${MENDRO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mendro}
source_tree=$(dirname "$(ls -d "$cache"/sources/erlang/*/OTP_VERSION | head -n1)")
"$build" --otp-source "$source_tree" "$work/out" 2>"$work/log" || fail "$(cat "$work/log")"
! grep -q "building" "$work/log" || fail "the source tree of the cached build was built again: $(cat "$work/log")"
[ -f "$work/out/env" ] || fail "no env file"

# The env file is POSIX sh: erl, erlc and the compilers all target musl.
(
  cd "$work"
  . "$work/out/env"
  otp=$(erl -noshell -eval 'io:put_chars(erlang:system_info(otp_release)), halt().')
  [ "$otp" = "$(cut -d. -f1 "$source_tree/OTP_VERSION")" ] || fail "erl runs OTP $otp"
  [ "$(erl -noshell -eval 'io:put_chars(atom_to_list(erlang:system_info(emu_flavor))), halt().')" = jit ] \
    || fail "no JIT"
  beam=$(dirname "$(readlink -f "$(command -v erl)")")/../erts-*/bin/beam.smp
  readelf -l $beam | grep -q 'interpreter: /lib/ld-musl-x86_64.so.1' || fail "beam.smp is not musl's"
  printf 'int main(void) { return 0; }\n' > t.c
  "$CC" -o t t.c && readelf -l t | grep -q 'interpreter: /lib/ld-musl-x86_64.so.1' || fail "\$CC is not musl's"
  # A C++ shared object as Hex packages build their NIFs needs nothing but musl's libc.
  printf '#include <stdexcept>\n#include <string>\nextern "C" int f(int n) { try { if (n) throw std::runtime_error(std::string(n, 1)); } catch (const std::exception& e) { return 1; } return 0; }\n' > t.cpp
  "$CXX" -O2 -fPIC -shared -o t.so t.cpp || fail "\$CXX -shared"
  needed=$(readelf -d t.so | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [ "$needed" = libc.so ] || fail "a C++ shared object of \$CXX needs: $needed"
  printf -- '-module(t).\n-export([f/0]).\nf() -> ok.\n' > t.erl
  erlc t.erl && [ -f t.beam ] || fail "erlc"
  sh -n "$work/out/env" || fail "env is not POSIX sh"
) || exit 1

mkdir "$work/not-otp"
if "$build" --otp-source "$work/not-otp" "$work/out2" 2>"$work/log2"; then fail "a tree without OTP_VERSION was accepted"; fi
grep -q "neither a tarball nor an OTP source tree" "$work/log2" || fail "refusal said: $(cat "$work/log2")"
echo "musl OTP: env, JIT, compilers (the C++ runtime linked statically) and --otp-source work"
