// The vectorised sample average against the plain per-pixel formulas it replaces, kept here as
// the reference: random frames, phases, in-betweens and output rectangles, every depth.
#include "render/sample_average.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <vector>

using namespace speed;

namespace {

template <class Depth>
using Channel = decltype(typename Depth::Pixel{}.alpha);

// ---- Reference: one W x H x 4 accumulator (red, green, blue, alpha), scalar formulas. ----

template <class Depth, class C>
C ReferenceChannel(float v) {
  if constexpr (!Depth::kClamped) {
    return v;
  } else {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return C(Depth::kMax);
    return C(v * Depth::kMax + 0.5f);
  }
}

template <class Depth>
void ReferenceAccumulate(const BlendSample<Depth>& s, int32_t W, int32_t H, std::vector<float>& sums) {
  constexpr float scale = Depth::kChannelScale;
  const float p = s.p;
  auto blend = [p](auto a, auto b) {
    if constexpr (Depth::kClamped) {
      return float(int32_t(b) - int32_t(a)) * p + float(a);
    } else {
      return (b - a) * p + a;
    }
  };
  const size_t row = s.rowPixels ? s.rowPixels : size_t(W);
  for (size_t k = 0; k < size_t(W) * size_t(H); ++k) {
    float* sum = &sums[k * 4];
    const size_t at = k / size_t(W) * row + k % size_t(W);
    const auto& A = s.a[at];
    const auto& B = s.b[at];
    if (s.inbetween) {
      sum[0] += s.inbetween[3 * k];
      sum[1] += s.inbetween[3 * k + 1];
      sum[2] += s.inbetween[3 * k + 2];
    } else {
      sum[0] += blend(A.red, B.red) * scale;
      sum[1] += blend(A.green, B.green) * scale;
      sum[2] += blend(A.blue, B.blue) * scale;
    }
    sum[3] += blend(A.alpha, B.alpha) * scale;
  }
}

template <class Depth>
void ReferenceAverage(const std::vector<BlendSample<Depth>>& samples, int32_t W, int32_t H,
                      int32_t left, int32_t top, const OutputView& out) {
  using Pixel = typename Depth::Pixel;
  using C = decltype(Pixel{}.alpha);
  std::vector<float> sums(size_t(W) * size_t(H) * 4, 0.0f);
  for (const auto& s : samples) ReferenceAccumulate<Depth>(s, W, H, sums);
  const float w = 1.0f / float(int32_t(samples.size()));
  for (int32_t i = 0; i < out.height; ++i) {
    auto* row = reinterpret_cast<Pixel*>(static_cast<uint8_t*>(out.pixels) + i * out.rowBytes);
    const int64_t y = int64_t(top) + i;
    for (int32_t j = 0; j < out.width; ++j) {
      const int64_t x = int64_t(left) + j;
      if (x < 0 || y < 0 || x >= W || y >= H) {
        row[j] = Pixel{};
        continue;
      }
      const float* s = &sums[(size_t(y) * size_t(W) + size_t(x)) * 4];
      row[j].red = ReferenceChannel<Depth, C>(s[0] * w);
      row[j].green = ReferenceChannel<Depth, C>(s[1] * w);
      row[j].blue = ReferenceChannel<Depth, C>(s[2] * w);
      row[j].alpha = ReferenceChannel<Depth, C>(s[3] * w);
    }
  }
}

// ---- Random material. ----

// Floats that stress the formulas: NaN, infinities, signed zeros, negatives, values above 1,
// denormals, and ordinary values.
float OddFloat(std::mt19937& rng) {
  static const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   0.0f, -0.0f, 1.0f, 1.5f, -0.25f, 1e30f, -1e30f, 1e-40f,
                                   0.99999994f, 1.0f / 255.0f, 0.5f / 255.0f};
  std::uniform_int_distribution<int> pick(0, 3 * int(std::size(kSpecial)));
  const int k = pick(rng);
  if (k < int(std::size(kSpecial))) return kSpecial[k];
  return std::uniform_real_distribution<float>(-0.5f, 1.5f)(rng);
}

