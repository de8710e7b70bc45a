#!/usr/bin/env bash
# Renders on a Slurm cluster: the source's analysis as one job, the render in N slices as a
# job array that depends on it, and velmo join as a job that depends on every slice.
#   scripts/slurm-render.sh INPUT -o OUTPUT --slices N [options] [velmo render options]
# options:
#   --no-wait         submit, print the job ids and return
#   --work DIR        where the analysis, the parts, the logs and the status files go
#                     (default OUTPUT.farm beside OUTPUT); it must be shared by the nodes
#   --velmo PATH      velmo as the nodes run it (default build/bin/velmo of this checkout)
#   --sbatch OPTION   one more option for every job (repeatable): --sbatch --partition=render
#   -y                replace OUTPUT
# The nodes must share the folders of INPUT, OUTPUT and the work folder, at the same paths,
# and run the same velmo. Run again after a failure, it renders only the slices that are
# missing (a part is put in place only when complete) and keeps the analysis.
# Exit code: 0 written, 1 a job failed (its log is named), 2 usage.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
job_script="$here/slurm-farm-job.sh"

usage() {
  echo "slurm-render: $1" >&2
  echo "usage: $0 INPUT -o OUTPUT --slices N [--no-wait] [--work DIR] [--velmo PATH] [--sbatch OPTION]... [-y] [velmo render options]" >&2
  exit 2
}

fail() {
  echo "slurm-render: $*" >&2
  exit 1
}

input="" output="" slices="" work="" wait=1 overwrite=0
velmo="$(cd "$here/.." && pwd)/build/bin/velmo"
sbatch_options=()
render_options=()
analysis_options=()
while [ $# -gt 0 ]; do
  arg="$1"
  case "$arg" in
    -o|--output|--slices|--work|--velmo|--sbatch)
      [ $# -ge 2 ] || usage "$arg needs a value"
      case "$arg" in
        -o|--output) output="$2" ;;
        --slices) slices="$2" ;;
        --work) work="$2" ;;
        --velmo) velmo="$2" ;;
        --sbatch) sbatch_options+=("$2") ;;
      esac
      shift 2
      continue
      ;;
    --no-wait) wait=0 ;;
    -y) overwrite=1 ;;
    --slice|--slice=*|--part|--analysis|--analysis=*|-o=*|--output=*)
      usage "$arg is set by the farm render itself" ;;
    # The options that decide the analysis go to velmo analyze as well as to the slices.
    --removal|--sensitivity|--shake-range|--input-fps|--conform-fps)
      [ $# -ge 2 ] || usage "$arg needs a value"
      analysis_options+=("$arg" "$2")
      render_options+=("$arg" "$2")
      shift 2
      continue
      ;;
    --removal=*|--sensitivity=*|--shake-range=*|--input-fps=*|--conform-fps=*|--no-protect-cuts)
      analysis_options+=("$arg")
      render_options+=("$arg")
      ;;
    # The render options that take a value; velmo itself says what is wrong with any option.
    --inbetweens|--motion-blur|--speed|--remap|--fps|--depth|--resolution|--threads|--frames|--crf|--codec|\
    --pix-fmt|--audio|--plugin)
      [ $# -ge 2 ] || usage "$arg needs a value"
      render_options+=("$arg" "$2")
      shift 2
      continue
      ;;
    -*) render_options+=("$arg") ;;
    *)
      [ -z "$input" ] || usage "one INPUT only ('$input' and '$arg')"
      input="$arg"
      ;;
  esac
  shift
done
[ -n "$input" ] || usage "no INPUT"
[ -n "$output" ] || usage "no OUTPUT (-o)"
[[ "$slices" =~ ^[1-9][0-9]{0,4}$ ]] || usage "--slices needs a whole number from 1"
case "${output,,}" in
  *.mp4|*.mov|*.mkv) ext="${output##*.}" ext="${ext,,}" ;;
  *) usage "OUTPUT must be a video (.mp4, .mov, .mkv); images are rendered with --frames and need no join" ;;
esac
[ -f "$input" ] || fail "no input file $input"
[ -x "$velmo" ] || fail "no velmo at $velmo (--velmo PATH)"
for tool in sbatch squeue scancel; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing: this machine is no Slurm client"
done

absolute() {
  case "$1" in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$PWD/$1" ;;
  esac
}
input="$(absolute "$input")"
output="$(absolute "$output")"
velmo="$(absolute "$velmo")"
[ -n "$work" ] || work="$output.farm"
work="$(absolute "$work")"
if [ -e "$output" ] && [ "$overwrite" = 0 ]; then
  fail "$output exists (-y replaces it)"
fi
[ -d "$(dirname "$output")" ] || fail "no folder $(dirname "$output")"

# A work folder belongs to one render: the same command again continues it.
mkdir -p "$work"
settings="$(printf '%s\0' "$input" "$output" "$slices" "$ext" "${render_options[@]}" | sha256sum | cut -c1-64)"
if [ -f "$work/settings" ]; then
  [ "$(cat "$work/settings")" = "$settings" ] ||
    fail "$work holds a farm render with other settings; remove it or give another --work"
else
  echo "$settings" >"$work/settings"
fi
if [ -f "$work/jobs" ]; then
  # shellcheck disable=SC2046  # job ids are numbers
  still="$(squeue -h -o %i -j "$(paste -sd, "$work/jobs")" 2>/dev/null || true)"
  [ -z "$still" ] || fail "jobs of an earlier run of this render are still queued or running ($(paste -sd' ' "$work/jobs")): wait for them or scancel them"
fi

part_of() { printf '%s/part_%04d.%s' "$work" "$1" "$ext"; }
log_of() { printf '%s/slice_%04d.log' "$work" "$1"; }
status_of() { printf '%s/slice_%04d.status' "$work" "$1"; }

