#!/usr/bin/env bash
# AI in-betweens in a whole `velmo render` against the network alone, in the same run:
#   1. render of a 1920x1080 clip with --inbetweens ai and the rife-like timing model:
#      velmo wall time / (in-betweens made x one bare run)          target at most 1.10x
#      The bare run (bin/bare_run, the engine's session options) is timed before and after the
#      render; the reference is the mean of the two medians.
#   2. the same with --motion-blur 100 over a few output frames from frame 4 (between the
#      clip's first two drawings): the cost of one output frame, in seconds and in bare runs,
#      and the network runs it took.
#   3. how often the in-between cache served a sample, over a whole render (hits / lookups):
#      the blend test model (the same keys, a network of no cost) over every frame of the clip,
#      at motion blur 0 and 100.
# The counts come from the effect's log, whose in-between lines are written when RIFE_VERBOSE
# is set (the benchmark sets it; the runtime's own verbose lines go to velmo's standard error).
#
#   bench/e2e/ai_render_bench.sh [BUILD_DIR] [FRAMES] [BLUR_FRAMES]
# BUILD_DIR defaults to build/ (needs velmo, bare_run and the test models); FRAMES (default 16,
# at least 8) are the clip's frames, BLUR_FRAMES (default 3) the output frames of part 2. The timing model is made
# by ../shared/tools/make_rife_like_model.py (VELMO_TOOLS_DIR overrides the folder); the clip is
# made from f04_hd_mix.mp4 (VELMO_FIXTURES_DIR, default ../shared/fixtures).
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build}"
frames="${2:-16}"
blur_frames="${3:-3}"
fixtures="${VELMO_FIXTURES_DIR:-../shared/fixtures}"
tools="${VELMO_TOOLS_DIR:-../shared/tools}"
velmo="$build/bin/velmo"
# Absolute: the effect writes its log only into an absolute temporary folder.
work="$(realpath -m "$build/bench_ai")"

for f in "$velmo" "$build/bin/bare_run" "$build/bin/VelmoSpeed.aex" "$build/models/blend_float.onnx"; do
  [ -e "$f" ] || { echo "ai_render_bench: no $f; build velmo, bare_run and velmo_test_models" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "ai_render_bench: /usr/bin/time is missing (Debian package 'time')" >&2; exit 2; }
[ -f "$fixtures/f04_hd_mix.mp4" ] || { echo "ai_render_bench: no $fixtures/f04_hd_mix.mp4" >&2; exit 2; }
mkdir -p "$work/tmp"

model="$work/models/rife_like.onnx"
if [ ! -f "$model" ]; then
  mkdir -p "$work/models"
  /usr/bin/python3 "$tools/make_rife_like_model.py" "$work/models" >/dev/null
fi
# The module beside a model under the network's file name, as the engine looks for it; the
# runtime stays beside velmo. One folder per model.
place_module() {
  mkdir -p "$work/$1"
  cp "$build/bin/VelmoSpeed.aex" "$work/$1/"
  cp "$2" "$work/$1/VelmoSpeed_rife426.onnx"
}
place_module rife "$model"
place_module blend "$build/models/blend_float.onnx"

# make_clip FRAMES FILE: the first FRAMES frames of f04 (48 frames), scaled to 1920x1080.
make_clip() {
  [ -f "$2" ] || ffmpeg -nostdin -v error -y -i "$fixtures/f04_hd_mix.mp4" -frames:v "$1" \
    -vf scale=1920:1080:flags=bicubic -c:v libx264 -crf 18 -pix_fmt yuv420p -an "$2"
}
clip="$work/clip1080_$frames.mp4"
whole_clip="$work/clip1080_all.mp4"
make_clip "$frames" "$clip"
make_clip 1000 "$whole_clip"

load() { awk '{print $1}' /proc/loadavg; }

# bare SECONDS_VAR: median seconds of one bare run (3 runs after a warm-up).
bare() {
  local line
  line=$("$build/bin/bare_run" "$model" --runs 3)
  echo "  $line (load $(load))"
  BARE=$(awk '{print $3}' <<<"$line")
}

# render NAME MODULE ARGS...: runs velmo render under /usr/bin/time with the effect's log in a
# fresh folder; sets WALL (s), PEAK_KB, and REQUESTS, SERVED, MADE from the log's last
# in-between cache line.
render() {
  local name="$1" module="$2"
  shift 2
  local tmp="$work/tmp/$name"
  rm -rf "$tmp"
  mkdir -p "$tmp"
  RIFE_VERBOSE=1 TMPDIR="$tmp" /usr/bin/time -v -o "$tmp/time.txt" "$velmo" --quiet \
    --plugin "$work/$module/VelmoSpeed.aex" render "$@" -y >/dev/null 2>"$tmp/stderr.txt" || {
    echo "ai_render_bench: velmo failed: $*" >&2
    tail -5 "$tmp/stderr.txt" >&2
    exit 1
  }
  WALL=$(awk -F': ' '/Elapsed \(wall clock\)/ {
      n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' "$tmp/time.txt")
  PEAK_KB=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")
  local counts
  counts=$(grep -h "in-between cache: " "$tmp"/VelmoSpeed*.log | tail -1 |
    sed -E 's/.*served ([0-9]+) of ([0-9]+) requests, made ([0-9]+).*/\1 \2 \3/' || true)
  read -r SERVED REQUESTS MADE <<<"${counts:-0 0 0}"
}

echo "clip: $clip; load average before: $(load)"

echo "1. render, $frames frames at 1920x1080, --inbetweens ai"
bare
before=$BARE
render plain rife "$clip" -o "$work/ai.mp4" --inbetweens ai
echo "  velmo: $WALL s wall, $((PEAK_KB / 1024)) MB peak, $MADE in-betweens made, $SERVED of $REQUESTS requests served by the cache (load $(load))"
bare
awk -v w="$WALL" -v m="$MADE" -v a="$before" -v b="$BARE" 'BEGIN {
  r = (a + b) / 2
  if (m == 0) { print "  no in-betweens were made: no ratio"; exit }
  x = w / (m * r)
  printf "  velmo / (made x bare run) = %.2f / (%d x %.3f) = %.3fx (target <= 1.10)%s\n", w, m, r, x, (x <= 1.10 ? "" : " ABOVE TARGET") }'

echo "2. render of output frames 4 to $((3 + blur_frames)) of the same clip, --inbetweens ai --motion-blur 100"
render blur rife "$clip" -o "$work/ai_blur.mp4" --inbetweens ai --motion-blur 100 --frames "4:$((4 + blur_frames))"
echo "  velmo: $WALL s wall, $((PEAK_KB / 1024)) MB peak, $MADE in-betweens made, $SERVED of $REQUESTS requests served (load $(load))"
awk -v w="$WALL" -v m="$MADE" -v f="$blur_frames" -v r="$BARE" 'BEGIN {
  printf "  one output frame: %.2f s = %.2f bare runs; %.2f network runs per frame\n", w / f, w / f / r, m / f }'

echo "3. in-between cache over the whole of f04 (48 frames) at 1920x1080, blend test model"
for blur in 0 100; do
  render "cache$blur" blend "$whole_clip" -o "$work/blend_$blur.mp4" --inbetweens ai --motion-blur "$blur"
  awk -v s="$SERVED" -v q="$REQUESTS" -v m="$MADE" -v b="$blur" 'BEGIN {
    printf "  motion blur %3d: served %d of %d requests (%.1f %%), made %d\n", b, s, q, (q ? 100 * s / q : 0), m }'
done
echo "load average after: $(load)"
