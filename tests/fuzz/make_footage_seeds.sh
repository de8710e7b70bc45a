#!/bin/sh
# Writes the seed inputs of footage_fuzz into OUTDIR: a few frames of a sample clip, made small,
# in each container and image kind the target writes (see footage_fuzz_entry.h), plus a clip
# with a damaged frame, a truncated one (index at the front, cut inside its second group of
# frames), one whose frames change size, and clips with sound of the codecs a container may
# not carry as they are (one of them cut in half). Each seed is a kind byte followed by the file.
#   tests/fuzz/make_footage_seeds.sh OUTDIR [CLIP]
# CLIP defaults to tests/data/fixtures/f01_static_cuts.mp4. Needs the ffmpeg command line.
set -eu

out=${1:?usage: make_footage_seeds.sh OUTDIR [CLIP]}
here=$(cd "$(dirname "$0")" && pwd)
clip=${2:-$here/../data/fixtures/f01_static_cuts.mp4}
[ -f "$clip" ] || { echo "no clip $clip" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Frames 20.. of the clip (a drawing change and a hold), scaled down.
ff() { ffmpeg -nostdin -v error -y -ss 0.8 -i "$clip" "$@"; }

# seed KIND NAME FILE: the kind byte (the extension's place in the target's list, plus 128 to
# ask for detection), then the file.
seed() {
  printf "\\$(printf '%03o' "$1")" >"$out/$2"
  cat "$3" >>"$out/$2"
}

# Overwrites the middle third of video packet N of FILE with 0xA5 bytes.
damage_packet() {
  eval "$(ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of flat "$1" |
          sed -n "s/^packets\.packet\.$2\.\(pos\|size\)=\"*\([0-9]*\)\"*$/\1=\2/p")"
  head -c $((size / 3)) /dev/zero | tr '\000' '\245' |
    dd of="$1" bs=1 seek=$((pos + size / 3)) conv=notrunc status=none
}

# Keeps the first PERCENT of FILE.
cut_file() {
  size=$(wc -c <"$1")
  truncate -s $((size * $2 / 100)) "$1"
}

# Kinds: 0 mp4, 1 mkv, 2 mov, 3 png, 4 exr. Detection on the damaged, truncated and resized
# clips, which are also kept as test inputs (tests/data/fuzz/footage/), and on one whole clip.
ff -frames:v 8 -vf scale=48:28 -c:v libx264 -preset veryfast -g 4 -bf 2 -pix_fmt yuv420p "$work/a.mp4"
seed 128 h264.mp4 "$work/a.mp4"
ff -frames:v 8 -vf scale=48:28 -c:v libx264 -preset veryfast -g 8 -movflags +faststart "$work/b.mp4"
seed 0 h264_faststart.mp4 "$work/b.mp4"
ff -frames:v 16 -vf scale=32:18 -c:v libx264 -preset veryfast -g 4 -movflags +faststart "$work/cut.mp4"
cut_file "$work/cut.mp4" 75
seed 128 truncated_faststart.mp4 "$work/cut.mp4"
# A raw H.264 stream (no container: the probe finds it) whose size changes after three frames.
ff -frames:v 3 -vf scale=32:18 -c:v libx264 -preset veryfast "$work/small.h264"
ff -frames:v 3 -vf scale=48:28 -c:v libx264 -preset veryfast "$work/large.h264"
cat "$work/small.h264" "$work/large.h264" >"$work/sizes.h264"
seed 128 size_change.h264 "$work/sizes.h264"

# Shown turned (a display matrix) and of variable frame rate: read through the turning and
# the constant-rate layers.
ff -frames:v 6 -vf scale=32:18 -c:v libx264 -preset veryfast "$work/upright.mp4"
# FFmpeg writes the rotation as a display matrix only when it copies the stream.
ffmpeg -nostdin -v error -y -i "$work/upright.mp4" -c copy -metadata:s:v rotate=90 "$work/turned.mp4"
seed 0 turned.mp4 "$work/turned.mp4"
ff -frames:v 8 -vf "scale=32:18,setpts='if(lt(N,4),N,8+(N-4)*3)/24/TB'" -fps_mode passthrough \
  -c:v libx264 -preset veryfast "$work/vfr.mkv"
