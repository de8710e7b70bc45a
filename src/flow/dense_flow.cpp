#include "flow/dense_flow.h"

#include <algorithm>
#include <cmath>

#include "flow/flow_tasks.h"

namespace speed {

namespace {

// One picture at one pyramid level. Gradients (central differences, clamped at the borders)
// are taken where needed rather than stored: fewer large buffers to fill.
struct LevelImage {
  FlowImage image;
};

inline float GradientX(const FlowImage& image, int32_t c, int32_t x, int32_t y) {
  const float* row = image.Plane(c) + size_t(y) * size_t(image.width);
  const int32_t xl = x > 0 ? x - 1 : x, xr = x + 1 < image.width ? x + 1 : x;
  return (row[xr] - row[xl]) * 0.5f;
}

inline float GradientY(const FlowImage& image, int32_t c, int32_t x, int32_t y) {
  const float* p = image.Plane(c);
  const int32_t yu = y > 0 ? y - 1 : y, yd = y + 1 < image.height ? y + 1 : y;
  return (p[size_t(yd) * size_t(image.width) + size_t(x)] - p[size_t(yu) * size_t(image.width) + size_t(x)]) * 0.5f;
}

LevelImage WithGradients(FlowImage image) {
  LevelImage level;
  level.image = std::move(image);
  return level;
}

// Bilinear sampling position with coordinates clamped to a w x h plane: the four corners'
// offsets and the weights, shared by all planes sampled at one point.
struct Tap {
  size_t i00, i10, i01, i11;
  float fx, fy;
};

inline Tap MakeTap(int32_t w, int32_t h, float x, float y) {
  const float maxX = float(w - 1), maxY = float(h - 1);
  x = x < 0.0f ? 0.0f : (x > maxX ? maxX : x);
  y = y < 0.0f ? 0.0f : (y > maxY ? maxY : y);
  const int32_t x0 = int32_t(x), y0 = int32_t(y);
  const int32_t x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
  Tap t;
  t.i00 = size_t(y0) * size_t(w) + size_t(x0);
  t.i10 = size_t(y0) * size_t(w) + size_t(x1);
  t.i01 = size_t(y1) * size_t(w) + size_t(x0);
  t.i11 = size_t(y1) * size_t(w) + size_t(x1);
  t.fx = x - float(x0);
  t.fy = y - float(y0);
  return t;
}

inline float Sample(const float* p, const Tap& t) {
  const float top = p[t.i00] + (p[t.i10] - p[t.i00]) * t.fx;
  const float bottom = p[t.i01] + (p[t.i11] - p[t.i01]) * t.fx;
  return top + (bottom - top) * t.fy;
}

// Top-left corners of the patches along one side: every `stride`, the last flush with the end.
std::vector<int32_t> PatchCorners(int32_t size, int32_t patch, int32_t stride) {
  std::vector<int32_t> corners;
  for (int32_t p = 0; p + patch <= size; p += stride) corners.push_back(p);
  if (corners.empty()) corners.push_back(0);
  if (corners.back() + patch < size) corners.push_back(size - patch);
  return corners;
}

// For each pixel along one side, the first and last patch covering it.
void CoveringPatches(const std::vector<int32_t>& corners, int32_t patch, int32_t size,
                     std::vector<int32_t>& first, std::vector<int32_t>& last) {
  first.assign(size_t(size), -1);
  last.assign(size_t(size), -1);
  for (int32_t i = 0; i < int32_t(corners.size()); ++i) {
    for (int32_t x = corners[size_t(i)]; x < std::min(corners[size_t(i)] + patch, size); ++x) {
      if (first[size_t(x)] < 0) first[size_t(x)] = i;
      last[size_t(x)] = i;
    }
  }
}

// The patch of `source` whose top-left corner is (x, y), possibly fractional and outside,
// into out (patch * patch values), by bilinear interpolation with clamped coordinates.
void WarpPatch(const float* source, int32_t w, int32_t h, float x, float y, int32_t patch, float* out) {
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  const int32_t x0 = int32_t(fx0), y0 = int32_t(fy0);
  const float fx = x - fx0, fy = y - fy0;
  if (x0 >= 0 && y0 >= 0 && x0 + patch < w && y0 + patch < h) {
    const float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy);
    const float w01 = (1.0f - fx) * fy, w11 = fx * fy;
    for (int32_t j = 0; j < patch; ++j) {
      const float* r0 = source + size_t(y0 + j) * size_t(w) + x0;
      const float* r1 = r0 + w;
      for (int32_t i = 0; i < patch; ++i) {
        out[j * patch + i] = (r0[i] * w00 + r0[i + 1] * w10) + (r1[i] * w01 + r1[i + 1] * w11);
      }
    }
    return;
  }
  for (int32_t j = 0; j < patch; ++j) {
    for (int32_t i = 0; i < patch; ++i) {
      out[j * patch + i] = SampleClamped(source, w, h, x + float(i), y + float(j));
    }
  }
}

struct PatchFlows {
  std::vector<int32_t> cornersX, cornersY;
  std::vector<float> u, v;  // per patch, row after row
};

// Inverse search of every patch of level `from` in level `to`, starting from `init`.
void SearchPatches(const LevelImage& from, const LevelImage& to, const FlowField& init,
                   const DenseFlowSettings& s, int32_t radius, int32_t row, PatchFlows& out) {
  const int32_t w = from.image.width, h = from.image.height, nc = std::min(from.image.channels, s.searchChannels);
  const int32_t P = s.patchSize, n = P * P;
  const int32_t py = out.cornersY[size_t(row)];
  const int32_t cols = int32_t(out.cornersX.size());
  std::vector<float> templ(size_t(n * nc)), gxs(size_t(n * nc)), gys(size_t(n * nc));
  std::vector<float> warped(static_cast<size_t>(n));
  for (int32_t col = 0; col < cols; ++col) {
    const int32_t px = out.cornersX[size_t(col)];
    const size_t centre = size_t(std::min(py + P / 2, h - 1)) * size_t(w) + size_t(std::min(px + P / 2, w - 1));
    const float u0 = init.u[centre], v0 = init.v[centre];
    // The template, its gradients (centred when patches are compared up to an offset) and
    // the Gauss-Newton matrix, which the inverse search computes once.
    double hxx = 0.0, hxy = 0.0, hyy = 0.0;
    for (int32_t c = 0; c < nc; ++c) {
      float mx = 0.0f, my = 0.0f;
      for (int32_t j = 0; j < P; ++j) {
        const size_t at = size_t(py + j) * size_t(w) + size_t(px);
        for (int32_t i = 0; i < P; ++i) {
          templ[size_t(c * n + j * P + i)] = from.image.Plane(c)[at + size_t(i)];
          const float gx = GradientX(from.image, c, px + i, py + j), gy = GradientY(from.image, c, px + i, py + j);
          gxs[size_t(c * n + j * P + i)] = gx;
          gys[size_t(c * n + j * P + i)] = gy;
          mx += gx;
          my += gy;
        }
      }
      if (s.meanNormalised) {
        mx /= float(n);
        my /= float(n);
        for (int32_t k = 0; k < n; ++k) {
          gxs[size_t(c * n + k)] -= mx;
          gys[size_t(c * n + k)] -= my;
        }
      }
      for (int32_t k = 0; k < n; ++k) {
        const float gx = gxs[size_t(c * n + k)], gy = gys[size_t(c * n + k)];
        hxx += double(gx * gx);
        hxy += double(gx * gy);
        hyy += double(gy * gy);
      }
    }
    // A little damping keeps flat patches where they started.
    const double damping = 1e-3 * double(n * nc) + 1e-3 * (hxx + hyy);
    hxx += damping;
    hyy += damping;
    const double det = hxx * hyy - hxy * hxy;
    float u = u0, v = v0;
    if (radius > 0) {
      // Whole-pixel search around the start: motion beyond the reach of the gradient steps
      // at the coarsest level. A small cost per pixel of motion settles ties in flat patches.
      float best = 0.0f;
      int32_t bestX = 0, bestY = 0;
      bool first = true;
      for (int32_t dy = -radius; dy <= radius; ++dy) {
        for (int32_t dx = -radius; dx <= radius; ++dx) {
          float sc = 0.0f;
          for (int32_t c = 0; c < nc; ++c) {
            WarpPatch(to.image.Plane(c), w, h, float(px) + u0 + float(dx), float(py) + v0 + float(dy), P, warped.data());
            float mean = 0.0f;
            if (s.meanNormalised) {
              for (int32_t k = 0; k < n; ++k) mean += warped[size_t(k)] - templ[size_t(c * n + k)];
              mean /= float(n);
            }
            for (int32_t k = 0; k < n; ++k) {
              const float d = warped[size_t(k)] - templ[size_t(c * n + k)] - mean;
              sc += d * d;
            }
          }
          sc += float(n) * 0.5f * float(dx * dx + dy * dy);
          if (first || sc < best) best = sc, bestX = dx, bestY = dy, first = false;
        }
      }
      u = u0 + float(bestX);
      v = v0 + float(bestY);
    }
    const float startU = u, startV = v;
    float firstCost = -1.0f, cost = 0.0f;
    for (int32_t it = 0; it <= s.searchIterations; ++it) {
      double bx = 0.0, by = 0.0;
      cost = 0.0f;
      for (int32_t c = 0; c < nc; ++c) {
        WarpPatch(to.image.Plane(c), w, h, float(px) + u, float(py) + v, P, warped.data());
        float mean = 0.0f;
        if (s.meanNormalised) {
          for (int32_t k = 0; k < n; ++k) mean += warped[size_t(k)] - templ[size_t(c * n + k)];
          mean /= float(n);
        }
        float sx = 0.0f, sy = 0.0f, sc = 0.0f;
        for (int32_t k = 0; k < n; ++k) {
          const float d = warped[size_t(k)] - templ[size_t(c * n + k)] - mean;
          sx += gxs[size_t(c * n + k)] * d;
          sy += gys[size_t(c * n + k)] * d;
          sc += d * d;
        }
        bx += double(sx);
        by += double(sy);
        cost += sc;
      }
      if (firstCost < 0.0f) firstCost = cost;
      if (it == s.searchIterations) break;
      const float du = float((hyy * bx - hxy * by) / det);
      const float dv = float((hxx * by - hxy * bx) / det);
      u -= du;
      v -= dv;
      if (du * du + dv * dv < 1e-4f) {
        // Converged: one more pass measures the final cost.
        it = s.searchIterations - 1;
      }
    }
    // A patch that ended worse than it began, or ran away, keeps its starting flow.
    const float du = u - startU, dv = v - startV;
    if (!(cost <= firstCost) || du * du + dv * dv > float(P * P) || !std::isfinite(u) || !std::isfinite(v)) {
      u = startU;
      v = startV;
    }
    const size_t slot = size_t(row) * size_t(cols) + size_t(col);
    out.u[slot] = u;
    out.v[slot] = v;
  }
}

// Each pixel's flow: the patches over it, weighted by how well each explains the pixel.
void Densify(const LevelImage& from, const LevelImage& to, const PatchFlows& patches,
             const std::vector<int32_t>& firstX, const std::vector<int32_t>& lastX,
             const std::vector<int32_t>& firstY, const std::vector<int32_t>& lastY, int32_t channels,
             int32_t y, FlowField& flow) {
  const int32_t w = from.image.width, h = from.image.height, nc = std::min(from.image.channels, channels);
  const int32_t cols = int32_t(patches.cornersX.size());
  for (int32_t x = 0; x < w; ++x) {
    float su = 0.0f, sv = 0.0f, sw = 0.0f;
    for (int32_t j = firstY[size_t(y)]; j <= lastY[size_t(y)]; ++j) {
      for (int32_t i = firstX[size_t(x)]; i <= lastX[size_t(x)]; ++i) {
        const size_t slot = size_t(j) * size_t(cols) + size_t(i);
        const float u = patches.u[slot], v = patches.v[slot];
        float e = 0.0f;
        const Tap tap = MakeTap(w, h, float(x) + u, float(y) + v);
        for (int32_t c = 0; c < nc; ++c) {
          const float a = from.image.Plane(c)[size_t(y) * size_t(w) + size_t(x)];
          e += std::fabs(Sample(to.image.Plane(c), tap) - a);
        }
        const float weight = 1.0f / std::max(e, 1.0f);
        su += u * weight;
        sv += v * weight;
        sw += weight;
      }
    }
    const size_t at = size_t(y) * size_t(w) + size_t(x);
    flow.u[at] = su / sw;
    flow.v[at] = sv / sw;
  }
}

// One refinement step's linear system per pixel: the flow (U, V) minimises the data term
// linearised about the current flow plus the weighted squared differences to the neighbours.
//   U (a11 + sum w) = sum w U_n + c1 - a12 V,   V (a22 + sum w) = sum w V_n + c2 - a12 U.
struct RefineTerms {
  std::vector<float> a11, a12, a22, c1, c2;
  std::vector<float> right, down;  // weights to the right and lower neighbour
  std::vector<float> inv1, inv2;   // 1 / (a11 + sum w), 1 / (a22 + sum w)
  std::vector<float> aboveU, aboveV, belowU, belowV;  // the rows just outside each band
  // Sized once for the finest level; coarser levels use the first width x height entries.
  explicit RefineTerms(size_t n)
      : a11(n), a12(n), a22(n), c1(n), c2(n), right(n), down(n), inv1(n), inv2(n) {}
};

void LineariseRow(const LevelImage& from, const LevelImage& to, const FlowField& flow,
                  const DenseFlowSettings& s, int32_t y, RefineTerms& t) {
  const int32_t w = from.image.width, h = from.image.height, nc = from.image.channels;
  const float zeta2 = 1.0f;        // gradient normalisation floor (0..255 units, squared)
  const float epsData2 = 1e-2f;    // Charbonnier floor of the normalised data residual
  const float epsSmooth2 = 1e-3f;  // Charbonnier floor of the flow gradient
  for (int32_t x = 0; x < w; ++x) {
    const size_t at = size_t(y) * size_t(w) + size_t(x);
    const float u0 = flow.u[at], v0 = flow.v[at];
    const Tap tap = MakeTap(w, h, float(x) + u0, float(y) + v0);
    float a11 = 0.0f, a12 = 0.0f, a22 = 0.0f, b1 = 0.0f, b2 = 0.0f, r2 = 0.0f;
    for (int32_t c = 0; c < nc; ++c) {
      const float i1 = Sample(to.image.Plane(c), tap);
      // The first picture's gradient: measured as good as the mean of both pictures' and cheaper.
      const float gx = GradientX(from.image, c, x, y), gy = GradientY(from.image, c, x, y);
      const float iz = i1 - from.image.Plane(c)[at];
      // Normalised by the gradient so that an edge constrains the flow alike at any contrast.
      const float norm = 1.0f / (gx * gx + gy * gy + zeta2);
      a11 += norm * gx * gx;
      a12 += norm * gx * gy;
      a22 += norm * gy * gy;
      b1 += norm * gx * iz;
      b2 += norm * gy * iz;
      r2 += norm * iz * iz;
    }
    const float psi = std::sqrt(epsData2 / (r2 + epsData2));
    a11 *= psi, a12 *= psi, a22 *= psi, b1 *= psi, b2 *= psi;
    t.a11[at] = a11;
    t.a12[at] = a12;
    t.a22[at] = a22;
    t.c1[at] = a11 * u0 + a12 * v0 - b1;
    t.c2[at] = a22 * v0 + a12 * u0 - b2;
    // Smoothness across each neighbour edge, weaker where the picture has an edge there.
    auto weight = [&](size_t q) {
      float diff = 0.0f;
      for (int32_t c = 0; c < nc; ++c) diff += std::fabs(from.image.Plane(c)[at] - from.image.Plane(c)[q]);
      const float du = flow.u[q] - u0, dv = flow.v[q] - v0;
      const float psiS = std::sqrt(epsSmooth2 / (du * du + dv * dv + epsSmooth2));
      const float edge = s.edgeScale / (s.edgeScale + diff);
      return s.smoothness * edge * std::max(psiS, 0.05f);
    };
    t.right[at] = x + 1 < w ? weight(at + 1) : 0.0f;
    t.down[at] = y + 1 < h ? weight(at + size_t(w)) : 0.0f;
  }
}

// Over-relaxed red-black Gauss-Seidel sweeps over rows [y0, y1) of the flow, in place; the
// rows just outside come from the snapshot taken before any band moved (band `band`'s slots).
// Red-black order leaves no dependency between the pixels of one half sweep.
void RelaxBand(FlowField& flow, RefineTerms& t, int32_t band, int32_t y0, int32_t y1, int32_t sweeps) {
  const int32_t w = flow.width, h = flow.height;
  const float omega = 1.6f;
  const float* aboveU = t.aboveU.data() + size_t(band) * size_t(w);
  const float* aboveV = t.aboveV.data() + size_t(band) * size_t(w);
  const float* belowU = t.belowU.data() + size_t(band) * size_t(w);
  const float* belowV = t.belowV.data() + size_t(band) * size_t(w);
  // The band's reciprocal diagonals (its own rows of t.inv1 and t.inv2).
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t at = size_t(y) * size_t(w) + size_t(x);
      const float wl = x > 0 ? t.right[at - 1] : 0.0f, wr = x + 1 < w ? t.right[at] : 0.0f;
      const float wu = y > 0 ? t.down[at - size_t(w)] : 0.0f, wd = y + 1 < h ? t.down[at] : 0.0f;
      const float sw = (wl + wr) + (wu + wd);
      t.inv1[at] = 1.0f / (t.a11[at] + sw + 1e-6f);
      t.inv2[at] = 1.0f / (t.a22[at] + sw + 1e-6f);
    }
  }
  for (int32_t sweep = 0; sweep < sweeps; ++sweep) {
    for (int32_t colour = 0; colour < 2; ++colour) {
      for (int32_t y = y0; y < y1; ++y) {
        const size_t row = size_t(y) * size_t(w);
        const float* upU = y > y0 ? flow.u.data() + row - size_t(w) : aboveU;
        const float* upV = y > y0 ? flow.v.data() + row - size_t(w) : aboveV;
        const float* dnU = y + 1 < y1 ? flow.u.data() + row + size_t(w) : belowU;
        const float* dnV = y + 1 < y1 ? flow.v.data() + row + size_t(w) : belowV;
        float* u = flow.u.data() + row;
        float* v = flow.v.data() + row;
        const float* c1 = t.c1.data() + row;
        const float* c2 = t.c2.data() + row;
        const float* a12 = t.a12.data() + row;
        const float* inv1 = t.inv1.data() + row;
        const float* inv2 = t.inv2.data() + row;
        const float* right = t.right.data() + row;
        const float* wDown = t.down.data() + row;
        const float* wUp = y > 0 ? wDown - w : nullptr;
        const bool lastRow = y + 1 >= h;
        for (int32_t x = (y + colour) & 1; x < w; x += 2) {
          const int32_t xl = x > 0 ? x - 1 : x, xr = x + 1 < w ? x + 1 : x;
          const float wl = x > 0 ? right[x - 1] : 0.0f, wr = x + 1 < w ? right[x] : 0.0f;
          const float wu = wUp ? wUp[x] : 0.0f, wd = lastRow ? 0.0f : wDown[x];
          const float su = (wl * u[xl] + wr * u[xr]) + (wu * upU[x] + wd * dnU[x]);
          const float sv = (wl * v[xl] + wr * v[xr]) + (wu * upV[x] + wd * dnV[x]);
          const float nu = (su + c1[x] - a12[x] * v[x]) * inv1[x];
          const float uu = u[x] + omega * (nu - u[x]);
          const float nv = (sv + c2[x] - a12[x] * uu) * inv2[x];
          u[x] = uu;
          v[x] += omega * (nv - v[x]);
        }
      }
    }
  }
}

