# Stage 4 (when an Elixir is chosen): Elixir compiled from its source by the musl OTP of stage
# 3, keyed by both, so that each (OTP, Elixir) pair is cached apart. Without a choice, Debian's
# installed Elixir serves where it runs on that OTP; --keep-elixir leaves the one on PATH.

. "$MUSL_OTP_DIR/elixir-otp.sh"

# ELIXIR_SOURCE (a tarball or tree, from --elixir-source or --elixir) or empty; ELIXIR_MODE is
# "debian", "source" or "keep".
ELIXIR_SOURCE= ELIXIR_MODE=debian

elixir_key() {
    echo "elixir $(recipe_key elixir_build) source $ELIXIR_SOURCE_ID otp $(basename "$OTP_DIR")"
}

# Sets ELIXIR_SRC, ELIXIR_SOURCE_ID and ELIXIR_VERSION from ELIXIR_SOURCE.
elixir_prepare() {
    [ -f "$ELIXIR_SOURCE" ] || [ -f "$ELIXIR_SOURCE/VERSION" ] \
        || die "--elixir-source $ELIXIR_SOURCE: neither a tarball nor an Elixir source tree (no VERSION)"
    ELIXIR_SRC=$(realpath "$ELIXIR_SOURCE")
    ELIXIR_VERSION=$(source_file_version "$ELIXIR_SRC" VERSION)
    [ -n "$ELIXIR_VERSION" ] || die "--elixir-source $ELIXIR_SOURCE: no VERSION file at its top"
    ELIXIR_SOURCE_ID=$(source_id "$ELIXIR_SRC" "$ELIXIR_VERSION")
}

# The version of the Elixir that the env will put on PATH, whichever way it is chosen.
elixir_version() {
    case $ELIXIR_MODE in
        source) echo "$ELIXIR_VERSION" ;;
        debian) source_upstream "$(package_version elixir)" ;;
        keep) elixir --short-version 2>/dev/null | tail -n1 ;;
    esac
}

# Stops with one line before anything is built when the chosen Elixir cannot run on the OTP.
elixir_check_pair() {
    local otp=$1 ev what
    case $ELIXIR_MODE in
        source) what="the given" ;;
        debian) what="Debian's installed" ;;
        keep)
            command -v elixir >/dev/null || die "--keep-elixir: there is no elixir on PATH"
            what="the" ;;
    esac
    ev=$(elixir_version)
    [ -n "$ev" ] || die "--keep-elixir: $(command -v elixir) --short-version says no version"
    elixir_runs_on "$ev" "$otp" && return 0
    [ "$ELIXIR_MODE" != keep ] || what="$what ($(command -v elixir))"
    die "$(elixir_otp_advice "$ev" "$otp" "$what")"
}

elixir_build() {
    local src=$STAGE_WORK/elixir
    unpack_source "$ELIXIR_SRC" "$src"
    cd "$src"
    # Elixir's compiler reads its sources as UTF-8 only in a UTF-8 locale.
    export LC_ALL=C.UTF-8 LANG=C.UTF-8
    export PATH="$OTP_DIR/bin:$PATH"
    make compile
    make install PREFIX="$STAGE_DIR" DESTDIR="$STAGE_WORK/destdir"
    cp -a "$STAGE_WORK/destdir$STAGE_DIR/." "$STAGE_OUT/"
    # Its scripts find their tree through relative links, so it runs from where it is now.
    [ "$("$STAGE_OUT/bin/elixir" -e 'IO.write(System.version())')" = "$ELIXIR_VERSION" ]
    "$STAGE_OUT/bin/elixir" -e 'IO.puts("elixir check: #{System.version()} on OTP #{System.otp_release()}")'
}

# The env's lines for Elixir, after the OTP's PATH line: the chosen Elixir first on PATH; for
# --keep-elixir, a check at each `. OUT_DIR/env` that the Elixir then on PATH runs on this OTP
# (a version manager may have switched it since), one line when it does not.
elixir_env_lines() {
    local out=$1 otp
    case $ELIXIR_MODE in
        source) echo "PATH=$(sh_quote "$ELIXIR_DIR/bin"):\$PATH" ;;
        debian) echo "PATH=$(sh_quote /usr/lib/elixir/bin):\$PATH" ;;
        keep)
            otp=$("$RUN_OTP_DIR/bin/erl" -noshell -eval 'io:put_chars(erlang:system_info(otp_release)), halt().')
            cp "$MUSL_OTP_DIR/elixir-otp.sh" "$out/elixir-otp.sh"
            cat <<ENV
# The Elixir on PATH is kept (--keep-elixir) and checked against this OTP, $otp.
if ! command -v elixir >/dev/null 2>&1; then
    echo "musl-otp env: there is no elixir on PATH (the env keeps the one found there)" >&2
else
    . $(sh_quote "$out/elixir-otp.sh")
    mendro_elixir=\$(PATH=$(sh_quote "$RUN_OTP_DIR/bin"):\$PATH elixir --short-version 2>/dev/null | tail -n1)
    if [ -z "\$mendro_elixir" ]; then
        echo "musl-otp env: the Elixir on PATH (\$(command -v elixir)) did not start on OTP $otp;" \\
            "build the env with --elixir VERSION or --elixir-source DIR_OR_TARBALL instead" >&2
    elif ! elixir_runs_on "\$mendro_elixir" $otp; then
        echo "musl-otp env: \$(elixir_otp_advice "\$mendro_elixir" $otp "the kept (\$(command -v elixir))")" >&2
    fi
    unset mendro_elixir
fi
ENV
            ;;
    esac
}
