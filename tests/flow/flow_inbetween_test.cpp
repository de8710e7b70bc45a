// The flow in-betweens on small drawings made here, whose every in-between is known exactly: a
// textured square, a flat disc with a dark outline (anime-like: no texture inside), a pan, a
// region whose content has no counterpart in the other picture.
#include "flow/flow_inbetween.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "common/parallel.h"

using namespace speed;

namespace {

// A picture over interleaved float RGB, as the estimation and the synthesis read it.
struct TestPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> rgb;
  int32_t Width() const { return width; }
  int32_t Height() const { return height; }
  void Row(int32_t y, float* out) const {
    std::memcpy(out, rgb.data() + size_t(y) * size_t(width) * 3, size_t(width) * 3 * sizeof(float));
  }
  void Rgb(int32_t x, int32_t y, float* out) const {
    const float* p = rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
    out[0] = p[0], out[1] = p[1], out[2] = p[2];
  }
  const float* At(int32_t x, int32_t y) const { return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
};

constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 120;

// A scene: the colour at a point of the picture plane when its moving part is displaced by
// (dx, dy).
using Scene = std::function<void(double x, double y, double dx, double dy, float* rgb)>;

// The scene rendered with its moving part at (dx, dy), each pixel the mean of 4 x 4 samples, so
// that a sub-pixel displacement renders as exactly as a whole one.
TestPicture Render(const Scene& scene, double dx, double dy) {
  TestPicture p;
  p.width = kWidth;
  p.height = kHeight;
  p.rgb.assign(size_t(kWidth) * kHeight * 3, 0.0f);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      double sum[3] = {0, 0, 0};
      for (int32_t j = 0; j < 4; ++j) {
        for (int32_t i = 0; i < 4; ++i) {
          float c[3];
          scene(x + (i + 0.5) / 4.0, y + (j + 0.5) / 4.0, dx, dy, c);
          for (int32_t k = 0; k < 3; ++k) sum[k] += c[k];
        }
      }
      for (int32_t k = 0; k < 3; ++k) p.rgb[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(k)] = float(sum[k] / 16.0);
    }
  }
  return p;
}

// Smooth value noise: random values on a lattice of `spacing` pixels joined by cosine-shaped
// interpolation; not periodic, so every patch of it has one match.
double ValueNoise(double x, double y, double spacing, uint32_t seed) {
  auto lattice = [seed](int64_t i, int64_t j) {
    uint32_t h = uint32_t(i) * 73856093u ^ uint32_t(j) * 19349663u ^ seed * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return double(h & 0xffffu) / 65535.0;
  };
  const double gx = x / spacing, gy = y / spacing;
  const double fx = std::floor(gx), fy = std::floor(gy);
  const int64_t i = int64_t(fx), j = int64_t(fy);
  const double sx = 0.5 - 0.5 * std::cos(3.14159265358979 * (gx - fx));
  const double sy = 0.5 - 0.5 * std::cos(3.14159265358979 * (gy - fy));
  const double top = lattice(i, j) + (lattice(i + 1, j) - lattice(i, j)) * sx;
  const double bottom = lattice(i, j + 1) + (lattice(i + 1, j + 1) - lattice(i, j + 1)) * sx;
  return top + (bottom - top) * sy;
}

// A texture of two octaves of value noise (features of 4 to 10 pixels).
void Texture(double x, double y, uint32_t seed, float* rgb) {
  const double v = 0.15 + 0.5 * ValueNoise(x, y, 9.0, seed) + 0.3 * ValueNoise(x, y, 4.0, seed + 1);
  const double w = ValueNoise(x, y, 13.0, seed + 2);
  rgb[0] = float(v);
  rgb[1] = float(0.6 * v + 0.3 * w);
  rgb[2] = float(0.9 - 0.6 * v);
}

// A soft background texture that holds still.
void Background(double x, double y, float* rgb) {
  const double v = 0.35 + 0.08 * std::sin(0.21 * x + 0.05 * y) + 0.06 * std::cos(0.13 * y - 0.09 * x);
  rgb[0] = float(v);
  rgb[1] = float(v + 0.1);
  rgb[2] = float(v + 0.2);
}

// A 36 x 36 textured square whose top-left corner is at (50, 40) + displacement.
void Square(double x, double y, double dx, double dy, float* rgb) {
  const double lx = x - 50.0 - dx, ly = y - 40.0 - dy;
  if (lx >= 0.0 && lx < 36.0 && ly >= 0.0 && ly < 36.0) {
    Texture(lx, ly, 11u, rgb);
  } else {
    Background(x, y, rgb);
  }
}

// A flat orange disc of radius 22 with a 3-pixel dark outline, centred at (70, 60) +
// displacement, on a flat pale background: the only texture is the outline.
void Disc(double x, double y, double dx, double dy, float* rgb) {
  const double d = std::hypot(x - 70.0 - dx, y - 60.0 - dy);
  const float fill[3] = {0.95f, 0.55f, 0.25f}, line[3] = {0.08f, 0.06f, 0.1f}, paper[3] = {0.85f, 0.88f, 0.92f};
  const float* c = d < 19.0 ? fill : (d < 22.0 ? line : paper);
  rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
}

