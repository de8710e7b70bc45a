#!/usr/bin/env bash
# A farm render on the one-node Slurm cluster (started by the CTest fixture through
# scripts/slurm-local.sh, SLURM_CONF pointing at it): a fixture clip with sound in 4 slices with
# frame blends, joined, against the render made at once; a slice that fails, named with its
# log, and the run again that renders only that slice; the same with --no-wait.
#   slurm_farm_test.sh VELMO FIXTURES_DIR
set -euo pipefail

velmo="$1"
fixtures="$2"
root="$(cd "$(dirname "$0")/../.." && pwd)"
farm="$root/scripts/slurm-render.sh"
[ -n "${SLURM_CONF:-}" ] || { echo "FAIL: SLURM_CONF is not set (the cluster fixture did not run)"; exit 1; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velmo-farm-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
# A folder name with a space: every name must reach the jobs whole.
dir="$scratch/farm work"
mkdir -p "$dir"
cd "$dir"
export TMPDIR="$scratch"

fail() {
  echo "FAIL: $*"
  exit 1
}

ffmpeg -nostdin -v error -i "$fixtures/f01_static_cuts.mp4" -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 3 -map 0:v -map 1:a -c:v copy -c:a aac "clip.mp4"
options=(--inbetweens blend --lossless --speed 0.5)
"$velmo" --quiet render clip.mp4 -o whole.mkv "${options[@]}"

framemd5() {
  ffmpeg -nostdin -v error -threads 1 -i "$1" -map 0 -f framemd5 - | grep -v '^#'
}
framemd5 whole.mkv >whole.framemd5
[ "$(grep -c '^1,' whole.framemd5)" -gt 10 ] || fail "the render made at once has no sound"

same_as_whole() {
  framemd5 "$1" >"$1.framemd5"
  cmp -s whole.framemd5 "$1.framemd5" || {
    diff whole.framemd5 "$1.framemd5" | head -5
    fail "$1 differs from the render made at once"
  }
}

echo "== 4 slices, waited for"
"$farm" clip.mp4 -o farm.mkv --slices 4 --velmo "$velmo" "${options[@]}" 2>farm.err || {
  cat farm.err
  fail "the farm render failed"
}
same_as_whole farm.mkv
[ ! -e farm.mkv.farm ] || fail "the work folder stayed after a farm render that succeeded"

echo "== a slice that fails, then the run again"
mkdir -p "failing.mkv.farm/part_0003.mkv"  # a folder where slice 3's part goes
if "$farm" clip.mp4 -o failing.mkv --slices 4 --velmo "$velmo" "${options[@]}" 2>failing.err; then
  fail "a farm render with a failing slice succeeded"
fi
cat failing.err
grep -q "slice 3 of 4 failed (exit 1): see $dir/failing.mkv.farm/slice_0003.log" failing.err ||
  fail "the failing slice and its log are not named"
grep -q "is a folder" "failing.mkv.farm/slice_0003.log" || fail "the slice's log does not say why it failed"
[ ! -e failing.mkv ] || fail "an output was written although a slice failed"
for k in 1 2 4; do
  [ -f "failing.mkv.farm/part_000$k.mkv" ] || fail "slice $k's part is not kept for the run again"
done
# The run again, without waiting: it prints the job ids and leaves the logs for us to read.
kept="$(stat -c %i:%Y "failing.mkv.farm/slice_0001.log")"
rmdir "failing.mkv.farm/part_0003.mkv"
"$farm" clip.mp4 -o failing.mkv --slices 4 --no-wait --velmo "$velmo" "${options[@]}" >ids.txt 2>again.err || {
  cat again.err
  fail "the run again failed"
}
cat again.err ids.txt
grep -q "3 of 4 slices are already rendered; rendering 1" again.err || fail "the run again renders more than the missing slice"
grep -Eq '^slices [0-9]+$' ids.txt && grep -Eq '^join [0-9]+$' ids.txt || fail "--no-wait did not print the job ids"
! grep -q '^analysis' ids.txt || fail "the run again analysed the source again"
for _ in $(seq 240); do
  [ -f failing.mkv.farm/join.status ] && break
  sleep 0.5
done
[ "$(cat failing.mkv.farm/join.status 2>/dev/null)" = 0 ] || { cat failing.mkv.farm/*.log; fail "the join of the run again did not succeed"; }
[ "$(stat -c %i:%Y "failing.mkv.farm/slice_0001.log")" = "$kept" ] || fail "slice 1 was rendered again"
[ "$(cat failing.mkv.farm/slice_0003.status)" = 0 ] || fail "slice 3 was not rendered again"
same_as_whole failing.mkv
echo "PASS"
