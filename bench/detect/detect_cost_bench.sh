#!/usr/bin/env bash
# The share of detection in the analysis work of `velmo analyze`, per labelled clip (the four
# fixtures and the four in their train/ folder) and in total: the JSON's detectionSeconds
# against its analysisSeconds, in percent, for each removal choice asked for (default the two
# Fine Detail choices, then Smart as the reference), against a target of 10 %. Each clip runs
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
for choice in "${choices[@]}"; do
  printf '\n--removal %s\n%-20s %7s %12s %13s %8s\n' "$choice" clip frames "analysis s" "detection s" share
  total_analysis=0
  total_detection=0
  for clip in "${clips[@]}"; do
    analysis=()
    detection=()
    for ((run = 0; run < runs; ++run)); do
      report=$("$velmo" --quiet analyze "$fixtures/$clip.mp4" --removal "$choice" --json - 2>/dev/null) || {
        echo "detect_cost_bench: velmo analyze failed on $clip" >&2
        exit 1
      }
      analysis+=("$(json_number analysisSeconds <<<"$report")")
      detection+=("$(json_number detectionSeconds <<<"$report")")
      frames=$(json_number frames <<<"$report")
    done
    a=$(median "${analysis[@]}")
    d=$(median "${detection[@]}")
    total_analysis=$(awk -v t="$total_analysis" -v a="$a" 'BEGIN { print t + a }')
    total_detection=$(awk -v t="$total_detection" -v d="$d" 'BEGIN { print t + d }')
    awk -v c="${clip#train/}" -v f="$frames" -v a="$a" -v d="$d" \
      'BEGIN { printf "%-20s %7d %12.3f %13.3f %7.1f%%\n", c, f, a, d, 100 * d / a }'
  done
  awk -v a="$total_analysis" -v d="$total_detection" -v t="$target" \
    'BEGIN { s = 100 * d / a; printf "%-20s %7s %12.3f %13.3f %7.1f%%   %s\n", "total", "", a, d, s,
             s <= t ? "within the target" : "above the target" }'
done
