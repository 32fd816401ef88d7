#!/usr/bin/env bash
# docs/native-code.md, followed: a NIF of expat and OpenSSL (built from Debian's
# sources by tools/musl-otp/build.sh --c-libraries) compiled with the env's $CC, once linked
# statically and once against the shared libraries shipped in priv/lib, found through
# '$ORIGIN/lib' on the NIF only (libssl.so.3 finds libcrypto.so.3 through the NIF's); each
# release packed, checked with inspect --list, and run with musl, Erlang, the host's expat and
# the cache hidden in a private mount namespace.
# Needs root for the namespace; skipped when the default musl OTP is not cached.
set -euo pipefail
packer=${1:?usage: $0 MENDRO_PACK}
. "$(dirname "$0")/../support/shell.sh"
skip_unless_cached "the musl OTP"
out=$work/musl-otp
"$repo/tools/musl-otp/build.sh" --c-libraries "$out" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "build.sh --c-libraries"; }
. "$out/env"
cache=${MENDRO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mendro}
export MIX_ENV=prod MIX_HOME=$work/mix-home HEX_HOME=$work/hex-home HEX_OFFLINE=1

app=$work/xmlcount
mkdir -p "$app/lib" "$app/c_src"
cat >"$app/mix.exs" <<'EOF'
defmodule Xmlcount.MixProject do
  use Mix.Project
  def project, do: [app: :xmlcount, version: "0.1.0", releases: [xmlcount: [include_erts: true, strip_beams: true]]]
  def application, do: [mod: {Xmlcount, []}]
end
EOF
cat >"$app/lib/xmlcount.ex" <<'EOF'
defmodule Xmlcount do
  use Application
  @on_load :load_nif
  def load_nif, do: :erlang.load_nif(String.to_charlist(Path.join(:code.priv_dir(:xmlcount), "xmlcount_nif")), 0)
  def count(_xml), do: :erlang.nif_error(:nif_not_loaded)
  def version, do: :erlang.nif_error(:nif_not_loaded)

  @impl true
  def start(_type, _args) do
    unless Code.ensure_loaded?(Mix) do
      [xml | _] = Enum.map(:init.get_plain_arguments(), &List.to_string/1)
      IO.puts("#{version()}: #{inspect(count(xml))}")
      System.halt(0)
    end
    Supervisor.start_link([], strategy: :one_for_one)
  end
end
EOF
cat >"$app/c_src/xmlcount_nif.c" <<'EOF'
#include <erl_nif.h>
#include <expat.h>
#include <openssl/ssl.h>
#include <stdio.h>

static void XMLCALL on_start(void *count, const XML_Char *name, const XML_Char **attributes) {
    (void)name, (void)attributes;
    ++*(int *)count;
}

static ERL_NIF_TERM count(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]) {
    ErlNifBinary xml;
    int elements = 0, parsed;
    XML_Parser parser;
    if (argc != 1 || !enif_inspect_binary(env, argv[0], &xml)) return enif_make_badarg(env);
    parser = XML_ParserCreate(NULL);
    XML_SetUserData(parser, &elements);
    XML_SetStartElementHandler(parser, on_start);
    parsed = XML_Parse(parser, (const char *)xml.data, (int)xml.size, 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed ? enif_make_int(env, elements) : enif_make_atom(env, "error");
}

/* The libraries' versions, once a TLS context could be made. */
static ERL_NIF_TERM version(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]) {
    char text[256];
    SSL_CTX *tls = SSL_CTX_new(TLS_method());
    (void)argc, (void)argv;
    if (!tls) return enif_make_atom(env, "no_tls");
    SSL_CTX_free(tls);
    snprintf(text, sizeof text, "%s, %s", XML_ExpatVersion(), OpenSSL_version(OPENSSL_VERSION));
    return enif_make_string(env, text, ERL_NIF_LATIN1);
}

static ErlNifFunc funcs[] = {{"count", 1, count, 0}, {"version", 0, version, 0}};
ERL_NIF_INIT(Elixir.Xmlcount, funcs, NULL, NULL, NULL, NULL)
EOF

