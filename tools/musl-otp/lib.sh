# Shared helpers of the build scripts: messages, packages, Debian sources, cached stages and the
# build machine. Sourced by tools/musl-otp/build.sh (every stage script runs with these in scope),
# tools/musl-otp/launcher.sh, tools/emulation, scripts/ and fuzz/run.

# Messages start with LOG_NAME (set it before sourcing).
LOG_NAME=${LOG_NAME:-musl-otp}
log() { echo "$LOG_NAME: $*" >&2; }
die() { echo "$LOG_NAME: error: $*" >&2; exit 1; }

# TEXT as one word of POSIX sh, single-quoted: a quote in it closes, escapes and reopens.
sh_quote() { local q="'\\''"; printf "'%s'" "${1//\'/$q}"; }

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

export DEBIAN_FRONTEND=noninteractive
# Waits for a package manager that another process runs (an unattended upgrade, a second build)
# rather than failing at once on its lock.
APT_INSTALL=(apt-get -y -q -o DPkg::Lock::Timeout=600 -o Dpkg::Options::=--force-confdef
             -o Dpkg::Options::=--force-confold install --no-install-recommends)
apt_updated=
apt_update() { as_root apt-get -q -o DPkg::Lock::Timeout=600 update </dev/null >/dev/null; apt_updated=1; }

package_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# Whether every one of the packages is installed.
packages_installed() {
    local p
    for p in "$@"; do package_installed "$p" || return 1; done
}

# Installs the Debian packages that are missing; quiet when all are there.
need_packages() {
    local p missing=()
    for p in "$@"; do
        package_installed "$p" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing ${missing[*]}"
    if ! as_root "${APT_INSTALL[@]}" "${missing[@]}" </dev/null >/dev/null; then
        [ -n "$apt_updated" ] && die "apt-get install ${missing[*]} failed"
        apt_update
        as_root "${APT_INSTALL[@]}" "${missing[@]}" </dev/null >/dev/null \
            || die "apt-get install ${missing[*]} failed"
    fi
}

# The installed version; a package installed for several architectures has one version for all.
package_version() { dpkg-query -W -f='${Version}\n' "$1" 2>/dev/null | head -n1; }

# The installed version, or else the one apt would install (empty when apt knows none).
known_package_version() {
    local v
    v=$(package_version "$1")
    [ -n "$v" ] || v=$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p' | grep -vx '(none)')
    echo "$v"
}

