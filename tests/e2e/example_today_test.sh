#!/usr/bin/env bash
# The example as a project written today: a copy whose mix.exs asks for `elixir: "~> REQUIREMENT"`,
# assembled on the OTP and Elixir that tools/musl-otp/build.sh CHOICES builds (from Debian's
# newer suites or the kept directory of source tarballs; its JIT's signal stacks are large
# enough), packed through its mix step and then run where no musl, Erlang, Elixir or OpenSSL is
# installed: crypto, TLS, its NIF, Elixir's JSON and OTP's :json. Skipped where that pair has not
# been built.
#
#   example_today_test.sh PACKER REQUIREMENT CHOICES...     e.g. 1.18 --otp 27 --elixir 1.18
set -euo pipefail
packer=${1:?usage: $0 PACKER REQUIREMENT CHOICES...}
requirement=${2:?usage: $0 PACKER REQUIREMENT CHOICES...}
shift 2
. "$(dirname "$0")/../support/shell.sh"
skip_unless_cached "the pair of $*" "$@"
build=$repo/tools/musl-otp/build.sh

"$build" "$@" "$work/otp" 2>"$work/otp.log" || fail "$(cat "$work/otp.log")"
! grep -q "building" "$work/otp.log" || fail "the cached pair was built again: $(cat "$work/otp.log")"
otp=$(. "$work/otp/env" && erl -noshell -eval 'io:put_chars(erlang:system_info(otp_release)), halt().')
[ "$(grep -o -- '--otp [0-9]*' <<<"$*" | cut -d' ' -f2)" = "$otp" ] || fail "the env runs OTP $otp for $*"

# The Debian tarball of that OTP handed over with --otp-source finds the same build: a source is
# keyed by what it holds.
cache=${MENDRO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mendro}
otp_tarball=$(ls "$cache"/sources/debian/erlang_"$otp".*.orig.tar.* 2>/dev/null | sort -V | tail -n1)
if [ -n "$otp_tarball" ]; then
  others=()
  while [ $# -gt 0 ]; do
    if [ "$1" = --otp ]; then shift 2; else others+=("$1"); shift; fi
  done
  "$build" --otp-source "$otp_tarball" "${others[@]}" "$work/otp2" 2>"$work/otp2.log" || fail "$(cat "$work/otp2.log")"
  ! grep -q "building" "$work/otp2.log" || fail "the tarball of the cached pair was built again: $(cat "$work/otp2.log")"
fi

# The JIT runs Erlang code on the native stack here, with an alternate signal stack sized from
# the kernel's minimum for this processor (four times AT_MINSIGSTKSZ when that is more than musl's
# fixed 8 KiB) on every scheduler thread.
if command -v strace >/dev/null && minimum=$(LD_SHOW_AUXV=1 /bin/true | sed -n 's/^AT_MINSIGSTKSZ: *//p') \
    && [ -n "$minimum" ]; then
  want=$((4 * minimum > 8192 ? 4 * minimum : 8192))
  sizes=$(. "$work/otp/env" && strace -f -e trace=sigaltstack erl -noshell -eval 'halt().' 2>&1 \
    | sed -n 's/.*sigaltstack({[^}]*ss_size=\([0-9]*\)}.*/\1/p' | sort -u)
  [ "$sizes" = "$want" ] || fail "alternate signal stacks of $(echo $sizes) bytes, wanted $want"
fi

# The copy keeps the example's place beside integrations/, which its mix step comes from, and
# beside the examples' build set-up.
mkdir -p "$work/repo/examples"
cp -a "$repo/examples/quarn_cli" "$repo/examples/build-env.sh" "$work/repo/examples/"
ln -s "$repo/integrations" "$work/repo/integrations"
app=$work/repo/examples/quarn_cli
sed -i "s/elixir: \"~> 1\.14\"/elixir: \"~> $requirement\"/" "$app/mix.exs"
grep -qF "elixir: \"~> $requirement\"" "$app/mix.exs" || fail "the copy's mix.exs does not ask for Elixir $requirement"
MENDRO_PACK=$packer "$app/build-release.sh" "$work/otp" "$work/rel" "$work/quarn_cli" >"$work/build.log" 2>&1 \
  || fail "$(tail -20 "$work/build.log")"
"$packer" verify "$work/quarn_cli" >/dev/null 2>&1 || fail "verify refused the launcher"
grep -qx "otp: $otp" < <(XDG_DATA_HOME=$work/probe "$work/quarn_cli" info) || fail "the launcher does not run OTP $otp"
rm -rf "$work/probe"
"$repo/tests/e2e/example_without_musl_test.sh" "$work/quarn_cli" "$work/otp"
