# Versions asked for by number (--otp 29, --elixir 1.18): resolved to a source tarball. The
# installed packages come first (build.sh), then Debian's suites below, then the directory of
# source tarballs that the user or a team keeps (--source-dir, MENDRO_SOURCE_DIR) for versions no
# suite serves. A suite's tarball is fetched once into the cache through the suite's private apt
# configuration. Only the upstream (orig) tarball is used: the Debian revision's own files are
# not always fetchable, and nothing here depends on Debian's patches.

# Suites searched after the installed packages: the newest matching version that one of them can
# serve wins, the first suite among those that list it.
SOURCE_SUITES=(trixie forky sid)
SOURCE_DIR_DEBIAN=$CACHE_ROOT/sources/debian
# The directory of upstream tarballs, if any.
SOURCE_DIR_KEPT=${MENDRO_SOURCE_DIR:-}

# Per source package: the name users know it by, its upstream tarball's name and where upstream
# publishes it for VERSION (@V@), told without a host name.
source_upstream_names() {
    case $1 in
        erlang) echo "OTP otp_src_@V@.tar.gz the asset of the release OTP-@V@" ;;
        elixir-lang) echo "Elixir elixir-@V@.tar.gz the source archive of the tag v@V@" ;;
    esac
}

# The one line that says where a source comes from; --cached says nothing.
source_note() { [ -n "${OFFLINE:-}" ] || log "$@"; }

# Whether upstream version FULL is what VERSION asks for: the same, or FULL within it (27 takes
# 27.3.4.1, 1.18 takes 1.18.3, but 2 does not take 27.1).
version_matches() { [ "$1" = "$2" ] || [ "${1#"$2".}" != "$1" ]; }

# The upstream part of a Debian source version, without the repack suffix (+dfsg, .dfsg).
source_upstream() { local v; v=$(upstream_version "$1"); v=${v%%+*}; echo "${v%.dfsg}"; }

# resolve_source PACKAGE VERSION [INSTALLED]: prints the tarball of PACKAGE's newest source whose
# upstream version matches VERSION: one fetched before (taken without asking the archive, so that
# a cached build stays found), else one that a suite serves (fetched into the cache), else one in
# the kept directory. Offline (--cached) only the cache and the kept directory are looked at.
resolve_source() {
    local pkg=$1 want=$2 f v suite offered=() candidates line
    [ -z "${3:-}" ] || offered=("$3 (installed)")
    for f in $(ls "$SOURCE_DIR_DEBIAN/${pkg}_"*.orig.tar.* 2>/dev/null | sort -r -V); do
        v=${f##*/${pkg}_}
        v=$(source_upstream "${v%.orig.tar.*}")
        version_matches "$v" "$want" || continue
        source_note "$(source_wanted "$pkg" "$v") from Debian's tarball fetched before ($f)"
        echo "$f"
        return 0
    done
    if [ -z "${OFFLINE:-}" ]; then
        # Every suite's matching versions, newest first; among equal ones the suites' order holds.
        candidates=$(for suite in "${SOURCE_SUITES[@]}"; do
            suite_apt "$suite" deb-src
            source_versions "$pkg" "${SUITE_APT[@]}" | sed "s/^/$suite /"
        done | while read -r suite v; do
            echo "$(source_upstream "$v") $suite $v"
        done | sort -s -k1,1 -r -V)
        while read -r line; do
            [ -n "$line" ] || continue
            set -- $line
            offered+=("$1 ($2)")
            version_matches "$1" "$want" || continue
            suite_apt "$2" deb-src
            fetch_orig_tarball "$pkg" "$3" "$2" && return 0
            offered[-1]="$1 ($2, not fetchable)"
        done <<<"$candidates"
    fi
    kept_source "$pkg" "$want" && return 0
    [ -z "${OFFLINE:-}" ] || return 1
    local list
    list=$(printf '%s, ' "${offered[@]}")
    die "no source of $(source_wanted "$pkg" "$want") (Debian offers ${list%, }); $(source_kept_advice "$pkg" "$want")"
}

# The newest tarball of the kept directory whose upstream name matches VERSION, printed.
kept_source() {
    local pkg=$1 want=$2 name file pattern f v
    [ -n "$SOURCE_DIR_KEPT" ] || return 1
    read -r name file _ <<<"$(source_upstream_names "$pkg")"
    pattern=${file//@V@/*}
    for f in $(ls "$SOURCE_DIR_KEPT"/$pattern 2>/dev/null | sort -r -V); do
        v=${f##*/${file%%@V@*}}
        v=${v%"${file##*@V@}"}
        version_matches "$v" "$want" || continue
        source_note "$name $v from $(realpath "$f")"
        realpath "$f"
        return 0
    done
    return 1
}

# "Elixir 1.20.3": the name users know PACKAGE by, and VERSION.
source_wanted() { local name; read -r name _ <<<"$(source_upstream_names "$1")"; echo "$name $2"; }

# What to do when no source of VERSION is found: the upstream tarball's name and URL (VERSION's
# missing parts as N), where to put it, and the option that takes any tarball.
source_kept_advice() {
    local pkg=$1 v=$2 name file url option where
    read -r name file url <<<"$(source_upstream_names "$pkg")"
    case $v in *.*.*) ;; *.*) v=$v.N ;; *) v=$v.N.N ;; esac
    if [ "$pkg" = erlang ]; then option=--otp-source; else option=--elixir-source; fi
    if [ -n "$SOURCE_DIR_KEPT" ]; then where="the source directory $SOURCE_DIR_KEPT"
    else where="a directory named with --source-dir DIR (or MENDRO_SOURCE_DIR)"; fi
    echo "put upstream's ${file//@V@/$v} (${url//@V@/$v}) into $where, or build from any tarball with $option"
}

# fetch_orig_tarball PACKAGE VERSION SUITE: downloads VERSION's files of PACKAGE with the suite's
# configuration in SUITE_APT and prints the orig tarball, saying in one line where it came from.
# apt-get fails when any file of the source is missing (an index may name files that are not
# served): the suite is then passed over in one line. The orig tarball, checked against the
# index's digest by apt itself, is what counts.
fetch_orig_tarball() {
    local pkg=$1 v=$2 suite=$3 work log tarball
    work=$SOURCE_DIR_DEBIAN/.fetch-$pkg
    log=$SOURCE_DIR_DEBIAN/fetch-$pkg-$suite.log
    rm -rf "$work"
    mkdir -p "$work"
    (cd "$work" && apt-get -q "${SUITE_APT[@]}" source --download-only "$pkg=$v" </dev/null >"$log" 2>&1) || true
    tarball=$(ls "$work/${pkg}_"*.orig.tar.* 2>/dev/null | head -n1)
    if [ -z "$tarball" ]; then
        local why="gave no orig tarball"
        ! grep -q '404 ' "$log" || why="names files that are not served (404)"
        log "$suite's $pkg $v $why: passed over (see $log)"
        rm -rf "$work"
        return 1
    fi
    mv "$tarball" "$SOURCE_DIR_DEBIAN/"
    rm -rf "$work"
    log "$(source_wanted "$pkg" "$(source_upstream "$v")") from Debian $suite ($pkg $v)"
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
