# Sourced by the examples' build scripts (bash), which define die: the packer they use and an
# offline Mix whose files all go below one directory of the repository's build/.

# use_packer REPO: MENDRO_PACK as an absolute path; else mendro-pack on PATH; else REPO's
# build/mendro-pack.
use_packer() {
  if [ -z "${MENDRO_PACK:-}" ] && ! command -v mendro-pack >/dev/null; then
    [ -x "$1/build/mendro-pack" ] \
      || die "no mendro-pack: set MENDRO_PACK, put it on PATH or build it (ninja -C build mendro-pack)"
    MENDRO_PACK="$1/build/mendro-pack"
  fi
  if [ -n "${MENDRO_PACK:-}" ]; then
    MENDRO_PACK=$(cd "$(dirname "$MENDRO_PACK")" && pwd -P)/$(basename "$MENDRO_PACK")
    export MENDRO_PACK
  fi
}

# offline_mix BUILD NAME: Mix, Hex and the dependencies below BUILD, the compiled project in
# BUILD/_build/NAME; no network and no Hex are needed.
offline_mix() {
  export MIX_ENV=prod
  export MIX_HOME="$1/mix-home"
  export MIX_ARCHIVES="$MIX_HOME/archives"
  export HEX_HOME="$1/hex-home"
  export HEX_OFFLINE=1
  export MIX_BUILD_PATH="$1/_build/$2"
  export MIX_DEPS_PATH="$1/deps"
  mkdir -p "$MIX_HOME" "$HEX_HOME"
}
