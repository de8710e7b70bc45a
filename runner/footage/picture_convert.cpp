/*
 * Turns decoded FFmpeg pictures of many pixel formats into DecodedFrame, as RGBA with 16-bit
 * integer or 32-bit float samples. Convert sorts pictures by their format's descriptor: float,
 * palette, and RGB or grey ones are unpacked by the loops here. YUV ones are either kept as a
 * reference and converted on request, or sent through libswscale. The converter keeps its
 * libswscale context between calls and rebuilds it when the picture's properties change; it does
 * so without a lock, so calls on one converter must not overlap.
 */
#include "picture_convert.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "yuv_convert.h"

namespace velmo {

namespace {

// Grey has one component and grey with alpha two, so the count keeps both out of the YUV path and
// sends them to ConvertRgbOrGrey.
bool IsYuv(const AVPixFmtDescriptor& d) {
  return !(d.flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && d.nb_components >= 3;
}

// Sizes `out` for a picture, keeping its storage when possible.
void Shape(DecodedFrame& out, int width, int height, bool isFloat) {
  // Counts samples, not bytes: 1920x1080 gives 8,294,400, which is about 16.6 MB as 16-bit values.
  // The casts come first so that the product cannot overflow an int.
  const size_t n = size_t(width) * size_t(height) * 4;
  out.width = width;
  out.height = height;
  out.isFloat = isFloat;
  // A reused frame may still hold a planar picture from its last use, which would otherwise sit
  // beside the new samples.
  out.planar.reset();
  if (isFloat) {
    out.rgbaF.resize(n);
    out.rgba16.clear();
  } else {
    // resize does not clear samples left by an earlier picture, so a converter has to write all
    // four channels of every pixel.
    out.rgba16.resize(n);
    out.rgbaF.clear();
  }
}

// A planar YUV picture held by reference to the decoder's buffers and converted on request.
class YuvPicture : public PlanarPicture {
 public:
  YuvPicture(av::Frame picture, const YuvCoefficients& k) : picture_(std::move(picture)), k_(k) {}
  void ConvertRows(int32_t rowBegin, int32_t rowEnd, uint16_t* out) const override {
    ConvertYuvRows(*picture_, k_, rowBegin, rowEnd, out);
  }
  bool ConvertRowsArgb8(int32_t rowBegin, int32_t rowEnd, uint8_t* out) const override {
    ConvertYuvRowsArgb8(*picture_, k_, rowBegin, rowEnd, out);
    return true;
  }
  bool SumRowPlanes(int32_t rowBegin, int32_t rowEnd, uint32_t* planes) const override {
    SumYuvRowPlanes(*picture_, k_, rowBegin, rowEnd, planes);
    return true;
  }
  // Adds up the whole buffers, padding included, because that is the memory the reference keeps
  // alive. Planes can share one buffer, so some entries may be null.
  size_t Bytes() const override {
    size_t bytes = 0;
    for (const AVBufferRef* b : picture_->buf)
      if (b) bytes += b->size;
    return bytes;
  }

 private:
  // While this reference lives, the decoder cannot reuse the buffers for another picture.
  av::Frame picture_;
  YuvCoefficients k_;
};

// Widens a sample of `depth` bits to 16 bits with rounding; exact for 8 bits (v * 257).
inline uint16_t Widen(uint32_t v, int depth) {
  if (depth == 16) return uint16_t(v);
  if (depth == 8) return uint16_t(v * 257u);
  // Adding max / 2 rounds to nearest. For 10 bits max is 1023: 512 becomes (33553920 + 511) / 1023
  // = 32800, and 1023 becomes exactly 65535.
  const uint32_t max = (1u << depth) - 1u;
  return uint16_t((uint64_t(v) * 65535u + max / 2) / max);
}

// Plane 0 holds one index byte per pixel and plane 1 the table of 32-bit ARGB entries in native
// byte order. An entry of 0x80FF0000 gives red 65535, green and blue 0, and alpha 128 * 257 =
// 32896.
void ConvertPalette(const AVFrame& p, DecodedFrame& out) {
  const uint32_t* palette = reinterpret_cast<const uint32_t*>(p.data[1]);
  for (int y = 0; y < p.height; ++y) {
    // The offset is signed because FFmpeg allows a negative linesize for pictures stored
    // bottom-up.
    const uint8_t* row = p.data[0] + ptrdiff_t(y) * p.linesize[0];
    uint16_t* o = out.rgba16.data() + size_t(y) * size_t(p.width) * 4;
    for (int x = 0; x < p.width; ++x, o += 4) {
      const uint32_t argb = palette[row[x]];
      o[0] = uint16_t(((argb >> 16) & 255u) * 257u);
      o[1] = uint16_t(((argb >> 8) & 255u) * 257u);
      o[2] = uint16_t((argb & 255u) * 257u);
      o[3] = uint16_t((argb >> 24) * 257u);
    }
  }
}

// RGB and grey pictures of any layout and depth, read component by component.
void ConvertRgbOrGrey(const AVFrame& p, const AVPixFmtDescriptor& d, DecodedFrame& out) {
  const bool rgb = d.flags & AV_PIX_FMT_FLAG_RGB;
  const bool alpha = d.flags & AV_PIX_FMT_FLAG_ALPHA;
  // Alpha is the fourth component in RGB formats but the second in grey ones.
  const int alphaComp = rgb ? 3 : 1;
  std::vector<uint16_t> line(static_cast<size_t>(p.width));
  const uint8_t* data[4] = {p.data[0], p.data[1], p.data[2], p.data[3]};
  const int* linesize = p.linesize;
  for (int y = 0; y < p.height; ++y) {
    uint16_t* o = out.rgba16.data() + size_t(y) * size_t(p.width) * 4;
    for (int c = 0; c < 4; ++c) {
      // Descriptors list RGB components as red, green, blue whatever their order in memory, so
      // BGRA needs no case of its own.
      const int comp = c == 3 ? alphaComp : (rgb ? c : 0);
      // Formats with a padding byte, such as BGR0, also come here and are made opaque; the padding
      // is not read.
      if (c == 3 && !alpha) {
        for (int x = 0; x < p.width; ++x) o[size_t(x) * 4 + 3] = 65535;
        continue;
      }
      // Green and blue copy the red sample, so this depends on channel 0 having been written
      // first.
      if (!rgb && c > 0 && c < 3) {
        for (int x = 0; x < p.width; ++x) o[size_t(x) * 4 + c] = o[size_t(x) * 4];
        continue;
      }
      // Unpacks one component of the row to native 16-bit values, taking care of packing, shifts
      // and byte order, so that only the depth is left for Widen. The final 2 is the size of an
      // element of `line` in bytes and must match its type.
      av_read_image_line2(line.data(), data, linesize, &d, 0, y, comp, p.width, 0, 2);
      const int depth = d.comp[comp].depth;
      for (int x = 0; x < p.width; ++x) o[size_t(x) * 4 + c] = Widen(line[size_t(x)], depth);
    }
  }
}

// memcpy reads the four bytes without needing alignment. They are swapped only when the stored
// order differs from the machine's: bytes 3F 80 00 00 in a big-endian picture become 1.0 on either
// kind.
float ReadFloat(const uint8_t* at, bool bigEndian) {
  uint32_t bits;
  std::memcpy(&bits, at, 4);
  if (bigEndian != (std::endian::native == std::endian::big)) bits = __builtin_bswap32(bits);
  return std::bit_cast<float>(bits);
}

void ConvertFloat(const AVFrame& p, const AVPixFmtDescriptor& d, DecodedFrame& out) {
  const bool rgb = d.flags & AV_PIX_FMT_FLAG_RGB;
  const bool alpha = d.flags & AV_PIX_FMT_FLAG_ALPHA;
  const bool be = d.flags & AV_PIX_FMT_FLAG_BE;
  // Maps each output channel to a component: grey feeds component 0 to red, green and blue, and
  // its alpha is component 1.
  const int compOf[4] = {0, rgb ? 1 : 0, rgb ? 2 : 0, rgb ? 3 : 1};
  for (int y = 0; y < p.height; ++y) {
    float* o = out.rgbaF.data() + size_t(y) * size_t(p.width) * 4;
    for (int c = 0; c < 4; ++c) {
      if (c == 3 && !alpha) {
        for (int x = 0; x < p.width; ++x) o[size_t(x) * 4 + 3] = 1.0f;
        continue;
      }
      const AVComponentDescriptor& comp = d.comp[compOf[c]];
      // Plane, offset and step cover planar and packed layouts alike: a planar sample has step 4
      // and offset 0, while green in packed RGB float has step 12 and offset 4. Values outside 0
      // to 1 pass through unchanged.
      const uint8_t* row = p.data[comp.plane] + ptrdiff_t(y) * p.linesize[comp.plane] + comp.offset;
      for (int x = 0; x < p.width; ++x)
        o[size_t(x) * 4 + c] = ReadFloat(row + ptrdiff_t(x) * comp.step, be);
    }
  }
}

// Tells libswscale where the picture's chroma samples sit (in 1/256 of a luma sample).
bool SetSiting(SwsContext* s, const AVFrame& picture) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(picture.format));
  const ChromaSiting siting = SitingOf(ChromaLocationOf(picture));
  // Centred chroma lies half a luma sample in, 128 of 256; cosited or unsubsampled chroma lies at
  // 0. For 4:2:0 that is cosited across and centred down, h is 0 and v is 128.
  const int h = d->log2_chroma_w && !siting.horizontalCosited ? 128 : 0;
  const int v = d->log2_chroma_h && !siting.verticalCosited ? 128 : 0;
  return av_opt_set_int(s, "src_h_chr_pos", h, 0) >= 0 && av_opt_set_int(s, "src_v_chr_pos", v, 0) >= 0;
}

}  // namespace

