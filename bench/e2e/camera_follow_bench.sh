#!/usr/bin/env bash
# Frame blends and holds that follow the camera, against the same renders with
# --no-follow-camera, printing for each clip and mode the mean PSNR of the output against the
# source (every frame; a retimed frame at speed 1 should look like its source frame when the
# only motion is the camera's) and the render time ratio (median of RUNS runs). The source is
# the render with --removal off, which shows every source frame through the same decoding and
# colour conversion as the others.
#
# Clips, made in BUILD_DIR/bench_camera/ (the stills are cut from the first frame of a sample
# clip, so only the camera moves):
#   pan4     640x360, 48 frames, the still panned 4 px a frame
#   pan      the same at 8 px a frame (detection then finds the still held over the whole
#            clip, so every frame is an in-between)
#   shake    640x360, 48 frames, the still shaken by up to 6 px
#   f02, f04 the sample clips (pans, shakes, a background sliding under a held character,
#            a zoom, and characters acting)
#   t01, t04 the training clips: eye close-ups redrawn under a shake (nothing to follow; the
#            output must not get worse) and characters acting under pans
#
#   bench/e2e/camera_follow_bench.sh [BUILD_DIR] [RUNS] [CLIP...]
# VELMO_FIXTURES_DIR overrides where the sample clips are (default ../shared/fixtures).
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build}"
runs="${2:-3}"
shift $(( $# > 2 ? 2 : $# ))
clips=("${@:-pan4 pan shake f02 f04 t01 t04}")
clips=(${clips[*]})
fixtures="${VELMO_FIXTURES_DIR:-../shared/fixtures}"
velmo="$build/bin/velmo"
work="$build/bench_camera"

[ -x "$velmo" ] || { echo "camera_follow_bench: no $velmo; build the velmo target first" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "camera_follow_bench: ffmpeg is missing" >&2; exit 2; }
[ -f "$fixtures/f04_hd_mix.mp4" ] || { echo "camera_follow_bench: no $fixtures/f04_hd_mix.mp4" >&2; exit 2; }
mkdir -p "$work"

still="$work/still.png"
[ -f "$still" ] || ffmpeg -nostdin -v error -y -i "$fixtures/f02_camera.mp4" -frames:v 1 -vf scale=1280:720 "$still"

# make NAME CROP_X CROP_Y: 48 frames of a 640x360 window of the still at the given positions.
make_clip() {
  local out="$work/$1.mp4"
  [ -f "$out" ] && return
  ffmpeg -nostdin -v error -y -loop 1 -i "$still" -frames:v 48 -r 24 \
    -vf "crop=640:360:$2:$3,format=yuv420p" -c:v libx264 -crf 18 -pix_fmt yuv420p -an "$out"
}
make_clip pan4 "4*n" "180"
make_clip pan "8*n" "180"
make_clip shake "300+trunc(6*sin(n*2.1))" "180+trunc(5*cos(n*1.3))"
cp -n "$fixtures/f02_camera.mp4" "$work/f02.mp4"
cp -n "$fixtures/f04_hd_mix.mp4" "$work/f04.mp4"
cp -n "$fixtures/train/t01_eye_closeup.mp4" "$work/t01.mp4"
cp -n "$fixtures/train/t04_sprite_camera.mp4" "$work/t04.mp4"

psnr() {
  ffmpeg -nostdin -i "$1" -i "$2" -lavfi "[0:v]format=gbrp[a];[1:v]format=gbrp[b];[a][b]psnr" \
    -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}

# Median wall time of RUNS renders; leaves the last output in place.
render_time() {
  local out="$1"; shift
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$velmo" render "$@" -o "$out" --lossless -y --quiet >/dev/null 2>"$work/stderr.txt" || {
      cat "$work/stderr.txt" >&2; exit 1; }
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'
}

printf '%-6s %-6s %12s %12s %10s %10s %7s\n' clip mode "PSNR before" "PSNR after" "s before" "s after" ratio
for clip in "${clips[@]}"; do
  src="$work/${clip}_source.mkv"
  "$velmo" render "$work/$clip.mp4" -o "$src" --removal off --lossless -y --quiet 2>/dev/null
  for mode in blend hold; do
    before="$work/${clip}_${mode}_before.mkv"
    after="$work/${clip}_${mode}_after.mkv"
    tb=$(render_time "$before" "$work/$clip.mp4" --inbetweens "$mode" --no-follow-camera)
    ta=$(render_time "$after" "$work/$clip.mp4" --inbetweens "$mode")
    printf '%-6s %-6s %9s dB %9s dB %10.2f %10.2f %7.3f\n' "$clip" "$mode" "$(psnr "$before" "$src")" \
      "$(psnr "$after" "$src")" "$tb" "$ta" "$(echo "$ta / $tb" | bc -l)"
  done
done
