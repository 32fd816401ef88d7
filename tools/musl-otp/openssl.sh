# Stage 2: OpenSSL 3 for musl, static, from Debian's openssl source package. Its providers are
# built into libcrypto (no modules to load at run time) and it looks for its configuration and
# certificates in /etc/ssl, where the machines a release runs on keep them.

OPENSSL_PACKAGES=(dpkg-dev perl make)

openssl_key_for() { debian_source_key openssl "$1"; }
openssl_key() { openssl_key_for "$OPENSSL_VERSION"; }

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
