# Stage 3: the complete Erlang/OTP for musl, from Debian's erlang source package (the version of
# the installed erlang-base) or from --otp-source: the JIT on, crypto linked statically against
# stage 2's OpenSSL, mimalloc (mimalloc.sh) and the terminal library (ncurses.sh) linked into the
# emulator, the native code of every application built with stage 1's compilers.
# Installed into the stage's own prefix, whose erl runs on this machine through musl's loader.

. "$MUSL_OTP_DIR/otp-fixes.sh"
# Debian's Elixir runs unchanged on the musl OTP; musl provides the loader the build runs with.
OTP_PACKAGES=(dpkg-dev perl make sed musl elixir erlang-base file)

# The emulator: the JIT, or (--interpreter) the interpreter, for places that cannot run the JIT
# such as qemu's user-mode emulation.
OTP_FLAVOR=jit

# The build's code (with the source fixes it applies), the source, the emulator and the stages below.
otp_key_for() {
    echo "otp $(recipe_key otp_build) source $1 flavor $OTP_FLAVOR"
    echo "openssl $(basename "$OPENSSL_DIR") malloc $(basename "$MIMALLOC_DIR") toolchain $(basename "$TOOLCHAIN_DIR")"
    echo "termcap $(basename "$NCURSES_DIR")"
}
otp_key() { otp_key_for "$OTP_SOURCE_ID"; }

# Debian's source, unpacked here, is the source package's version; another tree or tarball is what
# it holds (a tree's own marker files, .mendro-unpacked, are not part of that).
otp_source_id() {
    local debian_tree
    debian_tree=$(realpath -m "$CACHE_ROOT/sources/erlang")/
    if [ "${1#"$debian_tree"}" != "$1" ] && [ -f "$1/.mendro-unpacked" ]; then
        echo "debian erlang $(cat "$1/.mendro-unpacked")"
    else
        source_id "$1" "$(cat "$1/OTP_VERSION" 2>/dev/null)" '.mendro-*'
    fi
}

# The source is keyed by what it holds, wherever it comes from: Debian's tree handed over with
# --otp-source finds the build made from it.
otp_prepare() {
    if [ -n "$OTP_SOURCE" ]; then
        [ -f "$OTP_SOURCE" ] || [ -f "$OTP_SOURCE/OTP_VERSION" ] \
            || die "--otp-source $OTP_SOURCE: neither a tarball nor an OTP source tree (no OTP_VERSION)"
        OTP_SRC=$(realpath "$OTP_SOURCE")
    else
        local ver
        ver=$(package_version erlang-base)
        [ -n "$ver" ] || die "erlang-base is not installed"
        OTP_SRC=$CACHE_ROOT/sources/erlang/erlang-$(upstream_version "$ver")
        OTP_SOURCE_ID="debian erlang $ver"
        # Fetched only to be built: a stage made elsewhere (imported) needs no source here.
        run_stage_done otp "$(otp_key)" && return 0
        if [ ! -f "$OTP_SRC/.mendro-unpacked" ] || [ "$(cat "$OTP_SRC/.mendro-unpacked")" != "$ver" ]; then
            ensure_deb_src
            rm -rf "$CACHE_ROOT/sources/erlang"
            fetch_source erlang "$CACHE_ROOT/sources/erlang" "$ver" >/dev/null
            [ -f "$OTP_SRC/OTP_VERSION" ] || die "apt-get source erlang=$ver left no source tree at $OTP_SRC"
            echo "$ver" > "$OTP_SRC/.mendro-unpacked"
        fi
    fi
    OTP_SOURCE_ID=$(otp_source_id "$OTP_SRC")
}

# The same without fetching: fails when the source is not at hand.
otp_prepare_offline() {
    if [ -n "$OTP_SOURCE" ]; then
        OTP_SRC=$(realpath "$OTP_SOURCE" 2>/dev/null) || return 1
    else
        local ver
        ver=$(package_version erlang-base)
        [ -n "$ver" ] || return 1
        OTP_SRC=$CACHE_ROOT/sources/erlang/erlang-$(upstream_version "$ver")
        OTP_SOURCE_ID="debian erlang $ver"
        return 0
    fi
    { [ -f "$OTP_SRC" ] || [ -f "$OTP_SRC/OTP_VERSION" ]; } || return 1
    OTP_SOURCE_ID=$(otp_source_id "$OTP_SRC")
}

