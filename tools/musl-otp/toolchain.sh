# Stage 1: a C and C++ cross toolchain for musl from Debian's gcc-12-source and binutils, with
# musl-dev and linux-libc-dev as its sysroot: C and C++, static libstdc++, no multilib, no
# bootstrap. The sysroot lies inside the prefix, so the result is relocatable.

# Debian's binutils for the target: binutils-x86-64-linux-gnu, binutils-aarch64-linux-gnu.
toolchain_binutils_package() { local t=${GNU_TRIPLE//_/-}; echo "binutils-$t"; }

toolchain_packages() {
    echo "$(toolchain_binutils_package)" gcc-12-source libgmp-dev libmpfr-dev libmpc-dev g++ make xz-utils patch file \
        flex bison texinfo
    ! target_is_host || echo musl musl-dev linux-libc-dev
}

# The build's code, the target, the machine it runs on and the sources' versions (the installed
# packages; before they are installed, the versions apt would install).
toolchain_key() {
    echo "toolchain $(recipe_key toolchain_build) target $TRIPLE on $HOST_TARGET"
    echo "$(toolchain_binutils_package) $(known_package_version "$(toolchain_binutils_package)")"
    echo "gcc-12-source $(known_package_version gcc-12-source)"
    echo "$(target_package musl-dev) $(target_package_version musl-dev)"
    echo "$(target_package linux-libc-dev) $(target_package_version linux-libc-dev)"
}

# Whether the toolchain stage is cached, found without installing or fetching anything (a
# foreign target's unpacked root is only read: its versions key the stage).
toolchain_cached() {
    # shellcheck disable=SC2046
    packages_installed $(toolchain_packages) && run_stage_done toolchain "$(toolchain_key)"
}

# The toolchain stage of TARGET, found cached or built (with what it needs installed or unpacked);
# OUT_DIR/toolchain links to it and TOOLCHAIN_DIR names it.
toolchain_stage() {
    ensure_target_architecture
    # shellcheck disable=SC2046
    need_packages $(toolchain_packages)
    ensure_target_root
    run_stage toolchain "$(toolchain_key)" toolchain_build
    TOOLCHAIN_DIR=$STAGE_DIR
    ln -sfn "$TOOLCHAIN_DIR" "$1/toolchain"
}

# The sysroot: musl's headers and libraries, and the kernel's headers (futexes and the rest).
toolchain_sysroot() {
    local sysroot=$1 d
    mkdir -p "$sysroot/include" "$sysroot/lib"
    local root
    root=$(target_root)
    cp -a "$root/usr/include/$TRIPLE/." "$sysroot/include/"
    cp -aL "$root/usr/lib/$TRIPLE/." "$sysroot/lib/"
    # libc.so itself: the musl package puts it in /lib, which only a merged /usr makes the same.
    [ ! -d "$root/lib/$TRIPLE" ] || cp -aL "$root/lib/$TRIPLE/." "$sysroot/lib/"
    rm -f "$sysroot/lib/musl-gcc.specs"
    for d in asm-generic linux misc mtd rdma sound video xen; do
        [ -d "$root/usr/include/$d" ] && cp -a "$root/usr/include/$d" "$sysroot/include/"
    done
    cp -a "$root/usr/include/$GNU_TRIPLE/asm" "$sysroot/include/asm"
    # The dynamic loader musl programs ask for is libc.so itself.
    ln -sf libc.so "$sysroot/lib/$MUSL_LOADER"
}

# The assembler, the linker and the binary utilities: Debian's own build of the binutils release
# (binutils-x86-64-linux-gnu, binutils-aarch64-linux-gnu), a package rather than a build here;
# ELF tools do not depend on the C library. The linker always gets the toolchain's sysroot, so
# that it never takes the build machine's libraries, however it is called.
toolchain_binutils() {
    local prefix=$1 tool gnu=/usr/bin/$GNU_TRIPLE
    mkdir -p "$prefix/bin" "$prefix/$TRIPLE/bin"
    for tool in addr2line ar as c++filt elfedit nm objcopy objdump ranlib readelf size strings strip; do
        ln -sfn "$gnu-$tool" "$prefix/bin/$TRIPLE-$tool"
    done
    for tool in ld ld.bfd; do
        {
            echo "#!/bin/sh"
            echo "# $gnu-ld.bfd with the toolchain's sysroot, wherever the toolchain lies."
            echo "exec $gnu-ld.bfd --sysroot=\"\$(dirname \"\$(readlink -f \"\$0\")\")/../$TRIPLE\" \"\$@\""
        } > "$prefix/bin/$TRIPLE-$tool"
        chmod 755 "$prefix/bin/$TRIPLE-$tool"
    done
    # Where GCC's driver looks for them.
    for tool in ar as ld ld.bfd nm objcopy objdump ranlib readelf strip; do
        ln -sfn "../../bin/$TRIPLE-$tool" "$prefix/$TRIPLE/bin/$tool"
    done
}

toolchain_build() {
    local prefix=$STAGE_OUT sysroot=$STAGE_OUT/$TRIPLE src=$STAGE_WORK
    toolchain_sysroot "$sysroot"
    toolchain_binutils "$prefix"

    # Without the compiler's test suite (but its selftests/, which the build runs) and the other
    # languages' libraries: a third of the files. (The libraries' configure scripts name their
    # own test suites; the compiler's build reads parts of every front end.)
    timed "gcc unpack" tar -C "$src" -xf /usr/src/gcc-12/gcc-*-dfsg.tar.xz \
        --exclude='gcc-*/gcc/testsuite/[!s]*' --exclude='gcc-*/'{libgo,libphobos,libgfortran}
    local gccsrc
    gccsrc=$(echo "$src"/gcc-12*/)
    # Debian strips the GFDL manuals; its own patch lets the build run without them.
    (cd "$gccsrc" && patch -p2 < /usr/src/gcc-12/debian/patches/gcc-gfdl-build.diff)
    mkdir -p "$src/build-gcc"
    # C and C++ with libgcc and libstdc++ only: the runtime, OpenSSL, mimalloc, the launcher and
    # NIFs use no other target library (OpenMP, transactional memory, quad floats, sanitizers,
    # libssp: musl's libc has the stack protector's functions). No precompiled headers: they
    # are built one after another and only speed up builds that include <bits/stdc++.h>. No
    # debug information anywhere (the programs are stripped, the libraries' is removed below):
    # compiling and linking it is a good part of the work.
    timed "gcc configure" in_dir "$src/build-gcc" \
        env PATH="$prefix/bin:$PATH" "$gccsrc/configure" \
        --target="$TRIPLE" --prefix="$prefix" --with-sysroot="$sysroot" \
        --with-build-sysroot="$sysroot" --with-native-system-header-dir=/include \
        --enable-languages=c,c++ --disable-multilib --disable-bootstrap --disable-nls \
        --disable-werror --disable-libsanitizer --disable-libmpx --disable-libmudflap \
        --disable-gnu-indirect-function --disable-lto --disable-libquadmath \
        --disable-libstdcxx-pch --disable-libgomp --disable-libitm --disable-libssp \
        --disable-libvtv --disable-libcc1 --disable-plugin \
        --enable-tls --enable-initfini-array --enable-libstdcxx-time=rt \
        --with-pkgversion="mendro musl toolchain" \
        CFLAGS=-O2 CXXFLAGS=-O2 CFLAGS_FOR_TARGET=-O2 CXXFLAGS_FOR_TARGET=-O2
    timed "gcc build" env PATH="$prefix/bin:$PATH" make -C "$src/build-gcc" -j"$(nproc)"
    timed "gcc install" env PATH="$prefix/bin:$PATH" make -C "$src/build-gcc" install

    # Target libraries come with debug information; static programs would carry it.
    find "$sysroot/lib" "$sysroot/lib64" "$prefix/lib/gcc" -name '*.a' \
        -exec "$prefix/bin/$TRIPLE-strip" --strip-debug {} + 2>/dev/null || true
    find "$prefix/bin" "$prefix/libexec" -type f -perm -u+x \
        -exec sh -c 'file -b "$1" | grep -q "^ELF" && strip "$1"' sh {} \;
    rm -rf "$prefix/share/info" "$prefix/share/man"

    toolchain_smoke_test "$prefix"
}

# A static C++ program with exceptions, threads, iostreams and <filesystem> builds and runs (for
# another architecture: runs where this machine can run its programs, through binfmt_misc).
toolchain_smoke_test() {
    local prefix=$1 t=$STAGE_WORK/smoke
    mkdir -p "$t"
    cat > "$t/smoke.cpp" <<'CPP'
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <thread>
int main() {
    int seen = 0;
    std::thread worker([&] { try { throw std::runtime_error("x"); } catch (const std::exception&) { seen = 1; } });
    worker.join();
    std::cout << (seen && std::filesystem::exists("/") ? "ok" : "bad") << '\n';
}
CPP
    "$prefix/bin/$TRIPLE-g++" -O2 -static -o "$t/smoke" "$t/smoke.cpp"
    file "$t/smoke" | grep -q 'statically linked'
    if can_run_target; then
        [ "$("$t/smoke")" = ok ]
    fi
}
