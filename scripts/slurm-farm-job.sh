#!/usr/bin/env bash
# One job of a farm render, as scripts/slurm-render.sh submits it to Slurm:
#   slurm-farm-job.sh analysis WORK VELMO INPUT [velmo analyze options]
#   slurm-farm-job.sh slice WORK EXT SLICES VELMO INPUT [velmo render options]   (an array task)
#   slurm-farm-job.sh join WORK EXT SLICES VELMO OUTPUT [-y]
# Each writes what velmo says into its log in WORK and then its exit code into a status file
# beside it, which is how the waiting script learns the outcome on any cluster (with or
# without accounting). Only files of WORK are written, besides the joined OUTPUT.
set -uo pipefail

mode="${1:-}"
shift || true
work="${1:?WORK}"
shift

# Runs the command with its output in LOG, then records its exit code in STATUS (renamed into
# place, so that a reader never sees half a number).
run() {
  local log="$1" status="$2" rc
  shift 2
  rm -f "$status"
  "$@" >"$log" 2>&1
  rc=$?
  echo "$rc" >"$status.tmp" && mv -f "$status.tmp" "$status"
  exit "$rc"
}

case "$mode" in
  analysis)
    velmo="$1" input="$2"
    shift 2
    run "$work/analysis.log" "$work/analysis.status" \
      "$velmo" --quiet analyze "$input" --save-analysis "$work/analysis.vela" -y "$@"
    ;;
  slice)
    ext="$1" slices="$2" velmo="$3" input="$4"
    shift 4
    k="${SLURM_ARRAY_TASK_ID:?not an array task}"
    name="$(printf 'slice_%04d' "$k")"
    run "$work/$name.log" "$work/$name.status" \
      "$velmo" --quiet render "$input" -o "$work/$(printf 'part_%04d' "$k").$ext" \
      --analysis "$work/analysis.vela" --slice "$k/$slices" "$@"
    ;;
  join)
    ext="$1" slices="$2" velmo="$3" output="$4"
    shift 4
    parts=()
    for k in $(seq "$slices"); do parts+=("$work/$(printf 'part_%04d' "$k").$ext"); done
    rm -f "$work/join.status"
    "$velmo" --quiet join "${parts[@]}" -o "$output" "$@" >"$work/join.log" 2>&1
    rc=$?
    # The parts and the analysis have served once the joined file is in place.
    [ "$rc" -eq 0 ] && rm -f "${parts[@]}" "$work/analysis.vela"
    echo "$rc" >"$work/join.status.tmp" && mv -f "$work/join.status.tmp" "$work/join.status"
    exit "$rc"
    ;;
  *)
    echo "slurm-farm-job: unknown job kind '$mode'" >&2
    exit 2
    ;;
esac
