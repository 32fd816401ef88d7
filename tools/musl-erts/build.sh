#!/usr/bin/env bash
# Build the Erlang runtime (erts) against musl from Debian's source package of
# the installed erlang version.
#
#   tools/musl-erts/build.sh OUT_DIR [SRC_DIR]
#
# OUT_DIR ends up holding erts-<vsn>/ (usable as `include_erts:` for
# `mix release`).  SRC_DIR is where the Debian source is fetched and built; it
# defaults to OUT_DIR/../musl-erts-src.  A complete OUT_DIR is left alone, so
# running this again is cheap.
#
# Needs root (it installs its build dependencies with apt-get).
set -euo pipefail

usage() { echo "usage: $0 OUT_DIR [SRC_DIR]" >&2; exit 2; }
[ $# -ge 1 ] && [ $# -le 2 ] || usage

log() { echo "musl-erts: $*" >&2; }
die() { echo "musl-erts: error: $*" >&2; exit 1; }

mkdir -p "$1"
OUT_DIR=$(cd "$1" && pwd -P)
SRC_ROOT=${2:-$(dirname "$OUT_DIR")/musl-erts-src}
mkdir -p "$SRC_ROOT"
SRC_ROOT=$(cd "$SRC_ROOT" && pwd -P)

STAMP="$OUT_DIR/.musl-erts-stamp"
# Executables every usable runtime must have; checked for the cache and at the end.
REQUIRED_BIN="erlexec beam.smp erl_child_setup epmd inet_gethost heart"
# Bump when the way the runtime is built changes, to invalidate old results.
RECIPE=1

installed_version() {
    dpkg-query -W -f='${Version}' erlang-base 2>/dev/null || true
}

# The stamp records the Debian version and the erts version that were built.
result_complete() {
    local want=$1 deb erts recipe b
    [ -f "$STAMP" ] || return 1
    read -r deb erts recipe < "$STAMP" || return 1
    [ "$deb" = "$want" ] && [ "${recipe:-}" = "$RECIPE" ] || return 1
    for b in $REQUIRED_BIN; do
        [ -x "$OUT_DIR/erts-$erts/bin/$b" ] || return 1
    done
}

# Releases are built with the host's Elixir, so it has to be there as well.
ver=$(installed_version)
if [ -n "$ver" ] && command -v mix >/dev/null && result_complete "$ver"; then
    log "up to date: $OUT_DIR (erlang $ver)"
    exit 0
fi

[ "$(id -u)" = 0 ] || die "must run as root (installs packages with apt-get)"

export DEBIAN_FRONTEND=noninteractive
APT="apt-get -y -q -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold"
apt_updated=
apt_update() { log "apt-get update"; apt-get -q update </dev/null >&2; apt_updated=1; }
apt_install() {
    if ! $APT install --no-install-recommends "$@" </dev/null >&2; then
        [ -n "$apt_updated" ] && die "apt-get install $* failed"
        apt_update
        $APT install --no-install-recommends "$@" </dev/null >&2
    fi
}

# Only what the erts part of the build really uses: a C toolchain for musl,
# perl and make for the build scripts, kernel headers (futexes etc.), and
# dpkg-dev to unpack the Debian source.  Erlang/Elixir themselves are needed
# to build releases and must match the runtime we build here.
log "installing build dependencies"
apt_install musl-tools musl-dev gcc make perl sed linux-libc-dev dpkg-dev \
    erlang-nox elixir

ver=$(installed_version)
[ -n "$ver" ] || die "erlang-base is not installed"
if result_complete "$ver"; then
    log "up to date: $OUT_DIR (erlang $ver)"
    exit 0
fi

# --- source -----------------------------------------------------------------

# apt-get source needs deb-src entries.  If none are configured, derive them
# from the existing deb entries (deb822 *.sources and one-line *.list files).
DEB_SRC_FILE_BASE=/etc/apt/sources.list.d/mendro-deb-src
have_deb_src() {
    [ -n "$(apt-get indextargets 'Created-By: Sources' 2>/dev/null | head -n1)" ]
}
write_deb_src() {
    local f out822=$DEB_SRC_FILE_BASE.sources outlist=$DEB_SRC_FILE_BASE.list
    local tmp822 tmplist
    tmp822=$(mktemp) tmplist=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$out822" ] || continue
        # Copy each enabled stanza whose Types contain "deb", as deb-src.
        awk '
            function flush() {
                if (n && isdeb && !disabled) {
                    for (i = 1; i <= n; i++) print lines[i]
                    print ""
                }
                n = 0; isdeb = 0; disabled = 0
            }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]*#/ { next }
            tolower($1) == "types:" {
                for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1
                lines[++n] = "Types: deb-src"; next
            }
            tolower($1) == "enabled:" && tolower($2) == "no" { disabled = 1 }
            { lines[++n] = $0 }
            END { flush() }
        ' "$f" >> "$tmp822"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && [ "$f" != "$outlist" ] || continue
        sed -n 's/^[ \t]*deb\([ \t]\)/deb-src\1/p' "$f" >> "$tmplist"
    done
    rm -f "$out822" "$outlist"
    if [ -s "$tmp822" ]; then install -m 644 "$tmp822" "$out822"; fi
    if [ -s "$tmplist" ]; then install -m 644 "$tmplist" "$outlist"; fi
    rm -f "$tmp822" "$tmplist"
    [ -f "$out822" ] || [ -f "$outlist" ] || die "no deb entries found in apt sources"
    log "added deb-src entries: $(ls $DEB_SRC_FILE_BASE.* | tr '\n' ' ')"
}

