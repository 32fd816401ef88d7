#!/usr/bin/env bash
# The stages' keys come from what shapes them: a change to a build's code, a fix script, a patch or
# a C source changes the key of the stage that uses it and of every stage built on that one, and
# nothing else; a comment changes nothing. Keys are computed without building (--keys), on copies
# of tools/musl-otp, and do not depend on where the cache lies. The CI cache's key follows the
# scripts and the choices.
set -euo pipefail
. "$(dirname "$0")/../support/shell.sh"

# The Debian source stages are keyed by the newest version the archive offers until one is built:
# a stand-in apt-cache offers one of each, so that no deb-src entries are needed.
mkdir -p "$work/bin"
printf '#!/bin/sh\n[ "$1" = showsrc ] && echo "Version: 1.0-1"\n' >"$work/bin/apt-cache"
chmod +x "$work/bin/apt-cache"
export PATH=$work/bin:$PATH

mkdir -p "$work/otp-src/erts"
echo 25.2.3 >"$work/otp-src/OTP_VERSION"
echo 'int main(void) { return 0; }' >"$work/otp-src/erts/main.c"

# keys TREE [CACHE]: the stages of the default choices (OTP from the stand-in source) and the
# launcher's, one "NAME DIRNAME" a line.
keys() {
  local tree=$1 cache=${2:-$work/cache}
  {
    MENDRO_CACHE=$cache "$tree/tools/musl-otp/build.sh" --keys --otp-source "$work/otp-src"
    MENDRO_CACHE=$cache "$tree/tools/musl-otp/launcher.sh" --keys | sed 's/^toolchain /launcher-toolchain /'
  } | while read -r name dir; do echo "$name ${dir##*/}"; done
}

# changed_stages BEFORE AFTER: the names whose directory differs.
changed_stages() {
  join <(sort "$1") <(sort "$2") | awk '$2 != $3 { print $1 }' | sort | tr '\n' ' ' | sed 's/ $//'
}

fresh_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/tools"
  cp -a "$repo/tools/musl-otp" "$work/tree/tools/"
}

