#!/usr/bin/env bash
# Builds a complete Erlang/OTP for musl from Debian's source packages, in five cached stages:
# a C/C++ toolchain for musl, OpenSSL 3 (static), mimalloc (static, the emulator's malloc),
# ncurses' terminal library (static, the shell's line editor) and OTP (JIT on, crypto linked
# statically, the native code of every application built for musl), and a sixth for an Elixir
# chosen with it.
#
#   tools/musl-otp/build.sh [--target T] [--interpreter] [--otp VERSION | --otp-source DIR_OR_TARBALL]
#                           [--elixir VERSION | --elixir-source DIR_OR_TARBALL | --keep-elixir]
#                           [--source-dir DIR] [--stage toolchain|openssl|otp] [--c-libraries] OUT_DIR
#   tools/musl-otp/build.sh --cached [the same choices]
#   tools/musl-otp/build.sh --keys [the same choices]
#   tools/musl-otp/build.sh --packages [--target T]
#
# OTP is by default the version of the installed erlang-base, with Debian's installed Elixir.
# --otp 29 (or 29.1.1) and --elixir 1.18 take those versions' sources from Debian's newer
# suites, or else from upstream's tarballs in the directory DIR of --source-dir (or
# MENDRO_SOURCE_DIR) that the user or a team keeps (see sources.sh); --otp-source and
# --elixir-source take any source tree or tarball, upstream's or Debian's. A chosen Elixir is
# compiled by the musl OTP and cached with it, one result per (OTP, Elixir) pair. --keep-elixir leaves the Elixir found on PATH (a version
# manager's) in place. An Elixir that cannot run on the OTP stops the build at once, in one line.
#
# T is x86_64-linux (the default) or aarch64-linux: a cross toolchain, OpenSSL and OTP
# cross-built, bootstrapped by the host's musl OTP of the same source (built first into
# OUT_DIR/host, with the chosen Elixir); its env names the target's OTP (MENDRO_TARGET,
# MENDRO_TARGET_OTP) and compilers, and puts that host OTP and its Elixir first on PATH: releases
# are assembled on them. The Elixir is the host's stage itself, since its .beam files are the
# same on every target. --interpreter builds OTP's interpreter instead of the JIT, cached apart:
# for places that cannot run the JIT (Debian 12's own qemu 7.2 crashes on it).
#
# OUT_DIR/env is a POSIX sh file: after `. OUT_DIR/env`, erl, erlc, elixir and mix run on the
# musl OTP, and CC/CXX name the musl compilers; `mix release` with `include_erts: true` then
# assembles a release whose every native file is musl's. OUT_DIR/{toolchain,openssl,mimalloc,ncurses,otp}
# link to the stages, which are cached below ${XDG_CACHE_HOME:-$HOME/.cache}/mendro
# (MENDRO_CACHE overrides), keyed by the content of all that shapes them (see lib.sh's
# recipe_key); each one that has to be built says so in one line with its time. --cached builds
# nothing and exits 0 when every stage is cached. --c-libraries also builds C libraries for NIFs
# (zlib, expat, OpenSSL shared and static: see c-libraries.sh), which the env then names. --keys builds nothing and prints the stages of
# the choices, one line each: the name and the directory (for another target, the host's OTP it
# is built with as well), and "source FILE" for a source tarball fetched into the cache that keys
# one of them. --packages prints the Debian packages the stages are built with
# (scripts/install-deps installs them with its own in one call).
# Installs what it needs with apt-get (as root, or through sudo).
set -euo pipefail

MUSL_OTP_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
. "$MUSL_OTP_DIR/lib.sh"
. "$MUSL_OTP_DIR/toolchain.sh"
. "$MUSL_OTP_DIR/openssl.sh"
. "$MUSL_OTP_DIR/mimalloc.sh"
. "$MUSL_OTP_DIR/ncurses.sh"
. "$MUSL_OTP_DIR/otp.sh"
. "$MUSL_OTP_DIR/compilers.sh"
. "$MUSL_OTP_DIR/sources.sh"
. "$MUSL_OTP_DIR/elixir.sh"
. "$MUSL_OTP_DIR/c-libraries.sh"

usage() {
    echo "usage: $0 [--target T] [--interpreter] [--otp VERSION | --otp-source DIR_OR_TARBALL]" >&2
    echo "          [--elixir VERSION | --elixir-source DIR_OR_TARBALL | --keep-elixir] [--source-dir DIR]" >&2
    echo "          [--stage toolchain|openssl|otp] [--c-libraries] OUT_DIR" >&2
    echo "       $0 --cached [the same choices]" >&2
    echo "       $0 --keys [the same choices]" >&2
    echo "       $0 --packages [--target T]" >&2
    exit 2
}