upstream=${ver#*:}          # strip epoch
upstream=${upstream%-*}     # strip Debian revision
SRC="$SRC_ROOT/erlang-$upstream"

if [ ! -f "$SRC/.mendro-unpacked" ] || [ "$(cat "$SRC/.mendro-unpacked")" != "$ver" ]; then
    if ! have_deb_src; then
        write_deb_src
        apt_update
    fi
    log "fetching Debian source of erlang $ver"
    rm -rf "$SRC"
    # Everything of the unpacked tree is ours; apt's download sandbox user may
    # not be able to write here, which only costs a warning.
    (cd "$SRC_ROOT" && apt-get -q source --only-source "erlang=$ver" </dev/null >&2)
    [ -d "$SRC" ] || die "apt-get source did not produce $SRC"
    echo "$ver" > "$SRC/.mendro-unpacked"
fi

# --- build ------------------------------------------------------------------

export ERL_TOP="$SRC"
erts_vsn=$(sed -n 's/^VSN *= *//p' "$SRC/erts/vsn.mk")
[ -n "$erts_vsn" ] || die "cannot read the erts version from $SRC/erts/vsn.mk"
target=x86_64-pc-linux-musl

# musl-gcc only searches musl's own include dir; without the kernel headers
# configure quietly drops futex support (and more), so hand it just those.
KHDR="$SRC_ROOT/kernel-headers"
mkdir -p "$KHDR"
ln -sfn /usr/include/linux "$KHDR/linux"
ln -sfn /usr/include/x86_64-linux-gnu/asm "$KHDR/asm"
ln -sfn /usr/include/asm-generic "$KHDR/asm-generic"

# No JIT (needs C++ runtime), no termcap/ssl/zlib from the system (those are
# glibc builds here), and none of the apps we do not build anyway.
CONFIGURE_ARGS=(
    CC=musl-gcc
    "CFLAGS=-O2 -I$KHDR"
    --host="$target" --build="$target"
    --disable-jit
    --without-termcap
    --without-ssl
    --enable-builtin-zlib
    --without-javac
    --without-odbc
    --without-wx
)
conf_stamp="$SRC/.mendro-configured"
conf_id="$RECIPE ${CONFIGURE_ARGS[*]}"
# The shipped configure scripts are used as they are: Debian's patches to
# configure.ac only matter on GNU/Hurd and for Java, so autoconf is not needed.
if [ ! -f "$conf_stamp" ] || [ "$(cat "$conf_stamp")" != "$conf_id" ]; then
    log "configuring (log: $SRC_ROOT/configure.log)"
    # Objects from a build with other settings must not be reused.
    rm -rf "$SRC/erts/obj/$target" "$SRC/bin/$target"
    (cd "$SRC" && ./configure "${CONFIGURE_ARGS[@]}") > "$SRC_ROOT/configure.log" 2>&1 \
        || die "configure failed, see $SRC_ROOT/configure.log"
    grep -q '^checking for Linux futexes... yes' "$SRC_ROOT/configure.log" \
        || die "configure did not find futexes (kernel headers not visible?)"
    echo "$conf_id" > "$conf_stamp"
fi

log "building erts $erts_vsn with $(nproc) jobs (log: $SRC_ROOT/make.log)"
(cd "$SRC" && make -j"$(nproc)" erl_interface emulator) > "$SRC_ROOT/make.log" 2>&1 \
    || die "make failed, see $SRC_ROOT/make.log"

stage="$SRC_ROOT/release"
rm -rf "$stage"
(cd "$SRC" && make -C erts release TARGET="$target" TESTROOT="$stage") \
    >> "$SRC_ROOT/make.log" 2>&1 || die "make release failed, see $SRC_ROOT/make.log"
built="$stage/erts-$erts_vsn"
[ -d "$built/bin" ] || die "no $built/bin after make release"

# The *.src files are templates for the installer scripts; releases write
# their own start scripts, so drop them.
rm -f "$built"/bin/*.src

is_elf() { [ "$(head -c4 "$1" | od -An -c | tr -d ' ')" = "177ELF" ]; }

for f in "$built"/bin/*; do
    is_elf "$f" && strip "$f"
done

# --- check and install ------------------------------------------------------

# Every ELF must be static or linked against musl's libc only.
check_elf() {
    local f=$1 interp needed
    interp=$(readelf -l "$f" | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]/\1/p')
    needed=$(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    if [ -n "$interp" ] && [ "$interp" != /lib/ld-musl-x86_64.so.1 ]; then
        die "$f: unexpected program interpreter $interp"
    fi
    for n in $needed; do
        [ "$n" = libc.so ] || die "$f: needs $n (only musl's libc.so allowed)"
    done
}
for f in "$built"/bin/*; do
    is_elf "$f" && check_elf "$f"
done
for b in $REQUIRED_BIN; do
    [ -x "$built/bin/$b" ] || die "missing $b in $built/bin"
done

rm -rf "$OUT_DIR/erts-$erts_vsn" "$STAMP"
mv "$built" "$OUT_DIR/erts-$erts_vsn"
rm -rf "$stage"
echo "$ver $erts_vsn $RECIPE" > "$STAMP"
log "done: $OUT_DIR/erts-$erts_vsn"