# expect_rekeyed KEYS BASE CASES...: each case, "CHANGE|STAGES", made to a fresh copy, changes the
# keys that the command KEYS prints to exactly those of STAGES (space-separated) from BASE's.
expect_rekeyed() {
  local keys=$1 base=$2 c change expected got
  shift 2
  for c in "$@"; do
    change=${c%|*} expected=${c##*|}
    fresh_tree
    eval "$change"
    diff -r -q "$repo/tools/musl-otp" "$m" >/dev/null && fail "the change did nothing: $change"
    "$keys" >"$work/after"
    got=$(changed_stages "$base" "$work/after")
    [ "$got" = "$expected" ] || fail "after $change: changed ${got:-nothing}, expected ${expected:-nothing}"
  done
}

fresh_tree
keys "$work/tree" >"$work/base"
[ "$(wc -l <"$work/base")" = 9 ] || fail "expected nine stages: $(cat "$work/base")"
keys "$work/tree" "$work/elsewhere" >"$work/elsewhere.keys"
cmp -s "$work/base" "$work/elsewhere.keys" || fail "the keys depend on the cache's place: $(diff "$work/base" "$work/elsewhere.keys")"
# The launcher's toolchain is the OTP's.
[ "$(awk '$1 == "toolchain" { print $2 }' "$work/base")" = "$(awk '$1 == "launcher-toolchain" { print $2 }' "$work/base")" ] \
  || fail "launcher.sh and build.sh key the toolchain apart: $(cat "$work/base")"

m=$work/tree/tools/musl-otp
# Each case: what is changed in the copy, and the stages whose keys then change.
cases=(
  "sed -i 's/Stand-in: this OTP source came without/Stand-in: no/' $m/otp-fixes.sh|otp"
  "sed -i '1i # A comment on the fixes.' $m/otp-fixes.sh|"
  "echo ' ' >>$m/patches/otp-signal-stack-size.patch|otp"
  "echo ' ' >>$m/patches/otp-signal-stack-size-sysconf.patch|otp"
  "sed -i 's/--disable-libstdcxx-pch/--disable-libstdcxx-pch --enable-libstdcxx-debug/' $m/toolchain.sh|launcher-toolchain mbedtls mimalloc ncurses openssl otp sodium toolchain xz"
  "echo '/* more */' >>$m/dl_find_object.c|launcher-toolchain mbedtls mimalloc ncurses openssl otp sodium toolchain xz"
  "sed -i 's/--disable-asm/--disable-asm --disable-ssp/' $m/sodium.sh|sodium"
  "echo '/* more */' >>$m/mbedtls-config.h|mbedtls"
  "sed -i 's/-Oz -ffunction-sections/-O2 -ffunction-sections/' $m/mbedtls.sh|mbedtls"
  "echo '# more' >>$m/otp-applications-side-by-side.mk|otp"
  "sed -i 's/no-tests/no-tests no-docs/' $m/openssl.sh|openssl otp"
  "echo '/* more */' >>$m/copy.c|mimalloc otp"
  "sed -i 's/--without-gpm/--without-gpm --disable-home-terminfo/' $m/ncurses.sh|ncurses otp"
  "sed -i 's/^NCURSES_FALLBACKS=xterm,/NCURSES_FALLBACKS=/' $m/ncurses.sh|ncurses otp"
  "sed -i 's/^elapsed() {/elapsed2() { :; }\\nelapsed() {/' $m/lib.sh|"
)
tree_keys() { keys "$work/tree"; }
expect_rekeyed tree_keys "$work/base" "${cases[@]}"
# The C libraries for NIFs are stages of their own on the toolchain, shaping nothing of the OTP's;
# their OpenSSL is keyed by the openssl stage's version, not by its build.
clib_keys() {
  MENDRO_CACHE=$work/cache "$work/tree/tools/musl-otp/build.sh" --keys --c-libraries --otp-source "$work/otp-src" \
    | while read -r name dir; do echo "$name ${dir##*/}"; done
}
fresh_tree
clib_keys >"$work/clib-base"
[ "$(grep -v -x -F -f "$work/base" "$work/clib-base" | awk '{ print $1 }' | sort | tr '\n' ' ')" = "expat openssl_shared zlib " ] \
  || fail "--c-libraries adds other stages than expat, openssl_shared and zlib: $(cat "$work/clib-base")"
clib_cases=(
  "sed -i 's/-DEXPAT_BUILD_DOCS=OFF/-DEXPAT_BUILD_DOCS=OFF -DEXPAT_LARGE_SIZE=ON/' $m/c-libraries.sh|expat"
  "sed -i 's/shared no-module no-tests/shared no-module no-tests no-docs/' $m/c-libraries.sh|openssl_shared"
  "sed -i 's/libz.a shared/libz.a shared all/' $m/c-libraries.sh|zlib"
  "sed -i 's/no-tests/no-tests no-docs/' $m/openssl.sh|openssl otp"
  "sed -i 's/--disable-libstdcxx-pch/--disable-libstdcxx-pch --enable-libstdcxx-debug/' $m/toolchain.sh|expat mimalloc ncurses openssl openssl_shared otp toolchain zlib"
)
expect_rekeyed clib_keys "$work/clib-base" "${clib_cases[@]}"

# The CI cache's key: stable, and new with a change to the stage scripts or to the choices.
fresh_tree
ci_key() { "$work/tree/tools/musl-otp/cache.sh" ci-key "$@"; }
key=$(ci_key)
[[ $key =~ ^mendro-[a-z0-9]+-[a-z]+-[0-9.a-z]+-[0-9a-f]{12}$ ]] || fail "ci-key printed $key"
[ "$(ci_key)" = "$key" ] || fail "ci-key changed by itself"
[ "$(ci_key --otp 27 --elixir 1.18)" != "$key" ] || fail "ci-key is the same for another OTP"
echo '# more' >>"$m/otp.sh"
[ "$(ci_key)" != "$key" ] || fail "ci-key is the same after a change to otp.sh"
echo "stage keys: each change re-keys the stage it shapes and the stages built on it, and nothing else"
