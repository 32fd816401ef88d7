# Versions asked for by number (--otp 27, --elixir 1.18): resolved to the source tarballs of
# Debian's newer suites, fetched once into the cache through the suite's private apt
# configuration. Only the upstream (orig) tarball is used: the Debian revision's own files are
# not always fetchable, and nothing here depends on Debian's patches.

# Suites searched, in order, after the installed packages.
SOURCE_SUITES=(trixie)
SOURCE_DIR_DEBIAN=$CACHE_ROOT/sources/debian

# Whether upstream version FULL is what VERSION asks for: the same, or FULL within it (27 takes
# 27.3.4.1, 1.18 takes 1.18.3, but 2 does not take 27.1).
version_matches() { [ "$1" = "$2" ] || [ "${1#"$2".}" != "$1" ]; }

# The upstream part of a Debian source version, without the repack suffix (+dfsg, .dfsg).
source_upstream() { local v; v=$(upstream_version "$1"); v=${v%%+*}; echo "${v%.dfsg}"; }

# resolve_source PACKAGE VERSION [INSTALLED]: prints the orig tarball of PACKAGE's newest source in the
# suites whose upstream version matches VERSION, fetched into the cache on first use (a tarball
# already there is taken without asking the archive: a cached build stays found).
resolve_source() {
    local pkg=$1 want=$2 f v suite offered=() versions
    [ -z "${3:-}" ] || offered=("$3 (installed)")
    for f in $(ls "$SOURCE_DIR_DEBIAN/${pkg}_"*.orig.tar.* 2>/dev/null | sort -r -V); do
        v=${f##*/${pkg}_}
        version_matches "$(source_upstream "${v%.orig.tar.*}")" "$want" && { echo "$f"; return 0; }
    done
    [ -z "${OFFLINE:-}" ] || return 1
    for suite in "${SOURCE_SUITES[@]}"; do
        suite_apt "$suite" deb-src
        mapfile -t versions < <(source_versions "$pkg" "${SUITE_APT[@]}")
        for v in "${versions[@]}"; do
            offered+=("$(source_upstream "$v") ($suite)")
            version_matches "$(source_upstream "$v")" "$want" || continue
            fetch_orig_tarball "$pkg" "$v" && return 0
        done
    done
    local list
    list=$(printf '%s, ' "${offered[@]}")
    die "no Debian source of $pkg $want (offered: ${list%, }); build it from an upstream tarball with --${SOURCE_OPTION:-otp}-source"
}

# fetch_orig_tarball PACKAGE VERSION: downloads VERSION's files of PACKAGE with the suite's
# configuration in SUITE_APT and prints the orig tarball. apt-get fails when any file of the
# source is missing (a .dsc or .debian.tar.xz that is not served): the orig tarball, checked
# against the index's digest by apt itself, is what counts.
fetch_orig_tarball() {
    local pkg=$1 v=$2 work log tarball
    work=$SOURCE_DIR_DEBIAN/.fetch-$pkg
    log=$SOURCE_DIR_DEBIAN/fetch-$pkg.log
    rm -rf "$work"
    mkdir -p "$work"
    log "fetching the source of $pkg $v"
    (cd "$work" && apt-get -q "${SUITE_APT[@]}" source --download-only "$pkg=$v" </dev/null >"$log" 2>&1) || true
    tarball=$(ls "$work/${pkg}_"*.orig.tar.* 2>/dev/null | head -n1)
    if [ -z "$tarball" ]; then
        log "apt-get source $pkg=$v gave no orig tarball (see $log)"
        rm -rf "$work"
        return 1
    fi
    mv "$tarball" "$SOURCE_DIR_DEBIAN/"
    rm -rf "$work"
    echo "$SOURCE_DIR_DEBIAN/${tarball##*/}"
}

# The version a source holds: FILE (OTP_VERSION or VERSION) at the top of a tree or tarball.
source_file_version() {
    local s=$1 file=$2
    if [ -f "$s" ]; then
        tar -xOf "$s" --wildcards --no-wildcards-match-slash "*/$file" 2>/dev/null | head -n1
    else
        head -n1 "$s/$file" 2>/dev/null
    fi
}
