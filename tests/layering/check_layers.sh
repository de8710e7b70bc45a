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
  for f in "$@"; do folders+=("$src/$f"); done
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

if [ -n "$velmo" ]; then
  module_symbols='\b(DispatchCommand|GlobalSetup|GuardCommand|ModuleState|TheModuleState|EngineState|InbetweenEngine|SmartPreRender|SmartRender|BuildRetimePlan|DescribeSource|EffectLog|FileLog)\b'
  bad=$(nm -C "$velmo" | grep -E "$module_symbols" || true)
  if [ -n "$bad" ]; then
    echo "$velmo carries the module's entry, state or engine:"; echo "$bad" | head -20; failed=1
  fi
fi

[ "$failed" = 0 ] && echo "layers ok"
exit "$failed"
