// A literal transcription of the change score (one candidate at a time, no padding, no
// lanes), to check the optimised version bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "detect/change_score.h"
#include "detect/motion_model.h"

using namespace speed;

namespace reference {

// Scores how much of A has no counterpart in B, from 0 to 1, given the global shift (a, b) around
// which blocks are searched. It matches B's brightness to A, finds a displacement per block, fits
// up to two motions to them, then counts the pixels no motion explains. Both maps are 160 x 90.
// Keep the float and double types and the order of the sums, since either can alter the last bits.
inline double ChangeScore(const HalfMap& A, const HalfMap& B, int32_t a, int32_t b) {
  double sA = 0, sB = 0, sAA = 0, sBB = 0;
  for (size_t k = 0; k < 14400; ++k) {
    sA += A[k];
    sB += B[k];
    sAA += double(A[k]) * A[k];
    sBB += double(B[k]) * B[k];
  }
  const double mA = sA / 14400, mB = sB / 14400;
  const double vA = sAA / 14400 - mA * mA, vB = sBB / 14400 - mB * mB;
  // The gain is the ratio of standard deviations: variances 400 in A and 100 in B give 2. A nearly
  // flat B keeps gain 1, which avoids dividing by a tiny variance; the inner max absorbs a
  // slightly negative rounding result.
  const double g = vB > 1 ? std::sqrt(std::max(vA, 0.0) / vB) : 1.0;
  const float gf = float(g), of = float(mA - g * mB);
  auto at = [](const HalfMap& m, int32_t x, int32_t y) { return m[size_t(y) * 160 + size_t(x)]; };
  auto bp = [&](int32_t x, int32_t y) { return gf * at(B, x, y) + of; };

  std::vector<BlockMatch> blocks;
  std::vector<int32_t> candidates;
  for (int32_t row = 0; row < 10; ++row) {
    for (int32_t col = 0; col < 19; ++col) {
      const int32_t x0 = 2 + 8 * col, y0 = 2 + 8 * row;
      double s = 0, ss = 0;
      for (int32_t j = 0; j < 8; ++j)
        for (int32_t i = 0; i < 8; ++i) {
          s += at(A, x0 + i, y0 + j);
          ss += double(at(A, x0 + i, y0 + j)) * at(A, x0 + i, y0 + j);
        }
      const double sd = std::sqrt(std::max(ss / 64 - (s / 64) * (s / 64), 0.0));
      bool any = false;
      float best = 0;
      int32_t bdx = 0, bdy = 0;
      for (int32_t dy = b - 6; dy <= b + 6; ++dy) {
        for (int32_t dx = a - 6; dx <= a + 6; ++dx) {
          if (x0 + dx < 0 || y0 + dy < 0 || x0 + dx + 8 > 160 || y0 + dy + 8 > 90) continue;
          float cost = 0;
          for (int32_t j = 0; j < 8; ++j)
            for (int32_t i = 0; i < 8; ++i) cost += std::abs(at(A, x0 + i, y0 + j) - bp(x0 + dx + i, y0 + dy + j));
          // The small penalty favours displacements near (a, b) when costs are close, as in flat
          // areas. Exact ties keep the earlier one in scan order because the comparison is strict.
          cost += 0.01f * float(std::abs(dx - a) + std::abs(dy - b));
          if (!any || cost < best) {
            any = true;
            best = cost;
            bdx = dx;
            bdy = dy;
          }
        }
      }
      blocks.push_back({float(x0 + 4), float(y0 + 4), float(bdx), float(bdy)});
      // Flat blocks match almost anywhere, so they do not vote on the motion, though they are
      // still scored below.
      if (any && sd > 2.5) candidates.push_back(row * 19 + col);
    }
  }

  std::vector<MotionModel> models;
  MotionModel m1;
  std::vector<int32_t> in1;
  if (RansacMotionModel(blocks, candidates, m1, in1)) {
    models.push_back(m1);
    std::vector<int32_t> rest;
    for (int32_t c : candidates)
      if (std::find(in1.begin(), in1.end(), c) == in1.end()) rest.push_back(c);
    MotionModel m2;
    std::vector<int32_t> in2;
    // A second motion is sought among the blocks the first left over and needs enough support:
    // with 190 candidates, at least 15 inliers; never fewer than 4.
    if (RansacMotionModel(blocks, rest, m2, in2) && in2.size() >= std::max<size_t>(4, candidates.size() / 12))
      models.push_back(m2);
  }
  models.push_back({0, 0, 0});
  models.push_back({float(a), float(b), 0});

  double weighted = 0, total = 0;
  for (const BlockMatch& blk : blocks) {
    const int32_t x0 = int32_t(blk.centreX) - 4, y0 = int32_t(blk.centreY) - 4;
    bool any = false;
    double best = 0;
    for (const MotionModel& m : models) {
      const int32_t px = int32_t(std::round(m.tx + m.zoom * (blk.centreX - 80)));
      const int32_t py = int32_t(std::round(m.ty + m.zoom * (blk.centreY - 45)));
      // The extra pixel on each side leaves room for the 3 x 3 neighbourhood read below.
      if (!(1 <= x0 + px && 1 <= y0 + py && x0 + px + 8 <= 159 && y0 + py + 8 <= 89)) continue;
      int32_t count = 0;
      for (int32_t j = 0; j < 8; ++j)
        for (int32_t i = 0; i < 8; ++i) {
          bool all = true;
          for (int32_t nj = -1; nj <= 1; ++nj)
            for (int32_t ni = -1; ni <= 1; ++ni)
              all = all && std::abs(at(A, x0 + i, y0 + j) - bp(x0 + px + i + ni, y0 + py + j + nj)) > 24.0f;
          count += all;
        }
      const double fraction = count / 64.0;
      // The motion that explains the block best decides, so a block is charged only for what all
      // usable models leave unmatched.
      best = any ? std::min(best, fraction) : fraction;
      any = true;
    }
    const double r = std::max(std::abs(blk.centreX - 80.0) / 80.0, std::abs(blk.centreY - 45.0) / 45.0);
    // Blocks near the edge count less: centre (6, 6) gives r = 0.925 and a weight of about 0.32.
    const double w = 1 - 0.8 * (r * r);
    total += w;
    // Half the pixels unmatched already counts as full change. A block with no usable model adds
    // weight but no change, which lowers the score.
    if (any) weighted += std::min(2 * best, 1.0) * w;
  }
  return weighted / total;
}

}  // namespace reference
