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

// Weights of the two chroma samples nearest to luma position `i` along one axis, summing
// to 4: co-sited samples give exact hits on even positions and 2:2 between them; centred
// samples give 3:1 towards the nearer one.
struct Taps {
  int near, far, wNear, wFar;
};

inline Taps TapsFor(int i, bool subsampled, bool cosited, int count) {
  if (!subsampled) return {i, i, 4, 0};
  const int c = i >> 1;
  if (cosited) {
    if (!(i & 1)) return {c, c, 4, 0};
    return {c, std::min(c + 1, count - 1), 2, 2};
  }
  return {c, std::clamp((i & 1) ? c + 1 : c - 1, 0, count - 1), 3, 1};
}

// Chroma of one plane resampled to luma row `y`, in sixteenths of a sample, for every luma
// column.
template <typename Sample>
void ChromaRow(const AVFrame& p, int plane, const Layout& l, const ChromaSiting& s, int y,
               std::vector<int32_t>& vertical, std::vector<int32_t>& out) {
  const int width = p.width;
  const int chromaWidth = (width + (1 << l.chromaW) - 1) >> l.chromaW;
  const int chromaHeight = (p.height + (1 << l.chromaH) - 1) >> l.chromaH;
  vertical.resize(size_t(chromaWidth));
  const Taps v = TapsFor(y, l.chromaH, s.verticalCosited, chromaHeight);
  const Sample* a = PlaneRow<Sample>(p, plane, v.near);
  const Sample* b = PlaneRow<Sample>(p, plane, v.far);
  for (int x = 0; x < chromaWidth; ++x)
    vertical[size_t(x)] = v.wNear * int32_t(a[x]) + v.wFar * int32_t(b[x]);
  out.resize(size_t(width));
  for (int x = 0; x < width; ++x) {
    const Taps h = TapsFor(x, l.chromaW, s.horizontalCosited, chromaWidth);
    out[size_t(x)] = h.wNear * vertical[size_t(h.near)] + h.wFar * vertical[size_t(h.far)];
  }
}

inline uint16_t ToSixteen(float v) {
  v = v * 65535.0f + 0.5f;
  v = v < 0.0f ? 0.0f : (v > 65535.0f ? 65535.0f : v);
  return uint16_t(v);
}

template <typename Sample>
void ConvertRows(const AVFrame& p, const Layout& l, const YuvCoefficients& k, int rowBegin,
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
  std::vector<int32_t> vertical, cb, cr;
  for (int y = rowBegin; y < rowEnd; ++y) {
    ChromaRow<Sample>(p, 1, l, siting, y, vertical, cb);
    ChromaRow<Sample>(p, 2, l, siting, y, vertical, cr);
    const Sample* luma = PlaneRow<Sample>(p, 0, y);
    uint16_t* o = out + size_t(y) * size_t(width) * 4;
    for (int x = 0; x < width; ++x) {
      const float yy = (float(luma[x]) - yOffset) * yGain;
      const float u = (float(cb[size_t(x)]) - half) * cGain;
      const float v = (float(cr[size_t(x)]) - half) * cGain;
      o[4 * x + 0] = ToSixteen(yy + crToR * v);
      o[4 * x + 1] = ToSixteen(yy + cbToG * u + crToG * v);
      o[4 * x + 2] = ToSixteen(yy + cbToB * u);
      o[4 * x + 3] = 65535;
    }
  }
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
    ConvertRows<uint16_t>(picture, l, k, rowBegin, rowEnd, out);
  else
    ConvertRows<uint8_t>(picture, l, k, rowBegin, rowEnd, out);
}

}  // namespace velmo
