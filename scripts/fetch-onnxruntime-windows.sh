#!/usr/bin/env bash
# Fetches the Windows x64 ONNX Runtime (with DirectML) from the npm registry once per
# machine, checks the package's sha256 and extracts onnxruntime.dll and DirectML.dll into a
# cache folder outside the work tree. The Windows build copies them beside its programs.
#   scripts/fetch-onnxruntime-windows.sh              fetch if needed
#   scripts/fetch-onnxruntime-windows.sh --print-dir  print the folder holding the two DLLs
set -euo pipefail
. "$(dirname "$0")/lib/npm-tarball.sh"

package="onnxruntime-node"
version="1.23.2"
sha256="fe70e8de46560c57c2dfb7170770da32dbb21684504a5c904346c44a56e154f2"
cache="${VELMO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmo}"
dir="$cache/onnxruntime-win-x64-$version"
files=(onnxruntime.dll DirectML.dll)

if [ "${1:-}" = "--print-dir" ]; then
  echo "$dir"
  exit 0
fi

complete=1
for f in "${files[@]}"; do [ -f "$dir/$f" ] || complete=0; done
[ "$complete" = 1 ] && exit 0

tarball="$(fetch_npm_tarball fetch-onnxruntime-windows "$package" "$version" "$sha256" "$cache")"

inside="package/bin/napi-v6/win32/x64"
stage="$(mktemp -d "$cache/extract.XXXXXX")"
tar --no-same-owner -xzf "$tarball" -C "$stage" "${files[@]/#/$inside/}"
rm -rf "$dir"
mv "$stage/$inside" "$dir"
rm -rf "$stage"
