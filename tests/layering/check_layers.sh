#!/usr/bin/env bash
# Fails when a file of the library includes a header of its own layer's callers.
# Layers, lowest first; app and stress stand side by side and never include each other.
set -euo pipefail
src=${1:?usage: check_layers.sh SRC_DIR}
declare -A level=([base]=0 [xml]=1 [document]=2 [engine]=3 [app]=4 [stress]=4 [desktop]=5)
status=0
while IFS= read -r file; do
  rel=${file#"$src"/}
  layer=${rel%%/*}
  [ -n "${level[$layer]:-}" ] || { echo "$rel: not in a layer folder"; status=1; continue; }
  while IFS= read -r inc; do
    target=${inc%%/*}
    [ -n "${level[$target]:-}" ] || continue   # a header beside the file
    [ "$target" = "$layer" ] && continue
    if (( level[$target] >= level[$layer] )); then
      echo "$rel: includes \"$inc\" from layer $target, which is not below $layer"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -mindepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
exit $status
