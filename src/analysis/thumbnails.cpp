#include "analysis/thumbnails.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kChannelScale = 1.0f / 32768.0f;  // 2^-15, exact

// One row of a 16-bpc world copied into aligned channels (the host may pad rows, and nothing
// promises alignment): alpha, red, green, blue per pixel.
void CopyRow(const World16View& world, int32_t y, std::vector<uint16_t>& row) {
  const auto* src = static_cast<const uint8_t*>(world.pixels) + size_t(y) * world.rowBytes;
  std::memcpy(row.data(), src, size_t(world.width) * 4 * sizeof(uint16_t));
}

// Alpha multiplies the colour; above 32,768 it is treated like a full channel, as every
// channel is when it reads the gamma table.
float AlphaOf(uint16_t alpha) { return float(std::min<uint16_t>(alpha, GammaTable::kMaxChannel)); }

// The source columns of each destination column c: [start[c], start[c + 1]), from the mapping
// x -> x * outWidth / width. Columns no pixel maps to get an empty run.
std::vector<int32_t> ColumnRuns(int32_t width, int32_t outWidth) {
  std::vector<int32_t> start(size_t(outWidth) + 1, width);
  for (int32_t x = width - 1; x >= 0; --x) start[size_t(int64_t(x) * outWidth / width)] = x;
  for (int32_t c = outWidth - 1; c >= 0; --c) start[size_t(c)] = std::min(start[size_t(c)], start[size_t(c) + 1]);
  return start;
}

// How many source rows map to each destination row.
std::vector<int64_t> RowCounts(int32_t height, int32_t outHeight) {
  std::vector<int64_t> counts(size_t(outHeight), 0);
  for (int32_t y = 0; y < height; ++y) ++counts[size_t(int64_t(y) * outHeight / height)];
  return counts;
}

// A cell's pixel count as a float accumulator adding 1.0 per pixel would hold it: exact up to
// 2^24, where adding 1 no longer changes it.
float FloatCount(int64_t pixels) { return float(std::min<int64_t>(pixels, int64_t(1) << 24)); }

// Mean of a cell as a byte: 255 at 1.0 or more, else rounded; empty or non-positive cells 0.
uint8_t CellByte(float sum, float count) {
  if (!(count > 0.0f)) return 0;
  const float mean = sum / count;
  if (!(mean > 0.0f)) return 0;
  if (mean >= 1.0f) return 255;
  return uint8_t(mean * 255.0f + 0.5f);
}

bool IsEmpty(const World16View& world) {
  return world.width < 1 || world.height < 1 || world.pixels == nullptr;
}

}  // namespace

GammaTable::GammaTable(float gamma) : values_(size_t(kMaxChannel) + 1) {
  for (int32_t i = 0; i <= kMaxChannel; ++i) {
    const float d = float(i) * kChannelScale;
    values_[size_t(i)] = (gamma > 1.0f && d > 0.0f) ? std::pow(d, 1.0f / gamma) : d;
  }
}

GrayThumbnail MakeGrayThumbnail(const World16View& world, const GammaTable& gamma) {
  constexpr int32_t ow = kGrayWidth, oh = kGrayHeight;
  GrayThumbnail out(kGraySize, 0);
  if (IsEmpty(world)) return out;
  std::vector<float> sum(kGraySize, 0.0f);
  const std::vector<int32_t> runs = ColumnRuns(world.width, ow);
  std::vector<uint16_t> row(size_t(world.width) * 4);
  std::vector<float> values(size_t(world.width));
  for (int32_t y = 0; y < world.height; ++y) {
    CopyRow(world, y, row);
    for (size_t x = 0; x < values.size(); ++x) {
      const uint16_t* p = &row[x * 4];
      const float luma = (gamma[p[1]] * 0.299f + gamma[p[2]] * 0.587f) + gamma[p[3]] * 0.114f;
      values[x] = luma * AlphaOf(p[0]) * kChannelScale;
    }
    float* cells = &sum[size_t(int64_t(y) * oh / world.height) * ow];
    for (int32_t c = 0; c < ow; ++c) {
      float s = cells[c];
      for (int32_t x = runs[size_t(c)]; x < runs[size_t(c) + 1]; ++x) s += values[size_t(x)];
      cells[c] = s;
    }
  }
  const std::vector<int64_t> rowCounts = RowCounts(world.height, oh);
  for (int32_t cy = 0; cy < oh; ++cy) {
    for (int32_t c = 0; c < ow; ++c) {
      const float count = FloatCount(rowCounts[size_t(cy)] * (runs[size_t(c) + 1] - runs[size_t(c)]));
      const size_t k = size_t(cy) * ow + size_t(c);
      out[k] = CellByte(sum[k], count);
    }
  }
  return out;
}

ColorThumbnail MakeColorThumbnail(const World16View& world, const GammaTable& gamma) {
  constexpr int32_t ow = kColorWidth, oh = kColorHeight;
  ColorThumbnail out(kColorSize, 0);
  if (IsEmpty(world)) return out;
  std::vector<float> sum(kColorSize, 0.0f);
  const std::vector<int32_t> runs = ColumnRuns(world.width, ow);
  std::vector<uint16_t> row(size_t(world.width) * 4);
  for (int32_t y = 0; y < world.height; ++y) {
    CopyRow(world, y, row);
    float* cells = &sum[size_t(int64_t(y) * oh / world.height) * ow * 3];
    for (int32_t c = 0; c < ow; ++c) {
      float r = cells[c * 3], g = cells[c * 3 + 1], b = cells[c * 3 + 2];
      for (int32_t x = runs[size_t(c)]; x < runs[size_t(c) + 1]; ++x) {
        const uint16_t* p = &row[size_t(x) * 4];
        const float a = AlphaOf(p[0]) * kChannelScale;
        r += a * gamma[p[1]];
        g += a * gamma[p[2]];
        b += a * gamma[p[3]];
      }
      cells[c * 3] = r;
      cells[c * 3 + 1] = g;
      cells[c * 3 + 2] = b;
    }
  }
  const std::vector<int64_t> rowCounts = RowCounts(world.height, oh);
  for (int32_t cy = 0; cy < oh; ++cy) {
    for (int32_t c = 0; c < ow; ++c) {
      const float count = FloatCount(rowCounts[size_t(cy)] * (runs[size_t(c) + 1] - runs[size_t(c)]));
      for (size_t ch = 0; ch < 3; ++ch) {
        const size_t k = (size_t(cy) * ow + size_t(c)) * 3 + ch;
        out[k] = CellByte(sum[k], count);
      }
    }
  }
  return out;
}
