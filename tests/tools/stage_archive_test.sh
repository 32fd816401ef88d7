#!/usr/bin/env bash
# The built stages carried to another user's cache: tools/musl-otp/cache.sh exports the default
# set (the OTP with its stages, the launcher's toolchain and liblzma), refuses a truncated or
# damaged archive and one made on another platform in one line each, leaving nothing behind, and
# imports it as an unprivileged user with another HOME, whose set-up then finds every stage: its
# own packer, linked with the imported toolchain, packs the example, which runs.
# Needs root (setpriv) and the default set cached.
set -euo pipefail
. "$(dirname "$0")/../support/shell.sh"
[ "$(id -u)" = 0 ] || { echo "SKIPPED: needs root to run as another user"; exit 77; }
skip_unless_cached "the musl OTP"
tools=$repo/tools/musl-otp
"$tools/launcher.sh" --toolchain-cached || { echo "SKIPPED: the launcher's stages are not cached"; exit 77; }

archive=$work/stages.tar
"$tools/cache.sh" export "$archive" 2>"$work/export.log" || fail "export: $(cat "$work/export.log")"

# The other user: nobody, with a HOME of its own and its own copy of the checkout (the example's
# build writes below it, and the checkout may lie where nobody reads).
uid=65534
chmod 755 "$work"
chmod 644 "$archive"
home=$work/home
mkdir -p "$home" "$work/repo"
tar -C "$repo" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . | tar -C "$work/repo" -xf -
chown -R "$uid:$uid" "$home" "$work/repo"
user_tools=$work/repo/tools/musl-otp
as_user() { setpriv --reuid=$uid --regid=$uid --clear-groups env -i PATH="$PATH" HOME="$home" LANG=C.UTF-8 "$@"; }
user_cache=$home/.cache/mendro

# refused ARCHIVE EXPECTED: the import fails with the one line EXPECTED and no stage appears.
refused() {
  if as_user "$user_tools/cache.sh" import "$1" 2>"$work/refusal"; then fail "$1 was imported"; fi
  [ "$(wc -l <"$work/refusal")" = 1 ] && grep -qF "$2" "$work/refusal" || fail "refusal of $1: $(cat "$work/refusal")"
  [ -z "$(ls "$user_cache" 2>/dev/null | grep -v '\.lock$')" ] || fail "$1 left in the cache: $(ls -a "$user_cache")"
}
size=$(stat -c %s "$archive")
head -c $((size / 2)) "$archive" >"$work/truncated.tar"
refused "$work/truncated.tar" "is damaged or truncated"
cp "$archive" "$work/damaged.tar"
printf 'XXXXXXXX' | dd of="$work/damaged.tar" bs=1 seek=$((size * 3 / 4)) conv=notrunc status=none
refused "$work/damaged.tar" "is damaged"
mkdir "$work/other"
tar -C "$work/other" -xf "$archive"
sed -i 's/^platform .*/platform arm64 debian 11/' "$work/other/manifest"
tar -C "$work/other" -cf "$work/other.tar" manifest stages.tar.zst
chmod 644 "$work"/*.tar
refused "$work/other.tar" "built on arm64 debian 11"

as_user "$user_tools/cache.sh" import "$archive" 2>"$work/import.log" || fail "import: $(cat "$work/import.log")"
# No imported text file names its place in the exporting cache, and every other file (archives,
# programs) arrives byte for byte: an edit of the path in one corrupts it.
cache=${MENDRO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mendro}
for stage in $(tar -xOf "$archive" manifest | sed -n 's/^stage [^ ]* //p'); do
  ! grep -rlIF --exclude=.key "$cache/$stage/" "$user_cache/$stage" | head -n3 | grep . \
    || fail "imported text files name the exporting cache"
  while IFS= read -r f; do
    cmp -s "$cache/$stage/$f" "$user_cache/$stage/$f" || fail "$stage/$f changed on import"
  done < <(cd "$cache/$stage" && LC_ALL=C grep -rlaP --exclude=.key '\x00' .)
done

# The other user's set-up finds every stage, and its packer is built on them.
as_user "$user_tools/build.sh" "$home/musl-otp" 2>"$work/build.log" || fail "build: $(cat "$work/build.log")"
as_user "$user_tools/launcher.sh" "$home/launcher" 2>>"$work/build.log" || fail "launcher stages: $(cat "$work/build.log")"
! grep -q "building" "$work/build.log" || fail "imported stages were built again: $(cat "$work/build.log")"
as_user cmake -S "$work/repo" -B "$home/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMENDRO_MUSL_DIR="$home/launcher" >"$work/packer.log" 2>&1 \
  && as_user ninja -C "$home/build" mendro-pack >>"$work/packer.log" 2>&1 || fail "the packer: $(tail -n 20 "$work/packer.log")"
as_user env MENDRO_PACK="$home/build/mendro-pack" "$work/repo/examples/quarn_cli/build-release.sh" "$home/musl-otp" \
  "$home/rel" "$home/quarn_cli" >"$work/release.log" 2>&1 || fail "the example: $(cat "$work/release.log")"
[ "$(as_user "$home/quarn_cli" greet Ada 2>&1 | tail -n1)" = "Hello, Ada!" ] || fail "the example did not greet"
[ "$(as_user "$home/quarn_cli" sha256 abc 2>&1 | tail -n1 | cut -c1-8)" = ba7816bf ] || fail "crypto on the imported OTP"
echo "stage archive: refused when truncated, damaged or foreign; imported as another user, the example packs and runs"
