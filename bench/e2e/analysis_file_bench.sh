#!/usr/bin/env bash
# `velmo render --analysis F` of a 1920x1080 clip against the same render without it and the
# whole-source analysis alone (`velmo analyze --removal off`), in the same run: the file must
# spare the render at least 90 % of the analysis's time (target: render with the file at most
# the render's own time minus 90 % of the analysis's). Also checks that both renders wrote the
# same frames.
#
#   bench/e2e/analysis_file_bench.sh [BUILD_DIR] [FRAMES] [RUNS]
# BUILD_DIR defaults to build/; the clip (FRAMES frames, default 240) is the one
# render_bench.sh makes, in BUILD_DIR/bench_e2e/. Each time is the median of RUNS runs
# (default 3), taken in turn. VELMO_FIXTURES_DIR overrides where the sample clips are.
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build}"
frames="${2:-240}"
runs="${3:-3}"
fixtures="${VELMO_FIXTURES_DIR:-../shared/fixtures}"
velmo="$build/bin/velmo"
work="$build/bench_e2e"

[ -x "$velmo" ] || { echo "analysis_file_bench: no $velmo; build the velmo target first" >&2; exit 2; }
mkdir -p "$work"
clip="$work/clip1080_${frames}.mp4"
source bench/lib/clips.sh
hd_clip "$fixtures" "$frames" "$clip"

source bench/lib/measure.sh

file="$work/clip1080_${frames}.van"
"$velmo" --quiet analyze "$clip" --save-analysis "$file" -y >/dev/null
analysis=() render=() withFile=()
for ((r = 0; r < runs; ++r)); do
  timed "$velmo" --quiet analyze "$clip" --removal off
  analysis+=("$SECONDS_TAKEN")
  timed "$velmo" --quiet render "$clip" --inbetweens blend -o "$work/plain.mp4" -y
  render+=("$SECONDS_TAKEN")
  timed "$velmo" --quiet render "$clip" --inbetweens blend -o "$work/with_file.mp4" -y --analysis "$file"
  withFile+=("$SECONDS_TAKEN")
done
a=$(median "${analysis[@]}")
p=$(median "${render[@]}")
w=$(median "${withFile[@]}")
same=$(cmp -s <(ffmpeg -v error -i "$work/plain.mp4" -f framemd5 -) <(ffmpeg -v error -i "$work/with_file.mp4" -f framemd5 -) \
       && echo "the same frames" || echo "OTHER FRAMES")
awk -v a="$a" -v p="$p" -v w="$w" -v s="$same" -v f="$frames" 'BEGIN {
  printf "%s frames at 1920x1080 (medians): analysis %.2f s, render %.2f s, render --analysis %.2f s (%s)\n", f, a, p, w, s
  printf "spared %.2f s = %.0f %% of the analysis (target 90 %%): with the file %.2f s against at most %.2f s\n",
         p - w, 100 * (p - w) / a, w, p - 0.9 * a }'
