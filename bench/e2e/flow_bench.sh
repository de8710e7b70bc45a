#!/usr/bin/env bash
# Optical-flow in-betweens against the references, in one run, printing every target:
#   quality  the in-between training set scored by score_inbetweens.py: `velmo inbetween
#            --inbetweens flow` against frame blends and ffmpeg's minterpolate (masked PSNR,
#            SSIM, and the worst item against the blend)
#   speed    one 1920x1080 in-between (both flows and the synthesis, 2 workers, the best of 5
#            in one process: flow_lab --time) against minterpolate making one in-between of
#            the same pair as the scorer runs it (raw RGB in and out, a whole process); and
#            `velmo inbetween` of the pair as a whole process (start, PNGs read and written)
#            a 1920x1080 render on twos with --inbetweens flow against --inbetweens blend
#            (fixture f01, still camera), and the same of a clip of camera moves (f04)
#   memory   a 3840x2160 32-bit render with flow in-betweens against the same in blend:
#            the difference of peak resident memory (medians), in Fine Detail (the default)
#            and in Smart
# and writes the contact sheet A | blend | flow | B of one training item to
# docs/inbetween_contact_sheet.png.
#
#   bench/e2e/flow_bench.sh [BUILD_DIR] [PAIRS] [PARTS]
# BUILD_DIR defaults to build/; every timing runs PAIRS pairs (default 3) in turn and prints
# the medians. PARTS names the parts to run, comma-separated (quality, speed, renders, memory;
# default all of them; the contact sheet comes with quality). VELMO_SHARED_DIR overrides where
# the in-between set, the scorer and the sample clips are (default ../shared).
# REFERENCE_PLUGIN=PATH also measures the memory part with the module at PATH, its runs
# between this build's: the same figures before and after a change, in one run.
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build}"
pairs="${2:-3}"
parts=",${3:-quality,speed,renders,memory},"
reference_plugin="${REFERENCE_PLUGIN:-}"
shared="${VELMO_SHARED_DIR:-../shared}"
set_dir="$shared/fixtures/inbetween"
scorer="$shared/tools/score_inbetweens.py"
velmo="$(realpath "$build/bin/velmo")"
work="$build/bench_flow"
sheet_item=tf01_dwarf_lord_run

[ -x "$velmo" ] || { echo "flow_bench: no $velmo; build the velmo target first" >&2; exit 2; }
[ -z "$reference_plugin" ] || [ -f "$reference_plugin" ] || { echo "flow_bench: no module $reference_plugin" >&2; exit 2; }
for part in ${parts//,/ }; do
  case "$part" in quality|speed|renders|memory) ;; *) echo "flow_bench: unknown part '$part'" >&2; exit 2 ;; esac
done
wants() { [[ "$parts" == *",$1,"* ]]; }
[ -x /usr/bin/time ] || { echo "flow_bench: /usr/bin/time is missing (Debian package 'time')" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "flow_bench: ffmpeg is missing" >&2; exit 2; }
[ -f "$scorer" ] && [ -f "$set_dir/set.json" ] || { echo "flow_bench: no in-between set or scorer under $shared" >&2; exit 2; }
# Debian's python3, which has python3-pil and python3-numpy, even where another comes first.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" -c 'import PIL, numpy' 2>/dev/null || { echo "flow_bench: python3-pil and python3-numpy are needed" >&2; exit 2; }
mkdir -p "$work"

source bench/lib/measure.sh

# ---- quality
if wants quality; then
echo "== quality on the in-between set ($set_dir)"
score() {  # NAME [--cmd TEMPLATE]
  local name="$1"; shift
  "$py" "$scorer" --set "$set_dir" --method "$name" --quiet --json "$work/score_$name.json" "$@" |
    grep -v '^masked_psnr='
}
score blend
score minterpolate
score flow --cmd "$velmo --quiet inbetween {a} {b} -t {t} -o {out} --inbetweens flow"
"$py" - "$work" <<'EOF'
import json, sys
w = sys.argv[1]
r = {m: json.load(open("%s/score_%s.json" % (w, m))) for m in ("blend", "minterpolate", "flow")}
s = {m: r[m]["summary"]["overall"] for m in r}
print("masked PSNR  flow %.2f dB, blend %.2f, minterpolate %.2f  (target: at least 25.0)"
      % (s["flow"]["masked_psnr"], s["blend"]["masked_psnr"], s["minterpolate"]["masked_psnr"]))
