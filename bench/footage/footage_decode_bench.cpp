// Whole-file sequential decoding through the footage reader, each frame made into the host's
// 16-bit world at downsample D (3 by default, as the analysis asks for 1920x1080 footage;
// 1 for full-size renders), against the ffmpeg command line decoding the same file, in the
// same run.
//   footage_decode_bench [--runs N] [--downsample D] [CLIP]   times both, alternating
//   footage_decode_bench --read [--downsample D] CLIP         only reads (for outside timers)
// Without CLIP a 1920x1080 H.264 clip of 240 frames is made in the build folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/host_world.h"
#include "footage/open_footage.h"

namespace {

using Clock = std::chrono::steady_clock;

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string MakeClip() {
  const std::string clip = std::string(VELMO_BENCH_DATA_DIR) + "/clip1080.mp4";
  if (Exists(clip)) return clip;
  std::fprintf(stderr, "making %s\n", clip.c_str());
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=24 -frames:v 240 "
      "-c:v libx264 -preset fast -crf 20 -pix_fmt yuv420p '" + clip + "'";
  if (std::system(cmd.c_str()) != 0) return "";
  return clip;
}

// Reads every frame in order into worlds; returns the frame count, or -1 on failure.
// `worldSeconds` gets the time spent making worlds.
int ReadAll(const std::string& clip, int32_t downsample, uint64_t& checksum, double& worldSeconds) {
  std::string error;
  std::unique_ptr<velmo::Footage> f = velmo::OpenFootage(clip, {}, error);
  if (!f) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return -1;
  }
  for (int32_t i = 0; i < f->FrameCount(); ++i) {
    auto frame = f->Frame(i, error);
    if (!frame) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return -1;
    }
    const auto t0 = Clock::now();
    const auto world = velmo::MakeWorld(*frame, AEGP_WorldType_16, downsample);
    worldSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    checksum += reinterpret_cast<const PF_Pixel16*>(world->Row(world->height() / 2))->green;
  }
  return f->FrameCount();
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string clip;
  bool readOnly = false;
  int32_t downsample = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--read") readOnly = true;
    else if (a == "--downsample" && i + 1 < argc) downsample = std::max(1, std::atoi(argv[++i]));
    else clip = a;
  }
  if (clip.empty()) clip = MakeClip();
  if (clip.empty()) {
    std::fprintf(stderr, "no clip\n");
    return 1;
  }
  uint64_t checksum = 0;
  if (readOnly) {
    double worldSeconds = 0;
    const int n = ReadAll(clip, downsample, checksum, worldSeconds);
    std::printf("%d frames, checksum %llu\n", n, static_cast<unsigned long long>(checksum));
    return n < 0 ? 1 : 0;
  }
  const std::string bare = "ffmpeg -nostdin -v error -threads 0 -i '" + clip + "' -f null -";
  const std::string converted =
      "ffmpeg -nostdin -v error -threads 0 -i '" + clip + "' -pix_fmt rgba64le -f null -";
  std::vector<double> ours, worlds, decode, decodeConvert, ratioDecode, ratioConvert;
  int frames = 0;
  for (int r = 0; r <= runs; ++r) {  // run 0 warms the caches and is not counted
    auto t0 = Clock::now();
    double worldSeconds = 0;
    frames = ReadAll(clip, downsample, checksum, worldSeconds);
    auto t1 = Clock::now();
    const int rcA = std::system(bare.c_str());
    auto t2 = Clock::now();
    const int rcB = std::system(converted.c_str());
    auto t3 = Clock::now();
    if (frames < 0 || rcA != 0 || rcB != 0) return 1;
    if (r == 0) continue;
    ours.push_back(Seconds(t0, t1));
    worlds.push_back(worldSeconds);
    decode.push_back(Seconds(t1, t2));
    decodeConvert.push_back(Seconds(t2, t3));
    ratioDecode.push_back(ours.back() / decode.back());
    ratioConvert.push_back(ours.back() / decodeConvert.back());
  }
  std::printf("clip: %s, %d frames, %d runs (medians)\n", clip.c_str(), frames, runs);
  std::printf("footage reader, Frame(i) in order into worlds at downsample %d:\n", downsample);
  std::printf("  whole:                                %.3f s  (%.1f frames/s)\n", Median(ours),
              frames / Median(ours));
  std::printf("  of which making worlds:               %.3f s  (%.2f ms a frame)\n", Median(worlds),
              1000.0 * Median(worlds) / frames);
  std::printf("ffmpeg -f null (decode only):           %.3f s\n", Median(decode));
  std::printf("ffmpeg -pix_fmt rgba64le -f null:       %.3f s\n", Median(decodeConvert));
  std::printf("ratio reader / bare decode:             %.2f\n", Median(ratioDecode));
  std::printf("ratio reader / decode + RGBA64:         %.2f\n", Median(ratioConvert));
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum));
  return 0;
}
