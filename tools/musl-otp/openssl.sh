# Stage 2: OpenSSL 3 for musl, static, from Debian's openssl source package. Its providers are
# built into libcrypto (no modules to load at run time) and it looks for its configuration and
# certificates in /etc/ssl, where the machines a release runs on keep them.

# Bump when the way OpenSSL is built changes: it keys the cached result.
OPENSSL_RECIPE=1
OPENSSL_PACKAGES=(dpkg-dev perl make)

openssl_key_for() { echo "openssl recipe $OPENSSL_RECIPE source $1 toolchain $(basename "$TOOLCHAIN_DIR")"; }
openssl_key() { openssl_key_for "$OPENSSL_VERSION"; }

# Picks the source version: a finished build of any offered version is reused; otherwise the
# newest version that can be fetched is unpacked (a suite's index may name unfetchable files).
openssl_prepare() {
    local versions v
    ensure_deb_src
    mapfile -t versions < <(source_versions openssl)
    [ ${#versions[@]} -gt 0 ] || die "the apt sources offer no source of openssl"
    for v in "${versions[@]}"; do
        run_stage_done openssl "$(openssl_key_for "$v")" && { OPENSSL_VERSION=$v; return 0; }
    done
    local dir=$CACHE_ROOT/sources/openssl
    rm -rf "$dir"
    OPENSSL_VERSION=$(fetch_source openssl "$dir" "${versions[@]}")
    OPENSSL_SRC=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n1)
    [ -n "$OPENSSL_SRC" ] || die "apt-get source openssl left no source tree in $dir"
}

openssl_build() {
    local build=$STAGE_WORK/build tc=$TOOLCHAIN_DIR/bin/$TRIPLE
    mkdir -p "$build"
    cd "$build"
    # -fPIC: the static libraries end up inside the crypto NIF, a shared object.
    CC=$tc-gcc AR=$tc-ar RANLIB=$tc-ranlib "$OPENSSL_SRC/Configure" "linux-${TRIPLE%%-*}" \
        no-shared no-module no-tests -fPIC -O2 \
        --prefix="$STAGE_DIR" --libdir=lib --openssldir=/etc/ssl
    make -j"$(nproc)"
    make install_sw DESTDIR="$STAGE_WORK/destdir"
    cp -a "$STAGE_WORK/destdir$STAGE_DIR/." "$STAGE_OUT/"
    rm -rf "$STAGE_OUT/share"
    "$tc-strip" --strip-debug "$STAGE_OUT"/lib/*.a
    # Nothing but musl's libc is loaded, and the legacy provider is there without a module file.
    [ "$(readelf -d "$STAGE_OUT/bin/openssl" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')" = libc.so ]
    if can_run_target; then
        "$STAGE_OUT/bin/openssl" list -providers -provider legacy -provider default | grep -q 'Legacy Provider'
    fi
}
