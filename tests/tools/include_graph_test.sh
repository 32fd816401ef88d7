#!/usr/bin/env bash
# The include check: the checkout passes it, and a small tree with an arrow up the list and a loop
# between two concepts fails it with a line for each.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
"$here/scripts/check-includes" >/dev/null

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src/core" "$tree/src/install" "$tree/pack"
printf '#include "install/a.hpp"\n' >"$tree/src/core/up.hpp"
printf '#include "install/b.hpp"\n' >"$tree/src/install/a.cpp"
printf '#pragma once\n' >"$tree/src/install/a.hpp"
printf '#include "install/a.hpp"\n' >"$tree/src/install/b.hpp"
printf '#include "core/up.hpp"\n' >"$tree/pack/fine.cpp"
if out=$("$here/scripts/check-includes" "$tree"); then
  echo "a tree with faults passed: $out" >&2
  exit 1
fi
grep -qx 'src/core/up.hpp: includes install/a.hpp, up the list from core to install' <<<"$out"
grep -qx 'include loop: src/install/a -> src/install/b -> src/install/a' <<<"$out"
[ "$(grep -c . <<<"$out")" -eq 3 ] || { echo "unexpected lines: $out" >&2; exit 1; }
echo "include check: ok"