# Upstream part of a Debian version: no epoch, no revision.
upstream_version() { local v=${1#*:}; echo "${v%-*}"; }

# apt-get source needs deb-src entries; when none are configured they are derived from the
# existing deb entries (deb822 *.sources and one-line *.list files), never naming a host.
DEB_SRC_FILE_BASE=/etc/apt/sources.list.d/mendro-deb-src
have_deb_src() { [ -n "$(apt-get indextargets 'Created-By: Sources' 2>/dev/null | head -n1)" ]; }
ensure_deb_src() {
    have_deb_src && return 0
    local f tmp822 tmplist
    tmp822=$(mktemp) tmplist=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$DEB_SRC_FILE_BASE.sources" ] || continue
        awk '
            function flush() {
                if (n && isdeb && !disabled) { for (i = 1; i <= n; i++) print lines[i]; print "" }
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
        [ -f "$f" ] && [ "$f" != "$DEB_SRC_FILE_BASE.list" ] || continue
        sed -n 's/^[ \t]*deb\([ \t]\)/deb-src\1/p' "$f" >> "$tmplist"
    done
    [ -s "$tmp822" ] || [ -s "$tmplist" ] || die "no deb entries found in the apt sources"
    if [ -s "$tmp822" ]; then as_root install -m 644 "$tmp822" "$DEB_SRC_FILE_BASE.sources"; fi
    if [ -s "$tmplist" ]; then as_root install -m 644 "$tmplist" "$DEB_SRC_FILE_BASE.list"; fi
    rm -f "$tmp822" "$tmplist"
    log "added deb-src entries to the apt sources"
    apt_update
}

# Suites the machine's sources do not name (trixie, bookworm-backports) are reached through a
# private apt configuration below the cache: its own sources file, lists and cache, so that the
# machine's sources and its set of packages stay as they are. The archive is the one the
# machine's own Debian entry names.
# One awk over all files, stopping at the first entry: a pipe into head would kill a later
# writer with SIGPIPE, which pipefail turns into a failure.
debian_archive_url() {
    local f files=()
    for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && files+=("$f"); done
    if [ ${#files[@]} -gt 0 ] && awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; found = 1; exit } }
        END { exit !found }' "${files[@]}"; then
        return 0
    fi
    files=()
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && files+=("$f"); done
    [ ${#files[@]} -gt 0 ] || return 1
    awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; found = 1; exit } }
        END { exit !found }' "${files[@]}"
}

# suite_apt SUITE TYPES: sets SUITE_APT to the apt-get options of SUITE's private configuration
# (TYPES: "deb-src", "deb" or "deb deb-src"), whose lists are fetched once and then each day.
suite_apt() {
    local suite=$1 types=$2 dir url t
    dir=$CACHE_ROOT/apt/$suite
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
    url=$(debian_archive_url) || die "no Debian archive found in the apt sources"
    : > "$dir/sources.list.new"
    for t in $types; do
        echo "$t [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $url $suite main" >> "$dir/sources.list.new"
    done
    if cmp -s "$dir/sources.list.new" "$dir/sources.list"; then rm -f "$dir/sources.list.new"
    else mv "$dir/sources.list.new" "$dir/sources.list"; rm -f "$dir/lists/.updated"; fi
    SUITE_APT=(-o "Dir::Etc::SourceList=$dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
               -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache" -o APT::Sandbox::User=root)
    if [ -z "$(find "$dir/lists/.updated" -mmin -1440 2>/dev/null)" ]; then
        apt-get -q "${SUITE_APT[@]}" update </dev/null >"$dir/update.log" 2>&1 \
            || die "apt-get update of $suite failed (see $dir/update.log)"
        touch "$dir/lists/.updated"
    fi
}

# Versions of a source package that the archive offers, newest first; further arguments are
# apt options (a suite's private configuration).
source_versions() {
    local pkg=$1
    shift
    apt-cache "$@" showsrc "$pkg" 2>/dev/null | sed -n "s/^Version: //p" | sort -u -r -V
}

# Fetches and unpacks source package NAME into DIR, trying VERSIONS in order: a suite's index
# may name files that are not (yet) fetchable. Prints the version that worked.
fetch_source() {
    local name=$1 dir=$2 v tried=()
    shift 2
    mkdir -p "$dir"
    for v in "$@"; do
        if (cd "$dir" && apt-get -q source --only-source "$name=$v" </dev/null >"$dir/fetch-$v.log" 2>&1); then
            echo "$v"
            return 0
        fi
        tried+=("$v")
        log "apt-get source $name=$v failed (see $dir/fetch-$v.log); trying the next version"
    done
    die "could not fetch the source of $name (tried: ${tried[*]:-none offered})"
}

# The source of a stage built from one Debian source package (xz, openssl, mimalloc), whose key
# is STAGE_key_for VERSION.
#   debian_source_cached STAGE PACKAGE VERSION_VAR: sets VERSION_VAR to an offered version whose
#     build is finished; fails when there is none (nothing is fetched).
#   debian_source_prepare STAGE PACKAGE VERSION_VAR TREE_VAR: the same, or else the newest
#     fetchable version is unpacked (a suite's index may name unfetchable files) and TREE_VAR
#     names its tree.
debian_source_cached() {
    local stage=$1 package=$2 v
    local -n found_version=$3
    for v in $(source_versions "$package"); do
        run_stage_done "$stage" "$("${stage}_key_for" "$v")" && { found_version=$v; return 0; }
    done
    return 1
}

debian_source_prepare() {
    local stage=$1 package=$2 dir
    local -n fetched_version=$3 fetched_tree=$4
    ensure_deb_src
    [ -n "$(source_versions "$package")" ] || die "the apt sources offer no source of $package"
    debian_source_cached "$stage" "$package" "$3" && return 0
    dir=$CACHE_ROOT/sources/$package
    # A tree fetched before (ahead, or by a build that failed) serves while the archive offers the
    # same versions: the marker holds the newest offered then and the version fetched.
    local newest marker
    newest=$(source_versions "$package" | head -n1)
    read -r marker fetched_version 2>/dev/null < "$dir/.mendro-unpacked" || marker=
    if [ "$marker" != "$newest" ] || [ -z "$fetched_version" ]; then
        rm -rf "$dir"
        # shellcheck disable=SC2046
        fetched_version=$(fetch_source "$package" "$dir" $(source_versions "$package"))
        echo "$newest $fetched_version" > "$dir/.mendro-unpacked"
    fi
    fetched_tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n1)
    [ -n "$fetched_tree" ] || die "apt-get source $package left no source tree in $dir"
}

# What identifies a given source (a stage key's part): a tarball by its digest, a tree by VERSION
# and its files' names and contents (not their times, which differ wherever it was unpacked),
# leaving out those named like EXCLUDE.
#   source_id SOURCE VERSION [EXCLUDE]
source_id() {
    local s=$1 version=$2 exclude=${3:-}
    if [ -f "$s" ]; then
        echo "tarball $(sha256sum < "$s" | cut -c1-16)"
    else
        # No file has an empty name: without EXCLUDE every file counts.
        echo "tree $version $( (cd "$s" && find . -type f ! -name "$exclude" -print0 | LC_ALL=C sort -z \
            | xargs -0 -r sha256sum) | short_hash)"
    fi
}

# unpack_source SOURCE DIR: a tarball's top directory, or a tree's contents, into DIR.
unpack_source() {
    mkdir -p "$2"
    if [ -f "$1" ]; then tar -C "$2" --strip-components=1 -xf "$1"; else cp -a "$1/." "$2/"; fi
}

# Cache of finished stages, outside any checkout.
CACHE_ROOT=${MENDRO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mendro}

short_hash() { sha256sum | cut -c1-12; }

# timed NAME COMMAND...: COMMAND, then one line in the log with its wall and CPU seconds (their
# ratio is the cores it kept busy).
timed() {
    local TIMEFORMAT="step $1: %0R s wall, %0U s user + %0S s system"
    shift
    time "$@"
}

# in_dir DIR COMMAND...: COMMAND run in DIR.
in_dir() { (cd "$1" && shift && "$@"); }

elapsed() { local s=$(( $(date +%s) - $1 )); printf '%dm%02ds' $((s / 60)) $((s % 60)); }

# What a stage's key says of how it is built: the code its build runs and the files it reads
# from this directory, by content. The code is FUNCTION and, recursively, every function of ours
# that one's text names, as `declare -f` prints them (without comments), so that a comment or a
# helper the build does not run leaves the key as it is. The files are those the code names below
# $MUSL_OTP_DIR (patches, C sources). Messages do not shape a stage: log and die are left out.
#   recipe_key FUNCTION...    prints "recipe <hash>"
RECIPE_NEUTRAL_FUNCTIONS=(log die)

recipe_functions() {
    local -A defined=() seen=()
    local queue=("$@") fn word
    for fn in $(compgen -A function); do defined[$fn]=1; done
    for fn in "${RECIPE_NEUTRAL_FUNCTIONS[@]}"; do seen[$fn]=1; done
    while [ ${#queue[@]} -gt 0 ]; do
        fn=${queue[0]}
        queue=("${queue[@]:1}")
        [ -z "${seen[$fn]:-}" ] || continue
        seen[$fn]=1
        [ -n "${defined[$fn]:-}" ] || die "recipe_key: no function $fn"
        echo "$fn"
        for word in $(declare -f "$fn" | grep -o '[A-Za-z_][A-Za-z0-9_]*' | sort -u); do
            [ -z "${defined[$word]:-}" ] || [ -n "${seen[$word]:-}" ] || queue+=("$word")
        done
    done
}

# The files below $MUSL_OTP_DIR that the functions name, globs expanded.
recipe_files() {
    local fn pattern f
    for fn in "$@"; do declare -f "$fn"; done \
        | grep -o '\$[{]\?MUSL_OTP_DIR[}]\?/[A-Za-z0-9_./*-]*' | sed 's#^[^/]*/##' | sort -u \
        | while IFS= read -r pattern; do
            for f in "$MUSL_OTP_DIR"/$pattern; do echo "$f"; done
        done
}

recipe_key() {
    local fns f
    mapfile -t fns < <(recipe_functions "$@" | LC_ALL=C sort)
    printf 'recipe %s\n' "$({
        for f in "${fns[@]}"; do declare -f "$f"; done
        recipe_files "${fns[@]}" | while IFS= read -r f; do
            echo "file ${f#"$MUSL_OTP_DIR"/}"
            cat "$f" 2>/dev/null || echo "(missing)"
        done
    } | short_hash)"
}

stage_dir_for() { echo "$CACHE_ROOT/$1-$(printf '%s\n' "$2" | short_hash)"; }

# run_stage_done NAME KEYTEXT: whether that stage has a finished result.
run_stage_done() { [ -f "$(stage_dir_for "$1" "$2")/.complete" ]; }

# run_stage NAME KEYTEXT FUNCTION: the stage's result is CACHE_ROOT/NAME-<hash of KEYTEXT>. A
# finished result is reused; otherwise FUNCTION builds it into $STAGE_OUT (a fresh directory,
# renamed into place when FUNCTION succeeds) with $STAGE_WORK as scratch space and its output
# in $STAGE_LOG. Sets STAGE_DIR to the result. One line per built stage, with its time.
run_stage() {
    local name=$1 keytext=$2 fn=$3 key start
    STAGE_DIR=$(stage_dir_for "$name" "$keytext")
    key=${STAGE_DIR##*-}
    if [ -f "$STAGE_DIR/.complete" ]; then
        return 0
    fi
    mkdir -p "$CACHE_ROOT/logs" "$CACHE_ROOT/work"
    # Two builds of one stage at once (two checkouts, a test beside a build) would remove each
    # other's work: the second waits for the first and then takes its result.
    local lock_fd
    exec {lock_fd}>"$STAGE_DIR.lock"
    if ! flock -n "$lock_fd"; then
        log "waiting for another build of $name"
        flock "$lock_fd"
    fi
    if [ -f "$STAGE_DIR/.complete" ]; then
        exec {lock_fd}>&-
        return 0
    fi
    STAGE_LOG="$CACHE_ROOT/logs/$name-$key.log"
    STAGE_WORK="$CACHE_ROOT/work/$name-$key"
    STAGE_OUT="$STAGE_DIR.partial"
    rm -rf "$STAGE_WORK" "$STAGE_OUT"
    mkdir -p "$STAGE_WORK" "$STAGE_OUT"
    : > "$STAGE_LOG"
    start=$(date +%s)
    log "building $name ($(nproc) cores; log: $STAGE_LOG)"
    # Not as an `if` condition: bash would ignore set -e inside it.
    local rc=0
    set +e
    # The build runs without the lock's descriptor: a daemon it leaves behind (epmd) would hold it.
    ( exec {lock_fd}>&-; set -e; "$fn"; times > "$STAGE_WORK.time" ) >>"$STAGE_LOG" 2>&1
    rc=$?
    set -e
    if [ $rc != 0 ]; then
        rm -f "$STAGE_WORK.time"
        tail -n 15 "$STAGE_LOG" | sed 's/^/    /' >&2
        die "$name failed after $(elapsed "$start"); the whole log is $STAGE_LOG"
    fi
    printf '%s\n' "$keytext" > "$STAGE_OUT/.key"
    rm -rf "$STAGE_DIR"
    mv "$STAGE_OUT" "$STAGE_DIR"
    # Wall and CPU seconds (user + system) of the build, for the benchmark and the CI estimate.
    echo $(( $(date +%s) - start )) > "$STAGE_DIR/.build-seconds"
    # The second line of `times`: user and system time of the stage's commands, as 1m2.5s.
    awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
                   printf "%d\n", t }' "$STAGE_WORK.time" > "$STAGE_DIR/.cpu-seconds"
    date +%s > "$STAGE_DIR/.complete"
    rm -rf "$STAGE_WORK" "$STAGE_WORK.time"
    exec {lock_fd}>&-
    log "built $name in $(elapsed "$start"): $STAGE_DIR"
}

# The key line of a stage built from a Debian source package: its build's code (STAGE_build), the
# source version, the toolchain it was built with.
debian_source_key() {
    echo "$1 $(recipe_key "$1_build") source $2 toolchain $(basename "$TOOLCHAIN_DIR")"
}

# debian_source_stage STAGE PACKAGE OUT_DIR: STAGE built from Debian's source package PACKAGE
# (STAGE_PACKAGES installed, STAGE_build run), or found cached; OUT_DIR/STAGE links to it and
# STAGE_DIR names it.
debian_source_stage() {
    local stage=$1 package=$2 out=$3 upper=${1^^}
    local -n stage_packages=${upper}_PACKAGES
    need_packages "${stage_packages[@]}"
    debian_source_cached "$stage" "$package" "${upper}_VERSION" \
        || debian_source_prepare "$stage" "$package" "${upper}_VERSION" "${upper}_SRC"
    run_stage "$stage" "$("${stage}_key")" "${stage}_build"
    ln -sfn "$STAGE_DIR" "$out/$stage"
}

# OUT_DIR made and given as an absolute path without links.
absolute_out_dir() { mkdir -p "$1" && (cd "$1" && pwd -P); }

# debian_source_known STAGE PACKAGE VERSION_VAR: the version debian_source_stage would take
# without fetching: a built one, or else the newest the archive offers.
debian_source_known() {
    debian_source_cached "$1" "$2" "$3" && return 0
    local -n known_version=$3
    known_version=$(source_versions "$2" | head -n1)
    [ -n "$known_version" ]
}

# The stages of the chosen OTP, one line each (NAME DIR), found without installing, fetching or
# building; fails when a source is not at hand (an OTP not fetched yet, no deb-src entries), with
# what is missing in STAGES_MISSING.
otp_stages() {
    STAGES_MISSING=
    TOOLCHAIN_DIR=$(stage_dir_for toolchain "$(toolchain_key)")
    echo "toolchain $TOOLCHAIN_DIR"
    debian_source_known openssl openssl OPENSSL_VERSION || { STAGES_MISSING="a source of openssl"; return 1; }
    OPENSSL_DIR=$(stage_dir_for openssl "$(openssl_key)")
    echo "openssl $OPENSSL_DIR"
    debian_source_known mimalloc mimalloc MIMALLOC_VERSION || { STAGES_MISSING="a source of mimalloc"; return 1; }
    MIMALLOC_DIR=$(stage_dir_for mimalloc "$(mimalloc_key)")
    echo "mimalloc $MIMALLOC_DIR"
    debian_source_known ncurses ncurses NCURSES_VERSION || { STAGES_MISSING="a source of ncurses"; return 1; }
    NCURSES_DIR=$(stage_dir_for ncurses "$(ncurses_key)")
    echo "ncurses $NCURSES_DIR"
    otp_prepare_offline || { STAGES_MISSING="the OTP source"; return 1; }
    OTP_DIR=$(stage_dir_for otp "$(otp_key)")
    echo "otp $OTP_DIR"
    # Another target's Elixir is the host's stage, among the host's stages.
    [ "$ELIXIR_MODE" = source ] && target_is_host || return 0
    elixir_prepare
    echo "elixir $(stage_dir_for elixir "$(elixir_key)")"
}

# The sources of the stages after the toolchain (TOOLCHAIN_DIR names it), fetched and unpacked.
fetch_sources_ahead() {
    debian_source_prepare openssl openssl OPENSSL_VERSION OPENSSL_SRC
    OPENSSL_DIR=$(stage_dir_for openssl "$(openssl_key)")
    debian_source_prepare mimalloc mimalloc MIMALLOC_VERSION MIMALLOC_SRC
    MIMALLOC_DIR=$(stage_dir_for mimalloc "$(mimalloc_key)")
    debian_source_prepare ncurses ncurses NCURSES_VERSION NCURSES_SRC
    NCURSES_DIR=$(stage_dir_for ncurses "$(ncurses_key)")
    otp_prepare
}

# The packages every stage of build.sh needs.
stage_packages() {
    echo "$(toolchain_packages) ${OPENSSL_PACKAGES[*]} ${MIMALLOC_PACKAGES[*]} ${NCURSES_PACKAGES[*]} ${OTP_PACKAGES[*]}"
}

# Whether every stage has a finished result, found without installing, fetching or building.
all_cached() {
    local stages name dir
    # shellcheck disable=SC2046
    packages_installed $(stage_packages) && stages=$(otp_stages) || return 1
    while read -r name dir; do [ -f "$dir/.complete" ] || return 1; done <<<"$stages"
}

# Targets: mendro's name, the GNU triple of the toolchain, Debian's architecture, the GNU triple
# of Debian's kernel headers and the name of musl's dynamic loader.
set_target() {
    [ -n "$HOST_TARGET" ] || die "this build machine is $(build_machine); the musl stages build on x86-64 and aarch64 machines only"
    TARGET=$1
    case $TARGET in
        x86_64-linux)  TRIPLE=x86_64-linux-musl  DEB_ARCH=amd64 GNU_TRIPLE=x86_64-linux-gnu  MUSL_LOADER=ld-musl-x86_64.so.1 ;;
        aarch64-linux) TRIPLE=aarch64-linux-musl DEB_ARCH=arm64 GNU_TRIPLE=aarch64-linux-gnu MUSL_LOADER=ld-musl-aarch64.so.1 ;;
        *) die "unknown target $TARGET (x86_64-linux or aarch64-linux)" ;;
    esac
}

# The build machine as a target (empty where it is neither): its own programs run here, its
# packages are the installed ones, everything else is a foreign target.
host_target() {
    case $(dpkg --print-architecture 2>/dev/null) in
        amd64) echo x86_64-linux ;;
        arm64) echo aarch64-linux ;;
    esac
}
HOST_TARGET=$(host_target)
build_machine() { dpkg --print-architecture 2>/dev/null || uname -m; }
target_is_host() { [ "$TARGET" = "$HOST_TARGET" ]; }