print("SSIM         flow %.4f, blend %.4f, minterpolate %.4f  (target: at least %.4f)"
      % (s["flow"]["ssim"], s["blend"]["ssim"], s["minterpolate"]["ssim"],
         max(s["blend"]["ssim"], s["minterpolate"]["ssim"])))
blend = {(f["name"], round(f["t"], 4)): f["masked_psnr"] for f in r["blend"]["frames"]}
rows = sorted(((f["masked_psnr"] - blend[(f["name"], round(f["t"], 4))], f["name"], f["t"], f["masked_psnr"])
               for f in r["flow"]["frames"]))
print("per frame, flow against blend (masked PSNR, worst first):")
for d, name, t, p in rows:
    print("  %-28s t=%.2f  flow %6.2f  blend %6.2f  %+6.2f dB" % (name, t, p, p - d, d))
print("worst item against the blend: %+.2f dB (target: no lower than -1.00)" % rows[0][0])
EOF

# ---- contact sheet
a="$set_dir/${sheet_item}_a.png"
b="$set_dir/${sheet_item}_b.png"
"$velmo" --quiet inbetween "$a" "$b" -t 0.5 -o "$work/sheet_blend.png" --inbetweens blend -y
"$velmo" --quiet inbetween "$a" "$b" -t 0.5 -o "$work/sheet_flow.png" --inbetweens flow -y
mkdir -p docs
ffmpeg -nostdin -v error -y -i "$a" -i "$work/sheet_blend.png" -i "$work/sheet_flow.png" -i "$b" \
  -filter_complex "[0]scale=480:-2[p0];[1]scale=480:-2[p1];[2]scale=480:-2[p2];[3]scale=480:-2[p3];[p0][p1][p2][p3]hstack=inputs=4" \
  -frames:v 1 docs/inbetween_contact_sheet.png
echo "contact sheet ($sheet_item: A | blend | flow | B): docs/inbetween_contact_sheet.png"
fi

# ---- speed of one 1080p in-between
if wants speed; then
a="$set_dir/${sheet_item}_a.png"
b="$set_dir/${sheet_item}_b.png"
echo "== one 1920x1080 in-between, $pairs pairs"
a1080="$work/a1080.png"
b1080="$work/b1080.png"
ffmpeg -nostdin -v error -y -i "$a" -vf scale=1920:1080:flags=lanczos "$a1080"
ffmpeg -nostdin -v error -y -i "$b" -vf scale=1920:1080:flags=lanczos "$b1080"
# minterpolate as the scorer runs it: A, A, B, B at 1 fps as raw RGB, resampled to 2 fps;
# the frame at 1.5 s is the in-between.
for p in a b; do ffmpeg -nostdin -v error -y -i "$work/${p}1080.png" -f rawvideo -pix_fmt rgb24 "$work/$p.rgb"; done
cat "$work/a.rgb" "$work/a.rgb" "$work/b.rgb" "$work/b.rgb" > "$work/aabb.rgb"
mi="settb=1/1000000,scale=out_range=full,format=yuv444p,minterpolate=fps=2:mi_mode=mci:mc_mode=aobmc:me_mode=bidir:vsbmc=1,scale=in_range=full,format=rgb24"
for p in a b; do ffmpeg -nostdin -v error -y -i "$work/${p}1080.png" -pix_fmt rgb24 "$work/$p.ppm"; done
lab_s=(); whole_s=(); mi_s=()
for ((i = 0; i < pairs; ++i)); do
  # Both flows and the synthesis in one process, 2 workers: the best of 5 runs.
  lab=$("$build/bin/flow_lab" workers=2 --time "$work/a.ppm" "$work/b.ppm" 5 2>&1)
  lab_s+=("$(echo "$lab" | awk '{ for (i = 1; i <= NF; ++i) if ($i == "ms,") s += $(i - 1); else if ($i == "ms") s += $(i - 1) } END { print s / 1000 }')")
  timed "$velmo" --quiet inbetween "$a1080" "$b1080" -t 0.5 -o "$work/ib1080.png" --inbetweens flow -y
  whole_s+=("$SECONDS_TAKEN")
  timed ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgb24 -s 1920x1080 -r 1 -i "$work/aabb.rgb" -vf "$mi" \
    -f rawvideo -pix_fmt rgb24 "$work/mi.rgb"
  mi_s+=("$SECONDS_TAKEN")
done
l=$(median "${lab_s[@]}"); wh=$(median "${whole_s[@]}"); m=$(median "${mi_s[@]}")
echo "flow (both flows and the synthesis): $l s; minterpolate: $m s; minterpolate / flow = $(ratio "$m" "$l") (target: at least 8)"
echo "velmo inbetween as a whole (start, two PNGs read, one written): $wh s; minterpolate / that = $(ratio "$m" "$wh")"
fi

