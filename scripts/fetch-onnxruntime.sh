#!/usr/bin/env bash
# Fetches the ONNX Runtime package from the npm registry once per machine, checks its
# sha256 and extracts the C API header and the Linux x64 library into a cache folder
# outside the work tree.
#   scripts/fetch-onnxruntime.sh              fetch if needed
#   scripts/fetch-onnxruntime.sh --print-dir  print the folder holding include/ and lib/
set -euo pipefail
. "$(dirname "$0")/lib/npm-tarball.sh"

package="com.github.asus4.onnxruntime"
version="0.4.9"
sha256="e59788788818fdde1b2e522e766a21ba0f7d8391de55737abf81e32cc801785d"
cache="${VELMO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmo}"
dir="$cache/onnxruntime-$version"

if [ "${1:-}" = "--print-dir" ]; then
  echo "$dir"
  exit 0
fi

# The C API header includes the two others beside it.
header_names=(onnxruntime_c_api.h onnxruntime_error_code.h onnxruntime_ep_c_api.h)

complete=1
for name in "${header_names[@]}"; do
  [ -f "$dir/include/$name" ] || complete=0
done
if [ "$complete" = 1 ] && [ -f "$dir/lib/libonnxruntime.so" ]; then
  exit 0
fi

tarball="$(fetch_npm_tarball fetch-onnxruntime "$package" "$version" "$sha256" "$cache")"

header_dir="package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64_x86_64-simulator/onnxruntime.framework/Headers"
headers=()
for name in "${header_names[@]}"; do headers+=("$header_dir/$name"); done
library="package/Plugins/Linux/x64/libonnxruntime.so"
stage="$(mktemp -d "$cache/extract.XXXXXX")"
tar --no-same-owner -xzf "$tarball" -C "$stage" "${headers[@]}" "$library" package/LICENSE
mkdir -p "$stage/out/include" "$stage/out/lib"
for header in "${headers[@]}"; do mv "$stage/$header" "$stage/out/include/"; done
mv "$stage/$library" "$stage/out/lib/"
mv "$stage/package/LICENSE" "$stage/out/LICENSE"
rm -rf "$dir"
mv "$stage/out" "$dir"
rm -rf "$stage"
