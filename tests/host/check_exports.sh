#!/usr/bin/env bash
# The module exports exactly the two entry functions, and the PiPL as data.
set -euo pipefail
module="$1"
functions=$(nm -D --defined-only "$module" | awk '$2 == "T" || $2 == "W" || $2 == "i" {print $3}' | sort | tr '\n' ' ')
data=$(nm -D --defined-only "$module" | awk '$2 == "R" || $2 == "D" || $2 == "B" {print $3}' | sort | tr '\n' ' ')
expected_functions="EffectMain PluginDataEntryFunction2 "
expected_data="VelmoSpeedPiPL VelmoSpeedPiPLSize "
if [ "$functions" != "$expected_functions" ]; then
  echo "exported functions: '$functions', expected '$expected_functions'"; exit 1
fi
if [ "$data" != "$expected_data" ]; then
  echo "exported data: '$data', expected '$expected_data'"; exit 1
fi
if readelf -d "$module" | grep -q 'NEEDED.*onnxruntime'; then
  echo "the module links ONNX Runtime"; exit 1
fi
echo "exports ok: $functions$data"