otp_build() {
    local src=$STAGE_WORK/otp tc=$TOOLCHAIN_DIR/bin/$TRIPLE
    unpack_source "$OTP_SRC" "$src"
    otp_fix_source "$src"
    cd "$src"
    export ERL_TOP=$src
    # With the JIT, beam.smp is linked by g++; libstdc++ and libgcc go in statically so that
    # nothing but musl's libc is needed at run time.
    local settings=(--prefix="$STAGE_DIR"
        CC="$tc-gcc" CXX="$tc-g++" AR="$tc-ar" RANLIB="$tc-ranlib" LD="$tc-ld"
        CFLAGS="-O2" CXXFLAGS="-O2" CPPFLAGS="-I$NCURSES_DIR/include"
        LDFLAGS="-static-libstdc++ -static-libgcc -L$NCURSES_DIR/lib"
        "$([ "$OTP_FLAVOR" = jit ] && echo --enable-jit || echo --disable-jit)" --with-ssl="$OPENSSL_DIR" --disable-dynamic-ssl-lib --with-ssl-rpath=no
        --with-termcap --enable-builtin-zlib --without-javac --without-odbc
        --disable-otp-test-engine)
    if [ "$TARGET" = "$HOST_TARGET" ]; then
        # Build and host are both musl: the build runs what it compiles through musl's loader,
        # so no bootstrap system is needed.
        ./configure --host="${TRIPLE%%-*}-pc-linux-musl" --build="${TRIPLE%%-*}-pc-linux-musl" "${settings[@]}"
    else
        # A cross build compiles Erlang code with an OTP of the same release: the host's musl
        # OTP built from the same source (complete, so every behaviour an application names is
        # there), otherwise a bootstrap system built here first. Without the sysroot,
        # configure leaves crypto, ssl and ssh out.
        [ -z "${BOOTSTRAP_OTP:-}" ] || export PATH="$BOOTSTRAP_OTP/bin:$PATH"
        if [ "$(otp_release_on_path)" != "$(cat OTP_VERSION)" ]; then
            ./configure --enable-bootstrap-only
            make -j"$(nproc)"
        fi
        ./configure --host="${TRIPLE%%-*}-unknown-linux-musl" --build="$(make/autoconf/config.guess)" \
            erl_xcomp_sysroot="$TOOLCHAIN_DIR/$TRIPLE" "${settings[@]}"
    fi
    otp_link_malloc
    otp_build_applications_side_by_side "$src"
    # erlc compiles through one compile server instead of starting a runtime per module (half a
    # CPU second each, over a thousand times); the server is this stage's alone and stops when
    # idle. Where it cannot start (no distribution), erlc compiles as it would without it.
    ERLC_USE_SERVER=yes ERLC_SERVER_ID="otp${STAGE_DIR##*-}" make -j"$(nproc)"
    make install DESTDIR="$STAGE_WORK/destdir"
    cp -a "$STAGE_WORK/destdir$STAGE_DIR/." "$STAGE_OUT/"
    otp_leave_build_tools_out_of_erts "$STAGE_OUT"
    otp_strip_symbols "$STAGE_OUT" "$tc-strip"
    otp_check "$STAGE_OUT"
}

# OTP's lib/Makefile builds the applications one after another, each with parallel jobs inside,
# so that most of the build keeps a few cores busy: its last pass builds them side by side.
otp_build_applications_side_by_side() {
    local makefile=$1/lib/Makefile line='include $(ERL_TOP)/make/otp_subdir.mk'
    grep -qxF "$line" "$makefile" || die "$makefile does not include make/otp_subdir.mk"
    cp "$MUSL_OTP_DIR/otp-applications-side-by-side.mk" "$1/make/"
    sed -i "s#^include \$(ERL_TOP)/make/otp_subdir.mk\$#include \$(ERL_TOP)/make/otp-applications-side-by-side.mk\n&#" "$makefile"
}

# A release copies erts-*/bin whole. yielding_c_fun there is a build tool (it writes C sources of
# the emulator) that nothing at run time starts; a cross build of OTP bootstrapped by this one
# looks for it in the root's bin first, so it moves there, out of every release.
otp_leave_build_tools_out_of_erts() {
    local root=$1/lib/erlang f
    for f in "$root"/erts-*/bin/yielding_c_fun; do
        if [ -f "$f" ]; then mv "$f" "$root/bin/"; fi
    done
}

# The programs and shared objects lose their symbol tables and debug sections, which a running
# release never reads (the loader, NIFs and drivers use the dynamic symbols, which stay): a fifth
# of beam.smp's bytes, carried by every release. Object files and archives, which a C node or a
# port program links against, keep theirs.
otp_strip_symbols() {
    local root=$1 strip=$2 f
    while IFS= read -r f; do
        case $(readelf -h "$f" 2>/dev/null | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p') in
            EXEC | DYN) "$strip" --strip-unneeded "$f" ;;
        esac
    done < <(elf_files "$root")
}

elf_files() { find "$1" -type f -exec sh -c 'head -c4 "$1" | grep -q "^.ELF"' sh {} \; -print; }

# The OTP release (major version) of a source tree or tarball.
otp_source_release() { local v; v=$(source_file_version "$1" OTP_VERSION); echo "${v%%.*}"; }

