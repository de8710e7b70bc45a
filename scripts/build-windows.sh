#!/usr/bin/env bash
# Cross-builds the module and the tests for 64-bit Windows into build-win/ and, with --test,
# runs the tests under Wine (headless, with a Wine prefix inside build-win/).
#   scripts/build-windows.sh          configure and build build-win/
#   scripts/build-windows.sh --test   also run the tests
# Needs what `scripts/bootstrap.sh --windows` installs (MinGW-w64, Wine, both ONNX Runtimes).
set -euo pipefail
cd "$(dirname "$0")/.."

run_tests=0
for arg in "$@"; do
  case "$arg" in
    --test) run_tests=1 ;;
    *) echo "build-windows: unknown option $arg" >&2; exit 2 ;;
  esac
done

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres; do
  if ! command -v "$tool" >/dev/null; then
    echo "build-windows: $tool is missing; run scripts/bootstrap.sh --windows" >&2
    exit 1
  fi
done

jobs="${VELMO_JOBS:-$(nproc)}"
args=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DVELMO_WITH_FFMPEG=OFF -DVELMO_BUILD_BENCH=OFF)
# The C API header of the Linux package serves the Windows build too; the DLLs come from
# the Windows package.
ort_dir="$(scripts/fetch-onnxruntime.sh --print-dir)"
[ -f "$ort_dir/include/onnxruntime_c_api.h" ] && args+=(-DVELMO_ORT_DIR="$ort_dir")
ort_windows_dir="$(scripts/fetch-onnxruntime-windows.sh --print-dir)"
[ -f "$ort_windows_dir/onnxruntime.dll" ] && args+=(-DVELMO_ORT_WINDOWS_DIR="$ort_windows_dir")
# The Linux module of the same tree, if built, for the comparison of the PiPL bytes.
[ -f build/bin/VelmoSpeed.aex ] && args+=(-DVELMO_LINUX_MODULE="$PWD/build/bin/VelmoSpeed.aex")

cmake -S . -B build-win -G Ninja --no-warn-unused-cli "${args[@]}" >/dev/null
cmake --build build-win -j "$jobs"

if [ "$run_tests" = 1 ]; then
  ctest --test-dir build-win --output-on-failure -j "$jobs"
fi
