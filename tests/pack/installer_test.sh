#!/usr/bin/env bash
# install.sh as publish writes it, run by dash and by busybox's sh against a loopback server of the
# test's own (tests/support/file_server.py), each with only the tools it names on PATH: with curl
# only, with wget only, with neither (it says what to install and writes nothing); https with a
# private CA for curl and for wget; the signature checked when minisign is there and a tampered
# manifest refused; a changed or cut launcher and a failed chmod leaving the installed program as it
# was; the target taken from uname -m; the PATH hint; an offline copy of the directory.
#
#   installer_test.sh PACKER MAKE_RELEASE FIXTURES STAND_IN_MAIN STAND_IN_LIBRARY
set -euo pipefail
packer=${1:?usage: $0 PACKER MAKE_RELEASE FIXTURES STAND_IN_MAIN STAND_IN_LIBRARY}
make_release=$2 fixtures=$3 stand_in_main=$4 stand_in_library=$5
. "$(dirname "$0")/../support/shell.sh"

for tool in dash busybox curl wget openssl python3 minisign; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool here (scripts/install-deps installs it)"; exit 77; }
done
mkdir "$work/served"
start_file_server "$work/served"
url=http://127.0.0.1:$server_port

# Launchers of quarn_cli 0.1.0 and 0.2.0 for x86_64-linux (the packer tests' stand-in launcher),
# and of 0.2.0 for aarch64-linux where this packer has aarch64 launchers.
"$packer" keygen -q -o "$work/key"
pack_version() { # VERSION TARGET OUTPUT
  local release=$work/release-$1-$2
  if [ "$2" = x86_64-linux ]; then
    "$make_release" "$release" --app-version "$1" --erlexec "$fixtures/musl_exe"
    "$packer" "$release" -o "$3" -q --main-object "$stand_in_main" --launcher-library "$stand_in_library" \
      --update-url "$url" --update-key "$work/key.pub"
  else
    "$make_release" "$release" --app-version "$1" --erlexec "$fixtures/aarch64_musl_exe"
    "$packer" "$release" -o "$3" -q --target aarch64-linux --update-url "$url" --update-key "$work/key.pub"
  fi
}
pack_version 0.1.0 x86_64-linux "$work/v1"
pack_version 0.2.0 x86_64-linux "$work/v2"
launchers=("$work/v2")
if [ -f "$fixtures/aarch64_musl_exe" ] && pack_version 0.2.0 aarch64-linux "$work/v2-arm" 2>/dev/null; then
  launchers+=("$work/v2-arm")
