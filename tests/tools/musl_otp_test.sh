#!/usr/bin/env bash
# tools/musl-otp/build.sh as its users call it: its env file runs erl, erlc and the compilers on
# musl, --otp-source takes an OTP source tree (Debian's unpacked source here, so the cached
# build made from it is found rather than built again) and refuses what is not one; the Elixir
# chosen with it is checked against it; the source fixes; no test code where a release copies from.
# Skipped when the musl OTP has not been built on this machine.
set -euo pipefail
. "$(dirname "$0")/../support/shell.sh"
skip_unless_cached "the musl OTP"
build=$repo/tools/musl-otp/build.sh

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
  readelf -l $beam | grep -q "interpreter: /lib/ld-musl-$(uname -m).so.1" || fail "beam.smp is not musl's"
  # The runtime allocates through the mimalloc linked into it.
  verbose=$(MIMALLOC_VERBOSE=1 erl -noshell -eval 'halt().' 2>&1)
  grep -q '^mimalloc: process init' <<<"$verbose" || fail "the runtime does not run on mimalloc"
  printf 'int main(void) { return 0; }\n' > t.c
  "$CC" -o t t.c && readelf -l t | grep -q "interpreter: /lib/ld-musl-$(uname -m).so.1" || fail "\$CC is not musl's"
  # A C++ shared object as Hex packages build their NIFs needs nothing but musl's libc.
  printf '#include <stdexcept>\n#include <string>\nextern "C" int f(int n) { try { if (n) throw std::runtime_error(std::string(n, 1)); } catch (const std::exception& e) { return 1; } return 0; }\n' > t.cpp
  "$CXX" -O2 -fPIC -shared -o t.so t.cpp || fail "\$CXX -shared"
  needed=$(readelf -d t.so | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [ "$needed" = libc.so ] || fail "a C++ shared object of \$CXX needs: $needed"
  # The toolchain's own compilers see musl's headers alone, never the build machine's C library's,
  # and a C++ exception unwinds in a program linked statically, with the C++ runtime inside a
  # dynamic one (the unwinder finds its tables through dl_iterate_phdr), and against the
  # toolchain's libstdc++.so.6, which needs nothing but musl's libc.
  tc=$MENDRO_MUSL_OTP/toolchain/bin/$(uname -m)-linux-musl
  sysroot_lib=$MENDRO_MUSL_OTP/toolchain/$(uname -m)-linux-musl/lib
  printf '#include <stdio.h>\n#ifdef __GLIBC__\n#error glibc\n#endif\nint main(void) { return 0; }\n' > h.c
  "$tc-gcc" -c -o h.o h.c 2>/dev/null || fail "the toolchain's gcc reads the GNU C library's headers"
  printf '#include <cstdio>\n#include <stdexcept>\nint main() { try { throw std::runtime_error("caught"); } catch (const std::exception& e) { std::puts(e.what()); } }\n' > u.cpp
  for link in -static "-static-libstdc++ -static-libgcc" -shared-runtime; do
    # shellcheck disable=SC2086
    "$tc-g++" -O2 ${link/-shared-runtime/} -o u u.cpp || fail "g++ $link"
    [ "$(LD_LIBRARY_PATH=$sysroot_lib ./u)" = caught ] || fail "the exception of a program linked with $link was not caught"
  done
  [ "$(readelf -d u | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')" = "libstdc++.so.6 libc.so " ] \
    || fail "a program of the toolchain's g++ needs: $(readelf -d u | grep NEEDED)"
  [ "$(readelf -d "$sysroot_lib/libstdc++.so.6" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')" = libc.so ] \
    || fail "the toolchain's libstdc++.so.6 needs more than musl's libc"
  # 16-byte atomics, which x86-64 leaves to libatomic, link into a NIF from the toolchain's.
  printf '#include <atomic>\nstruct P { long a, b; };\nextern "C" bool g(std::atomic<P>* p) { P e{1, 2}; return p->compare_exchange_strong(e, P{3, 4}); }\n' > a.cpp
  "$CXX" -O2 -fPIC -shared -o a.so a.cpp -latomic || fail "\$CXX -shared with -latomic"
  [ "$(readelf -d a.so | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')" = libc.so ] || fail "a NIF with libatomic needs more than musl's libc"
  printf -- '-module(t).\n-export([f/0]).\nf() -> ok.\n' > t.erl
  erlc t.erl && [ -f t.beam ] || fail "erlc"
  sh -n "$work/out/env" || fail "env is not POSIX sh"
  # Neither crypto's test engine nor the build tool yielding_c_fun is where a release copies
  # from; a release that wants the engine builds it as docs/otp-pairs.md says, and crypto loads it.
  root=$(dirname "$(dirname "$(readlink -f "$(command -v erl)")")")
  ! ls "$root"/lib/crypto-*/priv/lib/otp_test_engine* >/dev/null 2>&1 || fail "crypto's test engine was built"
  ! ls "$root"/erts-*/bin/yielding_c_fun >/dev/null 2>&1 && [ -x "$root/bin/yielding_c_fun" ] \
    || fail "yielding_c_fun is not in the root's bin alone"
  "$CC" -shared -fPIC -O2 -I"$MENDRO_MUSL_OTP/openssl/include" -o otp_test_engine.so \
    "$source_tree/lib/crypto/c_src/otp_test_engine.c" "$MENDRO_MUSL_OTP/openssl/lib/libcrypto.a" 2>/dev/null \
    || fail "the test engine does not build"
  [ "$(readelf -d otp_test_engine.so | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')" = libc.so ] \
    || fail "the test engine needs more than musl's libc"
  # OTP 25's crypto has no engines on OpenSSL 3 (every engine function says notsup).
  id=$(erl -noshell -eval 'io:put_chars(try crypto:engine_load(<<"dynamic">>, [{<<"SO_PATH">>,
    <<"'"$PWD"'/otp_test_engine.so">>}, <<"LOAD">>], []) of {ok, E} -> crypto:engine_get_id(E)
    catch error:notsup -> "notsup" end), halt().')
  [ "$id" = MD5 ] || { [ "$id" = notsup ] && [ "$otp" -le 25 ]; } || fail "crypto did not load the test engine: $id"
) || exit 1

