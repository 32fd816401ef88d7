#!/bin/sh
# Installs the newest published launcher of one application for this machine. mendro-pack publish
# writes this file into the published directory, the three lines after this comment filled in.
#
#   curl -fsSL URL/install.sh | sh             into ~/.local/bin
#   curl -fsSL URL/install.sh | sh -s -- DIR   into DIR
#   sh install.sh [--from URL_OR_DIR] [DIR]    from another copy of the published directory
#
# It picks the launcher from uname -m, fetches manifest.json and the launcher with curl or wget,
# checks the launcher's size and SHA-256 against the manifest (and the manifest's signature with
# the publisher's keys when minisign is installed), writes it beside the installed program and
# renames it over that, so that the program there is always whole.
app=@APP@
url=@URL@
keys=@KEYS@

say() { printf 'install.sh: %s\n' "$*" >&2; }
die() {
  say "$*"
  exit 1
}

from=$url
dir=
while [ $# -gt 0 ]; do
  case $1 in
  --from)
    [ $# -ge 2 ] || die "--from wants the URL or directory of the published files"
    from=$2
    shift 2
    ;;
  --from=*)
    from=${1#--from=}
    shift
    ;;
  -h | --help)
    printf 'usage: sh install.sh [--from URL_OR_DIR] [DIR]\ninstalls %s into DIR (default: ~/.local/bin) from %s\n' "$app" "$url"
    exit 0
    ;;
  -*) die "unknown option $1 (usage: sh install.sh [--from URL_OR_DIR] [DIR])" ;;
  *)
    [ -z "$dir" ] || die "one directory to install into, not also $1"
    dir=$1
    shift
    ;;
  esac
done
if [ -z "$dir" ]; then
  [ -n "${HOME:-}" ] || die "HOME is not set: name the directory to install into (sh install.sh DIR)"
  dir=$HOME/.local/bin
fi
from=${from%/}

system=$(uname -s)
[ "$system" = Linux ] || die "$app runs on Linux, not on $system"
machine=$(uname -m)
case $machine in
x86_64 | amd64) target=x86_64-linux ;;
aarch64 | arm64) target=aarch64-linux ;;
*) die "$app is not published for this machine ($machine)" ;;
esac

# What fetches: a copy of a local directory, or curl, or wget.
case $from in
file://*) local_dir=${from#file://} ;;
http://* | https://*) local_dir= ;;
*) local_dir=$from ;;
esac
if [ -z "$local_dir" ]; then
  if command -v curl >/dev/null 2>&1; then
    fetcher=curl
  elif command -v wget >/dev/null 2>&1; then
    fetcher=wget
  else
    die "neither curl nor wget is installed, and $app is fetched from $from: install one of them (apt-get install curl, dnf install curl, apk add curl), or download the published files into a directory and run sh install.sh --from DIR"
  fi
fi

# fetch NAME FILE: the published file NAME into FILE.
fetch() {
  if [ -n "$local_dir" ]; then
    cp "$local_dir/$1" "$2" || die "cannot copy $local_dir/$1"
  elif [ "$fetcher" = curl ]; then
    case $from in
    https://*) curl -fsSL --connect-timeout 30 --proto =https --proto-redir =https -o "$2" "$from/$1" ;;
    *) curl -fsSL --connect-timeout 30 -o "$2" "$from/$1" ;;
    esac || die "cannot fetch $from/$1 (curl failed)"
  else
    wget -q --timeout=30 --tries=2 -O "$2" "$from/$1" || die "cannot fetch $from/$1 (wget failed)"
  fi
}

# sha256 FILE: its SHA-256 in lower-case hexadecimal.
sha256() {
  if command -v sha256sum >/dev/null 2>&1; then
    sha256sum "$1"
  elif command -v shasum >/dev/null 2>&1; then
    shasum -a 256 "$1"
  else
    openssl dgst -sha256 -r "$1"
  fi | {
    read -r sum rest
    printf '%s' "$sum"
  }
}
command -v sha256sum >/dev/null 2>&1 || command -v shasum >/dev/null 2>&1 || command -v openssl >/dev/null 2>&1 ||
  die "cannot check what it fetches: install sha256sum (coreutils), shasum or openssl"

mkdir -p "$dir" 2>/dev/null || die "cannot make the directory $dir: name one of yours (sh install.sh DIR)"
# The work directory lies in DIR, so that the launcher is renamed into place, never copied.
work=$dir/.$app.install.$$
mkdir "$work" 2>/dev/null || die "cannot write into $dir: name a directory of yours (sh install.sh DIR)"
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
chmod 700 "$work"

fetch manifest.json "$work/manifest.json"
manifest=$(cat "$work/manifest.json")
case $manifest in
"{\"app\":\"$app\",\"version\":\""*) ;;
*) die "$from/manifest.json is not the manifest of $app" ;;
esac
version=$(printf '%s' "$manifest" | sed -n 's/^{"app":"[^"]*","version":"\([^"]*\)".*/\1/p')

if command -v minisign >/dev/null 2>&1; then
  fetch manifest.json.minisig "$work/manifest.json.minisig"
  comment=
  for key in $keys; do
    if comment=$(minisign -V -Q -P "$key" -m "$work/manifest.json" -x "$work/manifest.json.minisig" 2>/dev/null); then
      break
    fi
    comment=
  done
  [ -n "$comment" ] ||
    die "the signature of $from/manifest.json does not verify with $app's keys: not installing (the files there are not what its publisher signed)"
  tab=$(printf '\t')
  for field in "app:$app" "version:$version"; do
    case "$tab$comment$tab" in
    *"$tab$field$tab"*) ;;
    *) die "the signature of $from/manifest.json is for another app or version: not installing" ;;
    esac
  done
else
  say "minisign is not installed: checking $app against the manifest's SHA-256 without its signature"
fi

entry=$(printf '%s' "$manifest" |
  sed -n "s/.*\"$target\":{\"file\":\"\\([^\"]*\\)\",\"size\":\\([0-9]*\\),\"sha256\":\"\\([0-9a-f]*\\)\"}.*/\\1 \\2 \\3/p")
[ -n "$entry" ] || die "$app $version is not published for $target"
read -r file size digest <<EOF
$entry
EOF
case $file in
"" | .* | *[!A-Za-z0-9._+-]*) die "$from/manifest.json names a file that is not one of the directory's: $file" ;;
esac

fetch "$file" "$work/$app"
got=$(($(wc -c <"$work/$app")))
[ "$got" -eq "$size" ] || die "$from/$file has $got bytes, the manifest says $size: not installing"
[ "$(sha256 "$work/$app")" = "$digest" ] || die "$from/$file is not the file the manifest names (its SHA-256 differs): not installing"
[ ! -d "$dir/$app" ] || die "$dir/$app is a directory; name another directory to install into"
chmod 755 "$work/$app" || die "cannot make $app executable; $dir/$app is as it was"
mv -f "$work/$app" "$dir/$app" || die "cannot put $app into $dir; $dir/$app is as it was"

printf 'installed %s %s (%s) as %s\n' "$app" "$version" "$target" "$dir/$app"
case ":${PATH:-}:" in
*":$dir:"*) ;;
*)
  printf '%s is not on your PATH; to run %s by its name, add it to your shell'"'"'s profile (~/.profile, ~/.bashrc or ~/.zshrc):\n' "$dir" "$app"
  # shellcheck disable=SC2016 # $PATH is for the profile to expand
  printf '    export PATH="%s:$PATH"\n' "$dir"
  ;;
esac
