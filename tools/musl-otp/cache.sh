#!/usr/bin/env bash
# Carries built stages to other machines and into CI caches.
#
#   tools/musl-otp/cache.sh export ARCHIVE [--target T]... [CHOICES]
#   tools/musl-otp/cache.sh import ARCHIVE
#   tools/musl-otp/cache.sh ci-key [--target T]... [CHOICES]
#
# The set is, for each target T (default: this machine's; --target may be given more than once),
# the OTP of CHOICES (build.sh's --otp, --otp-source, --interpreter, --elixir, --elixir-source,
# --keep-elixir; an Elixir is the host's only; --c-libraries, the C libraries for NIFs) with the
# stages it is built on, and the launcher's
# toolchain, liblzma, libsodium and mbedTLS. export writes the set's built stages into ARCHIVE, with a manifest (the
# machine's architecture and Debian release, each stage's key, the digest of the stages). import
# puts them into this user's cache (${XDG_CACHE_HOME:-$HOME/.cache}/mendro, MENDRO_CACHE
# overrides), after checking the archive; a stage appears there only complete. ci-key prints the
# key for a CI cache of that directory: it changes with the machine's architecture and Debian
# release, the choices, tools/musl-otp's content and the Debian packages the stages are built from.
set -euo pipefail

MUSL_OTP_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
LOG_NAME=musl-otp
. "$MUSL_OTP_DIR/lib.sh"

ARCHIVE_FORMAT="mendro stage archive 1"

usage() {
    echo "usage: $0 export ARCHIVE [--target T]... [CHOICES]" >&2
    echo "       $0 import ARCHIVE" >&2
    echo "       $0 ci-key [--target T]... [CHOICES]" >&2
    exit 2
}

# DIR removed when the command ends, however it ends.
remove_at_exit() {
    TEMPORARY_DIR=$1
    trap 'rm -rf "$TEMPORARY_DIR"' EXIT
}

# This machine as archives name it: Debian's architecture and release.
platform() {
    local release
    release=$(. /etc/os-release 2>/dev/null && echo "${ID:-unknown} ${VERSION_ID:-unknown}")
    echo "$(build_machine) $release"
}