OTP_SOURCE= OTP_ASKED= ELIXIR_ASKED= LAST_STAGE=otp OUT_ARG= CHECK_ONLY= KEYS_ONLY= PACKAGES_ONLY= TARGET_ARG=$HOST_TARGET C_LIBRARIES=
elixir_choices=0
while [ $# -gt 0 ]; do
    case $1 in
        --target) [ $# -ge 2 ] || usage; TARGET_ARG=$2; shift 2 ;;
        --otp-source) [ $# -ge 2 ] && [ -z "$OTP_ASKED" ] || usage; OTP_SOURCE=$2; shift 2 ;;
        --otp) [ $# -ge 2 ] && [ -z "$OTP_SOURCE" ] || usage; OTP_ASKED=$2; shift 2 ;;
        --elixir) [ $# -ge 2 ] || usage; ELIXIR_ASKED=$2; elixir_choices=$((elixir_choices + 1)); shift 2 ;;
        --elixir-source) [ $# -ge 2 ] || usage; ELIXIR_SOURCE=$2 ELIXIR_MODE=source; elixir_choices=$((elixir_choices + 1)); shift 2 ;;
        --keep-elixir) ELIXIR_MODE=keep; elixir_choices=$((elixir_choices + 1)); shift ;;
        --source-dir) [ $# -ge 2 ] || usage; SOURCE_DIR_KEPT=$2; shift 2 ;;
        --stage) [ $# -ge 2 ] || usage; LAST_STAGE=$2; shift 2 ;;
        --c-libraries) C_LIBRARIES=1; shift ;;
        --cached) CHECK_ONLY=1; shift ;;
        --keys) CHECK_ONLY=1 KEYS_ONLY=1; shift ;;
        --packages) PACKAGES_ONLY=1; shift ;;
        --interpreter) OTP_FLAVOR=emu; shift ;;
        -*) usage ;;
        *) [ -z "$OUT_ARG" ] || usage; OUT_ARG=$1; shift ;;
    esac
done
case $LAST_STAGE in toolchain|openssl|otp) ;; *) usage ;; esac
if [ -n "$CHECK_ONLY$PACKAGES_ONLY" ]; then [ -z "$OUT_ARG" ] || usage; else [ -n "$OUT_ARG" ] || usage; fi

[ "$elixir_choices" -le 1 ] || usage

set_target "$TARGET_ARG"
if [ -n "$PACKAGES_ONLY" ]; then stage_packages; exit 0; fi

# Versions asked for by number: the installed package where it is that version, otherwise a
# source tarball of a newer suite (fetched once) or of the kept directory (--cached only looks in
# the cache and that directory).
OFFLINE=$CHECK_ONLY
# Debian's erlang-base and elixir name the default versions (--cached installs nothing).
[ -n "$CHECK_ONLY" ] || need_packages "${OTP_PACKAGES[@]}"
installed_otp=$(source_upstream "$(package_version erlang-base)")
installed_elixir=$(source_upstream "$(package_version elixir)")
if [ -n "$OTP_ASKED" ] && ! version_matches "$installed_otp" "$OTP_ASKED"; then
    OTP_SOURCE=$(resolve_source erlang "$OTP_ASKED" "$installed_otp") || exit 1
fi
if [ -n "$ELIXIR_ASKED" ]; then
    if version_matches "$installed_elixir" "$ELIXIR_ASKED"; then
        ELIXIR_MODE=debian
    else
        ELIXIR_SOURCE=$(resolve_source elixir-lang "$ELIXIR_ASKED" "$installed_elixir") || exit 1
        ELIXIR_MODE=source
    fi
fi

# The host's build of the same choices, which bootstraps another target's OTP and assembles its
# releases.
host_choices=(${OTP_SOURCE:+--otp-source "$OTP_SOURCE"})
case $ELIXIR_MODE in
    source) host_choices+=(--elixir-source "$ELIXIR_SOURCE") ;;
    keep) host_choices+=(--keep-elixir) ;;
esac

