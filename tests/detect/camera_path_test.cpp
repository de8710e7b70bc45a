#include "detect/camera_path.h"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/synthetic_thumbs.h"
#include "common/parallel.h"

using namespace speed;

namespace {

// A smooth texture seen by a camera that moved the content by (dx, dy), fractions included.
GrayThumbnail Smooth(double dx, double dy) {
  return synth::Gray([=](int32_t x, int32_t y) {
    return uint8_t(30 + 190 * synth::ValueNoise(x - dx, y - dy, 7, 3));
  });
}

struct PathCase {
  const char* name;
  std::vector<std::pair<double, double>> camera;  // content move of every frame
  std::vector<int32_t> shots;
  std::vector<std::pair<double, double>> expected;
  double tolerance;
};

TEST(MeasureCameraPath, FollowsPansShakesAndRestartsAtEveryShot) {
  const std::vector<PathCase> cases = {
      {"pan of two pixels a frame", {{0, 0}, {2, 0}, {4, 0}, {6, 0}, {8, 0}}, {0, 0, 0, 0, 0},
       {{0, 0}, {2, 0}, {4, 0}, {6, 0}, {8, 0}}, 0.15},
      {"diagonal shake", {{0, 0}, {3, -2}, {-1, 1}, {2, 2}}, {0, 0, 0, 0},
       {{0, 0}, {3, -2}, {-1, 1}, {2, 2}}, 0.15},
      {"half-pixel steps", {{0, 0}, {1.5, 0}, {3, 0.5}, {4.5, 1}}, {0, 0, 0, 0},
       {{0, 0}, {1.5, 0}, {3, 0.5}, {4.5, 1}}, 0.25},
      {"a cut starts again from zero", {{0, 0}, {2, 0}, {10, 5}, {12, 5}}, {0, 0, 1, 1},
       {{0, 0}, {2, 0}, {0, 0}, {2, 0}}, 0.15},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    ThumbnailList gray;
    for (auto [x, y] : c.camera) gray.push_back(Smooth(x, y));
    const std::vector<CameraOffset> path = MeasureCameraPath(gray, c.shots, 8);
    ASSERT_EQ(path.size(), c.expected.size());
    for (size_t i = 0; i < path.size(); ++i) {
      EXPECT_NEAR(path[i].x, c.expected[i].first, c.tolerance) << "frame " << i;
      EXPECT_NEAR(path[i].y, c.expected[i].second, c.tolerance) << "frame " << i;
    }
  }
}

TEST(MeasureCameraPath, StillCameraIsExactlyZeroEvenWhenTheDrawingChanges) {
  ThumbnailList gray = {synth::Textured(0, 0, 1), synth::Textured(0, 0, 1), synth::Textured(0, 0, 1),
                        synth::Noise(4), synth::Noise(4), {}};
  // A character drawn anew in the middle of a still frame.
  for (int32_t y = 60; y < 120; ++y)
    for (int32_t x = 130; x < 190; ++x) synth::At(gray[2], x, y) = uint8_t((x * 7 + y * 3) % 200);
  const std::vector<CameraOffset> path = MeasureCameraPath(gray, {0, 0, 0, 1, 1, 1}, 8);
  for (const CameraOffset& o : path) EXPECT_EQ(o, CameraOffset{});
}

// A picture that is not the shot's (a flash) is no camera move: the frame after it is placed
// against the frame before it.
TEST(MeasureCameraPath, AFlashMovesNothingAndIsBridged) {
  ThumbnailList gray = {Smooth(0, 0), Smooth(2, 0), synth::Noise(9), Smooth(6, 0), Smooth(8, 0)};
  const std::vector<CameraOffset> path = MeasureCameraPath(gray, {0, 0, 0, 0, 0}, 8);
  const double expected[5] = {0, 2, 2, 6, 8};
  for (size_t i = 0; i < path.size(); ++i) {
    EXPECT_NEAR(path[i].x, expected[i], 0.15) << "frame " << i;
    EXPECT_NEAR(path[i].y, 0.0, 0.15) << "frame " << i;
  }
}

// A textured character fixed to the screen while the background slides under it: following
// the background would drag the character, so its shot is not followed, also when the slide
// is slower than the motion fit tells apart from one frame to the next; the next shot, a
// plain pan, still is.
TEST(MeasureCameraPath, AShotWithAPartFixedToTheScreenIsNotFollowed) {
  for (int32_t speed : {4, 2, 1}) {
    SCOPED_TRACE(speed);
    ThumbnailList gray;
    for (int32_t i = 0; i < 5; ++i) {
      gray.push_back(synth::Gray([=](int32_t x, int32_t y) {
        const bool character = x >= 110 && x < 210 && y >= 40 && y < 130;
        return character ? synth::Texture(x, y, 5) : synth::Texture(x - speed * i, y, 1);
      }));
    }
    for (int32_t i = 0; i < 3; ++i) gray.push_back(synth::Textured(4 * i, 0, 2));
    const std::vector<CameraOffset> path = MeasureCameraPath(gray, {0, 0, 0, 0, 0, 1, 1, 1}, 8);
    ASSERT_EQ(path.size(), 8u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(path[i], CameraOffset{}) << "frame " << i;
    EXPECT_NEAR(path[7].x, 8.0, 0.15);
    EXPECT_NEAR(path[7].y, 0.0, 0.15);
  }
}

TEST(MeasureCameraPath, TheAnswerDoesNotDependOnTheThreadCount) {
  ThumbnailList gray;
  for (int32_t i = 0; i < 12; ++i) gray.push_back(Smooth(1.3 * i, (i % 3) - 1.0));
  gray[6] = synth::Noise(3);  // a flash, bridged
  const std::vector<int32_t> shots(12, 0);
  SetWorkerCountForTesting(1);
  const std::vector<CameraOffset> one = MeasureCameraPath(gray, shots, 8);
  SetWorkerCountForTesting(4);
  const std::vector<CameraOffset> four = MeasureCameraPath(gray, shots, 8);
  SetWorkerCountForTesting(0);
  EXPECT_EQ(one, four);
  EXPECT_NE(one.back(), CameraOffset{});
}

TEST(CameraPath, MovesBetweenFramesInSourcePixels) {
  const std::vector<CameraOffset> path = {{0, 0}, {2, -1}, {5, 1}};
  EXPECT_EQ(CameraMoveBetween(path, 0, 2), (CameraOffset{5, 1}));
  EXPECT_EQ(CameraMoveBetween(path, 2, 1), (CameraOffset{-3, -2}));
  EXPECT_EQ(CameraMoveBetween(path, 0, 3), CameraOffset{});
  EXPECT_EQ(ToSourcePixels({2, -1}, 1920, 1080), (CameraOffset{12, -6}));
  EXPECT_EQ(ToSourcePixels({2, 3}, 640, 360), (CameraOffset{4, 6}));
}

}  // namespace
