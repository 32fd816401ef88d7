#!/usr/bin/env bash
# The example as a project written today: a copy whose mix.exs asks for `elixir: "~> 1.18"`,
# assembled on OTP 27 and Elixir 1.18 built from Debian trixie's orig tarballs handed over with
# --otp-source and --elixir-source (the tarballs `--otp 27 --elixir 1.18` fetched, so the pair
# cached from them is found; its JIT's signal stacks are large enough), packed through its mix step and then run where no musl, Erlang,
# Elixir or OpenSSL is installed: crypto, TLS, its NIF, Elixir's JSON and OTP's :json.
# Skipped where that pair has not been built.
#
#   example_today_test.sh PACKER
set -euo pipefail
packer=${1:?usage: $0 PACKER}
. "$(dirname "$0")/../support/shell.sh"
skip_unless_cached "OTP 27 with Elixir 1.18" --otp 27 --elixir 1.18
build=$repo/tools/musl-otp/build.sh

cache=${MENDRO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mendro}
otp_tarball=$(ls "$cache"/sources/debian/erlang_27.*.orig.tar.* | sort -V | tail -n1)
elixir_tarball=$(ls "$cache"/sources/debian/elixir-lang_1.18.*.orig.tar.* | sort -V | tail -n1)
"$build" --otp-source "$otp_tarball" --elixir-source "$elixir_tarball" "$work/otp" 2>"$work/otp.log" \
  || fail "$(cat "$work/otp.log")"
! grep -q "building" "$work/otp.log" || fail "the tarballs of the cached pair were built again: $(cat "$work/otp.log")"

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

# The copy keeps the example's place beside integrations/, which its mix step comes from.
mkdir -p "$work/repo/examples"
cp -a "$repo/examples/quarn_cli" "$work/repo/examples/"
ln -s "$repo/integrations" "$work/repo/integrations"
app=$work/repo/examples/quarn_cli
sed -i 's/elixir: "~> 1\.14"/elixir: "~> 1.18"/' "$app/mix.exs"
grep -qF 'elixir: "~> 1.18"' "$app/mix.exs" || fail "the copy's mix.exs does not ask for Elixir 1.18"
MENDRO_PACK=$packer "$app/build-release.sh" "$work/otp" "$work/rel" "$work/quarn_cli" >"$work/build.log" 2>&1 \
  || fail "$(tail -20 "$work/build.log")"
grep -qx "otp: 27" < <(XDG_DATA_HOME=$work/probe "$work/quarn_cli" info) || fail "the launcher does not run OTP 27"
rm -rf "$work/probe"
"$repo/tests/e2e/example_without_musl_test.sh" "$work/quarn_cli" "$work/otp"