bool IsFloatPixelFormat(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->flags & AV_PIX_FMT_FLAG_FLOAT);
}

bool PixelFormatHasAlpha(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
}

int ColourMatrixFor(AVColorSpace space, int width, int height) {
  switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    // Without a listed matrix the size decides, and either side is enough: 1280x544 and 960x720
    // get BT.709, 720x576 gets BT.601.
    default: return (width >= 1280 || height >= 720) ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

bool PictureConverter::Convert(const AVFrame& picture, DecodedFrame& out, std::string& error) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(picture.format));
  if (!d || picture.width <= 0 || picture.height <= 0) {
    error = "decoded picture has no usable pixel format or size";
    return false;
  }
  // A hardware picture holds handles to device surfaces instead of samples in memory, so the loops
  // below could not read it.
  if (d->flags & AV_PIX_FMT_FLAG_HWACCEL) {
    error = std::string("unsupported hardware pixel format ") + d->name;
    return false;
  }
  if (d->flags & AV_PIX_FMT_FLAG_FLOAT) {
    // Half-float formats stop here, since ReadFloat takes exactly four bytes. `out` has not been
    // changed yet.
    if (d->nb_components < 1 || d->comp[0].depth != 32) {
      error = std::string("unsupported float pixel format ") + d->name;
      return false;
    }
    Shape(out, picture.width, picture.height, true);
    ConvertFloat(picture, *d, out);
    return true;
  }
  // Leaves before Shape because a picture kept planar needs no RGBA storage; ConvertYuv sizes
  // `out` itself when it does.
  if (IsYuv(*d)) return ConvertYuv(picture, out, error);
  Shape(out, picture.width, picture.height, false);
  if (d->flags & AV_PIX_FMT_FLAG_PAL) {
    if (picture.format != AV_PIX_FMT_PAL8) {
      error = std::string("unsupported palette pixel format ") + d->name;
      return false;
    }
    ConvertPalette(picture, out);
  } else {
    ConvertRgbOrGrey(picture, *d, out);
  }
  return true;
}