# The emulator alone gets the allocator stage's libraries (mimalloc; on x86-64 also memcpy and
# memmove): the libraries' line that configure wrote into the musl target's emulator makefile
# starts with them, ahead of libstdc++ and libc. (configure's LIBS would reach every program
# and the drivers' shared objects as well.)
otp_link_malloc() {
    local makefile libs
    makefile=$(echo erts/emulator/*-linux-musl/Makefile)
    libs=$(echo "$MIMALLOC_DIR"/lib/*.a)
    grep -q '^LIBS = ' "$makefile" || die "$makefile has no LIBS line to link mimalloc with"
    sed -i "0,/^LIBS = /s##LIBS = $libs #" "$makefile"
}

# The full OTP version of the erl on PATH, if any.
otp_release_on_path() {
    command -v erl >/dev/null || return 0
    erl -noshell -eval 'io:put_chars(string:trim(element(2, file:read_file(filename:join([code:root_dir(),
        "releases", erlang:system_info(otp_release), "OTP_VERSION"]))))), halt().' 2>/dev/null || true
}

# Every ELF file is static or linked against musl's libc alone, and the runtime works: the JIT,
# crypto with OpenSSL inside it.
otp_check() {
    local prefix=$1 f interp needed bad=0 erl
    while IFS= read -r f; do
        interp=$(readelf -l "$f" 2>/dev/null | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]/\1/p')
        needed=$(readelf -d "$f" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -vx 'libc.so' || true)
        if { [ -n "$interp" ] && [ "$interp" != "/lib/$MUSL_LOADER" ]; } || [ -n "$needed" ]; then
            echo "not musl-only: $f (interpreter ${interp:-none}; needs ${needed:-nothing else})"
            bad=1
        fi
    done < <(elf_files "$prefix")
    [ $bad = 0 ]
    # Crypto's test engine (all of libcrypto a second time) is not built.
    ! compgen -G "$prefix/lib/erlang/lib/crypto-*/priv/lib/otp_test_engine*" >/dev/null \
        || { echo "crypto's otp_test_engine was built"; return 1; }
    # musl's loader takes the emulator's malloc for the whole process when the program exports it.
    local own=malloc sym
    [ "$TARGET" != x86_64-linux ] || own+=" memcpy"
    for f in "$prefix"/lib/erlang/erts-*/bin/beam.smp; do
        ! readelf -S -W "$f" | grep -q ' \.symtab ' || { echo "$f keeps its symbol table"; return 1; }
        for sym in $own; do
            readelf --dyn-syms -W "$f" | awk -v s="$sym" '$8 == s && $7 != "UND" { found = 1 } END { exit !found }' \
                || { echo "$f does not define $sym"; return 1; }
        done
    done
    # Another target's runtime is not started here, so that the build needs no emulator; the
    # end-to-end tests run it under emulation.
    [ "$TARGET" = "$HOST_TARGET" ] || return 0
    erl=$STAGE_WORK/erl-check
    # The installed erl names the final prefix; this copy runs the tree where it is now.
    sed "s#$STAGE_DIR#$prefix#g" "$prefix/lib/erlang/bin/erl" > "$erl"
    chmod +x "$erl"
    "$erl" -noshell -eval '
        '"$OTP_FLAVOR"' = erlang:system_info(emu_flavor),
        [{<<"OpenSSL">>, _, _}] = crypto:info_lib(),
        #{link_type := static} = crypto:info(),
        <<_:256>> = crypto:hash(sha256, <<"abc">>),
        {ok, _} = application:ensure_all_started(ssl),
        io:format("otp check: ~s ~p~n", [erlang:system_info(otp_release), crypto:info()]),
        halt().'
}

# OUT_DIR/env: the musl OTP's erl and erlc first on PATH (Debian's elixir and mix find them
# there), the musl compilers as CC and CXX. For another target, the env names the target's OTP,
# whose runtime and native code the release step puts into the release, and puts the host's OTP
# of the same source first on PATH (RUN_OTP_DIR): releases are assembled by it. Every path is
# quoted for sh, whatever it holds.
write_env() {
    local out=$1 exports="MENDRO_MUSL_OTP PATH CC CXX"
    write_compiler_wrappers "$out"
    {
        echo "# Generated by tools/musl-otp/build.sh. Source it (. $out/env) to build releases on the musl OTP."
        echo "MENDRO_MUSL_OTP=$(sh_quote "$out")"
        if ! target_is_host; then
            echo "MENDRO_TARGET=$(sh_quote "$TARGET")"
            echo "MENDRO_TARGET_OTP=$(sh_quote "$OTP_DIR/lib/erlang")"
            exports="MENDRO_MUSL_OTP MENDRO_TARGET MENDRO_TARGET_OTP PATH CC CXX"
        fi
        echo "PATH=$(sh_quote "$RUN_OTP_DIR/bin"):$(sh_quote "$TOOLCHAIN_DIR/bin"):\$PATH"
        elixir_env_lines "$out"
        echo "CC=$(sh_quote "$(compiler_wrapper "$out" gcc)")"
        echo "CXX=$(sh_quote "$(compiler_wrapper "$out" g++)")"
        echo "export $exports"
        c_libraries_env_lines "$out"
    } > "$out/env.tmp"
    mv "$out/env.tmp" "$out/env"
}
