#!/usr/bin/env bash
# Times the flow in-betweens on a drawing pair scaled to 1920x1080 (and reports the flow
# pair's size at 3840x2160): EstimateFlowPair and one SynthesizeInbetween, at 1 and 2 workers.
#   flow_time.sh A.png B.png [REPEATS]
# FLOW_LAB names the flow_lab executable (default: the build folder's).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="${FLOW_LAB:-$here/../../build/bin/flow_lab}"
a="$1" b="$2" repeats="${3:-10}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for size in 1920x1080 3840x2160; do
  ffmpeg -v error -y -i "$a" -vf "scale=${size/x/:}:flags=lanczos" -pix_fmt rgb24 "$tmp/a_$size.ppm"
  ffmpeg -v error -y -i "$b" -vf "scale=${size/x/:}:flags=lanczos" -pix_fmt rgb24 "$tmp/b_$size.ppm"
done
for workers in 1 2; do
  "$lab" workers=$workers --time "$tmp/a_1920x1080.ppm" "$tmp/b_1920x1080.ppm" "$repeats"
done
"$lab" workers=2 --time "$tmp/a_3840x2160.ppm" "$tmp/b_3840x2160.ppm" 2
