/*
 * Turns one rendered four-channel frame into a picture in the encoder's pixel format. Fill checks
 * the format and the row length, then sends RGB targets through the sample-type templates and
 * everything else to FillYuv. The templates take the sample type from the input depth and the
 * channel order from a position table, so one loop serves RGBA and ARGB alike. YUV targets take a
 * direct 8-bit route, libswscale or the planar conversion; the last of these, and libswscale for
 * deeper input, read from a staging buffer of 16-bit RGBA. The scaler and that buffer persist
 * between frames, so calls on one object share state.
 */
#include "writer_pixels.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "rgb_to_yuv420.h"
#include "rgb_to_yuv_planar.h"

namespace velmo {

namespace {

// Conversions of one input sample to the output's scales, per input depth.
template <typename T>
struct InputTraits;

template <>
struct InputTraits<uint8_t> {
  // 257 is 65535 / 255, so the widening is exact: 255 becomes 65535 and 1 becomes 257.
  static uint16_t To16(uint8_t v) { return uint16_t(v * 257u); }
  static uint16_t To8(uint8_t v) { return v; }
  static float ToFloat(uint8_t v) { return float(v) / 255.0f; }
};

// 16-bit input has its white at 32768, not 65535, so a shift by 15 divides by the full scale.
template <>
struct InputTraits<uint16_t> {
  static uint32_t Clamp(uint16_t v) { return v > 32768u ? 32768u : v; }
  // Adding 16384, half the divisor, rounds to nearest: 16384 gives 32768 and 32768 gives 65535.
  // The clamp also keeps the largest product within 32 bits.
  static uint16_t To16(uint16_t v) { return uint16_t((Clamp(v) * 65535u + 16384u) >> 15); }
  static uint16_t To8(uint16_t v) { return uint16_t((Clamp(v) * 255u + 16384u) >> 15); }
  // Not clamped, unlike the integer conversions: a sample above 32768 comes out above 1.0.
  static float ToFloat(uint16_t v) { return float(v) / 32768.0f; }
};

template <>
struct InputTraits<float> {
  // round(v * max) in double, after clamping to 0..1; NaN becomes 0.
  static uint16_t Scale(float v, double max) {
    // Written as a negated comparison because NaN compares false with everything and so lands here
    // too.
    if (!(v > 0.0f)) return 0;
    // Leaving early keeps huge values and infinity away from lround and the narrowing cast.
    if (v >= 1.0f) return uint16_t(max);
    return uint16_t(std::lround(double(v) * max));
  }
  static uint16_t To16(float v) { return Scale(v, 65535.0); }
  static uint16_t To8(float v) { return Scale(v, 255.0); }
  static float ToFloat(float v) { return v; }
};

// Where the input keeps red, green, blue and alpha within a pixel.
using ChannelPositions = std::array<size_t, 4>;
constexpr ChannelPositions kRgbaPositions{0, 1, 2, 3};
constexpr ChannelPositions kArgbPositions{1, 2, 3, 0};

// The tables have static lifetime, so the returned reference stays valid.
const ChannelPositions& PositionsOf(bool argb) { return argb ? kArgbPositions : kRgbaPositions; }

// Calls `f` with a value of the input's sample type for `depth` (8, 16 or 32 bits).
template <typename F>
void WithSampleType(int depth, F&& f) {
  // The argument's value is irrelevant; callers use just its type. A depth other than 8 or 16 is
  // taken as float.
  if (depth == 8)
    f(uint8_t{});
  else if (depth == 16)
    f(uint16_t{});
  else
    f(float{});
}

// The offset is applied in bytes before the cast, so rows may carry padding after their pixels.
template <typename T>
const T* Row(const void* rgba, size_t rowBytes, int y) {
  return reinterpret_cast<const T*>(static_cast<const uint8_t*>(rgba) + rowBytes * size_t(y));
}

// Calls `fill(in, channel, c, out)` for each row of each component of an RGB picture: `in`
// the input row, `channel` where that component sits within an input pixel, `c` the
// component's layout and `out` its first byte in the picture's row.
template <typename T, typename FillRow>
void ForEachComponentRow(const void* rgba, size_t rowBytes, int height, const ChannelPositions& at,
                         const AVPixFmtDescriptor& d, AVFrame& picture, FillRow fill) {
  for (int y = 0; y < height; ++y) {
    const T* in = Row<T>(rgba, rowBytes, y);
    // RGB formats number their components R, G, B, A, as the input's channels.
    for (int comp = 0; comp < d.nb_components; ++comp) {
      const AVComponentDescriptor& c = d.comp[comp];
      // The signed offset lets a negative linesize, for pictures stored bottom-up, work too. Plane
      // and offset come from the descriptor, so planar formats stored as G, B, R need no special
      // case.
      uint8_t* out = picture.data[c.plane] + ptrdiff_t(y) * picture.linesize[c.plane] + c.offset;
      fill(in, at[size_t(comp)], c, out);
    }
  }
}

// Integer RGB targets of 8 or 16 bits per component, packed or planar, either byte order.
template <typename T>
void FillInteger(const void* rgba, size_t rowBytes, int width, int height, const ChannelPositions& at,
                 const AVPixFmtDescriptor& d, AVFrame& picture) {
  const bool be = d.flags & AV_PIX_FMT_FLAG_BE;
  ForEachComponentRow<T>(rgba, rowBytes, height, at, d, picture,
                         [&](const T* in, size_t channel, const AVComponentDescriptor& c, uint8_t* out) {
    if (c.depth == 8) {
      // `step` is the distance in bytes between two samples of one component, so neighbours in a
      // packed pixel stay untouched.
      for (int x = 0; x < width; ++x)
        out[ptrdiff_t(x) * c.step] = uint8_t(InputTraits<T>::To8(in[size_t(x) * 4 + channel]));
      return;
    }
    for (int x = 0; x < width; ++x) {
      const uint16_t v = InputTraits<T>::To16(in[size_t(x) * 4 + channel]);
      uint8_t* o = out + ptrdiff_t(x) * c.step;
      // Storing byte by byte makes the result independent of the host's byte order: 0x1234 is
      // written as 12 34 for a big-endian target and 34 12 otherwise.
      o[be ? 0 : 1] = uint8_t(v >> 8);
      o[be ? 1 : 0] = uint8_t(v & 0xFF);
    }
  });
}

template <typename T>
void FillFloat(const void* rgba, size_t rowBytes, int width, int height, const ChannelPositions& at,
               const AVPixFmtDescriptor& d, AVFrame& picture) {
  // Swap when the target's byte order differs from the host's.
  const bool swap = bool(d.flags & AV_PIX_FMT_FLAG_BE) != (std::endian::native == std::endian::big);
  ForEachComponentRow<T>(rgba, rowBytes, height, at, d, picture,
                         [&](const T* in, size_t channel, const AVComponentDescriptor& c, uint8_t* out) {
    for (int x = 0; x < width; ++x) {
      // The swap works on the integer bits, since a byte-swapped pattern held as a float could be
      // altered as a NaN.
      uint32_t bits = std::bit_cast<uint32_t>(InputTraits<T>::ToFloat(in[size_t(x) * 4 + channel]));
      if (swap) bits = __builtin_bswap32(bits);
      std::memcpy(out + ptrdiff_t(x) * c.step, &bits, 4);
    }
  });
}

// Packs the frame without row padding as 16-bit samples in R, G, B, A order, whatever the input
// order. Callers can therefore treat the result as RGBA and derive its stride from the width
// alone.
template <typename T>
void WidenRows(const void* rgba, size_t rowBytes, int width, int height, const ChannelPositions& at,
               std::vector<uint16_t>& out) {
  out.resize(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y) {
    const T* in = Row<T>(rgba, rowBytes, y);
    uint16_t* o = out.data() + size_t(y) * size_t(width) * 4;
    for (size_t x = 0; x < size_t(width); ++x)
      for (size_t c = 0; c < 4; ++c) o[4 * x + c] = InputTraits<T>::To16(in[4 * x + at[c]]);
  }
}

template <typename T>
void Dispatch(const void* rgba, size_t rowBytes, int width, int height, const ChannelPositions& at,
              const AVPixFmtDescriptor& d, AVFrame& picture) {
  if (d.flags & AV_PIX_FMT_FLAG_FLOAT)
    FillFloat<T>(rgba, rowBytes, width, height, at, d, picture);
  else
    FillInteger<T>(rgba, rowBytes, width, height, at, d, picture);
}

}  // namespace

// Stores the settings without checking them; a bad target shows up as an error from Fill.
PictureFiller::PictureFiller(int width, int height, int depth, bool argb, AVPixelFormat target, int matrix,
                             bool fullRange, bool swscaleYuv)
    : width_(width),
      height_(height),
      depth_(depth),
      argb_(argb),
      target_(target),
      matrix_(matrix),
      fullRange_(fullRange),
      swscaleYuv_(swscaleYuv) {}

bool PictureFiller::Fill(const void* rgba, size_t rowBytes, AVFrame& picture, std::string& error) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(target_);
  if (!d) {
    error = "no pixel format for the encoder";
    return false;
  }
  const size_t sample = depth_ == 8 ? 1 : depth_ == 16 ? 2 : 4;
  // Rows may be longer than the pixels need, never shorter: 1920 pixels of 16-bit input need at
  // least 15360 bytes.
  if (rowBytes < size_t(width_) * 4 * sample) {
    error = "frame rows are shorter than the frame width";
    return false;
  }
  if (!(d->flags & AV_PIX_FMT_FLAG_RGB)) return FillYuv(rgba, rowBytes, picture, error);
  // The unnamed parameter serves to deduce T, which selects the template instance.
  WithSampleType(depth_, [&]<typename T>(T) {
    Dispatch<T>(rgba, rowBytes, width_, height_, PositionsOf(argb_), *d, picture);
  });
  return true;
}

