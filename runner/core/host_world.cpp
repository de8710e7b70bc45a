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

// The world pixel types, each with the conversion of a mean into its channel.
template <class Convert>
struct To8Bits {
  using Pixel = PF_Pixel8;
  static uint8_t Channel(double v) { return Convert::To8(v); }
};
template <class Convert>
struct To16Bits {
  using Pixel = PF_Pixel16;
  static uint16_t Channel(double v) { return Convert::To16(v); }
};
template <class Convert>
struct ToFloat {
  using Pixel = PF_PixelFloat;
  static float Channel(double v) { return Convert::ToF(v); }
};

template <class Out>
typename Out::Pixel MakePixel(double r, double g, double b, double a) {
  return {Out::Channel(a), Out::Channel(r), Out::Channel(g), Out::Channel(b)};
}

// Every 16-bit value converted once: at d = 1 the mean is the value itself.
template <class Out>
const auto& Table16() {
  using Channel = decltype(Out::Channel(0.0));
  static const std::vector<Channel> table = [] {
    std::vector<Channel> t(65536);
    for (size_t v = 0; v < t.size(); ++v) t[v] = Out::Channel(double(v));
    return t;
  }();
  return table;
}

template <class Out>
void Fill16Full(const DecodedFrame& frame, HostWorld& world) {
  const auto& table = Table16<Out>();
  for (int32_t y = 0; y < world.height(); ++y) {
    auto* px = reinterpret_cast<typename Out::Pixel*>(world.Row(y));
    const uint16_t* p = frame.rgba16.data() + size_t(y) * size_t(frame.width) * 4;
    for (int32_t x = 0; x < world.width(); ++x, p += 4) {
      px[x] = {table[p[3]], table[p[0]], table[p[1]], table[p[2]]};
    }
  }
}

// Block sums of 16-bit values are exact in integers, and so equal the double sums.
template <class Out>
void Fill16Blocks(const DecodedFrame& frame, HostWorld& world, int32_t d) {
  const int32_t w = frame.width, h = frame.height;
  std::vector<uint64_t> sums(size_t(world.width()) * 4);
  for (int32_t oy = 0; oy < world.height(); ++oy) {
    const int32_t y0 = oy * d, y1 = std::min(h, y0 + d);
    std::fill(sums.begin(), sums.end(), 0);
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* p = frame.rgba16.data() + size_t(y) * size_t(w) * 4;
      for (int32_t ox = 0; ox < world.width(); ++ox) {
        uint64_t* s = &sums[size_t(ox) * 4];
        const int32_t run = std::min(w - ox * d, d);
        for (int32_t i = 0; i < run; ++i, p += 4) {
          s[0] += p[0];
          s[1] += p[1];
          s[2] += p[2];
          s[3] += p[3];
        }
      }
    }
    auto* px = reinterpret_cast<typename Out::Pixel*>(world.Row(oy));
    for (int32_t ox = 0; ox < world.width(); ++ox) {
      const int32_t x0 = ox * d, x1 = std::min(w, x0 + d);
      const double n = double((y1 - y0) * (x1 - x0));
      const uint64_t* s = &sums[size_t(ox) * 4];
      px[ox] = MakePixel<Out>(double(s[0]) / n, double(s[1]) / n, double(s[2]) / n, double(s[3]) / n);
    }
  }
}

// Float footage: double sums in block order, row by row.
template <class Out>
void FillFloat(const DecodedFrame& frame, HostWorld& world, int32_t d) {
  const int32_t w = frame.width, h = frame.height;
  for (int32_t oy = 0; oy < world.height(); ++oy) {
    auto* px = reinterpret_cast<typename Out::Pixel*>(world.Row(oy));
    const int32_t y0 = oy * d, y1 = std::min(h, y0 + d);
    for (int32_t ox = 0; ox < world.width(); ++ox) {
      const int32_t x0 = ox * d, x1 = std::min(w, x0 + d);
      double sum[4] = {0, 0, 0, 0};
      for (int32_t y = y0; y < y1; ++y) {
        const float* p = frame.rgbaF.data() + (size_t(y) * size_t(w) + size_t(x0)) * 4;
        for (int32_t x = x0; x < x1; ++x, p += 4) {
          for (int c = 0; c < 4; ++c) sum[c] += double(p[c]);
        }
      }
      const double n = double((y1 - y0) * (x1 - x0));
      px[ox] = MakePixel<Out>(sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n);
    }
  }
}

template <template <class> class Out>
void Fill(const DecodedFrame& frame, HostWorld& world, int32_t d) {
  if (frame.isFloat) {
    FillFloat<Out<FromDecodedFloat>>(frame, world, d);
  } else if (d == 1) {
    Fill16Full<Out<FromDecoded16>>(frame, world);
  } else {
    Fill16Blocks<Out<FromDecoded16>>(frame, world, d);
  }
}

}  // namespace

std::unique_ptr<HostWorld> MakeWorld(const DecodedFrame& frame, AEGP_WorldType type, int32_t d) {
  d = std::max(d, 1);
  const int32_t ow = (frame.width + d - 1) / d;
  const int32_t oh = (frame.height + d - 1) / d;
  auto world = std::make_unique<HostWorld>(type, ow, oh);
  switch (type) {
    case AEGP_WorldType_16: Fill<To16Bits>(frame, *world, d); break;
    case AEGP_WorldType_32: Fill<ToFloat>(frame, *world, d); break;
    default: Fill<To8Bits>(frame, *world, d); break;
  }
  return world;
}

}  // namespace velmo
