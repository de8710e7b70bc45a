#!/usr/bin/env bash
# Peak memory of `velmo render` at 3840x2160 with AI in-betweens and motion blur, 32-bit float:
# 16 frames of f04 scaled up, --depth 32 --motion-blur 100 --inbetweens ai --speed 0.5
# --threads 2, the blend test model beside the module, written twice: as .mp4 (H.264) and
# losslessly as .mkv (FFV1). Prints, for each, the peak resident set from /usr/bin/time -v
# against the target of 2 GB (2048 MiB), and the wall time.
#
#   bench/e2e/ai_memory_bench.sh [BUILD_DIR] [RUNS]
# BUILD_DIR defaults to build/ (needs velmo and the test models); RUNS (default 1) renders
# of each output are made, alternating, and the median peaks are printed. VELMO_FIXTURES_DIR
# overrides where f04_hd_mix.mp4 is (default ../shared/fixtures).
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build}"
runs="${2:-1}"
fixtures="${VELMO_FIXTURES_DIR:-../shared/fixtures}"
velmo="$build/bin/velmo"
# Absolute: the effect writes its log only into an absolute temporary folder.
work="$(realpath -m "$build/bench_ai_memory")"

for f in "$velmo" "$build/bin/VelmoSpeed.aex" "$build/models/blend_float.onnx"; do
  [ -e "$f" ] || { echo "ai_memory_bench: no $f; build velmo and velmo_test_models" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "ai_memory_bench: /usr/bin/time is missing (Debian package 'time')" >&2; exit 2; }
[ -f "$fixtures/f04_hd_mix.mp4" ] || { echo "ai_memory_bench: no $fixtures/f04_hd_mix.mp4" >&2; exit 2; }
mkdir -p "$work/module" "$work/tmp"
# The module beside the model under the network's file name; the runtime stays beside velmo.
cp "$build/bin/VelmoSpeed.aex" "$work/module/"
cp "$build/models/blend_float.onnx" "$work/module/VelmoSpeed_rife426.onnx"

clip="$work/clip2160_16.mp4"
[ -f "$clip" ] || ffmpeg -nostdin -v error -y -i "$fixtures/f04_hd_mix.mp4" -frames:v 16 \
  -vf scale=3840:2160:flags=bicubic -c:v libx264 -crf 18 -pix_fmt yuv420p -an "$clip"

source bench/lib/measure.sh

load() { awk '{print $1}' /proc/loadavg; }
peaks_mp4=() peaks_mkv=()
for ((i = 0; i < runs; ++i)); do
  for out in mp4 mkv; do
    lossless=()
    [ "$out" = mkv ] && lossless=(--lossless)
    timed env TMPDIR="$work/tmp" "$velmo" --quiet --plugin "$work/module/VelmoSpeed.aex" render "$clip" \
      -o "$work/out.$out" --depth 32 --motion-blur 100 --inbetweens ai --speed 0.5 --threads 2 "${lossless[@]}" -y
    if [ "$out" = mp4 ]; then peaks_mp4+=("$PEAK_KB"); else peaks_mkv+=("$PEAK_KB"); fi
    echo "run $((i + 1)), .$out: peak RSS $((PEAK_KB / 1024)) MiB, wall ${SECONDS_TAKEN} s (load $(load))"
  done
done
for out in mp4 mkv; do
  if [ "$out" = mp4 ]; then k=$(median "${peaks_mp4[@]}"); else k=$(median "${peaks_mkv[@]}"); fi
  awk -v k="$k" -v o="$out" 'BEGIN {
    m = k / 1024
    printf ".%s: peak RSS %.0f MiB (%.2f GiB), target <= 2048 MiB%s\n", o, m, m / 1024, (m <= 2048 ? "" : " ABOVE TARGET") }'
done
