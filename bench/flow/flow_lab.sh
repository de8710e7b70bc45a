#!/usr/bin/env bash
# The flow in-between of two PNG pictures at phase t, for the in-between scorer:
#   flow_lab.sh A.png B.png T OUT.png [key=value ...]
# Converts through PPM with ffmpeg. FLOW_LAB names the flow_lab executable (default: the
# build folder's).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lab="${FLOW_LAB:-$here/../../build/bin/flow_lab}"
a="$1" b="$2" t="$3" out="$4"
shift 4
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
ffmpeg -v error -y -i "$a" -pix_fmt rgb24 "$tmp/a.ppm"
ffmpeg -v error -y -i "$b" -pix_fmt rgb24 "$tmp/b.ppm"
"$lab" "$@" ${FLOW_LAB_SETTINGS:-} "$tmp/a.ppm" "$tmp/b.ppm" "$t" "$tmp/out.ppm"
ffmpeg -v error -y -i "$tmp/out.ppm" -pix_fmt rgb24 "$out"