include=$MENDRO_MUSL_OTP/otp/lib/erlang/usr/include
[ -f "$include/erl_nif.h" ] || fail "no erl_nif.h in $include"
# build WAY: the release of the NIF linked WAY (static or shared), packed into $work/WAY.
build() {
  local way=$1 priv
  rm -rf "$app/_build"
  (cd "$app" && mix compile >/dev/null)
  priv=$app/_build/prod/lib/xmlcount/priv
  mkdir -p "$priv"
  if [ "$way" = static ]; then
    $CC -O2 -fPIC -shared -I"$include" -o "$priv/xmlcount_nif.so" "$app/c_src/xmlcount_nif.c" \
      -l:libexpat.a -l:libssl.a -l:libcrypto.a
  else
    $CC -O2 -fPIC -shared -I"$include" -o "$priv/xmlcount_nif.so" "$app/c_src/xmlcount_nif.c" -lexpat -lssl \
      -lcrypto -Wl,-rpath,'$ORIGIN/lib'
    mkdir -p "$priv/lib"
    for lib in libexpat.so.1 libssl.so.3 libcrypto.so.3; do
      cp -L "$MENDRO_MUSL_OTP/c-libraries/lib/$lib" "$priv/lib/"
      strip --strip-unneeded "$priv/lib/$lib"
    done
  fi
  strip --strip-unneeded "$priv/xmlcount_nif.so"
  (cd "$app" && mix release --overwrite --quiet >/dev/null)
  "$packer" "$app/_build/prod/rel/xmlcount" -o "$work/$way" -q || fail "$way: the packer refused the release"
}

build static
readelf -d "$app/_build/prod/rel/xmlcount/lib/xmlcount-0.1.0/priv/xmlcount_nif.so" | grep -qE 'NEEDED.*(libexpat|libssl|libcrypto)' \
  && fail "static: the NIF still needs a shared library"
build shared
listed=$("$packer" inspect --list "$work/shared")
for lib in libexpat.so.1 libssl.so.3 libcrypto.so.3; do
  grep -qxF "                     $lib => lib/xmlcount-0.1.0/priv/lib/$lib" <<<"$listed" \
    || fail "inspect --list does not show the shipped $lib: $listed"
done
# libssl.so.3 has no RUNPATH: its libcrypto.so.3 is found through the NIF's, which loads it.
under_ssl=$(awk 'found { print; exit } / lib\/xmlcount-0.1.0\/priv\/lib\/libssl.so.3$/ { found = 1 }' <<<"$listed")
[ "$under_ssl" = "                     libcrypto.so.3 => lib/xmlcount-0.1.0/priv/lib/libcrypto.so.3" ] \
  || fail "inspect --list under libssl.so.3: $under_ssl"
# Without the library beside it, the packer says it is not in the release.
rm "$app/_build/prod/rel/xmlcount/lib/xmlcount-0.1.0/priv/lib/libexpat.so.1"
status=0; said=$("$packer" "$app/_build/prod/rel/xmlcount" -o "$work/refused" -q 2>&1) || status=$?
[ "$status" = 1 ] && grep -qF "xmlcount_nif.so needs libexpat.so.1 (not in the release; its RUNPATH \"\$ORIGIN/lib\"; erts-" <<<"$said" \
  || fail "the release without its library: status $status, said: $said"

unshare --mount --propagation private bash -euo pipefail -c '
mount --bind "$1" /mnt
stages=()
for link in toolchain openssl otp zlib expat openssl_shared; do stages+=("$(readlink -f "$3/$link")"); done
for dir in /usr/lib/x86_64-linux-musl /usr/lib/musl /usr/lib/erlang /usr/lib/elixir /tmp "$2" "${stages[@]}"; do
  [ -d "$dir" ] && mount -t tmpfs tmpfs "$dir"
done
for lib in /usr/lib/x86_64-linux-gnu/libexpat.so* /usr/lib/x86_64-linux-gnu/libssl.so* \
    /usr/lib/x86_64-linux-gnu/libcrypto.so*; do [ -f "$lib" ] && mount --bind /dev/null "$lib"; done
fail() { echo "FAIL: $*" >&2; exit 1; }
[ ! -e /lib/ld-musl-x86_64.so.1 ] || fail "the musl loader is still visible"
[ ! -e /usr/lib/erlang/bin/erl ] || fail "Erlang is still visible"
[ ! -s /usr/lib/x86_64-linux-gnu/libexpat.so.1 ] || fail "the host'"'"'s expat is still visible"
[ ! -s /usr/lib/x86_64-linux-gnu/libcrypto.so.3 ] || fail "the host'"'"'s OpenSSL is still visible"
for way in static shared; do
  said=$(XDG_DATA_HOME=/mnt/data-$way /mnt/$way "<a><b/><c><d/></c></a>" 2>&1) || fail "$way: $said"
  case $said in "expat_2.5.0, OpenSSL 3."*": 4") ;; *) fail "$way said: $said" ;; esac
  [ "$way" = static ] || [ "$said" = "$first" ] || fail "shared said $said, static $first"
  first=$said
done
echo "the NIF of expat and OpenSSL ran, linked statically and shipped with its library, without musl or Erlang on the host"
' bash "$work" "$cache" "$out"