// The whole picture moving (a camera pan over a painting).
void Pan(double x, double y, double dx, double dy, float* rgb) { Texture(x - dx, y - dy, 23u, rgb); }

struct MotionCase {
  const char* name;
  Scene scene;
  double dx, dy;
  // The pixels of picture a that move (for the field checks), away from their edges by 4 pixels.
  std::function<bool(int32_t x, int32_t y)> inside;
  // Largest mean and single error allowed (pixels): a flat fill has only its outline to go by.
  double meanError, worstError;
};

std::vector<MotionCase> MotionCases() {
  return {
      {"textured square", Square, 7.0, -4.0,
       [](int32_t x, int32_t y) { return x >= 54 && x < 82 && y >= 44 && y < 72; }, 0.1, 0.5},
      {"flat disc with outline", Disc, -10.0, 5.5,
       [](int32_t x, int32_t y) { return std::hypot(x + 0.5 - 70.0, y + 0.5 - 60.0) < 18.0; }, 0.25, 0.75},
      {"pan", Pan, 5.5, 2.0, [](int32_t x, int32_t y) { return x >= 12 && x < kWidth - 12 && y >= 8 && y < kHeight - 8; },
       0.1, 0.5},
  };
}

// Mean and largest distance of a side's flow from (dx, dy) over the pixels `inside` selects
// (in picture b for the backward side: the same pixels displaced).
void FlowError(const FlowPair::Side& side, int32_t w, double dx, double dy, const std::function<bool(int32_t, int32_t)>& inside,
               int32_t shiftX, int32_t shiftY, double& mean, double& worst) {
  double sum = 0.0;
  int32_t count = 0;
  worst = 0.0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      if (!inside(x - shiftX, y - shiftY)) continue;
      const size_t at = size_t(y) * size_t(w) + size_t(x);
      const double e = std::hypot(side.u[at] - dx, side.v[at] - dy);
      sum += e;
      worst = std::max(worst, e);
      ++count;
    }
  }
  ASSERT_GT(count, 100);
  mean = sum / count;
}

TEST(FlowInbetweenTest, FlowOfATranslationIsRecoveredBothWays) {
  for (const MotionCase& c : MotionCases()) {
    SCOPED_TRACE(c.name);
    const TestPicture a = Render(c.scene, 0.0, 0.0), b = Render(c.scene, c.dx, c.dy);
    const FlowPair pair = EstimateFlowPair(a, b);
    ASSERT_EQ(pair.width, kWidth);
    ASSERT_EQ(pair.fieldWidth, kWidth);  // small pictures are worked on at their own size
    ASSERT_EQ(pair.fieldHeight, kHeight);
    double mean = 0.0, worst = 0.0;
    FlowError(pair.forward, pair.fieldWidth, c.dx, c.dy, c.inside, 0, 0, mean, worst);
    EXPECT_LT(mean, c.meanError);
    EXPECT_LT(worst, c.worstError);
    // The same points in b (rounded displacement) lead back.
    FlowError(pair.backward, pair.fieldWidth, -c.dx, -c.dy, c.inside, int32_t(std::lround(c.dx)),
              int32_t(std::lround(c.dy)), mean, worst);
    EXPECT_LT(mean, c.meanError);
    EXPECT_LT(worst, c.worstError);
  }
}

// Mean absolute difference (per channel) of two pictures over the pixels where any of the
// given pictures differ from each other by more than 1/255: the part that moves.
double MovingError(const std::vector<float>& out, const TestPicture& truth, const TestPicture& a, const TestPicture& b) {
  double sum = 0.0;
  int32_t count = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      bool moving = false;
      for (int32_t k = 0; k < 3; ++k) {
        moving |= std::fabs(a.At(x, y)[k] - b.At(x, y)[k]) > 1.0f / 255.0f;
        moving |= std::fabs(a.At(x, y)[k] - truth.At(x, y)[k]) > 1.0f / 255.0f;
      }
      if (!moving) continue;
      for (int32_t k = 0; k < 3; ++k) sum += std::fabs(out[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(k)] - truth.At(x, y)[k]);
      count += 3;
    }
  }
  return count ? sum / count : 0.0;
}

