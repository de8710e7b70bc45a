#!/usr/bin/env bash
# Prepares a fresh Debian 12 machine and builds the project.
# Idempotent: installs only missing packages, downloads ONNX Runtime once per machine.
#   scripts/bootstrap.sh            install, configure and build (build/)
#   scripts/bootstrap.sh --deps     install dependencies only
#   scripts/bootstrap.sh --asan     also build the sanitizer tree (build-asan/)
#   scripts/bootstrap.sh --windows  also install MinGW-w64 and Wine, fetch the Windows ONNX
#                                   Runtime and cross-build the Windows tree (build-win/)
set -euo pipefail
cd "$(dirname "$0")/.."

deps_only=0
asan=0
windows=0
for arg in "$@"; do
  case "$arg" in
    --deps) deps_only=1 ;;
    --asan) asan=1 ;;
    --windows) windows=1 ;;
    *) echo "bootstrap: unknown option $arg" >&2; exit 2 ;;
  esac
done

packages=(cmake ninja-build g++ pkg-config git ca-certificates
          libgtest-dev libgmock-dev libbenchmark-dev
          libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
          libavfilter-dev libswresample-dev ffmpeg
          python3 python3-onnx python3-numpy python3-pil time clang libclang-rt-14-dev strace
          slurmctld slurmd slurm-client munge)
# The Windows build: the cross compiler (posix threads), the resource compiler that comes
# with it, GoogleTest's sources to cross-build, and Wine to run the tests.
if [ "$windows" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine wine64)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Slurm and munge serve the farm render's test on a one-node cluster (scripts/slurm-local.sh),
# which starts its daemons itself.
# npm may come with a Node.js that is not Debian's; Debian's npm would conflict with it.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

scripts/fetch-onnxruntime.sh
[ "$windows" = 1 ] && scripts/fetch-onnxruntime-windows.sh

[ "$deps_only" = 1 ] && exit 0

ort_dir="$(scripts/fetch-onnxruntime.sh --print-dir)"
jobs="${VELMO_JOBS:-$(nproc)}"

configure_and_build() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -DVELMO_ORT_DIR="$ort_dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "$asan" = 1 ]; then
  configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DVELMO_SANITIZE=ON
fi
if [ "$windows" = 1 ]; then
  scripts/build-windows.sh
fi