template <class Depth>
typename Depth::Pixel RandomPixel(std::mt19937& rng) {
  if constexpr (std::is_same_v<Depth, Depth32>) {
    return {OddFloat(rng), OddFloat(rng), OddFloat(rng), OddFloat(rng)};
  } else {
    using C = Channel<Depth>;
    // Edges of the range and, in 16 bpc, values above 32,768 that a world may still hold.
    auto channel = [&rng]() -> C {
      const int maxValue = std::is_same_v<Depth, Depth8> ? 255 : 65535;
      const int edges[] = {0, 1, int(Depth::kMax) - 1, int(Depth::kMax), maxValue};
      std::uniform_int_distribution<int> pick(0, 9);
      const int k = pick(rng);
      if (k < 5) return C(edges[k]);
      return C(std::uniform_int_distribution<int>(0, maxValue)(rng));
    };
    return {channel(), channel(), channel(), channel()};
  }
}

float RandomPhase(std::mt19937& rng) {
  static const float kPhases[] = {0.0f, 0.5f, 0.25f, 1.0f, 0.999f, 1e-7f};
  std::uniform_int_distribution<int> pick(0, 8);
  const int k = pick(rng);
  if (k < int(std::size(kPhases))) return kPhases[k];
  return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
}

// Output bytes equal, except that two NaN floats in 32 bpc match whatever their bits: which
// operand's NaN an addition passes on is the compiler's choice, in the reference too. Both
// buffers are whole channels (padding included).
template <class Depth>
::testing::AssertionResult SameOutput(const std::vector<uint8_t>& got,
                                      const std::vector<uint8_t>& want) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "size differs";
  constexpr size_t step = std::is_same_v<Depth, Depth32> ? 4 : 1;
  for (size_t k = 0; k + step <= got.size(); k += step) {
    if (std::memcmp(&got[k], &want[k], step) == 0) continue;
    if constexpr (std::is_same_v<Depth, Depth32>) {
      float g, w;
      std::memcpy(&g, &got[k], 4);
      std::memcpy(&w, &want[k], 4);
      if (std::isnan(g) && std::isnan(w)) continue;
      return ::testing::AssertionFailure() << "float at byte " << k << " differs: " << g
                                           << " instead of " << w;
    }
    return ::testing::AssertionFailure() << "byte " << k << " differs: " << int(got[k])
                                         << " instead of " << int(want[k]);
  }
  return ::testing::AssertionSuccess();
}

