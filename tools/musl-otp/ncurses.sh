# The terminal library of the runtime's line editor (the shell, `remote`, `-remsh`): ncurses'
# libtinfo, static, from Debian's ncurses source package, built with the toolchain stage's
# compilers. It reads the terminfo database where the machine has one, in the directories Linux
# systems keep it in, and carries the common terminals' entries for a machine that has none (a
# minimal container).

# tic and infocmp compile the carried entries.
NCURSES_PACKAGES=(dpkg-dev make gcc ncurses-bin)

# The carried entries, and the database's directories in the order they are searched ($TERMINFO,
# ~/.terminfo and $TERMINFO_DIRS come first, as everywhere).
NCURSES_FALLBACKS=xterm,xterm-256color,screen,screen-256color,tmux,tmux-256color,linux,vt100,vt220,dumb
NCURSES_TERMINFO_DIRS=/etc/terminfo:/lib/terminfo:/usr/share/terminfo:/usr/lib/terminfo

# The build's code names the two lists, which the key states themselves.
ncurses_key_for() {
    debian_source_key ncurses "$1"
    echo "fallbacks $NCURSES_FALLBACKS dirs $NCURSES_TERMINFO_DIRS"
}
ncurses_key() { ncurses_key_for "$NCURSES_VERSION"; }

ncurses_build() {
    local build=$STAGE_WORK/build tc=$TOOLCHAIN_DIR/bin/$TRIPLE
    mkdir -p "$build"
    cd "$build"
    # The carried entries come from the source's terminfo edited as Debian's database is: xterm's
    # backspace key sends DEL. So an entry reads the same with or without a database.
    XTERM_KBS=DEL sh "$NCURSES_SRC/misc/gen_edit.sh" > run_tic.sed
    sed -f run_tic.sed "$NCURSES_SRC/misc/terminfo.src" > terminfo.src
    # Built as a cross build also for the build machine's own architecture: the helpers that
    # generate sources are the build machine's (gcc), the entries are compiled by its tic.
    # -fPIC: the library may end up inside a shared object (a NIF).
    CC=$tc-gcc AR=$tc-ar RANLIB=$tc-ranlib CFLAGS="-O2 -fPIC" "$NCURSES_SRC/configure" \
        --host="$TRIPLE" --build="$(gcc -dumpmachine)" --with-build-cc=gcc --prefix=/ \
        --without-shared --with-normal --without-debug --without-profile --without-cxx \
        --without-cxx-binding --without-ada --without-progs --without-tests --without-manpages \
        --without-gpm --without-pkg-config --disable-db-install --disable-termcap --disable-widec \
        --enable-overwrite --with-termlib=tinfo --with-xterm-kbs=del --with-database="$build/terminfo.src" \
        --with-fallbacks="$NCURSES_FALLBACKS" --with-tic-path="$(command -v tic)" \
        --with-infocmp-path="$(command -v infocmp)" \
        --with-default-terminfo-dir=/usr/share/terminfo --with-terminfo-dirs="$NCURSES_TERMINFO_DIRS"
    make -j"$(nproc)" -C include
    make -j"$(nproc)" -C ncurses
    make -C include install DESTDIR="$STAGE_OUT"
    make -C ncurses install.libs DESTDIR="$STAGE_OUT"
    rm -rf "$STAGE_OUT/bin" "$STAGE_OUT/lib/pkgconfig"
    "$tc-strip" --strip-debug "$STAGE_OUT"/lib/*.a
    ncurses_smoke_test
}

# A static program reads entries through the library, and the library carries every fallback
# entry and names no directory of this machine but the database's. (That the entries work with
# no database in reach is tested end to end, in a mount namespace that hides it.)
ncurses_smoke_test() {
    local t=$STAGE_WORK/smoke term names
    mkdir -p "$t"
    cat > "$t/smoke.c" <<'C'
#include <term.h>
int main(int argc, char **argv) {
    char buf[2048];
    if (argc < 2 || tgetent(buf, argv[1]) != 1) return 1;
    return tgetnum("co") > 0 ? 0 : 2;
}
C
    "$TOOLCHAIN_DIR/bin/$TRIPLE-gcc" -O2 -static -I"$STAGE_OUT/include" -o "$t/smoke" "$t/smoke.c" \
        "$STAGE_OUT/lib/libtinfo.a"
    if can_run_target; then
        for term in ${NCURSES_FALLBACKS//,/ }; do "$t/smoke" "$term"; done
    fi
    names=$(strings "$STAGE_OUT/lib/libtinfo.a" | sed -n 's/^\([^|]*\)|.*/\1/p' | sort -u)
    for term in ${NCURSES_FALLBACKS//,/ }; do
        grep -qx -- "$term" <<<"$names" || { echo "no fallback entry for $term"; return 1; }
    done
    ! grep -q "$CACHE_ROOT" "$STAGE_OUT/lib/libtinfo.a"
}
