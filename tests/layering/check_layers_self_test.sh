#!/usr/bin/env bash
# check_layers.sh itself: it passes a tree that reads bottom-up and names each include that
# goes up a layer, including one from a subfolder's layer into its parent folder's.
#   check_layers_self_test.sh CHECK_LAYERS_SCRIPT
set -euo pipefail
check="$1"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

put() {  # put FILE INCLUDED...
  mkdir -p "$(dirname "$tree/src/$1")"
  local file="$tree/src/$1"; shift
  : > "$file"
  for h in "$@"; do echo "#include \"$h\"" >> "$file"; done
}

put common/parallel.h
put analysis/thumbnails.h common/parallel.h
put detect/held_match.h analysis/thumbnails.h
put analysis/cache/analysis_cache.h detect/held_match.h analysis/thumbnails.h
if ! out=$("$check" "$tree" 2>&1); then
  echo "a tree that reads bottom-up was refused:"; echo "$out"; exit 1
fi

put analysis/thumbnails.h common/parallel.h detect/held_match.h
put detect/held_match.h analysis/cache/analysis_cache.h
put common/parallel.h analysis/thumbnails.h
status=0
out=$("$check" "$tree" 2>&1) || status=$?
expected=("analysis/ may not include detect/: analysis/thumbnails.h:2: detect/held_match.h"
          "detect/ may not include analysis/cache/: detect/held_match.h:1: analysis/cache/analysis_cache.h"
          "common/ may not include analysis/: common/parallel.h:1: analysis/thumbnails.h")
[ "$status" = 1 ] || { echo "upward includes passed (status $status):"; echo "$out"; exit 1; }
for line in "${expected[@]}"; do
  grep -qxF "$line" <<< "$out" || { echo "not reported: $line"; echo "$out"; exit 1; }
done
echo "check_layers.sh passes the layered tree and names the three upward includes"
