# Stage 1: a C and C++ toolchain for musl: Debian's own GCC 12 for the target (gcc-12 and g++-12,
# or the cross packages such as gcc-12-aarch64-linux-gnu) and its binutils, driven by a specs file
# onto a sysroot of musl-dev and linux-libc-dev, with Debian's libgcc and libstdc++ built for musl
# from gcc-12-source. Only the C++ library is compiled here: the compiler itself is Debian's. The
# sysroot lies inside the prefix and the drivers find it from where they lie, so the result is
# relocatable.

# Debian's binutils for the target: binutils-x86-64-linux-gnu, binutils-aarch64-linux-gnu.
toolchain_binutils_package() { local t=${GNU_TRIPLE//_/-}; echo "binutils-$t"; }

# Debian's GCC 12 for the target: the host's own, or the cross compiler.
toolchain_gcc_packages() {
    local t=${GNU_TRIPLE//_/-}
    if target_is_host; then echo gcc-12 g++-12 cpp-12; else echo "gcc-12-$t" "g++-12-$t" "cpp-12-$t"; fi
}
# Its driver for TOOL (gcc, g++, cpp).
toolchain_gcc_driver() { echo "/usr/bin/$GNU_TRIPLE-$1-12"; }

toolchain_packages() {
    echo "$(toolchain_binutils_package)" $(toolchain_gcc_packages) gcc-12-source make xz-utils file
    ! target_is_host || echo musl musl-dev linux-libc-dev
}

# The build's code, the target, the machine it runs on and the sources' versions (the installed
# packages; before they are installed, the versions apt would install).
toolchain_key() {
    echo "toolchain $(recipe_key toolchain_build) target $TRIPLE on $HOST_TARGET"
    echo "$(toolchain_binutils_package) $(known_package_version "$(toolchain_binutils_package)")"
    local p
    for p in $(toolchain_gcc_packages) gcc-12-source; do echo "$p $(known_package_version "$p")"; done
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

# The drivers: Debian's, told to build for musl (its loader and the C library's features) on the
# sysroot beside them, with the specs below. They find the sysroot from their own place.
toolchain_drivers() {
    local prefix=$1 tool
    mkdir -p "$prefix/bin" "$prefix/lib"
    toolchain_specs > "$prefix/lib/musl.specs"
    for tool in gcc g++ cpp; do
        {
            echo "#!/bin/sh"
            echo "# Debian's $GNU_TRIPLE-$tool-12 for musl, with the sysroot and specs beside this file."
            echo "root=\$(dirname \"\$(dirname \"\$(readlink -f \"\$0\")\")\")"
            echo "exec $(toolchain_gcc_driver "$tool") -mmusl --sysroot=\"\$root/$TRIPLE\" -B\"\$root/$TRIPLE/lib/\" -specs=\"\$root/lib/musl.specs\" \"\$@\""
        } > "$prefix/bin/$TRIPLE-$tool"
        chmod 755 "$prefix/bin/$TRIPLE-$tool"
    done
    ln -sfn "$TRIPLE-g++" "$prefix/bin/$TRIPLE-c++"
}

# The headers are musl's, then the compiler's own (never the build machine's): -idirafter, so
# that C++'s headers, which include_next the C library's, come first. Libraries come from the
# sysroot alone. libgcc is linked statically into everything: its shared build is the GNU C
# library's. No STB_GNU_UNIQUE symbols, which only the GNU C library's loader treats apart.
toolchain_specs() {
    cat <<EOF
%rename cc1 musl_cc1
%rename cc1plus musl_cc1plus

*cc1:
%(musl_cc1) -nostdinc -idirafter %R/include -idirafter include%s

*cc1plus:
-isystem %R/include/c++/12 -isystem %R/include/c++/12/$TRIPLE -isystem %R/include/c++/12/backward -fno-gnu-unique %(musl_cc1plus)

*link_libgcc:
-L%R/lib

*libgcc:
-lgcc -lgcc_eh
EOF
}

# Debian's libgcc with its start and end files, made to fit musl: the outline atomics of aarch64
# ask __getauxval, which musl's libc.so does not export, for the processor's features (getauxval
# is the same function), and the unwinder asks for _dl_find_object, which musl lacks.
toolchain_libgcc() {
    local prefix=$1 sysroot=$1/$TRIPLE gcclib f
    gcclib=$(dirname "$("$(toolchain_gcc_driver gcc)" -print-libgcc-file-name)")
    for f in "$gcclib"/crt*.o "$gcclib"/libgcc.a "$gcclib"/libgcc_eh.a; do cp "$f" "$sysroot/lib/"; done
    "$prefix/bin/$TRIPLE-objcopy" --redefine-sym __getauxval=getauxval "$sysroot/lib/libgcc.a"
    "$prefix/bin/$TRIPLE-gcc" -O2 -c "$MUSL_OTP_DIR/dl_find_object.c" -o "$STAGE_WORK/dl_find_object.o"
    "$prefix/bin/$TRIPLE-ar" rcs "$sysroot/lib/libgcc_eh.a" "$STAGE_WORK/dl_find_object.o"
    "$prefix/bin/$TRIPLE-ranlib" "$sysroot/lib/libgcc.a"
}

# What the libraries below are built from: their directories of gcc-12-source and what they read
# beside them (libgcc's thread header, libiberty's demangler, the build's scripts).
toolchain_gcc_sources() {
    local src=$1
    timed "gcc-12-source unpack" tar -C "$src" -xf /usr/src/gcc-12/gcc-*-dfsg.tar.xz --wildcards --no-wildcards-match-slash \
        'gcc-*/libstdc++-v3' 'gcc-*/libatomic' 'gcc-*/libgcc' 'gcc-*/libiberty' 'gcc-*/include' 'gcc-*/config' \
        'gcc-*/gcc/BASE-VER' 'gcc-*/gcc/DATESTAMP' 'gcc-*/gcc/DEV-PHASE' \
        'gcc-*/*.*' 'gcc-*/install-sh' 'gcc-*/missing' 'gcc-*/mkinstalldirs' 'gcc-*/compile' 'gcc-*/depcomp' \
        --exclude='gcc-*/lib*/testsuite/*/*'
    # Where the whole compiler's build would have made libgcc's thread header.
    mkdir -p "$src/libgcc"
    cp "$src"/gcc-12*/libgcc/gthr-posix.h "$src/libgcc/gthr-default.h"
}

# libatomic, static and position-independent, for the atomics the processor cannot do in one
# instruction (16 bytes on x86-64), which a C++ NIF's std::atomic may ask for. No ifunc: musl's
# loader has none.
toolchain_libatomic() {
    local prefix=$1 sysroot=$1/$TRIPLE src=$STAGE_WORK gccsrc
    gccsrc=$(echo "$src"/gcc-12*/)
    mkdir -p "$src/build-libatomic"
    timed "libatomic configure" in_dir "$src/build-libatomic" \
        env PATH="$prefix/bin:$PATH" libat_cv_have_ifunc=no "$gccsrc/libatomic/configure" \
        --host="$TRIPLE" --build="$("$gccsrc/config.guess")" --prefix="$sysroot" --libdir="$sysroot/lib" \
        --with-gcc-major-version-only --disable-multilib --disable-shared --with-pic \
        CC="$TRIPLE-gcc" AR="$TRIPLE-ar" RANLIB="$TRIPLE-ranlib" NM="$TRIPLE-nm" CFLAGS=-O2
    timed "libatomic build" env PATH="$prefix/bin:$PATH" make -C "$src/build-libatomic" -j"$(nproc)"
    timed "libatomic install" env PATH="$prefix/bin:$PATH" make -C "$src/build-libatomic" install
}

# libstdc++ for musl: static and shared (the shared one carries libgcc), position-independent,
# so that a NIF can take it in; no precompiled headers.
toolchain_libstdcxx() {
    local prefix=$1 sysroot=$1/$TRIPLE src=$STAGE_WORK gccsrc
    gccsrc=$(echo "$src"/gcc-12*/)
    mkdir -p "$src/build-libstdc++"
    # configure links C++ test programs to learn what the C library has; g++ links them with
    # libstdc++, which the build is to make. An empty one stands in until the install replaces it.
    "$prefix/bin/$TRIPLE-ar" rcs "$sysroot/lib/libstdc++.a"
    timed "libstdc++ configure" in_dir "$src/build-libstdc++" \
        env PATH="$prefix/bin:$PATH" "$gccsrc/libstdc++-v3/configure" \
        --host="$TRIPLE" --build="$("$gccsrc/config.guess")" --prefix="$sysroot" --libdir="$sysroot/lib" \
        --with-gxx-include-dir="$sysroot/include/c++/12" --with-gcc-major-version-only \
        --disable-multilib --disable-nls --disable-werror --disable-libstdcxx-pch \
        --enable-libstdcxx-time=rt \
        CC="$TRIPLE-gcc" CXX="$TRIPLE-g++" AR="$TRIPLE-ar" RANLIB="$TRIPLE-ranlib" NM="$TRIPLE-nm" \
        CFLAGS="-O2 -fPIC" CXXFLAGS="-O2 -fPIC" LDFLAGS=-static-libgcc
    timed "libstdc++ build" env PATH="$prefix/bin:$PATH" make -C "$src/build-libstdc++" -j"$(nproc)"
    timed "libstdc++ install" env PATH="$prefix/bin:$PATH" make -C "$src/build-libstdc++" install
}

toolchain_build() {
    local prefix=$STAGE_OUT sysroot=$STAGE_OUT/$TRIPLE
    toolchain_sysroot "$sysroot"
    toolchain_binutils "$prefix"
    toolchain_drivers "$prefix"
    toolchain_libgcc "$prefix"
    toolchain_gcc_sources "$STAGE_WORK"
    toolchain_libatomic "$prefix"
    toolchain_libstdcxx "$prefix"
    rm -f "$sysroot"/lib/*.la "$sysroot"/lib/*-gdb.py
    # Static programs would carry the libraries' debug information.
    find "$sysroot/lib" -name '*.a' -exec "$prefix/bin/$TRIPLE-strip" --strip-debug {} +
    "$prefix/bin/$TRIPLE-strip" --strip-unneeded "$sysroot"/lib/libstdc++.so.*.*
    toolchain_smoke_test "$prefix"
}

# A C++ program with exceptions, threads, iostreams and <filesystem> builds, static and as the
# env's compilers link it (dynamic, with the C++ runtime and libgcc inside), and runs (for another
# architecture: where this machine can run its programs, through binfmt_misc).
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
    "$prefix/bin/$TRIPLE-g++" -O2 -static-libstdc++ -static-libgcc -o "$t/smoke-dynamic" "$t/smoke.cpp"
    file "$t/smoke" | grep -q 'statically linked'
    [ "$(readelf -d "$t/smoke-dynamic" | grep -c NEEDED)" = 1 ]
    if can_run_target; then
        [ "$("$t/smoke")" = ok ]
        # Under emulation, the sysroot's musl loader.
        [ "$(QEMU_LD_PREFIX=$prefix/$TRIPLE "$t/smoke-dynamic")" = ok ]
    fi
}