// One random drawing: up to nine samples over three frames, some held, some with an
// in-between, into an output whose rectangle may stick out of the frame on any side and
// whose rows carry padding that must stay untouched.
template <class Depth>
void CheckRandomDrawing(std::mt19937& rng, int32_t W, int32_t H) {
  using Pixel = typename Depth::Pixel;
  const size_t count = size_t(W) * size_t(H);
  // Frames whose rows may be longer than W pixels, as a host's worlds are.
  const size_t rowPixels = size_t(W) + std::uniform_int_distribution<size_t>(0, 3)(rng);
  std::vector<std::vector<Pixel>> frames(3, std::vector<Pixel>(rowPixels * size_t(H)));
  for (auto& f : frames)
    for (auto& p : f) p = RandomPixel<Depth>(rng);
  std::vector<std::vector<float>> inbetweens(3, std::vector<float>(count * 3));
  for (auto& I : inbetweens)
    for (float& v : I) v = OddFloat(rng);

  std::uniform_int_distribution<int> frame(0, 2), sampleCount(1, 9), kind(0, 2);
  std::vector<BlendSample<Depth>> samples(size_t(sampleCount(rng)));
  for (auto& s : samples) {
    s.rowPixels = rowPixels == size_t(W) ? 0 : rowPixels;
    const int a = frame(rng);
    s.a = frames[size_t(a)].data();
    switch (kind(rng)) {
      case 0: s.b = s.a; s.p = 0.0f; break;  // held
      case 1: s.b = frames[size_t(frame(rng))].data(); s.p = RandomPhase(rng); break;
      default:
        s.b = frames[size_t(frame(rng))].data();
        s.p = RandomPhase(rng);
        s.inbetween = inbetweens[size_t(frame(rng))].data();
    }
  }

  std::uniform_int_distribution<int32_t> leftOf(-5, W + 2), topOf(-3, H + 1);
  std::uniform_int_distribution<int32_t> widthOf(0, W + 8), heightOf(0, H + 4), padOf(0, 9);
  const int32_t left = leftOf(rng), top = topOf(rng);
  const int32_t outW = widthOf(rng), outH = heightOf(rng);
  const ptrdiff_t channel = sizeof(Channel<Depth>);
  const ptrdiff_t rowBytes = ptrdiff_t(outW) * ptrdiff_t(sizeof(Pixel)) + padOf(rng) * channel;
  // One channel in front, so that the output's pixels are not 16-byte aligned.
  std::vector<uint8_t> got(size_t(channel + rowBytes * outH), 0xA5), want = got;
  DrawSampleAverage<Depth>(samples, W, H, left, top, {got.data() + channel, rowBytes, outW, outH});
  ReferenceAverage<Depth>(samples, W, H, left, top, {want.data() + channel, rowBytes, outW, outH});
  ASSERT_TRUE(SameOutput<Depth>(got, want))
      << W << "x" << H << " frame, " << samples.size() << " samples, output " << outW << "x"
      << outH << " at (" << left << ", " << top << ")";

  // The running sums, fed in batches of random sizes, give the same bits.
  std::vector<uint8_t> summed(want.size(), 0xA5);
  const OutputView summedView{summed.data() + channel, rowBytes, outW, outH};
  SampleSums<Depth> sums(W, H, left, top, summedView);
  std::uniform_int_distribution<size_t> batchOf(1, samples.size());
  for (size_t from = 0; from < samples.size();) {
    const size_t n = std::min(batchOf(rng), samples.size() - from);
    sums.Add(std::span(samples).subspan(from, n));
    from += n;
  }
  EXPECT_EQ(sums.Count(), samples.size());
  sums.Write(summedView);
  ASSERT_TRUE(SameOutput<Depth>(summed, want))
      << "in batches: " << W << "x" << H << " frame, " << samples.size() << " samples, output "
      << outW << "x" << outH << " at (" << left << ", " << top << ")";

  // A float output with aligned pixels holds the sums itself.
  if constexpr (std::is_same_v<Depth, Depth32>) {
    const ptrdiff_t alignedRow = ptrdiff_t(outW) * 16 + 16 * padOf(rng);
    std::vector<float> inPlace(size_t(alignedRow / 4 * outH), 7.0f), reference = inPlace;
    SampleSums<Depth> held(W, H, left, top, {inPlace.data(), alignedRow, outW, outH});
    held.Add(samples);
    held.Write({inPlace.data(), alignedRow, outW, outH});
    ReferenceAverage<Depth>(samples, W, H, left, top, {reference.data(), alignedRow, outW, outH});
    auto bytes = [](const std::vector<float>& v) {
      const auto* p = reinterpret_cast<const uint8_t*>(v.data());
      return std::vector<uint8_t>(p, p + v.size() * sizeof(float));
    };
    ASSERT_TRUE(SameOutput<Depth>(bytes(inPlace), bytes(reference))) << "in place";
  }
}

template <class Depth>
class SampleAverageTest : public ::testing::Test {};
using Depths = ::testing::Types<Depth8, Depth16, Depth32>;
TYPED_TEST_SUITE(SampleAverageTest, Depths);

TYPED_TEST(SampleAverageTest, SmallFramesMatchThePlainFormulas) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int32_t> side(1, 23);
  for (int run = 0; run < 400; ++run) {
    CheckRandomDrawing<TypeParam>(rng, side(rng), side(rng));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Rows longer than the routine's chunk of pixels, so that chunks and their tails meet.
TYPED_TEST(SampleAverageTest, WideRowsMatchThePlainFormulas) {
  std::mt19937 rng(99);
  for (int32_t W : {511, 512, 513, 1031, 1920}) {
    CheckRandomDrawing<TypeParam>(rng, W, 3);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