FlowField UpsampleFlow(const FlowField& coarse, int32_t width, int32_t height) {
  FlowField fine(width, height);
  const float sx = float(width) / float(coarse.width), sy = float(height) / float(coarse.height);
  RunTasks(height, size_t(width) * size_t(height), [&](int32_t y) {
    const float cy = (float(y) + 0.5f) / sy - 0.5f;
    for (int32_t x = 0; x < width; ++x) {
      const float cx = (float(x) + 0.5f) / sx - 0.5f;
      const size_t at = size_t(y) * size_t(width) + size_t(x);
      fine.u[at] = SampleClamped(coarse.u.data(), coarse.width, coarse.height, cx, cy) * sx;
      fine.v[at] = SampleClamped(coarse.v.data(), coarse.width, coarse.height, cx, cy) * sy;
    }
  });
  return fine;
}

constexpr int32_t kBandRows = 32;

}  // namespace

FlowField ResizeFlow(const FlowField& flow, int32_t width, int32_t height) {
  return UpsampleFlow(flow, width, height);
}

void EstimateDenseFlows(FlowImage a, FlowImage b, const DenseFlowSettings& s, FlowField& ab, FlowField& ba) {
  const int32_t w0 = a.width, h0 = a.height;
  // A picture narrower than one patch holds no motion the search could find.
  if (std::min(w0, h0) < s.patchSize) {
    ab = FlowField(w0, h0);
    ba = FlowField(w0, h0);
    return;
  }
  // Pyramids of both pictures with their gradients; level 0 is the working size.
  std::vector<LevelImage> levels[2];
  levels[0].push_back(WithGradients(std::move(a)));
  levels[1].push_back(WithGradients(std::move(b)));
  while (std::min(levels[0].back().image.width, levels[0].back().image.height) / 2 >= s.coarsestSide) {
    for (int32_t k = 0; k < 2; ++k) levels[k].push_back(WithGradients(HalveImage(levels[k].back().image)));
  }
  const int32_t coarsest = int32_t(levels[0].size()) - 1;
  const int32_t finest = std::min(std::max(s.finestLevel, 0), coarsest);
  FlowField flows[2];
  const size_t finestSize = levels[0][size_t(finest)].image.PlaneSize();
  RefineTerms terms[2] = {RefineTerms(finestSize), RefineTerms(finestSize)};
  for (int32_t level = coarsest; level >= finest; --level) {
    const int32_t w = levels[0][size_t(level)].image.width, h = levels[0][size_t(level)].image.height;
    for (int32_t d = 0; d < 2; ++d) {
      flows[d] = level == coarsest ? FlowField(w, h) : UpsampleFlow(flows[d], w, h);
    }
    // Inverse search, both directions in one parallel loop over patch rows.
    PatchFlows patches[2];
    for (int32_t d = 0; d < 2; ++d) {
      patches[d].cornersX = PatchCorners(w, s.patchSize, s.patchStride);
      patches[d].cornersY = PatchCorners(h, s.patchSize, s.patchStride);
      const size_t count = patches[d].cornersX.size() * patches[d].cornersY.size();
      patches[d].u.assign(count, 0.0f);
      patches[d].v.assign(count, 0.0f);
    }
    const int32_t rows = int32_t(patches[0].cornersY.size());
    const size_t work = 2 * size_t(w) * size_t(h);
    RunTasks(2 * rows, work, [&](int32_t task) {
      const int32_t d = task / rows;
      SearchPatches(levels[d][size_t(level)], levels[1 - d][size_t(level)], flows[d], s,
                    level == coarsest ? s.coarsestRadius : 0, task % rows, patches[d]);
    });
    std::vector<int32_t> firstX, lastX, firstY, lastY;
    CoveringPatches(patches[0].cornersX, s.patchSize, w, firstX, lastX);
    CoveringPatches(patches[0].cornersY, s.patchSize, h, firstY, lastY);
    RunTasks(2 * h, work, [&](int32_t task) {
      const int32_t d = task / h;
      Densify(levels[d][size_t(level)], levels[1 - d][size_t(level)], patches[d], firstX, lastX, firstY,
              lastY, s.searchChannels, task % h, flows[d]);
    });
    // Variational refinement in fixed bands of rows (the same at any worker count), whose
    // seams move between steps so that none stays.
    for (int32_t outer = 0; outer < s.refineOuter; ++outer) {
      RunTasks(2 * h, work, [&](int32_t task) {
        const int32_t d = task / h;
        LineariseRow(levels[d][size_t(level)], levels[1 - d][size_t(level)], flows[d], s, task % h, terms[d]);
      });
      const int32_t shift = (outer % 2) * (kBandRows / 2);
      const int32_t bands = (h + shift + kBandRows - 1) / kBandRows;
      auto bandRows = [&](int32_t band, int32_t& y0, int32_t& y1) {
        y0 = std::max(band * kBandRows - shift, 0);
        y1 = std::min((band + 1) * kBandRows - shift, h);
      };
      for (int32_t d = 0; d < 2; ++d) {
        RefineTerms& t = terms[d];
        for (auto* rows : {&t.aboveU, &t.aboveV, &t.belowU, &t.belowV}) rows->assign(size_t(bands) * size_t(w), 0.0f);
        for (int32_t band = 0; band < bands; ++band) {
          int32_t y0, y1;
          bandRows(band, y0, y1);
          if (y0 > 0) {
            std::copy_n(flows[d].u.begin() + ptrdiff_t(y0 - 1) * w, w, t.aboveU.begin() + ptrdiff_t(band) * w);
            std::copy_n(flows[d].v.begin() + ptrdiff_t(y0 - 1) * w, w, t.aboveV.begin() + ptrdiff_t(band) * w);
          }
          if (y1 < h && y1 > y0) {
            std::copy_n(flows[d].u.begin() + ptrdiff_t(y1) * w, w, t.belowU.begin() + ptrdiff_t(band) * w);
            std::copy_n(flows[d].v.begin() + ptrdiff_t(y1) * w, w, t.belowV.begin() + ptrdiff_t(band) * w);
          }
        }
      }
      RunTasks(2 * bands, work, [&](int32_t task) {
        const int32_t d = task / bands, band = task % bands;
        int32_t y0, y1;
        bandRows(band, y0, y1);
        if (y0 < y1) RelaxBand(flows[d], terms[d], band, y0, y1, s.refineInner);
      });
    }
  }
  ab = finest == 0 ? std::move(flows[0]) : UpsampleFlow(flows[0], w0, h0);
  ba = finest == 0 ? std::move(flows[1]) : UpsampleFlow(flows[1], w0, h0);
}

}  // namespace speed