# Splits the choices into TARGETS, OTP_CHOICES (every target's) and ELIXIR_CHOICES (the host's).
parse_choices() {
    TARGETS=() OTP_CHOICES=() ELIXIR_CHOICES=()
    while [ $# -gt 0 ]; do
        case $1 in
            --target) [ $# -ge 2 ] || usage; TARGETS+=("$2"); shift 2 ;;
            --otp|--otp-source) [ $# -ge 2 ] || usage; OTP_CHOICES+=("$1" "$2"); shift 2 ;;
            --interpreter|--c-libraries) OTP_CHOICES+=("$1"); shift ;;
            --elixir|--elixir-source) [ $# -ge 2 ] || usage; ELIXIR_CHOICES+=("$1" "$2"); shift 2 ;;
            --keep-elixir) ELIXIR_CHOICES+=("$1"); shift ;;
            *) usage ;;
        esac
    done
    [ ${#TARGETS[@]} -gt 0 ] || TARGETS=("$HOST_TARGET")
}

# The set's stages, NAME DIR a line, each once.
set_stages() {
    local t choices
    for t in "${TARGETS[@]}"; do
        choices=("${OTP_CHOICES[@]}")
        [ "$t" != "$HOST_TARGET" ] || choices+=("${ELIXIR_CHOICES[@]}")
        "$MUSL_OTP_DIR/build.sh" --keys --target "$t" "${choices[@]}" || exit 1
        "$MUSL_OTP_DIR/launcher.sh" --target "$t" --keys || exit 1
    done | awk '!seen[$2]++'
}

export_archive() {
    local archive=$1 name dir dirs=() tmp root
    shift
    parse_choices "$@"
    local stages
    stages=$(set_stages)
    root=$(realpath "$CACHE_ROOT")
    while read -r name dir; do
        if [ "$name" = source ]; then
            dirs+=("${dir#"$root"/}")
            continue
        fi
        [ -f "$dir/.complete" ] || die "the $name stage of this set is not built ($dir): build.sh or launcher.sh with the same choices builds it"
        dirs+=("${dir##*/}")
    done <<<"$stages"
    need_packages zstd
    tmp=$(mktemp -d "$(dirname "$archive")/.mendro-export-XXXXXX")
    remove_at_exit "$tmp"
    tar -C "$CACHE_ROOT" -cf - "${dirs[@]}" | zstd -q -T0 -3 >"$tmp/stages.tar.zst"
    {
        echo "$ARCHIVE_FORMAT"
        echo "platform $(platform)"
        echo "cache $CACHE_ROOT"
        while read -r name dir; do
            if [ "$name" = source ]; then echo "source ${dir#"$root"/}"; else echo "stage $name ${dir##*/}"; fi
        done <<<"$stages"
        echo "digest $(sha256sum <"$tmp/stages.tar.zst" | cut -d' ' -f1)"
    } >"$tmp/manifest"
    tar -C "$tmp" -cf "$tmp/archive" manifest stages.tar.zst
    mv "$tmp/archive" "$archive"
    log "exported ${#dirs[@]} stages into $archive ($(du -m "$archive" | cut -f1) MB)"
}

# The stage's own path on the exporting machine, OLD, becomes NEW in its text files (scripts and
# settings that the stage's tools follow). A file that is not text is left as it is: an edit would
# corrupt it (an archive, a program), and the paths compiled into one (OpenSSL's default
# configuration directory) are defaults that nothing here relies on. grep -a, since without it
# grep takes NUL bytes for line ends and finds none. (Paths of the directory a stage was built
# in, OLD.partial, are not used by what it holds.)
relocate_stage() {
    local dir=$1 old=$2 new=$3 f
    [ "$old" != "$new" ] || return 0
    while IFS= read -r f; do
        LC_ALL=C grep -qa -P '\x00' "$f" && continue
        sed -i -E "s#$old([/\"' ]|\$)#$new\1#g" "$f"
    done < <(grep -rlE --exclude=.key "$old([/\"' ]|\$)" "$dir" || true)
    while IFS= read -r f; do
        ln -sfn "$(readlink "$f" | sed "s#^$old#$new#")" "$f"
    done < <(find "$dir" -type l -lname "$old/*")
}

import_archive() {
    local archive=$1 manifest tmp line name dirname dir old_root fd imported=0 present=0 building=0
    [ -f "$archive" ] || die "$archive: no such file"
    manifest=$(tar -xOf "$archive" manifest 2>/dev/null) \
        || die "$archive is damaged or truncated, or not a stage archive (no manifest): export it again"
    [ "$(head -n1 <<<"$manifest")" = "$ARCHIVE_FORMAT" ] || die "$archive is not a stage archive of this version"
    local made_on
    made_on=$(sed -n 's/^platform //p' <<<"$manifest")
    [ "$made_on" = "$(platform)" ] \
        || die "$archive holds stages built on $made_on; this machine is $(platform): export them on a machine like this one"
    old_root=$(sed -n 's/^cache //p' <<<"$manifest")
    need_packages zstd
    mkdir -p "$CACHE_ROOT"
    tmp=$(mktemp -d "$CACHE_ROOT/.import-XXXXXX")
    remove_at_exit "$tmp"
    tar -C "$tmp" -xf "$archive" stages.tar.zst 2>/dev/null \
        && [ "$(sha256sum <"$tmp/stages.tar.zst" | cut -d' ' -f1)" = "$(sed -n 's/^digest //p' <<<"$manifest")" ] \
        || die "$archive is damaged or truncated (its digest does not match): export it again"
    mkdir "$tmp/stages"
    zstd -q -dc "$tmp/stages.tar.zst" | tar -C "$tmp/stages" -xf - --no-same-owner \
        || die "$archive is damaged: its stages do not unpack"
    rm "$tmp/stages.tar.zst"
    # Every stage is checked before any is put in place.
    while read -r line name dirname; do
        [ "$line" = stage ] || continue
        dir=$tmp/stages/$dirname
        [ -f "$dir/.complete" ] && [ -f "$dir/.key" ] && [ "$dirname" = "$name-$(short_hash <"$dir/.key")" ] \
            || die "$archive is damaged: the $name stage's key does not match its name $dirname"
    done <<<"$manifest"
    # Sources go where their builds look for them, each file whole (renamed into place).
    while read -r line name; do
        [ "$line" = source ] && [ ! -f "$CACHE_ROOT/$name" ] || continue
        mkdir -p "$(dirname "$CACHE_ROOT/$name")"
        mv "$tmp/stages/$name" "$CACHE_ROOT/$name"
    done <<<"$manifest"
    while read -r line name dirname; do
        [ "$line" = stage ] || continue
        dir=$tmp/stages/$dirname
        exec {fd}>"$CACHE_ROOT/$dirname.lock"
        if ! flock -n "$fd"; then
            # A build of it runs here right now: it is left to that build.
            log "the $name stage is being built in $CACHE_ROOT right now: left to that build"
            building=$((building + 1))
        elif [ -f "$CACHE_ROOT/$dirname/.complete" ]; then
            present=$((present + 1))
        else
            relocate_stage "$dir" "$old_root/$dirname" "$CACHE_ROOT/$dirname"
            rm -rf "${CACHE_ROOT:?}/$dirname"
            mv "$dir" "$CACHE_ROOT/$dirname"
            imported=$((imported + 1))
        fi
        exec {fd}>&-
    done <<<"$manifest"
    log "imported $imported stages into $CACHE_ROOT ($present were there already, $building being built)"
}

# What a CI cache's content depends on, hashed: the platform, the choices, this directory's files
# and the versions of the Debian packages the stages are built from (installed, or else the ones
# apt would install), so that a change to any of them starts a new cache.
ci_key() {
    parse_choices "$@"
    local p text
    text=$(
        echo "platform $(platform)"
        echo "targets ${TARGETS[*]} choices ${OTP_CHOICES[*]} ${ELIXIR_CHOICES[*]}"
        (cd "$MUSL_OTP_DIR" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
        for p in binutils-x86-64-linux-gnu binutils-aarch64-linux-gnu gcc-12 g++-12 gcc-12-aarch64-linux-gnu \
            g++-12-aarch64-linux-gnu gcc-12-source musl-dev linux-libc-dev erlang-base elixir openssl \
            libmimalloc-dev ncurses-bin xz-utils libsodium-dev; do
            echo "$p $(known_package_version "$p")"
        done
    )
    echo "mendro-$(platform | tr ' ' '-')-$(printf '%s\n' "$text" | short_hash)"
}

case ${1:-} in
    export) [ $# -ge 2 ] || usage; shift; export_archive "$@" ;;
    import) [ $# -eq 2 ] || usage; import_archive "$2" ;;
    ci-key) shift; ci_key "$@" ;;
    *) usage ;;
esac
