// Filling one 1920x1080 encoder picture from a rendered 16-bit ARGB frame: our deep YUV
// conversion (ProRes 422 and 4444, H.265 10-bit) against libswscale doing the same job, and the
// 8-bit 4:2:0 path of 8-bit renders for scale.
//   writer_pixels_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "footage/writer_pixels.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A frame of smooth gradients with some noise, as a render gives.
std::vector<uint8_t> MakeFrame(int depth) {
  const size_t sample = depth == 8 ? 1 : 2;
  std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4 * sample);
  std::mt19937 rng(1);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 4; ++c) {
        const int max = depth == 8 ? 255 : 32768;
        const int v = c == 0 ? max : ((x * (c + 1) + y * 3) % max + int(rng() % 64)) % max;
        const size_t at = ((size_t(y) * kWidth + size_t(x)) * 4 + size_t(c)) * sample;
        if (sample == 1) {
          bytes[at] = uint8_t(v);
        } else {
          bytes[at] = uint8_t(v & 0xFF);
          bytes[at + 1] = uint8_t(v >> 8);
        }
      }
  return bytes;
}

void Fill(benchmark::State& state, int depth, AVPixelFormat target, bool swscale) {
  const std::vector<uint8_t> frame = MakeFrame(depth);
  velmo::PictureFiller filler(kWidth, kHeight, depth, true, target, 1 /* SWS_CS_ITU709 */, false, swscale);
  AVFrame* picture = av_frame_alloc();
  picture->format = target;
  picture->width = kWidth;
  picture->height = kHeight;
  av_frame_get_buffer(picture, 0);
  std::string error;
  const size_t rowBytes = size_t(kWidth) * 4 * (depth == 8 ? 1 : 2);
  for (auto _ : state) {
    if (!filler.Fill(frame.data(), rowBytes, *picture, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(picture->data[0][0]);
  }
  av_frame_free(&picture);
}

}  // namespace

BENCHMARK_CAPTURE(Fill, ours_yuv422p10_prores, 16, AV_PIX_FMT_YUV422P10LE, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fill, swscale_yuv422p10_prores, 16, AV_PIX_FMT_YUV422P10LE, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fill, ours_yuva444p10_prores4444, 16, AV_PIX_FMT_YUVA444P10LE, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fill, ours_yuv420p10_h265, 16, AV_PIX_FMT_YUV420P10LE, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fill, swscale_yuv420p10_h264, 16, AV_PIX_FMT_YUV420P10LE, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fill, direct_yuv420p_8bit, 8, AV_PIX_FMT_YUV420P, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