seed 129 vfr.mkv "$work/vfr.mkv"

ff -frames:v 6 -vf scale=32:18 -c:v ffv1 -pix_fmt yuv420p "$work/c.mkv"
seed 1 ffv1.mkv "$work/c.mkv"
ff -frames:v 8 -vf scale=48:28 -c:v libx264 -preset veryfast -g 4 -pix_fmt yuv444p "$work/d.mkv"
seed 1 h264_444.mkv "$work/d.mkv"

# Sound: a short tone at a low rate keeps the seeds small. FLAC and two streams (Opus, Vorbis)
# in Matroska, Vorbis in MP4 (which MP4 players do not read), PCM in QuickTime; and a Matroska
# clip with sound cut in half, kept as a test input: its video states its own end.
tone() { printf '%s' "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=$1"; }
ff $(tone 0.33) -frames:v 8 -vf scale=32:18 -c:v libx264 -preset veryfast -c:a flac "$work/flac.mkv"
seed 129 flac_sound.mkv "$work/flac.mkv"
ff $(tone 0.33) $(tone 0.33) -frames:v 8 -map 0:v -map 1 -map 2 -vf scale=32:18 -c:v libx264 -preset veryfast \
  -c:a:0 libopus -c:a:1 libvorbis "$work/two.mkv"
seed 129 opus_vorbis_sound.mkv "$work/two.mkv"
ff $(tone 0.33) -frames:v 8 -vf scale=32:18 -c:v libx264 -preset veryfast -c:a libvorbis "$work/vorbis.mp4"
seed 128 vorbis_sound.mp4 "$work/vorbis.mp4"
ff $(tone 0.2) -frames:v 5 -vf scale=24:14 -c:v png -pix_fmt rgb24 -c:a pcm_s16le "$work/pcm.mov"
seed 130 pcm_sound.mov "$work/pcm.mov"
ff $(tone 0.67) -frames:v 16 -vf scale=32:18 -c:v libx264 -preset veryfast -g 4 -c:a flac "$work/sound_cut.mkv"
cut_file "$work/sound_cut.mkv" 50
seed 129 sound_cut.mkv "$work/sound_cut.mkv"

ff -frames:v 5 -vf scale=24:14 -c:v png -pix_fmt rgb24 "$work/e.mov"
seed 2 png.mov "$work/e.mov"
cp "$work/e.mov" "$work/damaged.mov"
damage_packet "$work/damaged.mov" 2
seed 130 damaged_frame.mov "$work/damaged.mov"
ff -frames:v 5 -vf scale=32:18 -c:v mjpeg -q:v 8 -pix_fmt yuvj422p "$work/f.mov"
seed 2 mjpeg.mov "$work/f.mov"

ff -frames:v 1 -vf scale=24:14 -pix_fmt rgb24 "$work/g.png"
seed 3 rgb.png "$work/g.png"
ff -frames:v 1 -vf scale=16:9 -pix_fmt rgba64be "$work/h.png"
seed 3 rgba16.png "$work/h.png"
ff -frames:v 1 -vf scale=16:9 -pix_fmt pal8 "$work/i.png"
seed 3 palette.png "$work/i.png"

ff -frames:v 1 -vf scale=16:9 -pix_fmt gbrpf32le -c:v exr -compression 0 "$work/j.exr"
seed 4 float.exr "$work/j.exr"
ff -frames:v 1 -vf scale=16:9 -pix_fmt gbrapf32le -c:v exr -compression 3 -format 1 "$work/k.exr"
seed 4 half_zip.exr "$work/k.exr"