# ---- 1080p renders: drawings on twos and threes under a still camera (the target), and a
# clip of camera moves, where every frame's drawings are moved into its own camera and so get
# flows of their own
render_pair() {  # NAME CLIP
  local flow_s=() blend_s=() f bl
  for ((i = 0; i < pairs; ++i)); do
    timed "$velmo" --quiet render "$2" -o "$work/r_flow.mp4" --inbetweens flow -y
    flow_s+=("$SECONDS_TAKEN")
    timed "$velmo" --quiet render "$2" -o "$work/r_blend.mp4" --inbetweens blend -y
    blend_s+=("$SECONDS_TAKEN")
  done
  f=$(median "${flow_s[@]}"); bl=$(median "${blend_s[@]}")
  echo "render $1: flow $f s; blend $bl s; flow / blend = $(ratio "$f" "$bl")$3"
}
scaled_clip() {  # FIXTURE FRAMES OUT
  [ -f "$3" ] || ffmpeg -nostdin -v error -y -i "$shared/fixtures/$1" -frames:v "$2" \
    -vf scale=1920:1080:flags=bicubic -c:v libx264 -crf 18 -pix_fmt yuv420p -an "$3"
}
if wants renders; then
echo "== 1920x1080 renders, flow against blend, $pairs pairs"
scaled_clip f01_static_cuts.mp4 72 "$work/twos1080.mp4"
scaled_clip f04_hd_mix.mp4 48 "$work/camera1080.mp4"
render_pair "on twos and threes (f01)" "$work/twos1080.mp4" " (target: at most 2.5)"
render_pair "under camera moves (f04)" "$work/camera1080.mp4" ""
fi

# ---- memory of a 4K 32-bit render
if wants memory; then
echo "== 3840x2160 32-bit render, peak memory, $pairs pairs (medians)"
clip4k="$work/twos4k.mp4"
if [ ! -f "$clip4k" ]; then
  ffmpeg -nostdin -v error -y -i "$shared/fixtures/f04_hd_mix.mp4" -frames:v 12 \
    -vf scale=3840:2160:flags=bicubic -c:v libx264 -crf 18 -pix_fmt yuv420p -an "$clip4k"
fi
# The default removal (Fine Detail) makes more in-betweens of drawings moved into each frame's
# camera, which the flow reads through the move; Smart for comparison. Peaks vary by some
# hundreds of MB from run to run with the render threads' timing: medians.
memory_line() {  # LABEL FLOW_PEAKS_KB BLEND_PEAKS_KB
  local flow_kb blend_kb
  flow_kb=$(printf '%.0f' "$(median $2)"); blend_kb=$(printf '%.0f' "$(median $3)")
  echo "$1: peak memory flow: $((flow_kb / 1024)) MB; blend: $((blend_kb / 1024)) MB; added by flow: $(((flow_kb - blend_kb) / 1024)) MB (target: at most 400)"
}
plugin="$(realpath "$build/bin/VelmoSpeed.aex")"
for removal in fine smart; do
  flow_peaks=(); blend_peaks=(); ref_flow=(); ref_blend=()
  for ((i = 0; i < pairs; ++i)); do
    timed "$velmo" --quiet --plugin "$plugin" render "$clip4k" -o "$work/r4k_blend.mkv" --depth 32 --inbetweens blend --removal "$removal" -y
    blend_peaks+=("$PEAK_KB")
    timed "$velmo" --quiet --plugin "$plugin" render "$clip4k" -o "$work/r4k_flow.mkv" --depth 32 --inbetweens flow --removal "$removal" -y
    flow_peaks+=("$PEAK_KB")
    if [ -n "$reference_plugin" ]; then
      timed "$velmo" --quiet --plugin "$reference_plugin" render "$clip4k" -o "$work/r4k_blend.mkv" --depth 32 --inbetweens blend --removal "$removal" -y
      ref_blend+=("$PEAK_KB")
      timed "$velmo" --quiet --plugin "$reference_plugin" render "$clip4k" -o "$work/r4k_flow.mkv" --depth 32 --inbetweens flow --removal "$removal" -y
      ref_flow+=("$PEAK_KB")
    fi
  done
  memory_line "--removal $removal" "${flow_peaks[*]}" "${blend_peaks[*]}"
  [ -z "$reference_plugin" ] || memory_line "--removal $removal, reference module" "${ref_flow[*]}" "${ref_blend[*]}"
done
fi