# The env puts Debian's Elixir first on PATH, ahead of any other; an Elixir that cannot run on
# the OTP is refused before anything is built, in one line naming both versions.
[ "$(. "$work/out/env" && command -v elixir)" = /usr/lib/elixir/bin/elixir ] || fail "Debian's elixir is not first on PATH"
otp=$(cut -d. -f1 "$source_tree/OTP_VERSION")
mkdir -p "$work/elixir-src" "$work/fake-bin"
echo 9.0.0 > "$work/elixir-src/VERSION"
if "$build" --otp-source "$source_tree" --elixir-source "$work/elixir-src" "$work/out2" 2>"$work/log2"; then
  fail "Elixir 9.0.0 was accepted for OTP $otp"
fi
[ "$(cat "$work/log2")" = "musl-otp: error: the given Elixir 9.0.0 does not run on OTP $otp (it runs on OTP 27 or newer): choose an Elixir for OTP $otp with --elixir VERSION or --elixir-source DIR_OR_TARBALL, or another OTP with --otp VERSION" ] \
  || fail "the refusal said: $(cat "$work/log2")"

# --keep-elixir: the Elixir on PATH (a stand-in that only tells its version) is checked when the env
# is built and each time it is sourced; the env leaves it first on PATH.
fake_elixir() { printf '#!/bin/sh\n[ "$1" = --short-version ] && echo %s\n' "$1" > "$work/fake-bin/elixir"; chmod +x "$work/fake-bin/elixir"; }
fake_elixir 9.0.0
if PATH=$work/fake-bin:$PATH "$build" --otp-source "$source_tree" --keep-elixir "$work/out3" 2>"$work/log3"; then
  fail "a kept Elixir 9.0.0 was accepted for OTP $otp"
fi
grep -qF "the ($work/fake-bin/elixir) Elixir 9.0.0 does not run on OTP $otp" "$work/log3" || fail "the refusal said: $(cat "$work/log3")"
fake_elixir 1.14.0
PATH=$work/fake-bin:$PATH "$build" --otp-source "$source_tree" --keep-elixir "$work/out3" 2>"$work/log3" || fail "$(cat "$work/log3")"
sh -n "$work/out3/env" || fail "the env of --keep-elixir is not POSIX sh"
(PATH=$work/fake-bin:$PATH; . "$work/out3/env"; [ "$(command -v elixir)" = "$work/fake-bin/elixir" ]) 2>"$work/log4" \
  || fail "the kept elixir is not first on PATH"
[ ! -s "$work/log4" ] || fail "sourcing the env said: $(cat "$work/log4")"
fake_elixir 9.0.0
(PATH=$work/fake-bin:$PATH; . "$work/out3/env") 2>"$work/log4"
[ "$(wc -l < "$work/log4")" = 1 ] && grep -qF "Elixir 9.0.0 does not run on OTP $otp" "$work/log4" \
  || fail "sourcing the env with a switched Elixir said: $(cat "$work/log4")"