# Stops with one line where a step works on x86-64 build machines only: WHAT names the step.
require_x86_64_build_machine() {
    [ "$HOST_TARGET" = x86_64-linux ] \
        || die "$1 works on x86-64 build machines only; this one is $(build_machine)"
}

# A package of the target's architecture: Debian's multiarch name for a foreign one.
target_package() { if target_is_host; then echo "$1"; else echo "$1:$DEB_ARCH"; fi; }

# The root the target's musl and kernel headers are taken from: the system's own for the host;
# for another architecture its Debian packages, downloaded and unpacked below the cache rather
# than installed, so that the system's set of packages stays as it is.
TARGET_ROOT_PACKAGES=(musl musl-dev linux-libc-dev)
target_root() { if target_is_host; then echo /; else echo "$CACHE_ROOT/roots/$DEB_ARCH"; fi; }

ensure_target_root() {
    target_is_host && return 0
    local root debs p v
    root=$(target_root) debs=$CACHE_ROOT/roots/$DEB_ARCH.debs
    for p in "${TARGET_ROOT_PACKAGES[@]}"; do
        v=$(apt-cache policy "$p:$DEB_ARCH" 2>/dev/null | sed -n 's/^ *Candidate: //p')
        [ -n "$v" ] && [ "$v" != "(none)" ] || { apt_update; v=$(apt-cache policy "$p:$DEB_ARCH" | sed -n 's/^ *Candidate: //p'); }
        [ -n "$v" ] && [ "$v" != "(none)" ] || die "the apt sources offer no $p for $DEB_ARCH"
        [ "$(cat "$root/.$p.version" 2>/dev/null)" = "$v" ] && continue
        mkdir -p "$debs" "$root"
        rm -f "$debs/${p}_"*.deb
        (cd "$debs" && apt-get -q download "$p:$DEB_ARCH=$v" </dev/null >/dev/null 2>&1) \
            || die "apt-get download $p:$DEB_ARCH=$v failed"
        dpkg-deb -x "$debs/${p}_"*.deb "$root"
        echo "$v" > "$root/.$p.version"
    done
}

# The version of a package of the target: installed for the host, unpacked for another one.
target_package_version() {
    if target_is_host; then package_version "$1"; else cat "$(target_root)/.$1.version" 2>/dev/null; fi
}

# apt finds packages of a foreign architecture once it is added to dpkg.
ensure_target_architecture() {
    target_is_host && return 0
    dpkg --print-foreign-architectures | grep -qx "$DEB_ARCH" && return 0
    log "adding the $DEB_ARCH architecture to dpkg"
    as_root dpkg --add-architecture "$DEB_ARCH"
    apt_update
}

# Whether programs of the target run here (the host's own, or through binfmt_misc and qemu).
can_run_target() {
    target_is_host && return 0
    local f
    f=/proc/sys/fs/binfmt_misc/qemu-${TRIPLE%%-*}
    [ -f "$f" ] && grep -qx enabled "$f"
}
