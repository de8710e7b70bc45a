#!/usr/bin/env bash
# Builds velmo and the effect with ThreadSanitizer (build-tsan/) and runs the many-threaded
# paths on a sample clip: `velmo render --threads 16` with AI in-betweens (a generated test
# model), optical flow, frame blends and holds at 8, 16 and 32 bits with motion blur, and `velmo analyze`
# (one worker per core, up to 16). Exits non-zero on any report or failed run.
#   scripts/tsan.sh [--frames A:B]   (default 0:16: the analysis still reads the whole clip)
set -euo pipefail
cd "$(dirname "$0")/.."

frames=0:16
while [ $# -gt 0 ]; do
  case "$1" in
    --frames) frames="$2"; shift 2 ;;
    *) echo "tsan: unknown option $1" >&2; exit 2 ;;
  esac
done

ort_dir="$(scripts/fetch-onnxruntime.sh --print-dir)"
jobs="${VELMO_JOBS:-$(nproc)}"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_SANITIZE_THREAD=ON \
  -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=OFF -DVELMO_ORT_DIR="$ort_dir" >/dev/null
cmake --build build-tsan -j "$jobs" --target velmo velmo_test_models velmo_onnxruntime

clip=tests/data/fixtures/f04_hd_mix.mp4
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The module beside the blend test model under the network's file name, as the engine looks
# for it; the runtime stays beside velmo.
mkdir "$work/module"
cp build-tsan/bin/VelmoSpeed.aex "$work/module/"
cp build-tsan/models/blend_float.onnx "$work/module/VelmoSpeed_rife426.onnx"

# Detection and the analysis run with 16 workers whatever this machine has.
export VELMO_WORKERS=16
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=0 exitcode=66 history_size=4"
failed=0
# Runs `velmo ARGS` as NAME; a failed run or any report fails the script.
run() {
  local name="$1"; shift
  local log="$work/$name.log"
  echo "== $name"
  local ok=1
  TMPDIR="$work" build-tsan/bin/velmo --quiet "$@" 2>"$log" >/dev/null || ok=0
  grep -q "WARNING: ThreadSanitizer" "$log" && ok=0
  if [ "$ok" = 0 ]; then
    failed=1
    echo "velmo $*"
    cat "$log"
  fi
}

for mode in ai blend hold flow; do
  for depth in 8 16 32; do
    run "render-$mode-$depth" --plugin "$work/module/VelmoSpeed.aex" render "$clip" \
      -o "$work/out-$mode-$depth.mkv" --inbetweens "$mode" --depth "$depth" --motion-blur 50 \
      --threads 16 --frames "$frames" -y
  done
done
run analyze analyze "$clip" --json "$work/analyze.json"

if [ "$failed" != 0 ]; then
  echo "tsan: ThreadSanitizer reports or failed runs above" >&2
  exit 1
fi
echo "tsan: no reports"