# Paths that hold a quote and a space are written into the env and the compilers as sh words.
odd="$work/it's an env"
fake_elixir 1.14.0
PATH=$work/fake-bin:$PATH "$build" --otp-source "$source_tree" --keep-elixir "$odd" 2>"$work/log5" || fail "$(cat "$work/log5")"
(
  PATH=$work/fake-bin:$PATH
  . "$odd/env"
  [ "$MENDRO_MUSL_OTP" = "$odd" ] || fail "MENDRO_MUSL_OTP is $MENDRO_MUSL_OTP"
  printf 'int main(void) { return 0; }\n' > "$work/odd.c"
  "$CC" -o "$work/odd" "$work/odd.c" && "$work/odd" || fail "\$CC in a path with a quote"
) 2>"$work/log6" || fail "$(cat "$work/log6")"
[ ! -s "$work/log6" ] || fail "sourcing the env in a path with a quote said: $(cat "$work/log6")"

# A Debian dfsg tree lacks common_test's two scripts: stand-ins, and one line; Debian's own
# patched tree names none.
(
  MUSL_OTP_DIR=$repo/tools/musl-otp
  . "$MUSL_OTP_DIR/otp-fixes.sh"
  tree=$work/dfsg/lib/common_test/priv
  mkdir -p "$tree"
  printf 'JS = jquery-latest.js jquery.tablesorter.min.js \n' > "$tree/Makefile.in"
  [ "$(otp_fix_web_files "$work/dfsg" | wc -l)" = 1 ] || fail "not one line for the stand-ins"
  [ -s "$tree/jquery-latest.js" ] && [ -s "$tree/jquery.tablesorter.min.js" ] || fail "no stand-ins"
  [ -z "$(otp_fix_web_files "$work/dfsg")" ] || fail "stand-ins again"
  printf 'JS =\nJS = jquery-latest.js\n' > "$tree/Makefile.in"
  rm "$tree"/*.js
  [ -z "$(otp_fix_web_files "$work/dfsg")" ] && [ ! -e "$tree/jquery-latest.js" ] || fail "stand-ins for Debian's tree"
) || exit 1

# A version no Debian suite serves comes from the kept directory of upstream tarballs, the newest
# that matches; without it, one line names the file, where it goes and upstream's URL for it.
(
  MUSL_OTP_DIR=$repo/tools/musl-otp
  . "$MUSL_OTP_DIR/lib.sh"
  . "$MUSL_OTP_DIR/sources.sh"
  SOURCE_DIR_DEBIAN=$work/no-debian-tarballs SOURCE_DIR_KEPT=$work/kept OFFLINE=1
  mkdir -p "$SOURCE_DIR_KEPT"
  for f in elixir-1.20.1.tar.gz elixir-1.20.3.tar.gz elixir-1.2.0.tar.gz otp_src_29.1.1.tar.gz otp_src_28.3.tar.gz; do
    : > "$SOURCE_DIR_KEPT/$f"
  done
  for case in "elixir-lang 1.20 elixir-1.20.3.tar.gz" "elixir-lang 1.20.1 elixir-1.20.1.tar.gz" \
      "elixir-lang 1.2 elixir-1.2.0.tar.gz" "erlang 29 otp_src_29.1.1.tar.gz" "erlang 28.3 otp_src_28.3.tar.gz"; do
    set -- $case
    [ "$(resolve_source "$1" "$2")" = "$SOURCE_DIR_KEPT/$3" ] || fail "$1 $2 is not the kept $3"
  done
  ! resolve_source elixir-lang 1.21 >/dev/null 2>&1 || fail "a kept source for Elixir 1.21"
) || exit 1
if "$build" --elixir 1.19.99 --source-dir "$work/kept" "$work/out2" 2>"$work/log2"; then
  fail "Elixir 1.19.99 was found"
fi
[ "$(wc -l < "$work/log2")" = 1 ] && grep -qF "no source of Elixir 1.19.99 (Debian offers " "$work/log2" \
  && grep -qF "; put upstream's elixir-1.19.99.tar.gz (the source archive of the tag v1.19.99) into the source directory $work/kept, or build from any tarball with --elixir-source" "$work/log2" \
  || fail "a missing source said: $(cat "$work/log2")"

mkdir "$work/not-otp"
if "$build" --otp-source "$work/not-otp" "$work/out2" 2>"$work/log2"; then fail "a tree without OTP_VERSION was accepted"; fi
grep -q "neither a tarball nor an OTP source tree" "$work/log2" || fail "refusal said: $(cat "$work/log2")"
echo "musl OTP: env, JIT, compilers (the C++ runtime linked statically), Elixir choice, --otp-source and source fixes work"
