#!/usr/bin/env bash
# An installed packer packs the same launcher as the build tree's, and links from the files
# installed beside it, not from the build tree.
#
#   install_test.sh BUILD_DIR STAND_IN_MAIN STAND_IN_LIBRARY
set -euo pipefail
build=$1 stand_in_main=$2 stand_in_library=$3
. "$(dirname "$0")/../support/shell.sh"

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/mendro-pack lib/mendro/libmendro_launcher.a lib/mendro/main.o lib/mendro/liblzma.a; do
    [ -f "$prefix/$f" ] || fail "the installation lacks $f"
done

release="$work/release"
"$build/tests/support/mendro-test-release" "$release" --demo
"$build/mendro-pack" "$release" -o "$work/from-build" -q --level 1
"$prefix/bin/mendro-pack" "$release" -o "$work/from-install" -q --level 1
cmp "$work/from-build" "$work/from-install" || fail "the installed packer's launcher differs from the build tree's"

# Another user runs the installed packer: it packs where that user may run the toolchain it was
# built with, and otherwise says so before compressing anything, with what it needs.
if [ "$(id -u)" -eq 0 ]; then
  chmod -R a+rX "$work"
  mkdir -m 0777 "$work/other"
  as_other() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
  compiler=$(grep -aoE '/[[:graph:]]*/x86_64-linux-musl-g[+][+]' "$prefix/bin/mendro-pack" | head -n 1 || true)
  if [ -z "$compiler" ]; then
    # A packer that links with the host's compiler (the sanitized build's): nothing of one user's to test.
    echo "install_test: this packer links with no musl toolchain; another user's run is left to the plain build"
  elif as_other test -x "$compiler"; then
    as_other "$prefix/bin/mendro-pack" "$release" -o "$work/other/launcher" -q --level 1 \
      || fail "another user cannot pack with the installed packer"
  else
    if as_other "$prefix/bin/mendro-pack" "$release" -o "$work/other/launcher" -q --level 1 2>"$work/other.err"; then
      fail "packed without running the linker"
    fi
    grep -qF "cannot run the launcher's linker $compiler" "$work/other.err" && grep -q 'MENDRO_CACHE' "$work/other.err" \
      || fail "another user's refusal: $(cat "$work/other.err")"
  fi
fi

# Moved elsewhere, with its link files swapped for the stand-in's, the installed packer links
# those: it finds them relative to itself.
mv "$prefix" "$work/moved"
cp "$stand_in_main" "$work/moved/lib/mendro/main.o"
cp "$stand_in_library" "$work/moved/lib/mendro/libmendro_launcher.a"
"$work/moved/bin/mendro-pack" "$release" -o "$work/stand-in" -q --level 1
[ "$("$work/stand-in" name)" = demo ] || fail "the moved packer did not link the files beside it"
echo "install_test: OK"