// Picks the route by order of the tests: the direct 8-bit one comes first, even when swscaleYuv_
// is set.
bool PictureFiller::FillYuv(const void* rgba, size_t rowBytes, AVFrame& picture,
                            std::string& error) {
  if (depth_ == 8 && target_ == AV_PIX_FMT_YUV420P && !fullRange_) {
    const Yuv420Planes planes{picture.data[0], picture.data[1], picture.data[2],
                              picture.linesize[0], picture.linesize[1], picture.linesize[2]};
    const RgbBytes order = argb_ ? RgbBytes{1, 2, 3} : RgbBytes{0, 1, 2};
    RgbToYuv420(static_cast<const uint8_t*>(rgba), rowBytes, width_, height_, order,
                CoefficientsFor(matrix_, false), planes);
    return true;
  }
  // Full range must leave here, because the scaler below is set up for limited-range output.
  if (!swscaleYuv_ || fullRange_) return FillOwnYuv(rgba, rowBytes, picture, error);
  // Deeper input is named RGBA64 even when it arrives as ARGB, since WidenRows has reordered it by
  // then.
  const AVPixelFormat source = depth_ != 8 ? AV_PIX_FMT_RGBA64 : argb_ ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGBA;
  // Created on first use and kept: size, formats and matrix are fixed at construction. After a
  // failure it stays null, so the next frame tries again.
  if (!scaler_) {
    scaler_.reset(sws_getContext(width_, height_, source, width_, height_, target_,
                                 SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                                 nullptr, nullptr));
    if (!scaler_) {
      error = std::string("cannot convert frames to ") + av_get_pix_fmt_name(target_);
      return false;
    }
    const int* coefficients = sws_getCoefficients(matrix_);
    // Source range 1 is full, destination range 0 is limited. Brightness 0 and contrast and
    // saturation of 1 << 16, which is 1.0 in 16.16 fixed point, leave the picture unadjusted.
    sws_setColorspaceDetails(scaler_.get(), coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
  }
  const uint8_t* planes[4] = {};
  int strides[4] = {};
  if (depth_ == 8) {
    planes[0] = static_cast<const uint8_t*>(rgba);
    strides[0] = int(rowBytes);
  } else {
    WithSampleType(depth_, [&]<typename T>(T) {
      WidenRows<T>(rgba, rowBytes, width_, height_, PositionsOf(argb_), staging_);
    });
    planes[0] = reinterpret_cast<const uint8_t*>(staging_.data());
    // Four channels of two bytes each, with no padding.
    strides[0] = width_ * 8;
  }
  sws_scale(scaler_.get(), planes, strides, 0, height_, picture.data, picture.linesize);
  return true;
}

bool PictureFiller::FillOwnYuv(const void* rgba, size_t rowBytes, AVFrame& picture, std::string& error) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(target_);
  // Refuses what the planar conversion is not given a way to describe: the layout below carries
  // depth, subsampling and alpha, but no byte order or packing.
  if (!d || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || (d->flags & AV_PIX_FMT_FLAG_BE) || d->nb_components < 3 ||
      d->comp[0].depth < 8 || d->comp[0].depth > 16) {
    error = std::string("cannot convert frames to ") + av_get_pix_fmt_name(target_);
    return false;
  }
  // Here 8-bit input is widened as well, so the conversion has a single input format.
  WithSampleType(depth_, [&]<typename T>(T) {
    WidenRows<T>(rgba, rowBytes, width_, height_, PositionsOf(argb_), staging_);
  });
  const YuvPlanarLayout layout{d->comp[0].depth, d->log2_chroma_w, d->log2_chroma_h,
                               bool(d->flags & AV_PIX_FMT_FLAG_ALPHA)};
  // The row distance is counted in 16-bit samples, not bytes as for libswscale.
  RgbaToYuvPlanar(staging_.data(), size_t(width_) * 4, width_, height_, CoefficientsFor(matrix_, fullRange_),
                  layout, picture.data, picture.linesize);
  return true;
}

}  // namespace velmo