bool PictureConverter::ConvertYuv(const AVFrame& picture, DecodedFrame& out, std::string& error) {
  const int matrix = ColourMatrixFor(picture.colorspace, picture.width, picture.height);
  const AVPixelFormat format = AVPixelFormat(picture.format);
  // The YUVJ formats mean full range by themselves, even when color_range is unset. Any other
  // picture without the full-range mark is read as limited range.
  const int fullRange = picture.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                        format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                        format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
  if (directYuv_ && IsDirectYuv(format)) return KeepYuv(picture, matrix, fullRange, out, error);
  // Everything the context was built from is compared here. A new property that affects the
  // conversion must be added to this test and saved below, or pictures would go through a stale
  // context.
  if (!scaler_ || scalerWidth_ != picture.width || scalerHeight_ != picture.height ||
      scalerFormat_ != picture.format || scalerMatrix_ != matrix || scalerFullRange_ != fullRange ||
      scalerSiting_ != ChromaLocationOf(picture)) {
    scaler_.reset(sws_alloc_context());
    SwsContext* s = scaler_.get();
    // Full chroma interpolation: the chroma of each pixel is interpolated, not repeated.
    const int64_t flags = SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
    // Source and destination have the same size, so only the pixel format changes. The options,
    // siting included, have to be set before sws_init_context, which builds the conversion from
    // them.
    if (!s || av_opt_set_int(s, "srcw", picture.width, 0) < 0 ||
        av_opt_set_int(s, "srch", picture.height, 0) < 0 ||
        av_opt_set_int(s, "src_format", picture.format, 0) < 0 ||
        av_opt_set_int(s, "dstw", picture.width, 0) < 0 ||
        av_opt_set_int(s, "dsth", picture.height, 0) < 0 ||
        av_opt_set_int(s, "dst_format", AV_PIX_FMT_RGBA64, 0) < 0 ||
        av_opt_set_int(s, "sws_flags", flags, 0) < 0 ||
        av_opt_set_int(s, "threads", threads_, 0) < 0 || !SetSiting(s, picture) ||
        sws_init_context(s, nullptr, nullptr) < 0) {
      // Dropping the half-built context makes the next call start afresh instead of matching the
      // old saved values.
      scaler_.reset();
      error = std::string("cannot convert pixel format ") + av_get_pix_fmt_name(format);
      return false;
    }
    const int* coefficients = sws_getCoefficients(matrix);
    // The 1 after the second coefficient table asks for full-range output. Brightness 0 with
    // contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the picture
    // unadjusted.
    sws_setColorspaceDetails(s, coefficients, fullRange, coefficients, 1, 0, 1 << 16, 1 << 16);
    scalerWidth_ = picture.width;
    scalerHeight_ = picture.height;
    scalerFormat_ = picture.format;
    scalerMatrix_ = matrix;
    scalerFullRange_ = fullRange;
    scalerSiting_ = ChromaLocationOf(picture);
  }
  Shape(out, picture.width, picture.height, false);
  // libswscale writes straight into the frame's storage; the buffer reference only lends it.
  const size_t bytes = out.rgba16.size() * sizeof(uint16_t);
  av::Frame target = av::MakeFrame();
  if (!target) {
    error = "out of memory";
    return false;
  }
  // The vector owns this memory, so the free callback does nothing; releasing `target` must not
  // free what rgba16 holds. The vector must not be resized while `target` is in use.
  target->buf[0] = av_buffer_create(reinterpret_cast<uint8_t*>(out.rgba16.data()), bytes,
                                    [](void*, uint8_t*) {}, nullptr, 0);
  if (!target->buf[0]) {
    error = "out of memory";
    return false;
  }
  target->data[0] = target->buf[0]->data;
  // Four channels of two bytes with no padding between rows, as readers of rgba16 expect: 1920
  // pixels take 15360 bytes.
  target->linesize[0] = picture.width * 8;
  target->width = picture.width;
  target->height = picture.height;
  target->format = AV_PIX_FMT_RGBA64;
  const int ret = sws_scale_frame(scaler_.get(), target.get(), &picture);
  if (ret < 0) {
    error = "pixel conversion failed: " + av::ErrorText(ret);
    return false;
  }
  return true;
}

// Has to stay the same test as the one in ConvertYuv that leads to KeepYuv, or callers would be
// told the wrong form.
bool PictureConverter::KeepsPlanar(const AVFrame& picture) const {
  return directYuv_ && IsDirectYuv(AVPixelFormat(picture.format));
}

bool PictureConverter::KeepYuv(const AVFrame& picture, int matrix, bool fullRange,
                               DecodedFrame& out, std::string& error) {
  // For a reference-counted picture the clone shares the buffers and copies no pixels.
  av::Frame kept(av_frame_clone(&picture));
  if (!kept) {
    error = "out of memory";
    return false;
  }
  out.width = picture.width;
  out.height = picture.height;
  out.isFloat = false;
  // Swapping with an empty vector gives the memory back, whereas clear() would keep its capacity
  // allocated beside the planar picture.
  std::vector<uint16_t>().swap(out.rgba16);
  std::vector<float>().swap(out.rgbaF);
  out.planar = std::make_shared<YuvPicture>(std::move(kept), CoefficientsFor(matrix, fullRange));
  return true;
}

}  // namespace velmo