fi
SOURCE_DATE_EPOCH=1767225600 "$packer" publish -q --key "$work/key" --out "$work/v1-dir" "$work/v1"
SOURCE_DATE_EPOCH=1767312000 "$packer" publish -q --key "$work/key" --out "$work/published" "${launchers[@]}"
serve() { rm -rf "$work/served"/* && cp -a "$1"/. "$work/served"/; }
serve "$work/published"
installer=$work/published/install.sh
published_x86=$work/published/quarn_cli-x86_64-linux

# tools NAME [busybox] [TOOL...]: a directory of only the utilities the installer uses (busybox's
# applets with busybox), plus TOOL... from this machine, as PATH.
tools() {
  local bin=$work/bin-$1 utility
  shift
  mkdir "$bin"
  local busybox=
  if [ "${1:-}" = busybox ]; then busybox=$(command -v busybox); shift; fi
  for utility in uname mkdir chmod mv rm cat sed wc sha256sum cp; do
    ln -s "${busybox:-$(command -v $utility)}" "$bin/$utility"
  done
  for utility in "$@"; do ln -s "$(command -v "$utility")" "$bin/$utility"; done
  echo "$bin"
}

# install SHELL PATH [VAR=VALUE...] -- ARG...: install.sh run by SHELL with only PATH and HOME (and the
# variables given); its status, standard output and error in status, out and err.
install() {
  local shell=$1 path=$2
  shift 2
  local vars=()
  while [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  local run=(dash)
  [ "$shell" = busybox ] && run=(busybox sh)
  set +e
  env -i HOME="$work/home" PATH="$path" "${vars[@]}" "$(command -v "${run[0]}")" "${run[@]:1}" "$installer" "$@" \
    >"$work/out" 2>"$work/err"
  status=$?
  set -e
  out=$(cat "$work/out") err=$(cat "$work/err")
}
# installed DIR FILE: DIR/quarn_cli is FILE, executable, and nothing of the installer is left in DIR.
installed() {
  cmp -s "$1/quarn_cli" "$2" || fail "$1/quarn_cli is not $2 (status $status: $err)"
  [ -x "$1/quarn_cli" ] || fail "$1/quarn_cli is not executable"
  [ "$(ls -A "$1")" = quarn_cli ] || fail "left in $1: $(ls -A "$1")"
}

# Each shell with curl alone, with wget alone, and with neither.
for shell in dash busybox; do
  applets=()
  [ "$shell" = busybox ] && applets=(busybox)
  for fetcher in curl wget; do
    bin=$(tools "$shell-$fetcher" "${applets[@]}" "$fetcher")
    dir=$work/into-$shell-$fetcher
    install "$shell" "$bin" -- "$dir"
    [ "$status" -eq 0 ] || fail "$shell with $fetcher: status $status: $err"
    installed "$dir" "$published_x86"
    grep -qx "installed quarn_cli 0.2.0 (x86_64-linux) as $dir/quarn_cli" <<<"$out" || fail "$shell with $fetcher: $out"
    grep -qF "    export PATH=\"$dir:\$PATH\"" <<<"$out" || fail "$shell with $fetcher: no PATH hint: $out"
    [ "$err" = "install.sh: minisign is not installed: checking quarn_cli against the manifest's SHA-256 without its signature" ] ||
      fail "$shell with $fetcher: $err"
  done
  bin=$(tools "$shell-neither" "${applets[@]}")
  install "$shell" "$bin" -- "$work/into-$shell-neither"
  [ "$status" -eq 1 ] && grep -q "^install.sh: neither curl nor wget is installed, and quarn_cli is fetched from $url: install one of them" <<<"$err" ||
    fail "$shell with neither: status $status: $err"
  [ ! -e "$work/into-$shell-neither" ] || fail "$shell with neither wrote $work/into-$shell-neither"
  # An offline copy of the directory needs neither.
  install "$shell" "$bin" -- --from "$work/published" "$work/into-$shell-offline"
  [ "$status" -eq 0 ] || fail "$shell offline: $err"
  installed "$work/into-$shell-offline" "$published_x86"
done

# Into ~/.local/bin by default, where it replaces an older version; no PATH hint when it is on PATH.
curl_bin=$(tools curl-minisign curl minisign)
mkdir -p "$work/home/.local/bin"
cp "$work/v1-dir/quarn_cli-x86_64-linux" "$work/home/.local/bin/quarn_cli"
install dash "$curl_bin:$work/home/.local/bin" --
[ "$status" -eq 0 ] || fail "into ~/.local/bin: $err"
installed "$work/home/.local/bin" "$published_x86"
[ -z "$err" ] || fail "with minisign: $err"
grep -q PATH <<<"$out" && fail "a PATH hint for a directory on PATH: $out"
[ "$("$work/home/.local/bin/quarn_cli" update_settings)" = "$("$published_x86" update_settings)" ] ||
  fail "the installed program does not run"

# What must not install leaves the installed program as it was: refused in one line.
old=$work/old
refused() { # WHAT SAYS [VAR=VALUE...]: install.sh over v1, with curl and minisign, refuses
  local what=$1 says=$2
  shift 2
  rm -rf "$old" && mkdir "$old" && cp "$work/v1-dir/quarn_cli-x86_64-linux" "$old/quarn_cli"
  install dash "${tool_path:-$curl_bin}" "$@" -- "$old"
  [ "$status" -eq 1 ] || fail "$what: status $status: $out $err"
  [ "$(wc -l <<<"$err")" -eq 1 ] && grep -qF "$says" <<<"$err" || fail "$what: $err"
  installed "$old" "$work/v1-dir/quarn_cli-x86_64-linux"
}
serve "$work/published"
sed -i 's/"version":"0.2.0"/"version":"0.2.1"/' "$work/served/manifest.json"
refused "a tampered manifest" "the signature of $url/manifest.json does not verify with quarn_cli's keys: not installing"
serve "$work/published"
cp "$work/v1-dir/manifest.json.minisig" "$work/served/manifest.json.minisig"
refused "an older manifest's signature" "does not verify with quarn_cli's keys"
serve "$work/published"
printf '\1' | dd of="$work/served/quarn_cli-x86_64-linux" bs=1 seek=4096 conv=notrunc status=none
refused "a changed launcher" "$url/quarn_cli-x86_64-linux is not the file the manifest names (its SHA-256 differs): not installing"
serve "$work/published"
truncate -s 4096 "$work/served/quarn_cli-x86_64-linux"
refused "a launcher cut short" "$url/quarn_cli-x86_64-linux has 4096 bytes, the manifest says $(wc -c <"$published_x86"): not installing"
serve "$work/published"
failing_chmod=$(tools failing-chmod curl minisign)
rm "$failing_chmod/chmod" && printf '#!/bin/sh\nexit 1\n' >"$failing_chmod/chmod" && /usr/bin/chmod 755 "$failing_chmod/chmod"
tool_path=$failing_chmod refused "a chmod that fails" "cannot make quarn_cli executable; $old/quarn_cli is as it was"

# The target from uname -m.
uname_says() { # MACHINE: a tool directory whose uname -m says MACHINE
  local bin
  bin=$(tools "uname-$1" curl minisign)
  rm "$bin/uname"
  printf '#!/bin/sh\ncase $1 in -m) echo %s ;; *) echo Linux ;; esac\n' "$1" >"$bin/uname"
  /usr/bin/chmod 755 "$bin/uname"
  echo "$bin"
}
install dash "$(uname_says riscv64)" -- "$work/into-riscv64"
[ "$status" -eq 1 ] && [ "$err" = "install.sh: quarn_cli is not published for this machine (riscv64)" ] || fail "riscv64: $err"
install dash "$(uname_says aarch64)" -- "$work/into-aarch64"
if [ ${#launchers[@]} -eq 2 ]; then
  [ "$status" -eq 0 ] || fail "aarch64: $err"
  installed "$work/into-aarch64" "$work/published/quarn_cli-aarch64-linux"
  grep -q "(aarch64-linux)" <<<"$out" || fail "aarch64: $out"
else
  [ "$status" -eq 1 ] && [ "$err" = "install.sh: quarn_cli 0.2.0 is not published for aarch64-linux" ] || fail "aarch64: $err"
fi

# https with a private CA: curl and wget check the server's certificate against it.
ca=$work/ca
mkdir "$ca"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$ca/ca.key" -out "$ca/ca.pem" \
  -days 2 -subj /CN=mendro-test-ca -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
  2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$ca/server.key" -out "$ca/server.csr" \
  -subj /CN=127.0.0.1 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$ca/server.ext"
openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -days 2 \
  -extfile "$ca/server.ext" -out "$ca/server.pem" 2>/dev/null
start_file_server "$work/published" --tls "$ca/server.pem" "$ca/server.key"
https=https://127.0.0.1:$server_port
printf 'ca_certificate = %s\n' "$ca/ca.pem" >"$work/wgetrc"
install dash "$(tools https-curl curl)" CURL_CA_BUNDLE="$ca/ca.pem" -- --from "$https" "$work/into-https-curl"
[ "$status" -eq 0 ] || fail "https with curl: $err"
installed "$work/into-https-curl" "$published_x86"
install dash "$(tools https-wget wget)" WGETRC="$work/wgetrc" -- --from "$https" "$work/into-https-wget"
[ "$status" -eq 0 ] || fail "https with wget: $err"
installed "$work/into-https-wget" "$published_x86"
install dash "$(tools https-unknown-ca curl)" -- --from "$https" "$work/into-https-unknown"
# curl's reason, then the installer's line.
[ "$status" -eq 1 ] && grep -q "certificate" <<<"$err" &&
  [ "$(tail -n 1 <<<"$err")" = "install.sh: cannot fetch $https/manifest.json (curl failed)" ] || fail "an unknown CA: $err"

echo "install.sh installs under dash and busybox sh with curl or wget (over https too), says what to install without either, checks the signature with minisign, keeps the installed program when a file is tampered with, cut short or cannot be made executable, and picks the target from uname -m"
