#!/usr/bin/env bash
# Whole runs of `velmo` against the ffmpeg command line on the same 1920x1080 H.264 clip, in
# the same run, printing the ratios:
#   render, speed 1, smart detection, blend in-betweens  vs  ffmpeg -vf mpdecimate,framerate
#   render, speed 0.5 (twice the frames)                 vs  ffmpeg mpdecimate, setpts, framerate
#   analyze --removal off (the whole-source analysis)    vs  ffmpeg decoding to null
#   analyze --removal smart (the analysis, then smart)   vs  ffmpeg decoding to null
#   analyze (the analysis, then Fine Detail: the default) vs  ffmpeg decoding to null
# ffmpeg's pipeline drops the frames that repeat the one before (mpdecimate) and fills the
# output rate with blends (framerate): the same job done the simplest way. Both sides write
# libx264 yuv420p at the same preset and CRF. Peak memory (maximum resident set) of every run
# comes from /usr/bin/time -v; the renders print its ratio too.
#
#   bench/e2e/render_bench.sh [BUILD_DIR] [FRAMES] [PAIRS]
# BUILD_DIR defaults to build/; the clip (FRAMES frames, default 240) is made in
# BUILD_DIR/bench_e2e/ from the sample clip f04_hd_mix.mp4, scaled up and looped. Each
# comparison runs PAIRS pairs (default 1), velmo then ffmpeg, and prints the medians: on a
# shared machine one pair's ratio can be off by a tenth either way.
# VELMO_FIXTURES_DIR overrides where the sample clips are (default ../shared/fixtures).
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build}"
frames="${2:-240}"
pairs="${3:-1}"
fixtures="${VELMO_FIXTURES_DIR:-../shared/fixtures}"
velmo="$build/bin/velmo"
work="$build/bench_e2e"
crf=18

[ -x "$velmo" ] || { echo "render_bench: no $velmo; build the velmo target first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "render_bench: /usr/bin/time is missing (Debian package 'time')" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "render_bench: ffmpeg is missing" >&2; exit 2; }
[ -f "$fixtures/f04_hd_mix.mp4" ] || { echo "render_bench: no $fixtures/f04_hd_mix.mp4" >&2; exit 2; }
mkdir -p "$work"

clip="$work/clip1080_${frames}.mp4"
source bench/lib/clips.sh
hd_clip "$fixtures" "$frames" "$clip"

source bench/lib/measure.sh

count_frames() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}

# compare NAME TARGET [MEMORY_TARGET]: runs the commands in the arrays velmo_cmd and ffmpeg_cmd
# in turn, PAIRS times, and prints the median times and the medians of the per-pair ratios
# (TARGET "-": none).
compare() {
  local vs=() vc=() vk=() fs=() fc=() fk=() rw=() rc=()
  for ((i = 0; i < pairs; ++i)); do
    timed "${velmo_cmd[@]}"
    vs+=("$SECONDS_TAKEN") vc+=("$CPU_TAKEN") vk+=("$PEAK_KB")
    timed "${ffmpeg_cmd[@]}"
    fs+=("$SECONDS_TAKEN") fc+=("$CPU_TAKEN") fk+=("$PEAK_KB")
    rw+=("$(awk -v a="${vs[i]}" -v b="${fs[i]}" 'BEGIN { print a / b }')")
    rc+=("$(awk -v a="${vc[i]}" -v b="${fc[i]}" 'BEGIN { print a / b }')")
  done
  awk -v n="$1" -v t="$2" -v p="$pairs" -v a="$(median "${vs[@]}")" -v ac="$(median "${vc[@]}")" \
      -v am="$(median "${vk[@]}")" -v b="$(median "${fs[@]}")" -v bc="$(median "${fc[@]}")" \
      -v bm="$(median "${fk[@]}")" -v r="$(median "${rw[@]}")" -v rc="$(median "${rc[@]}")" \
      -v mt="${3:--}" 'BEGIN {
    printf "%s (%d pair%s, medians)\n", n, p, (p == 1 ? "" : "s")
    printf "  velmo  %7.2f s wall %7.2f s cpu %6.0f MB peak\n  ffmpeg %7.2f s wall %7.2f s cpu %6.0f MB peak\n",
           a, ac, am / 1024, b, bc, bm / 1024
    if (t == "-") printf "  ratio  %.2fx wall, %.2fx cpu\n", r, rc
    else printf "  ratio  %.2fx wall (target <= %.2fx)%s, %.2fx cpu\n", r, t, (r <= t ? "" : " ABOVE TARGET"), rc
    if (mt != "-") printf "  memory %.2fx peak (target <= %.2fx)%s\n", am / bm, mt, (am / bm <= mt ? "" : " ABOVE TARGET") }'
}

uptime_load() { awk '{print $1}' /proc/loadavg; }

echo "clip: $clip, $(count_frames "$clip") frames; load average before: $(uptime_load)"

# 1. Speed 1: smart detection, blend in-betweens (analysis included).
out_v="$work/velmo_speed1.mp4"
out_f="$work/ffmpeg_speed1.mp4"
velmo_cmd=("$velmo" --quiet render "$clip" -o "$out_v" --removal smart --inbetweens blend --crf "$crf" -y)
ffmpeg_cmd=(ffmpeg -nostdin -v error -y -i "$clip" -vf mpdecimate,framerate=fps=24 -c:v libx264 -crf "$crf" -pix_fmt yuv420p "$out_f")
compare "render, speed 1, smart + blend" 1.2 1.1
echo "  frames written: velmo $(count_frames "$out_v"), ffmpeg $(count_frames "$out_f")"

# 2. Speed 0.5: twice the frames.
out_v="$work/velmo_speed05.mp4"
out_f="$work/ffmpeg_speed05.mp4"
velmo_cmd=("$velmo" --quiet render "$clip" -o "$out_v" --removal smart --inbetweens blend --speed 0.5 --crf "$crf" -y)
ffmpeg_cmd=(ffmpeg -nostdin -v error -y -i "$clip" -vf mpdecimate,setpts=2*PTS,framerate=fps=24 -c:v libx264 -crf "$crf" -pix_fmt yuv420p "$out_f")
compare "render, speed 0.5, smart + blend" 1.2 1.1
echo "  frames written: velmo $(count_frames "$out_v"), ffmpeg $(count_frames "$out_f")"

# 3. Whole-source analysis against decoding the same frames: every frame sampled into its
# thumbnails through the host, with no detection after it.
velmo_cmd=("$velmo" --quiet analyze --removal off "$clip")
ffmpeg_cmd=(ffmpeg -nostdin -v error -i "$clip" -f null -)
compare "analyze --removal off (whole-source analysis) vs ffmpeg decode to null" 1.1

# 4. The same with smart detection after the analysis.
velmo_cmd=("$velmo" --quiet analyze --removal smart "$clip")
compare "analyze --removal smart (analysis + smart detection) vs ffmpeg decode to null" 1.1

# 5. The same with Fine Detail detection, as `velmo analyze` runs by default.
velmo_cmd=("$velmo" --quiet analyze "$clip")
compare "analyze (analysis + fine detail detection, the default) vs ffmpeg decode to null" 1.15

echo "load average after: $(uptime_load)"
