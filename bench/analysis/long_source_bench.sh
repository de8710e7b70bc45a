#!/usr/bin/env bash
# `velmo analyze` of a film-length source in every removal mode: peak resident memory (from
# /usr/bin/time -v) against 1.5 GB, and wall time against the same analysis of a cut of it
# scaled to its length (target 1.10x); the JSON of the cut against a reference velmo's (an
# earlier build that keeps the thumbnails in memory) when REFERENCE_VELMO names one; and the
# effect inside `velmo render --frames` of the source's last 100 frames against 2 GB.
#
#   bench/analysis/long_source_bench.sh [BUILD_DIR] [MINUTES] [CUT_MINUTES] [MODES] [RUNS]
# Defaults: build/, 120 minutes, a 20-minute cut, "off smart main fine main-fine", 1 run. With
# more runs, each mode runs the cut and the source in turn RUNS times: the wall times are
# medians, the peaks the highest. The source
# is the eight labelled clips (the fixtures and their train/ folder) scaled to 320x180 (every
# thumbnail cell sees a pixel; the thumbnails' size does not depend on the frame's), joined
# and looped, at 24 fps; it is made once in BUILD_DIR/bench_long/ (about 0.3 GB for two hours).
# VELMO_FIXTURES_DIR overrides where the clips are (default ../shared/fixtures).
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build}"
minutes="${2:-120}"
cut="${3:-20}"
modes="${4:-off smart main fine main-fine}"
runs="${5:-1}"
fixtures="${VELMO_FIXTURES_DIR:-../shared/fixtures}"
velmo="$build/bin/velmo"
work="$build/bench_long"
reference="${REFERENCE_VELMO:-}"

[ -x "$velmo" ] || { echo "long_source_bench: no $velmo; build the velmo target first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "long_source_bench: /usr/bin/time is missing (Debian package 'time')" >&2; exit 2; }
mkdir -p "$work"

unit="$work/unit.mkv"
if [ ! -f "$unit" ]; then
  inputs=()
  filter=""
  n=0
  for clip in "$fixtures"/f0*.mp4 "$fixtures"/train/t0*.mp4; do
    inputs+=(-i "$clip")
    filter+="[$n:v]scale=320:180,setsar=1,fps=24[v$n];"
    n=$((n + 1))
  done
  for ((i = 0; i < n; ++i)); do filter+="[v$i]"; done
  filter+="concat=n=$n:v=1:a=0[out]"
  ffmpeg -nostdin -v error -y "${inputs[@]}" -filter_complex "$filter" -map "[out]" -c:v ffv1 "$unit"
fi

# A source of `m` minutes: the unit looped, H.264 at its fastest (decoding is what is timed).
source_of() {
  local m="$1" path="$work/long_${1}min.mp4"
  if [ ! -f "$path" ]; then
    ffmpeg -nostdin -v error -y -stream_loop -1 -i "$unit" -frames:v $((m * 60 * 24)) -c:v libx264 \
      -preset ultrafast -crf 23 -pix_fmt yuv420p -g 240 "$path"
  fi
  echo "$path"
}

source bench/lib/measure.sh

same_json() {  # the reports without their timing keys
  cmp -s <(grep -v '"analysisSeconds"\|"detectionSeconds"' "$1") <(grep -v '"analysisSeconds"\|"detectionSeconds"' "$2")
}

long=$(source_of "$minutes")
short=$(source_of "$cut")
scale=$(awk -v a="$minutes" -v b="$cut" 'BEGIN { print a / b }')
echo "source: $long ($((minutes * 60 * 24)) frames); cut: $short ($((cut * 60 * 24)) frames), scaled by $scale"
printf '%-10s %9s %9s %11s %7s %12s %10s %18s\n' mode "peak GB" "wall s" "cut wall s" ratio "cut peak GB" "cut JSON" "reference cut GB/s"
for mode in $modes; do
  cutTimes=()
  longTimes=()
  cutPeak=0
  longPeak=0
  for ((run = 0; run < runs; ++run)); do
    timed "$velmo" --quiet analyze "$short" --removal "$mode" --json "$work/cut_$mode.json" -y
    cutTimes+=("$SECONDS_TAKEN")
    cutPeak=$((PEAK_KB > cutPeak ? PEAK_KB : cutPeak))
    timed "$velmo" --quiet analyze "$long" --removal "$mode" --json "$work/long_$mode.json" -y
    longTimes+=("$SECONDS_TAKEN")
    longPeak=$((PEAK_KB > longPeak ? PEAK_KB : longPeak))
  done
  cutSeconds=$(median "${cutTimes[@]}")
  json="-"
  ref="-"
  if [ -n "$reference" ]; then
    timed "$reference" --quiet analyze "$short" --removal "$mode" --json "$work/cut_${mode}_reference.json" -y
    ref=$(awk -v p="$PEAK_KB" -v s="$SECONDS_TAKEN" 'BEGIN { printf "%.2f/%.1f", p / 1048576, s }')
    same_json "$work/cut_$mode.json" "$work/cut_${mode}_reference.json" && json=identical || json=DIFFERENT
  fi
  awk -v m="$mode" -v p="$longPeak" -v s="$(median "${longTimes[@]}")" -v c="$cutSeconds" -v k="$scale" -v cp="$cutPeak" -v j="$json" \
    -v r="$ref" 'BEGIN { printf "%-10s %9.2f %9.1f %11.1f %7.3f %12.2f %10s %18s\n", m, p / 1048576, s, c, s / (c * k), cp / 1048576, j, r }'
done
echo "targets: peak at most 1.5 GB; ratio at most 1.10 (the long source's wall time over the cut's times $scale)"

frames=$((minutes * 60 * 24))
timed "$velmo" --quiet render "$long" --frames $((frames - 100)):$frames --inbetweens blend -o "$work/tail.mkv" -y
awk -v p="$PEAK_KB" -v s="$SECONDS_TAKEN" \
  'BEGIN { printf "render --frames of the last 100 frames (the effect analyses the whole source): peak %.2f GB (target 2 GB), %.1f s\n", p / 1048576, s }'
