# Clips the benchmarks make from the sample clips. Sourced by them.

# The 1920x1080 H.264 clip of FRAMES frames made from f04 (looped), at PATH, made once:
#   hd_clip FIXTURES_DIR FRAMES PATH
hd_clip() {
  local fixtures="$1" frames="$2" clip="$3"
  [ -f "$clip" ] && return 0
  echo "making $clip ($frames frames at 1920x1080)"
  ffmpeg -nostdin -v error -y -stream_loop -1 -i "$fixtures/f04_hd_mix.mp4" -frames:v "$frames" \
    -vf scale=1920:1080:flags=bicubic -c:v libx264 -crf 18 -pix_fmt yuv420p -colorspace bt709 \
    -color_primaries bt709 -color_trc bt709 -an "$clip"
}
