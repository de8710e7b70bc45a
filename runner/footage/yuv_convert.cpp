#include "yuv_convert.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <vector>

namespace velmo {

namespace {

struct Layout {
  int bits;       // bits per sample
  int chromaW;    // log2 of the horizontal chroma subsampling (0 or 1)
  int chromaH;    // log2 of the vertical chroma subsampling (0 or 1)
};

Layout LayoutOf(const AVPixFmtDescriptor& d) {
  return {d.comp[0].depth, d.log2_chroma_w, d.log2_chroma_h};
}

template <typename Sample>
const Sample* PlaneRow(const AVFrame& p, int plane, int row) {
  return reinterpret_cast<const Sample*>(p.data[plane] + ptrdiff_t(row) * p.linesize[plane]);
}

// Chroma of one plane resampled to luma row `y`, as float C' (centred, scaled) for every
// luma column. Each axis weighs the two nearest chroma samples by 4 in total: co-sited
// samples hit even positions exactly and give 2:2 between them; samples centred between two
// luma positions give 3:1 towards the nearer one.
template <typename Sample>
[[gnu::always_inline]] inline void ChromaRow(const AVFrame& p, int plane, const Layout& l, const ChromaSiting& s, int y,
               float half, float gain, std::vector<int32_t>& vertical, float* out) {
  const int width = p.width;
  const int chromaWidth = (width + (1 << l.chromaW) - 1) >> l.chromaW;
  const int chromaHeight = (p.height + (1 << l.chromaH) - 1) >> l.chromaH;
  // Vertical pass, padded by one sample on each side for the horizontal pass.
  vertical.resize(size_t(chromaWidth) + 2);
  int32_t* v = vertical.data() + 1;
  int near = y, far = y, wNear = 4, wFar = 0;
  if (l.chromaH) {
    near = y >> 1;
    if (s.verticalCosited) {
      far = std::min(near + 1, chromaHeight - 1);
      wNear = (y & 1) ? 2 : 4;
    } else {
      far = std::clamp((y & 1) ? near + 1 : near - 1, 0, chromaHeight - 1);
      wNear = 3;
    }
    wFar = 4 - wNear;
  }
  const Sample* a = PlaneRow<Sample>(p, plane, near);
  const Sample* b = PlaneRow<Sample>(p, plane, far);
  for (int x = 0; x < chromaWidth; ++x) v[x] = wNear * int32_t(a[x]) + wFar * int32_t(b[x]);
  v[-1] = v[0];
  v[chromaWidth] = v[chromaWidth - 1];
  // Horizontal pass, two luma columns per chroma sample; the last odd column may be past the
  // picture's width, so `out` has room for it.
  if (!l.chromaW) {
    for (int x = 0; x < width; ++x) out[x] = (float(4 * v[x]) - half) * gain;
  } else if (s.horizontalCosited) {
    for (int c = 0; c < chromaWidth; ++c) {
      out[2 * c] = (float(4 * v[c]) - half) * gain;
      out[2 * c + 1] = (float(2 * v[c] + 2 * v[c + 1]) - half) * gain;
    }
  } else {
    for (int c = 0; c < chromaWidth; ++c) {
      out[2 * c] = (float(3 * v[c] + v[c - 1]) - half) * gain;
      out[2 * c + 1] = (float(3 * v[c] + v[c + 1]) - half) * gain;
    }
  }
}

// round(v * 65535) clamped to 0..65535.
inline uint16_t ToSixteen(float v) {
  v = std::min(std::max(v * 65535.0f + 0.5f, 0.0f), 65535.0f);
  return uint16_t(int32_t(v));
}

template <typename Sample>
[[gnu::always_inline]] inline void ConvertRows(const AVFrame& p, const Layout& l, const YuvCoefficients& k, int rowBegin,
                 int rowEnd, uint16_t* out) {
  const int width = p.width;
  const float max = float((1 << l.bits) - 1);
  const float scale = float(1 << (l.bits - 8));
  // Y' = (Y - yOffset) * yGain; C' = (C - half) * cGain, with C in sixteenths.
  const float yOffset = k.fullRange ? 0.0f : 16.0f * scale;
  const float yGain = k.fullRange ? 1.0f / max : 1.0f / (219.0f * scale);
  const float half = 128.0f * scale * 16.0f;
  const float cGain = k.fullRange ? 1.0f / (max * 16.0f) : 1.0f / (224.0f * scale * 16.0f);
  const ChromaSiting siting = SitingOf(p.chroma_location);
  const float kg = 1.0f - k.kr - k.kb;
  const float crToR = 2.0f * (1.0f - k.kr);
  const float cbToB = 2.0f * (1.0f - k.kb);
  const float cbToG = -2.0f * k.kb * (1.0f - k.kb) / kg;
  const float crToG = -2.0f * k.kr * (1.0f - k.kr) / kg;
  std::vector<int32_t> vertical;
  std::vector<float> cb(size_t(width) + 1), cr(size_t(width) + 1);
  for (int y = rowBegin; y < rowEnd; ++y) {
    ChromaRow<Sample>(p, 1, l, siting, y, half, cGain, vertical, cb.data());
    ChromaRow<Sample>(p, 2, l, siting, y, half, cGain, vertical, cr.data());
    const Sample* luma = PlaneRow<Sample>(p, 0, y);
    uint16_t* o = out + size_t(y) * size_t(width) * 4;
    const float* u = cb.data();
    const float* v = cr.data();
    for (int x = 0; x < width; ++x) {
      const float yy = (float(luma[x]) - yOffset) * yGain;
      o[4 * x + 0] = ToSixteen(yy + crToR * v[x]);
      o[4 * x + 1] = ToSixteen(yy + cbToG * u[x] + crToG * v[x]);
      o[4 * x + 2] = ToSixteen(yy + cbToB * u[x]);
      o[4 * x + 3] = 65535;
    }
  }
}

// Built twice, for processors with AVX2 and for any x86-64, and chosen when loaded: the
// baseline has no 32-to-16-bit unsigned pack, which the pixel loop leans on. Without
// contraction into fused multiply-adds both give the same bits.
#if defined(__x86_64__)
#define VELMO_PIXEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELMO_PIXEL_CLONES
#endif

VELMO_PIXEL_CLONES void ConvertRows8(const AVFrame& p, const Layout& l, const YuvCoefficients& k,
                                     int rowBegin, int rowEnd, uint16_t* out) {
  ConvertRows<uint8_t>(p, l, k, rowBegin, rowEnd, out);
}

VELMO_PIXEL_CLONES void ConvertRows16(const AVFrame& p, const Layout& l, const YuvCoefficients& k,
                                      int rowBegin, int rowEnd, uint16_t* out) {
  ConvertRows<uint16_t>(p, l, k, rowBegin, rowEnd, out);
}

}  // namespace

ChromaSiting SitingOf(AVChromaLocation location) {
  switch (location) {
    case AVCHROMA_LOC_CENTER: return {false, false};
    case AVCHROMA_LOC_TOPLEFT: return {true, true};
    case AVCHROMA_LOC_TOP: return {false, true};
    case AVCHROMA_LOC_BOTTOMLEFT:  // rare; treated as between rows
    case AVCHROMA_LOC_BOTTOM: return {location == AVCHROMA_LOC_BOTTOMLEFT, false};
    default: return {true, false};  // left, unspecified
  }
}

YuvCoefficients CoefficientsFor(int swsMatrix, bool fullRange) {
  YuvCoefficients k;
  k.fullRange = fullRange;
  switch (swsMatrix) {
    case SWS_CS_ITU709: k.kr = 0.2126f; k.kb = 0.0722f; break;
    case SWS_CS_FCC: k.kr = 0.30f; k.kb = 0.11f; break;
    case SWS_CS_SMPTE240M: k.kr = 0.212f; k.kb = 0.087f; break;
    case SWS_CS_BT2020: k.kr = 0.2627f; k.kb = 0.0593f; break;
    default: k.kr = 0.299f; k.kb = 0.114f; break;  // BT.601
  }
  return k;
}

bool IsDirectYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d || d->nb_components != 3 || !(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return false;
  if (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_FLOAT |
                  AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BE))
    return false;
  if (d->log2_chroma_w > 1 || d->log2_chroma_h > 1 || (d->log2_chroma_h && !d->log2_chroma_w))
    return false;
  for (int c = 0; c < 3; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    if (comp.plane != c || comp.shift != 0 || comp.offset != 0 || comp.depth != d->comp[0].depth ||
        comp.step != (comp.depth > 8 ? 2 : 1))
      return false;
  }
  return d->comp[0].depth >= 8 && d->comp[0].depth <= 16;
}

void ConvertYuvRows(const AVFrame& picture, const YuvCoefficients& k, int rowBegin, int rowEnd,
                    uint16_t* out) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(picture.format));
  const Layout l = LayoutOf(*d);
  if (l.bits > 8)
    ConvertRows16(picture, l, k, rowBegin, rowEnd, out);
  else
    ConvertRows8(picture, l, k, rowBegin, rowEnd, out);
}

}  // namespace velmo
