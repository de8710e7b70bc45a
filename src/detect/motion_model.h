// A global motion (translation plus uniform zoom about the HalfMap centre) fitted to block
// displacements, by least squares and robustly by seeded random sampling.
#pragma once

#include <cstdint>
#include <vector>

namespace speed {

// The displacement found for one block of the 160 x 90 HalfMap, in HalfMap pixels.
struct BlockMatch {
  float centreX = 0;
  float centreY = 0;
  float dx = 0;
  float dy = 0;
};

// Predicts for a block centred at (cx, cy) the displacement
// (tx + zoom * (cx - 80), ty + zoom * (cy - 45)).
struct MotionModel {
  float tx = 0;
  float ty = 0;
  float zoom = 0;
};

// Least-squares model of the listed blocks. False without writing when the system is singular;
// false after writing when |zoom| >= 0.5; else true.
bool FitMotionModel(const std::vector<BlockMatch>& blocks, const std::vector<int32_t>& indices,
                    MotionModel& model);

// Robust model of the candidate blocks: 64 two-block trials from a generator seeded the same on
// every call, the trial with the most inliers (within 1.5 pixels) refitted over them. False,
// with inliers empty, for fewer than 3 candidates or fewer than 3 inliers; on true, inliers
// hold the best trial's inliers in candidate order. On false the model means nothing.
bool RansacMotionModel(const std::vector<BlockMatch>& blocks, const std::vector<int32_t>& candidates,
                       MotionModel& model, std::vector<int32_t>& inliers);

// Whether a block's displacement lies within 1.5 pixels of the model's prediction.
bool IsInlier(const BlockMatch& block, const MotionModel& model);

}  // namespace speed
