#!/usr/bin/env bash
# The share of detection in the analysis work of `velmo analyze`, per labelled clip (the four
# fixtures and the four in their train/ folder) and in total: the JSON's detectionSeconds
# against its analysisSeconds, in percent, for each removal choice asked for (default the two
# Fine Detail choices, then Smart as the reference), against a target of 10 %, and each choice's
# detection against Smart's (the sums of the medians) when Smart is among them. Each clip runs
# RUNS times per choice (default 3); a clip's figures are the medians, the total is the sum of
# the median detection times over the sum of the median analysis times.
#
#   bench/detect/detect_cost_bench.sh [BUILD_DIR] [RUNS] [CHOICES...]
# BUILD_DIR defaults to build/; CHOICES are --removal values (default: fine main-fine smart).
# VELMO_FIXTURES_DIR overrides where the clips are (default ../shared/fixtures).
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build}"
runs="${2:-3}"
shift $(($# > 2 ? 2 : $#))
choices=("$@")
[ ${#choices[@]} -gt 0 ] || choices=(fine main-fine smart)
fixtures="${VELMO_FIXTURES_DIR:-../shared/fixtures}"
velmo="$build/bin/velmo"
target=10
clips=(f01_static_cuts f02_camera f03_secondary f04_hd_mix
       train/t01_eye_closeup train/t02_eye_tails train/t03_sprite_mix train/t04_sprite_camera)

[ -x "$velmo" ] || { echo "detect_cost_bench: no $velmo; build the velmo target first" >&2; exit 2; }
for clip in "${clips[@]}"; do
  [ -f "$fixtures/$clip.mp4" ] || { echo "detect_cost_bench: no $fixtures/$clip.mp4" >&2; exit 2; }
done

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The value of a numeric key of the JSON report on standard input.
json_number() { sed -n "s/^ *\"$1\": *\([0-9.eE+-]*\),\{0,1\}$/\1/p"; }

echo "detection against the analysis of velmo analyze, medians of $runs runs; target at most $target %"
# The runs of a clip take the choices in turn, so that a change of the machine's load over the
# benchmark weighs on every choice alike.
declare -A analysis detection frames
for clip in "${clips[@]}"; do
  for ((run = 0; run < runs; ++run)); do
    for choice in "${choices[@]}"; do
      report=$("$velmo" --quiet analyze "$fixtures/$clip.mp4" --removal "$choice" --json - 2>/dev/null) || {
        echo "detect_cost_bench: velmo analyze failed on $clip" >&2
        exit 1
      }
      analysis[$choice/$clip]+=" $(json_number analysisSeconds <<<"$report")"
      detection[$choice/$clip]+=" $(json_number detectionSeconds <<<"$report")"
      frames[$clip]=$(json_number frames <<<"$report")
    done
  done
done
declare -A total_detection
for choice in "${choices[@]}"; do
  printf '\n--removal %s\n%-20s %7s %12s %13s %8s\n' "$choice" clip frames "analysis s" "detection s" share
  total_analysis=0
  total=0
  for clip in "${clips[@]}"; do
    # shellcheck disable=SC2086
    a=$(median ${analysis[$choice/$clip]})
    # shellcheck disable=SC2086
    d=$(median ${detection[$choice/$clip]})
    total_analysis=$(awk -v t="$total_analysis" -v a="$a" 'BEGIN { print t + a }')
    total=$(awk -v t="$total" -v d="$d" 'BEGIN { print t + d }')
    awk -v c="${clip#train/}" -v f="${frames[$clip]}" -v a="$a" -v d="$d" \
      'BEGIN { printf "%-20s %7d %12.3f %13.3f %7.1f%%\n", c, f, a, d, 100 * d / a }'
  done
  total_detection[$choice]=$total
  awk -v a="$total_analysis" -v d="$total" -v t="$target" \
    'BEGIN { s = 100 * d / a; printf "%-20s %7s %12.3f %13.3f %7.1f%%   %s\n", "total", "", a, d, s,
             s <= t ? "within the target" : "above the target" }'
done
# Each choice's detection against Smart's, when Smart ran.
if [ -n "${total_detection[smart]:-}" ]; then
  echo
  for choice in "${choices[@]}"; do
    [ "$choice" = smart ] && continue
    awk -v c="$choice" -v d="${total_detection[$choice]}" -v s="${total_detection[smart]}" \
      'BEGIN { printf "--removal %s detection against smart: %.2fx\n", c, d / s }'
  done
fi
