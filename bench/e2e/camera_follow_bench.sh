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
#   pan      640x360, 48 frames, the still panned 8 px a frame (detection finds the still
#            held over the whole clip, so every frame is an in-between)
#   shake    640x360, 48 frames, the still shaken by up to 6 px
#   f02, f04 the sample clips (pans, shakes, a background sliding under a held character,
#            a zoom, and characters acting)
#   t01, t04 the training clips: eye close-ups redrawn under a shake (nothing to follow; the
#            output must not get worse) and characters acting under pans
#   t04hd    t04 scaled to 1920x1080: characters acting under pans at full HD
#
# "mean" is ffmpeg's PSNR over every frame. "edge" is the median, over the in-betweens (the
# frames that the render without following does not show as their source), of the PSNR of
# the frame's left quarter, which the characters of t04 never cover: the background alone,
# and no single frame (the flash in t04) dominating it.
#
#   bench/e2e/camera_follow_bench.sh [BUILD_DIR] [RUNS] [CLIP...]
# VELMO_FIXTURES_DIR overrides where the sample clips are (default ../shared/fixtures).
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build}"
runs="${2:-3}"
shift $(( $# > 2 ? 2 : $# ))
clips=("${@:-pan shake f02 f04 t01 t04 t04hd}")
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
make_clip pan "8*n" "180"
make_clip shake "300+trunc(6*sin(n*2.1))" "180+trunc(5*cos(n*1.3))"
cp -n "$fixtures/f02_camera.mp4" "$work/f02.mp4"
cp -n "$fixtures/f04_hd_mix.mp4" "$work/f04.mp4"
cp -n "$fixtures/train/t01_eye_closeup.mp4" "$work/t01.mp4"
cp -n "$fixtures/train/t04_sprite_camera.mp4" "$work/t04.mp4"
[ -f "$work/t04hd.mp4" ] || ffmpeg -nostdin -v error -y -i "$work/t04.mp4" -vf scale=1920:1080:flags=lanczos \
  -c:v libx264 -crf 18 -pix_fmt yuv420p -an "$work/t04hd.mp4"

# psnr OUTPUT SOURCE: mean PSNR over every frame.
psnr() {
  ffmpeg -nostdin -i "$1" -i "$2" -lavfi "[0:v]format=gbrp[a];[1:v]format=gbrp[b];[a][b]psnr" \
    -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}
# edge_median BEFORE AFTER SOURCE: the median edge PSNR of AFTER over the in-betweens of BEFORE
# ("inf" where a frame equals its source).
edge_median() {
  local -a files=()
  for out in "$1" "$2"; do
    local stats="$work/stats_$(basename "$out").txt"
    ffmpeg -nostdin -v error -i "$out" -i "$3" \
      -lavfi "[0:v]crop=iw/4:ih:0:0,format=gbrp[a];[1:v]crop=iw/4:ih:0:0,format=gbrp[b];[a][b]psnr=stats_file=$stats" \
      -f null -
    files+=("$stats")
  done
  paste -d' ' <(sed 's/.*psnr_avg:\([^ ]*\).*/\1/' "${files[0]}") <(sed 's/.*psnr_avg:\([^ ]*\).*/\1/' "${files[1]}") |
    awk '$1 != "inf" {print ($2 == "inf" ? 1e9 : $2)}' | sort -g |
    awk '{a[NR] = $1} END {m = a[int((NR + 1) / 2)]; if (NR == 0) print "-"; else if (m >= 1e9) print "inf"; else printf "%.2f\n", m}'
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

printf '%-6s %-6s %11s %11s %11s %11s %9s %9s %7s\n' clip mode "mean before" "mean after" \
  "edge before" "edge after" "s before" "s after" ratio
for clip in "${clips[@]}"; do
  src="$work/${clip}_source.mkv"
  "$velmo" render "$work/$clip.mp4" -o "$src" --removal off --lossless -y --quiet 2>/dev/null
  for mode in blend hold; do
    before="$work/${clip}_${mode}_before.mkv"
    after="$work/${clip}_${mode}_after.mkv"
    tb=$(render_time "$before" "$work/$clip.mp4" --inbetweens "$mode" --no-follow-camera)
    ta=$(render_time "$after" "$work/$clip.mp4" --inbetweens "$mode")
    printf '%-6s %-6s %8.2f dB %8.2f dB %8s dB %8s dB %9.2f %9.2f %7.3f\n' "$clip" "$mode" \
      "$(psnr "$before" "$src")" "$(psnr "$after" "$src")" "$(edge_median "$before" "$before" "$src")" \
      "$(edge_median "$before" "$after" "$src")" "$tb" "$ta" "$(echo "$ta / $tb" | bc -l)"
  done
done

# Contact sheets of the blends, rows source / before / after, of FRAMES (a 320x180 crop at
# X,Y of each): the pan, and f02's background sliding under a character held on the screen.
sheet() {
  local clip="$1" frames="$2" x="$3" y="$4" out="$work/sheet_$1.png"
  [ -f "$work/${clip}_blend_after.mkv" ] || return 0
  local select="" inputs=() filters="" row=0
  for f in $frames; do select="${select:+$select+}eq(n\,$f)"; done
  local count; count=$(wc -w <<<"$frames")
  for video in "$work/${clip}_source.mkv" "$work/${clip}_blend_before.mkv" "$work/${clip}_blend_after.mkv"; do
    inputs+=(-i "$video")
    filters+="[$row:v]select='$select',crop=320:180:$x:$y,tile=${count}x1:padding=4[r$row];"
    row=$((row + 1))
  done
  ffmpeg -nostdin -v error -y "${inputs[@]}" -filter_complex "${filters}[r0][r1][r2]vstack=3" \
    -frames:v 1 -fps_mode passthrough "$out"
  echo "contact sheet: $out (rows: source, before, after; frames $frames)"
}
sheet pan "12 13 14" 160 90
sheet f02 "10 11 12" 150 120
