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

# Moved elsewhere, with its link files swapped for the stand-in's, the installed packer links
# those: it finds them relative to itself.
mv "$prefix" "$work/moved"
cp "$stand_in_main" "$work/moved/lib/mendro/main.o"
cp "$stand_in_library" "$work/moved/lib/mendro/libmendro_launcher.a"
"$work/moved/bin/mendro-pack" "$release" -o "$work/stand-in" -q --level 1
[ "$("$work/stand-in" name)" = demo ] || fail "the moved packer did not link the files beside it"
echo "install_test: OK"
