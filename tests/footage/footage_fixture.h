// Helpers for footage tests: a scratch folder, clips made with the ffmpeg command line, and
// frames that carry their own number as a flat colour.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/footage.h"

namespace velmo::testing {

// A fresh folder under the temporary folder, removed with its contents at the end.
class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp == '/') ? tmp : "/tmp";
    std::string pattern = base + "/velmo-footage-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs the ffmpeg command line quietly; true when it succeeded.
inline bool Ffmpeg(const std::string& args) {
  const std::string cmd = "ffmpeg -nostdin -v error -y " + args + " </dev/null";
  return std::system(cmd.c_str()) == 0;
}

// Frame n's flat colour (8-bit R, G, B): 64 codes spaced 64 levels apart per channel, so
// that lossy coding cannot turn one into another.
inline std::array<int, 3> CodeColour(int n) {
  return {32 + 64 * (n % 4), 32 + 64 * ((n / 4) % 4), 32 + 64 * ((n / 16) % 4)};
}

// An ffmpeg filter source drawing CodeColour(N) on every frame N, in 8-bit RGB.
inline std::string CodeSource(int width, int height, const std::string& rate) {
  return "-f lavfi -i \"color=black:s=" + std::to_string(width) + "x" + std::to_string(height) +
         ":r=" + rate +
         ",format=gbrp,geq=r='32+64*mod(N\\,4)':g='32+64*mod(floor(N/4)\\,4)':"
         "b='32+64*mod(floor(N/16)\\,4)'\"";
}

// A copy of a decoded frame with its integer pixels in rgba16, however the reader kept them.
inline std::shared_ptr<const DecodedFrame> Unpacked(const std::shared_ptr<const DecodedFrame>& f) {
  if (!f || !f->planar) return f;
  auto copy = std::make_shared<DecodedFrame>(*f);
  copy->rgba16 = f->Rgba16();
  copy->planar.reset();
  return copy;
}

// The frame number (mod 64) whose colour is nearest to the frame's centre pixel, in 8-bit.
inline int FrameCode(const DecodedFrame& f) {
  const size_t at = (size_t(f.height / 2) * size_t(f.width) + size_t(f.width / 2)) * 4;
  const std::vector<uint16_t> rgba16 = f.isFloat ? std::vector<uint16_t>() : f.Rgba16();
  double rgb[3];
  for (int c = 0; c < 3; ++c)
    rgb[c] = f.isFloat ? f.rgbaF[at + size_t(c)] * 255.0 : rgba16[at + size_t(c)] / 257.0;
  auto level = [](double v) { return std::clamp(int(std::lround((v - 32.0) / 64.0)), 0, 3); };
  return level(rgb[0]) + 4 * level(rgb[1]) + 16 * level(rgb[2]);
}

// How far `got` strays from `want` sample by sample once a straight line is fitted between
// them: the mean absolute residual. It measures the precision a path keeps (an 8-bit path
// leaves about 64 in 16-bit units, a 10-bit one about 16) apart from a small overall gain or
// offset, such as libswscale's reading of 10-bit YUV with alpha makes.
inline double ResidualAfterLinearFit(const std::vector<double>& want, const std::vector<double>& got) {
  const double n = double(want.size());
  if (want.empty() || got.size() != want.size()) return 1e9;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    sx += want[i];
    sy += got[i];
    sxx += want[i] * want[i];
    sxy += want[i] * got[i];
  }
  const double spread = n * sxx - sx * sx;
  const double gain = spread > 0 ? (n * sxy - sx * sy) / spread : 1.0;
  const double offset = (sy - gain * sx) / n;
  double residual = 0;
  for (size_t i = 0; i < want.size(); ++i) residual += std::abs(got[i] - (gain * want[i] + offset));
  return residual / n;
}

}  // namespace velmo::testing
