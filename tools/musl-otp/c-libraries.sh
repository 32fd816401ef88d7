# C libraries for NIFs on musl: zlib, expat and OpenSSL (the runtime's own version, shared as
# well as static), each a stage of its own built from Debian's source package with the toolchain
# stage's compilers, static and shared, -fPIC. OUT_DIR/c-libraries is one prefix (include/, lib/,
# lib/pkgconfig/) of links into them, which the env names as CPATH, LIBRARY_PATH and
# PKG_CONFIG_PATH, and the env's $CC and $CXX with -L: `$CC -shared -fPIC nif.c -lexpat` then
# builds a NIF against musl's expat.

ZLIB_PACKAGES=(dpkg-dev make)
EXPAT_PACKAGES=(dpkg-dev cmake ninja-build)
OPENSSL_SHARED_PACKAGES=("${OPENSSL_PACKAGES[@]}")

zlib_key_for() { debian_source_key zlib "$1"; }
zlib_key() { zlib_key_for "$ZLIB_VERSION"; }
expat_key_for() { debian_source_key expat "$1"; }
expat_key() { expat_key_for "$EXPAT_VERSION"; }
# The runtime's own OpenSSL: the version of the openssl stage, whatever newer one is offered.
openssl_shared_key() { debian_source_key openssl_shared "$OPENSSL_VERSION"; }