missing=()
for k in $(seq "$slices"); do
  [ -f "$(part_of "$k")" ] || missing+=("$k")
done

submit() {
  sbatch --parsable --output=/dev/null --kill-on-invalid-dep=yes "${sbatch_options[@]}" "$@" | cut -d';' -f1
}

analysis_job="" slices_job="" join_job=""
dependency=()
if [ ${#missing[@]} -gt 0 ] && [ ! -f "$work/analysis.vela" ]; then
  rm -f "$work/analysis.status"
  analysis_job="$(submit --job-name=velmo-analysis "$job_script" analysis "$work" "$velmo" "$input" \
                  "${analysis_options[@]}")"
  dependency=(--dependency="afterok:$analysis_job")
fi
if [ ${#missing[@]} -gt 0 ]; then
  for k in "${missing[@]}"; do rm -f "$(status_of "$k")"; done
  slices_job="$(submit --job-name=velmo-slices --array="$(IFS=,; echo "${missing[*]}")" "${dependency[@]}" \
                "$job_script" slice "$work" "$ext" "$slices" "$velmo" "$input" "${render_options[@]}")"
  dependency=(--dependency="afterok:$slices_job")
fi
join_options=()
[ "$overwrite" = 1 ] && join_options=(-y)
rm -f "$work/join.status"
join_job="$(submit --job-name=velmo-join "${dependency[@]}" "$job_script" join "$work" "$ext" "$slices" "$velmo" \
            "$output" "${join_options[@]}")"
printf '%s\n' $analysis_job $slices_job $join_job >"$work/jobs"

if [ ${#missing[@]} -lt "$slices" ]; then
  echo "slurm-render: $((slices - ${#missing[@]})) of $slices slices are already rendered; rendering ${#missing[@]}" >&2
fi
if [ "$wait" = 0 ]; then
  [ -n "$analysis_job" ] && echo "analysis $analysis_job"
  [ -n "$slices_job" ] && echo "slices $slices_job"
  echo "join $join_job"
  exit 0
fi

# The jobs of this run still queued or running ("" when none). The cluster forgets finished
# jobs after a while: an id it no longer knows is a job that ended.
queued() {
  local ids out tries
  ids="$(paste -sd, "$work/jobs")"
  for tries in $(seq 30); do
    if out="$(squeue -h -o %i -j "$ids" 2>&1)"; then
      printf '%s' "$out"
      return 0
    fi
    case "$out" in
      *"Invalid job id"*) return 0 ;;
    esac
    sleep 2
  done
  fail "squeue keeps failing: $out"
}

status_value() { [ -f "$1" ] && head -c 16 "$1" | tr -dc 0-9; }

# What went wrong, "" while nothing has: the first failed job and its log.
failure() {
  local rc k
  rc="$(status_value "$work/analysis.status" || true)"
  if [ -n "$analysis_job" ] && [ -n "$rc" ] && [ "$rc" != 0 ]; then
    echo "the analysis failed (exit $rc): see $work/analysis.log"
    return
  fi
  for k in "${missing[@]}"; do
    rc="$(status_value "$(status_of "$k")" || true)"
    if [ -n "$rc" ] && [ "$rc" != 0 ]; then
      echo "slice $k of $slices failed (exit $rc): see $(log_of "$k")"
      return
    fi
  done
  rc="$(status_value "$work/join.status" || true)"
  if [ -n "$rc" ] && [ "$rc" != 0 ]; then
    echo "the join failed (exit $rc): see $work/join.log"
  fi
}

# After every job has left the queue: the first one that ended without saying how (cancelled,
# out of time, or its node failed).
vanished() {
  local k
  if [ -n "$analysis_job" ] && [ -z "$(status_value "$work/analysis.status" || true)" ]; then
    echo "the analysis (job $analysis_job) ended without finishing: see $work/analysis.log"
    return
  fi
  for k in "${missing[@]}"; do
    if [ -z "$(status_value "$(status_of "$k")" || true)" ]; then
      echo "slice $k of $slices (job ${slices_job}_$k) ended without finishing: see $(log_of "$k")"
      return
    fi
  done
  echo "the join (job $join_job) ended without finishing: see $work/join.log"
}

show_log_tail() {
  local log="${1##*see }"
  [ -f "$log" ] && tail -n 5 "$log" | sed 's/^/  | /' >&2
  return 0
}

pause=0.5
polls=0
idle=0
while :; do
  why="$(failure)"
  if [ -n "$why" ]; then
    echo "slurm-render: $why" >&2
    show_log_tail "$why"
    # The join can no longer run; the slices still running finish, for the next run to keep.
    scancel "$join_job" 2>/dev/null || true
    while [ -n "$(queued)" ]; do sleep 2; done
    echo "slurm-render: run the same command again to render only the missing slices" >&2
    exit 1
  fi
  if [ "$(status_value "$work/join.status" || true)" = 0 ]; then break; fi
  if [ -z "$(queued)" ]; then
    # A status written on another node may take a moment to show on shared storage.
    idle=$((idle + 1))
    if [ "$idle" -ge 20 ]; then
      why="$(vanished)"
      echo "slurm-render: $why" >&2
      show_log_tail "$why"
      exit 1
    fi
  fi
  sleep "$pause"
  # Twice a second for the first minute, then every 5 s: long renders need no closer watch.
  polls=$((polls + 1))
  [ "$polls" -lt 120 ] || pause=5
done

rm -f "$work"/slice_*.log "$work"/slice_*.status "$work"/analysis.log "$work"/analysis.status \
  "$work"/join.log "$work"/join.status "$work"/settings "$work"/jobs
rmdir "$work" 2>/dev/null || true
echo "slurm-render: wrote $output ($slices slices)" >&2
