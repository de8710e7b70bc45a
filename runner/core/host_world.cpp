#include "core/host_world.h"

#include <algorithm>
#include <cmath>

namespace velmo {

size_t HostWorld::PixelBytes(AEGP_WorldType type) {
  switch (type) {
    case AEGP_WorldType_16: return sizeof(PF_Pixel16);
    case AEGP_WorldType_32: return sizeof(PF_PixelFloat);
    default: return sizeof(PF_Pixel8);
  }
}

HostWorld::HostWorld(AEGP_WorldType type, int32_t width, int32_t height)
    : type_(type), width_(width), height_(height) {
  rowBytes_ = uint32_t(size_t(std::max(width, 0)) * PixelBytes(type) + kRowPadding);
  data_.assign(size_t(rowBytes_) * size_t(std::max(height, 0)), 0);
  effect_.data = reinterpret_cast<PF_PixelPtr>(data_.data());
  effect_.rowbytes = A_long(rowBytes_);
  effect_.width = width;
  effect_.height = height;
  effect_.extent_hint = {0, 0, width, height};
  effect_.pix_aspect_ratio = {1, 1};
}

PF_PixelFormat HostWorld::PixelFormat() const {
  switch (type_) {
    case AEGP_WorldType_16: return PF_PixelFormat_ARGB64;
    case AEGP_WorldType_32: return PF_PixelFormat_ARGB128;
    default: return PF_PixelFormat_ARGB32;
  }
}

namespace {

// Converts a 16-bit decoded value (0..65535, as a mean) to the world's channel.
struct FromDecoded16 {
  static uint8_t To8(double v) { return uint8_t(std::lround(v * 255.0 / 65535.0)); }
  static uint16_t To16(double v) { return uint16_t(std::lround(v * 32768.0 / 65535.0)); }
  static float ToF(double v) { return float(v / 65535.0); }
};

// Float footage: values pass unchanged into float worlds, clamped into integer ones.
struct FromDecodedFloat {
  static double Clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }
  static uint8_t To8(double v) { return uint8_t(std::lround(Clamp01(v) * 255.0)); }
  static uint16_t To16(double v) { return uint16_t(std::lround(Clamp01(v) * 32768.0)); }
  static float ToF(double v) { return float(v); }
};

template <class Convert, class T>
void Fill(const DecodedFrame& frame, const T* values, HostWorld& world, int32_t d) {
  const int32_t w = frame.width, h = frame.height;
  for (int32_t oy = 0; oy < world.height(); ++oy) {
    uint8_t* row = world.Row(oy);
    const int32_t y0 = oy * d, y1 = std::min(h, y0 + d);
    for (int32_t ox = 0; ox < world.width(); ++ox) {
      const int32_t x0 = ox * d, x1 = std::min(w, x0 + d);
      double sum[4] = {0, 0, 0, 0};
      for (int32_t y = y0; y < y1; ++y) {
        const T* p = values + (size_t(y) * size_t(w) + size_t(x0)) * 4;
        for (int32_t x = x0; x < x1; ++x, p += 4) {
          for (int c = 0; c < 4; ++c) sum[c] += double(p[c]);
        }
      }
      const double n = double((y1 - y0) * (x1 - x0));
      const double r = sum[0] / n, g = sum[1] / n, b = sum[2] / n, a = sum[3] / n;
      switch (world.type()) {
        case AEGP_WorldType_16: {
          auto* px = reinterpret_cast<PF_Pixel16*>(row) + ox;
          *px = {Convert::To16(a), Convert::To16(r), Convert::To16(g), Convert::To16(b)};
          break;
        }
        case AEGP_WorldType_32: {
          auto* px = reinterpret_cast<PF_PixelFloat*>(row) + ox;
          *px = {Convert::ToF(a), Convert::ToF(r), Convert::ToF(g), Convert::ToF(b)};
          break;
        }
        default: {
          auto* px = reinterpret_cast<PF_Pixel8*>(row) + ox;
          *px = {Convert::To8(a), Convert::To8(r), Convert::To8(g), Convert::To8(b)};
          break;
        }
      }
    }
  }
}

}  // namespace

std::unique_ptr<HostWorld> MakeWorld(const DecodedFrame& frame, AEGP_WorldType type, int32_t d) {
  d = std::max(d, 1);
  const int32_t ow = (frame.width + d - 1) / d;
  const int32_t oh = (frame.height + d - 1) / d;
  auto world = std::make_unique<HostWorld>(type, ow, oh);
  if (frame.isFloat) {
    Fill<FromDecodedFloat>(frame, frame.rgbaF.data(), *world, d);
  } else {
    Fill<FromDecoded16>(frame, frame.rgba16.data(), *world, d);
  }
  return world;
}

}  // namespace velmo