TEST(FlowInbetweenTest, InbetweenOfATranslationLiesWhereItShould) {
  struct Case {
    const char* name;
    Scene scene;
    double dx, dy;
    float t;
  };
  const Case cases[] = {
      {"textured square, t = 1/2", Square, 8.0, -4.0, 0.5f},
      {"textured square, t = 1/3", Square, 9.0, 6.0, 1.0f / 3.0f},
      {"flat disc, t = 1/2", Disc, -10.0, 6.0, 0.5f},
      {"flat disc, t = 2/3", Disc, 12.0, -3.0, 2.0f / 3.0f},
      {"flat disc leaving the frame, t = 1/2", Disc, 0.0, 24.0, 0.5f},
      {"pan, t = 1/3", Pan, 6.0, 3.0, 1.0f / 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestPicture a = Render(c.scene, 0.0, 0.0), b = Render(c.scene, c.dx, c.dy);
    const TestPicture truth = Render(c.scene, c.dx * c.t, c.dy * c.t);
    const FlowPair pair = EstimateFlowPair(a, b);
    std::vector<float> out(size_t(kWidth) * kHeight * 3), blend(out.size());
    SynthesizeInbetween(a, b, pair, c.t, out.data());
    for (size_t i = 0; i < out.size(); ++i) blend[i] = a.rgb[i] + c.t * (b.rgb[i] - a.rgb[i]);
    const double error = MovingError(out, truth, a, b), blendError = MovingError(blend, truth, a, b);
    EXPECT_LT(error, 0.015) << "blend " << blendError;
    EXPECT_LT(error, 0.25 * blendError);
  }
}

TEST(FlowInbetweenTest, IdenticalInputsGiveTheInputBack) {
  for (const Scene& scene : {Scene(Square), Scene(Disc)}) {
    const TestPicture a = Render(scene, 0.0, 0.0);
    const FlowPair pair = EstimateFlowPair(a, a);
    for (float u : pair.forward.u) ASSERT_EQ(u, 0.0f);
    for (float v : pair.backward.v) ASSERT_EQ(v, 0.0f);
    for (float t : {0.25f, 0.5f, 2.0f / 3.0f}) {
      std::vector<float> out(a.rgb.size());
      SynthesizeInbetween(a, a, pair, t, out.data());
      EXPECT_EQ(std::memcmp(out.data(), a.rgb.data(), out.size() * sizeof(float)), 0) << "t = " << t;
    }
  }
}

TEST(FlowInbetweenTest, RegionWithoutCounterpartFallsBackToTheBlend) {
  // A still background with a 48 x 48 window of noise drawn afresh in b: nothing in the window
  // of one picture matches the other, so no flow there can be trusted.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(0.0f, 1.0f);
  auto window = [](int32_t x, int32_t y) { return x >= 56 && x < 104 && y >= 36 && y < 84; };
  const TestPicture background = Render([](double x, double y, double, double, float* rgb) { Background(x, y, rgb); }, 0, 0);
  TestPicture a = background, b = background;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      if (!window(x, y)) continue;
      for (int32_t k = 0; k < 3; ++k) a.rgb[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(k)] = noise(random);
    }
  }
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      if (!window(x, y)) continue;
      for (int32_t k = 0; k < 3; ++k) b.rgb[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(k)] = noise(random);
    }
  }
  const FlowPair pair = EstimateFlowPair(a, b);
  const float t = 0.5f;
  std::vector<float> out(a.rgb.size());
  SynthesizeInbetween(a, b, pair, t, out.data());
  double inside = 0.0, outside = 0.0, noiseScale = 0.0;
  int32_t nInside = 0, nOutside = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      for (int32_t k = 0; k < 3; ++k) {
        const size_t i = (size_t(y) * kWidth + size_t(x)) * 3 + size_t(k);
        const float blend = a.rgb[i] + t * (b.rgb[i] - a.rgb[i]);
        if (x >= 62 && x < 98 && y >= 42 && y < 78) {  // the window less 6 pixels
          inside += std::fabs(out[i] - blend);
          noiseScale += std::fabs(a.rgb[i] - blend);
          ++nInside;
        } else if (!(x >= 44 && x < 116 && y >= 24 && y < 96)) {  // 12 pixels clear of it
          outside += std::fabs(out[i] - a.rgb[i]);
          ++nOutside;
        }
      }
    }
  }
  EXPECT_LT(inside / nInside, 0.1 * noiseScale / nInside);
  EXPECT_LT(outside / nOutside, 1e-4);
}

TEST(FlowInbetweenTest, SameBytesAtAnyWorkerCount) {
  const TestPicture a = Render(Square, 0.0, 0.0), b = Render(Square, 9.0, -5.0);
  std::vector<float> reference, fieldsReference;
  for (int32_t workers : {1, 2, 16}) {
    SetWorkerCountForTesting(workers);
    const FlowPair pair = EstimateFlowPair(a, b);
    std::vector<float> out(a.rgb.size());
    SynthesizeInbetween(a, b, pair, 1.0f / 3.0f, out.data());
    std::vector<float> fields;
    for (const FlowPair::Side* side : {&pair.forward, &pair.backward}) {
      for (const std::vector<float>* plane : {&side->u, &side->v, &side->consistency, &side->residual, &side->explained}) {
        fields.insert(fields.end(), plane->begin(), plane->end());
      }
    }
    if (workers == 1) {
      reference = out;
      fieldsReference = fields;
      continue;
    }
    ASSERT_EQ(fields.size(), fieldsReference.size());
    EXPECT_EQ(std::memcmp(fields.data(), fieldsReference.data(), fields.size() * sizeof(float)), 0) << workers;
    EXPECT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(float)), 0) << workers;
  }
  SetWorkerCountForTesting(0);
}

}  // namespace
