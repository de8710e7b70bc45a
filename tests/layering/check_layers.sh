#!/usr/bin/env bash
# The layers hold: the algorithm folders never include the module's host glue (and the pure
# ones not even the host's interface), and `velmo` carries none of the module's entry, state
# or engine.
#   check_layers.sh SOURCE_DIR [VELMO_EXECUTABLE]
set -euo pipefail
src="$1/src"
velmo="${2:-}"
failed=0

# Lines of files under the folders given that include a header of the folder named last.
includes_of() {
  local layer="$1"; shift
  local folders=()
  for f in "$@"; do [ -d "$src/$f" ] && folders+=("$src/$f"); done
  [ ${#folders[@]} -gt 0 ] || return 0
  grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]+[\"<]$layer/" "${folders[@]}" || true
}

bad=$(includes_of host analysis detect retime render engine common flow)
if [ -n "$bad" ]; then
  echo "algorithm code includes the module's host glue (src/host/):"; echo "$bad"; failed=1
fi
bad=$(includes_of hostapi detect engine flow)
if [ -n "$bad" ]; then
  echo "detection, flow or engine code includes the host's interface (src/hostapi/):"; echo "$bad"; failed=1
fi

# The lower layers read bottom-up: each folder includes only itself and the folders below it.
# A subfolder is a layer of its own (analysis/cache/ sits above detect/, the rest of analysis/
# below it).
#   folder          the folders it may include
layers='
platform        platform
hostapi         hostapi
common          common platform hostapi
analysis        analysis platform hostapi common
detect          detect platform common analysis
analysis/cache  analysis/cache platform hostapi common analysis detect
'
layer_folders=$(echo "$layers" | awk 'NF { print $1 }')

# The layer a source file or an included header belongs to: its deepest folder in the table.
layer_of() {
  local path="$1" best="" folder
  for folder in $layer_folders; do
    case "$path" in
      "$folder"/*) [ ${#folder} -gt ${#best} ] && best="$folder" ;;
    esac
  done
  echo "$best"
}

while read -r folder allowed; do
  [ -n "$folder" ] || continue
  [ -d "$src/$folder" ] || continue
  while IFS= read -r file; do
    [ "$(layer_of "${file#"$src"/}")" = "$folder" ] || continue  # a subfolder's own layer
    while IFS= read -r line; do
      header=$(echo "$line" | sed -E 's/^[^:]*:[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/')
      layer=$(layer_of "$header")
      [ -n "$layer" ] || layer="${header%%/*}"
      [ "$layer" = "$header" ] && continue  # a header beside the file
      case " $allowed " in
        *" $layer "*) ;;
        *) echo "$folder/ may not include $layer/: ${file#"$src"/}:${line%%:*}: $header"; failed=1 ;;
      esac
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$file" || true)
  done < <(find "$src/$folder" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done <<< "$layers"

if [ -n "$velmo" ]; then
  module_symbols='\b(DispatchCommand|GlobalSetup|GuardCommand|ModuleState|TheModuleState|EngineState|InbetweenEngine|SmartPreRender|SmartRender|BuildRetimePlan|DescribeSource|EffectLog|FileLog)\b'
  bad=$(nm -C "$velmo" | grep -E "$module_symbols" || true)
  if [ -n "$bad" ]; then
    echo "$velmo carries the module's entry, state or engine:"; echo "$bad" | head -20; failed=1
  fi
fi

[ "$failed" = 0 ] && echo "layers ok"
exit "$failed"
