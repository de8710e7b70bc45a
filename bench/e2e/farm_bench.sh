#!/usr/bin/env bash
# A farm render against the render made at once, in the same run: a 1080p clip with sound
# (fixture f04 scaled to 1920x1080 and played FRAMES/48 times) rendered with frame blends by
# `velmo render` and by scripts/slurm-render.sh in 4 slices on the one-node cluster of
# scripts/slurm-local.sh (analysis, slices and join jobs, scheduling included), in RUNS
# alternating pairs; prints the wall times, their median ratio against the target of 1.25x,
# and what one slice costs against the whole render (CPU time: a slice with the analysis file
# decodes and renders only its own frames).
#   bench/e2e/farm_bench.sh [BUILD] [FRAMES] [RUNS]      (defaults: build 240 3)
# Needs root for the cluster (or SLURM_CONF naming a running one).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
frames="${2:-240}"
runs="${3:-3}"
velmo="$PWD/$build/bin/velmo"
fixtures="${VELMO_FIXTURES_DIR:-$PWD/../shared/fixtures}"
[ -x "$velmo" ] || { echo "no $velmo: build first" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/velmo-farm-bench-XXXXXX")"
chmod 0755 "$work"  # munged runs as its own user and must reach its folder
started=0
cleanup() {
  [ "$started" = 1 ] && scripts/slurm-local.sh stop --dir "$work/cluster" || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${SLURM_CONF:-}" ]; then
  scripts/slurm-local.sh start --dir "$work/cluster" >/dev/null
  started=1
  export SLURM_CONF="$work/cluster/slurm.conf"
fi

clip="$work/clip_1080p.mp4"
loops=$(((frames + 47) / 48))
ffmpeg -nostdin -v error -stream_loop "$((loops - 1))" -i "$fixtures/f04_hd_mix.mp4" \
  -f lavfi -i sine=frequency=440:sample_rate=48000 -frames:v "$frames" -map 0:v -map 1:a \
  -vf scale=1920:1080 -c:v libx264 -crf 18 -pix_fmt yuv420p -c:a aac -shortest "$clip"
options=(--inbetweens blend)

source bench/lib/measure.sh

single=() farm=() ratios=()
for run in $(seq "$runs"); do
  rm -f "$work/single.mp4" "$work/farm.mp4"
  timed "$velmo" --quiet render "$clip" -o "$work/single.mp4" "${options[@]}"
  s="$SECONDS_TAKEN"
  timed scripts/slurm-render.sh "$clip" -o "$work/farm.mp4" --slices 4 --velmo "$velmo" "${options[@]}"
  f="$SECONDS_TAKEN"
  [ -f "$work/farm.mp4" ] || { echo "the farm render failed" >&2; exit 1; }
  single+=("$s") farm+=("$f") ratios+=("$(echo "$f / $s" | bc -l)")
  printf 'run %d: single %.2f s, farm of 4 slices %.2f s, ratio %.3f\n' "$run" "$s" "$f" "${ratios[-1]}"
done
count() { ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }
[ "$(count "$work/single.mp4")" = "$(count "$work/farm.mp4")" ] || { echo "frame counts differ" >&2; exit 1; }

printf '\n%d frames of 1920x1080, frame blends, with sound; medians of %d pairs:\n' "$frames" "$runs"
printf '  velmo render:                 %.2f s\n' "$(median "${single[@]}")"
printf '  slurm-render.sh --slices 4:   %.2f s\n' "$(median "${farm[@]}")"
printf '  ratio farm / single:          %.3f (target at most 1.25)\n' "$(median "${ratios[@]}")"

# One slice's cost: the last of 4 with the analysis file, against the whole render.
"$velmo" --quiet analyze "$clip" --save-analysis "$work/clip.vela" >/dev/null
timed "$velmo" --quiet render "$clip" -o "$work/whole.mp4" -y --analysis "$work/clip.vela" "${options[@]}"
whole_cpu="$CPU_TAKEN"
timed "$velmo" --quiet render "$clip" -o "$work/slice.mp4" -y --analysis "$work/clip.vela" --slice 4/4 "${options[@]}"
slice_cpu="$CPU_TAKEN"
printf '  CPU of slice 4/4 / whole:     %.3f (%.2f s of %.2f s; a quarter of the frames)\n' \
  "$(echo "$slice_cpu / $whole_cpu" | bc -l)" "$slice_cpu" "$whole_cpu"