if [ -n "$KEYS_ONLY" ]; then
    otp_stages || die "$STAGES_MISSING is not at hand yet: tools/musl-otp/build.sh with these choices fetches it"
    [ -z "$C_LIBRARIES" ] || c_libraries_keys \
        || die "$STAGES_MISSING is not at hand yet: tools/musl-otp/build.sh with these choices fetches it"
    # Source tarballs fetched into the cache key their stages: an exported set carries them.
    for src in "$OTP_SRC" "${ELIXIR_SRC:-}"; do
        case $src in "$(realpath -m "$CACHE_ROOT")"/sources/*) [ ! -f "$src" ] || echo "source $src" ;; esac
    done
    target_is_host || exec "$MUSL_OTP_DIR/build.sh" --keys "${host_choices[@]}"
    exit 0
fi
if [ -n "$CHECK_ONLY" ]; then
    all_cached || exit 1
    if [ -n "$C_LIBRARIES" ]; then
        c_libraries_keys | while read -r name dir; do [ -f "$dir/.complete" ] || exit 1; done || exit 1
    fi
    target_is_host || "$MUSL_OTP_DIR/build.sh" --cached "${host_choices[@]}" || exit 1
    exit 0
fi

# The pair is checked before anything is built (a source that is no OTP tree is refused below).
[ "$ELIXIR_MODE" != source ] || elixir_prepare
if [ -n "$OTP_SOURCE" ]; then otp_release=$(otp_source_release "$OTP_SOURCE"); else otp_release=${installed_otp%%.*}; fi
[ -z "$otp_release" ] || elixir_check_pair "$otp_release"

OUT_DIR=$(absolute_out_dir "$OUT_ARG")

# Dynamically linked programs of another target find musl's loader in its unpacked root when
# the stages check them under emulation.
target_is_host || export QEMU_LD_PREFIX="$(target_root)"
# Every package the stages need, in one call.
# shellcheck disable=SC2046
need_packages $(stage_packages)
if toolchain_cached; then
    toolchain_stage "$OUT_DIR"
else
    # The other stages' sources are fetched and unpacked while the toolchain builds (the network's
    # and one core's work); what fails here is tried again, and reported, by its own stage.
    ensure_target_architecture
    ensure_target_root
    TOOLCHAIN_DIR=$(stage_dir_for toolchain "$(toolchain_key)")
    ( fetch_sources_ahead ) &
    ahead=$!
    trap 'kill "$ahead" 2>/dev/null || true' EXIT
    toolchain_stage "$OUT_DIR"
    wait "$ahead" || true
fi
[ "$LAST_STAGE" = toolchain ] && exit 0

# Another target's OTP is cross-built with the host's musl OTP of the same source.
if ! target_is_host && [ "$LAST_STAGE" = otp ]; then
    "$MUSL_OTP_DIR/build.sh" "${host_choices[@]}" "$OUT_DIR/host"
    BOOTSTRAP_OTP=$(readlink -f "$OUT_DIR/host/otp")
fi

# mimalloc and ncurses build beside OpenSSL: they all need only the toolchain. (The apt sources
# are set up first, so that they do not do it at once.)
debian_source_cached openssl openssl OPENSSL_VERSION && debian_source_cached mimalloc mimalloc MIMALLOC_VERSION \
    && debian_source_cached ncurses ncurses NCURSES_VERSION || ensure_deb_src
beside_job=
if [ "$LAST_STAGE" != openssl ]; then
    ( debian_source_stage mimalloc mimalloc "$OUT_DIR"; debian_source_stage ncurses ncurses "$OUT_DIR" ) &
    beside_job=$!
fi
debian_source_stage openssl openssl "$OUT_DIR"
OPENSSL_DIR=$STAGE_DIR
[ "$LAST_STAGE" = openssl ] && exit 0
wait "$beside_job" || exit 1
# Found built now: names their directories.
debian_source_stage mimalloc mimalloc "$OUT_DIR"
MIMALLOC_DIR=$STAGE_DIR
debian_source_stage ncurses ncurses "$OUT_DIR"
NCURSES_DIR=$STAGE_DIR

otp_prepare
exec {OTP_NOTE_FD}>&2
run_stage otp "$(otp_key)" otp_build
OTP_DIR=$STAGE_DIR
ln -sfn "$OTP_DIR" "$OUT_DIR/otp"
# The OTP that runs here: the target's own, or the host's that assembles the target's releases.
RUN_OTP_DIR=${BOOTSTRAP_OTP:-$OTP_DIR}
ELIXIR_DIR=
if [ "$ELIXIR_MODE" != source ]; then
    rm -f "$OUT_DIR/elixir"
elif target_is_host; then
    run_stage elixir "$(elixir_key)" elixir_build
    ELIXIR_DIR=$STAGE_DIR
else
    ELIXIR_DIR=$(readlink -f "$OUT_DIR/host/elixir")
fi
[ -z "$ELIXIR_DIR" ] || ln -sfn "$ELIXIR_DIR" "$OUT_DIR/elixir"
if [ -n "$C_LIBRARIES" ]; then c_libraries_stages "$OUT_DIR"; fi
write_env "$OUT_DIR"
log "ready: . $OUT_DIR/env"