# pkg-config files name their prefix relative to themselves, so that an imported stage (another
# user's cache, another path) still finds its headers and libraries.
relocatable_pkgconfig() {
    local pc
    for pc in "$STAGE_OUT"/lib/pkgconfig/*.pc; do
        sed -i "s#^prefix=.*#prefix=\${pcfiledir}/../..#; s#$STAGE_DIR#\${prefix}#g" "$pc"
    done
}

zlib_build() {
    local tc=$TOOLCHAIN_DIR/bin/$TRIPLE
    cp -a "$ZLIB_SRC/." "$STAGE_WORK/build"
    cd "$STAGE_WORK/build"
    CC=$tc-gcc AR=$tc-ar RANLIB=$tc-ranlib CFLAGS="-O2 -fPIC" ./configure --prefix="$STAGE_DIR"
    make -j"$(nproc)" libz.a shared
    make install DESTDIR="$STAGE_WORK/destdir"
    cp -a "$STAGE_WORK/destdir$STAGE_DIR/." "$STAGE_OUT/"
    rm -rf "$STAGE_OUT/share"
    relocatable_pkgconfig
    c_library_check libz.so.1
}

expat_build() {
    local tc=$TOOLCHAIN_DIR/bin/$TRIPLE flavor
    # Static and shared are two builds. Debian's security patches test XML_DTD and XML_NS as
    # numbers ("#if XML_DTD == 1"), which this version's CMake defines empty; Debian's own build
    # (autotools) defines XML_GE=1 in CFLAGS, which this CMake does not know.
    for flavor in OFF ON; do
        mkdir -p "$STAGE_WORK/build-$flavor"
        cd "$STAGE_WORK/build-$flavor"
        cmake -G Ninja "$EXPAT_SRC/expat" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$tc-gcc" \
            -DCMAKE_AR="$(readlink -f "$tc-ar")" -DCMAKE_C_FLAGS="-O2 -DXML_GE=1" \
            -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX="$STAGE_DIR" -DCMAKE_INSTALL_LIBDIR=lib \
            -DEXPAT_SHARED_LIBS="$flavor" -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
            -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF
        sed -i 's/^#define XML_DTD$/#define XML_DTD 1/; s/^#define XML_NS$/#define XML_NS 1/' expat_config.h
        ninja
        DESTDIR="$STAGE_WORK/destdir" ninja install
    done
    cp -a "$STAGE_WORK/destdir$STAGE_DIR/." "$STAGE_OUT/"
    rm -rf "$STAGE_OUT/share" "$STAGE_OUT/lib/cmake"
    relocatable_pkgconfig
    c_library_check libexpat.so.1
}

# The same Configure as the openssl stage's, shared as well: only the libraries are built.
openssl_shared_build() {
    local build=$STAGE_WORK/build tc=$TOOLCHAIN_DIR/bin/$TRIPLE
    mkdir -p "$build"
    cd "$build"
    CC=$tc-gcc AR=$tc-ar RANLIB=$tc-ranlib "$OPENSSL_SHARED_SRC/Configure" "linux-${TRIPLE%%-*}" \
        shared no-module no-tests -fPIC -O2 \
        --prefix="$STAGE_DIR" --libdir=lib --openssldir=/etc/ssl
    make -j"$(nproc)" build_libs
    make install_dev DESTDIR="$STAGE_WORK/destdir"
    cp -a "$STAGE_WORK/destdir$STAGE_DIR/." "$STAGE_OUT/"
    "$tc-strip" --strip-debug "$STAGE_OUT"/lib/*.a
    relocatable_pkgconfig
    c_library_check libcrypto.so.3
    c_library_check libssl.so.3
}

# A shared library of the stage: stripped, musl's, named by its soname, needing nothing but libc
# and the stage's own libraries, with no RUNPATH (whoever ships it chooses where it lies).
c_library_check() {
    local lib=$STAGE_OUT/lib/$1 needed
    "$TOOLCHAIN_DIR/bin/$TRIPLE-strip" --strip-unneeded "$lib"
    readelf -d "$lib" | grep -q "(SONAME).*\[$1\]"
    ! readelf -d "$lib" | grep -q '(RUNPATH)\|(RPATH)'
    needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for lib in $needed; do
        [ "$lib" = libc.so ] || [ -e "$STAGE_OUT/lib/$lib" ]
    done
}

# The stages (after the toolchain and the openssl stage), and OUT_DIR/c-libraries over them.
c_libraries_stages() {
    local out=$1 prefix=$1/c-libraries stage dir
    debian_source_cached zlib zlib ZLIB_VERSION && debian_source_cached expat expat EXPAT_VERSION || ensure_deb_src
    debian_source_stage zlib zlib "$out"
    debian_source_stage expat expat "$out"
    need_packages "${OPENSSL_SHARED_PACKAGES[@]}"
    if ! run_stage_done openssl_shared "$(openssl_shared_key)"; then
        rm -rf "$CACHE_ROOT/sources/openssl_shared"
        fetch_source openssl "$CACHE_ROOT/sources/openssl_shared" "$OPENSSL_VERSION" >/dev/null
        OPENSSL_SHARED_SRC=$(find "$CACHE_ROOT/sources/openssl_shared" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*')
    fi
    run_stage openssl_shared "$(openssl_shared_key)" openssl_shared_build
    ln -sfn "$STAGE_DIR" "$out/openssl_shared"
    rm -rf "$prefix.tmp"
    mkdir -p "$prefix.tmp"
    for stage in zlib expat openssl_shared; do
        dir=$(readlink -f "$out/$stage")
        (cd "$dir" && find include lib -type f -o -type l) | while IFS= read -r f; do
            mkdir -p "$prefix.tmp/$(dirname "$f")"
            ln -sfn "$dir/$f" "$prefix.tmp/$f"
        done
    done
    rm -rf "$prefix"
    mv "$prefix.tmp" "$prefix"
}

# The stages' lines for --keys (after otp_stages), found without building.
c_libraries_keys() {
    debian_source_known zlib zlib ZLIB_VERSION || { STAGES_MISSING="a source of zlib"; return 1; }
    echo "zlib $(stage_dir_for zlib "$(zlib_key)")"
    debian_source_known expat expat EXPAT_VERSION || { STAGES_MISSING="a source of expat"; return 1; }
    echo "expat $(stage_dir_for expat "$(expat_key)")"
    echo "openssl_shared $(stage_dir_for openssl_shared "$(openssl_shared_key)")"
}

# The env's lines naming the prefix, when it is there.
c_libraries_env_lines() {
    local prefix=$1/c-libraries
    [ -d "$prefix" ] || return 0
    echo "CPATH=$(sh_quote "$prefix/include")\${CPATH:+:\$CPATH}"
    echo "LIBRARY_PATH=$(sh_quote "$prefix/lib")\${LIBRARY_PATH:+:\$LIBRARY_PATH}"
    echo "PKG_CONFIG_PATH=$(sh_quote "$prefix/lib/pkgconfig")\${PKG_CONFIG_PATH:+:\$PKG_CONFIG_PATH}"
    echo "export CPATH LIBRARY_PATH PKG_CONFIG_PATH"
}
