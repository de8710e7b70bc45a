/*
 * Turns an output path and the render's options into one encoder setup, or refuses them with a
 * one-line reason. A static table says which extensions and pixel formats each codec may have;
 * ChooseOutputFormat picks a row by --codec or by extension, fills in that codec's defaults, then
 * applies --pix-fmt and --lossless in that order. The size check comes after those steps because
 * it judges the final pixel format, not the first guess. Nothing is kept between calls but
 * constant tables.
 */
#include "output_format.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>

#include "image_sequence.h"

namespace velmo {

namespace {

// What each --codec takes: the extensions it may be written to and the pixel formats it can
// be asked for (the first of each depth class is its default).
struct CodecRule {
  // DefaultPixels, CheckSize and ApplyLossless compare this spelling as text too, so a codec
  // cannot be renamed here alone.
  const char* name;
  const char* label;  // as messages name it
  std::vector<std::string> extensions;
  // Read only to check --pix-fmt and to list the choices in messages. DefaultPixels names its
  // formats itself, so a default changed in one place does not follow in the other.
  std::vector<AVPixelFormat> formats;
};

const std::vector<CodecRule>& Rules() {
  static const std::vector<CodecRule> rules = {
      {"h264", "H.264", {"mp4", "mov", "mkv"},
       {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P10LE,
        AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE}},
      {"h265", "H.265", {"mp4", "mov", "mkv"},
       {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P10LE,
        AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV420P12LE, AV_PIX_FMT_YUV444P12LE}},
      {"prores", "ProRes 422 HQ", {"mov", "mkv"}, {AV_PIX_FMT_YUV422P10LE}},
      {"prores4444", "ProRes 4444", {"mov", "mkv"}, {AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUVA444P10LE}},
      {"ffv1", "FFV1", {"mkv"},
       {AV_PIX_FMT_BGR0, AV_PIX_FMT_BGRA, AV_PIX_FMT_GBRP16LE, AV_PIX_FMT_GBRAP16LE, AV_PIX_FMT_GBRP10LE,
        AV_PIX_FMT_GBRP12LE, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P10LE,
        AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUVA444P10LE, AV_PIX_FMT_YUV444P16LE,
        AV_PIX_FMT_YUVA444P16LE}},
      {"png", "PNG", {"png"}, {AV_PIX_FMT_RGB24, AV_PIX_FMT_RGBA, AV_PIX_FMT_RGB48BE, AV_PIX_FMT_RGBA64BE}},
      {"exr", "EXR", {"exr"}, {AV_PIX_FMT_GBRPF32LE, AV_PIX_FMT_GBRAPF32LE}},
      {"tiff", "TIFF", {"tif", "tiff"},
       {AV_PIX_FMT_RGB24, AV_PIX_FMT_RGBA, AV_PIX_FMT_RGB48LE, AV_PIX_FMT_RGBA64LE}},
  };
  return rules;
}

// The pointer leads into the static table and stays valid for the whole run; null means that no
// codec has this name.
const CodecRule* RuleFor(const std::string& name) {
  for (const CodecRule& r : Rules())
    if (name == r.name) return &r;
  return nullptr;
}

// Goes by FFmpeg's alpha flag, not by the number of bytes: BGR0 has a fourth byte but no flag and
// counts as opaque, BGRA has both. An unknown format has no descriptor and counts as opaque too.
bool HasAlpha(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
}

std::string Join(const std::vector<std::string>& words, const std::string& sep) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : sep) + w;
  return out;
}

// For messages: {"mov", "mkv"} becomes ".mov, .mkv".
std::string Dotted(const std::vector<std::string>& exts) {
  std::vector<std::string> d;
  for (const std::string& e : exts) d.push_back("." + e);
  return Join(d, ", ");
}

// The codecs an extension takes, as a phrase for messages.
std::string CodecsFor(const std::string& ext) {
  std::vector<std::string> names;
  // The "tiff" row is passed over because ChooseOutputFormat refuses that name as a --codec, so a
  // message must not offer it.
  for (const CodecRule& r : Rules())
    if (std::find(r.extensions.begin(), r.extensions.end(), ext) != r.extensions.end() &&
        std::string(r.name) != "tiff")
      names.push_back(r.name);
  return Join(names, ", ");
}

std::string FormatNames(const CodecRule& r) {
  std::vector<std::string> names;
  for (AVPixelFormat f : r.formats) names.push_back(av_get_pix_fmt_name(f));
  return Join(names, ", ");
}

const char* kAlphaCodecs = "prores4444 (.mov, .mkv), ffv1 (.mkv), png and exr";

std::string SizeText(const OutputRequest& q) { return std::to_string(q.width) + "x" + std::to_string(q.height); }

// Sizes the chosen pixels cannot hold, or the encoder cannot write correctly: false with why
// and what works.
bool CheckSize(const CodecRule& r, const OutputRequest& q, const OutputFormat& f, std::string& error) {
  // 0 stands for a size not yet known, so a caller can have the other checks made before it has
  // opened the source.
  if (q.width <= 0 || q.height <= 0) return true;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f.pixels);
  const std::string codec = r.name;
  // RGB formats are left out, so H.264 RGB from --lossless passes at odd sizes.
  if ((codec == "h264" || codec == "h265") && d && !(d->flags & AV_PIX_FMT_FLAG_RGB)) {
    const bool halfWidth = d->log2_chroma_w > 0, halfHeight = d->log2_chroma_h > 0;
    // The descriptor's chroma shifts tell which sides are halved: yuv420p halves both, so
    // 1920x1081 is refused; yuv422p halves only the width, so 1920x1081 passes and 1921x1080 does
    // not.
    if ((halfWidth && (q.width & 1)) || (halfHeight && (q.height & 1))) {
      error = std::string(r.label) + " in " + av_get_pix_fmt_name(f.pixels) + " needs an even " +
              (halfHeight ? "width and height" : "width") + ", and the output is " + SizeText(q) +
              "; without --pix-fmt it is written 4:4:4, which holds any size";
      return false;
    }
  }
  // The chroma shift keeps this to 4:2:2: ProRes 4444 has a profile as well, but full-width
  // chroma. For a width of 1921, 1921 % 16 is 1 and the message offers 1920 and 1922; for a width
  // of 1 only 2 is offered, since 0 is no width.
  if (f.proresProfile >= 0 && d && d->log2_chroma_w > 0 && q.width % 16 == 1) {
    const int32_t below = q.width - 1, above = q.width + 1;
    error = std::string(r.label) + " cannot write frames " + std::to_string(q.width) +
            (q.width == 1 ? " pixel" : " pixels") + " wide: FFmpeg's encoder garbles the colours of widths of 16n+1 (1, 17, 33, ...); " +
            (below >= 2 ? "the nearest it writes correctly are " + std::to_string(below) + " and " + std::to_string(above)
                        : "the smallest it writes correctly is " + std::to_string(above)) +
            ", and --codec prores4444 writes any size";
    return false;
  }
  return true;
}

// The codec's own pixel format for the render's depth, the source's alpha and the frame size.
OutputFormat DefaultPixels(const CodecRule& r, const OutputRequest& q) {
  // Depths 16 and 32 share one set of formats; only 8 has its own.
  const bool deep = q.depth != 8;
  // The OR has its lowest bit set when either side is odd: 1920x1081 is odd, 1920x1080 is not.
  // Sizes still at 0 count as even.
  const bool oddSize = (q.width | q.height) & 1;
  const bool alpha = q.sourceAlpha;
  OutputFormat f;
  f.codec = r.name;
  const std::string c = r.name;
  if (c == "h264" || c == "h265") {
    f.encoder = c == "h264" ? "libx264" : "libx265";
    f.x264 = c == "h264";
    f.x265 = c == "h265";
    if (deep)
      f.pixels = oddSize ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV420P10LE;
    else
      f.pixels = oddSize ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
    // ChooseOutputFormat drops this note again when --pix-fmt or --lossless was given.
    if (oddSize) {
      f.note = std::string("pictures: ") + r.label + " 4:4:4 (" + av_get_pix_fmt_name(f.pixels) +
               "), which fewer players read than 4:2:0: 4:2:0 needs an even width and height, and the output is " +
               SizeText(q);
    }
    // H.264's own formats went through libswscale before, except 8-bit 4:2:0.
    f.swscaleYuv = f.x264 && f.pixels != AV_PIX_FMT_YUV420P;
  } else if (c == "prores" || c == "prores4444") {
    f.encoder = "prores_ks";
    f.proresProfile = c == "prores" ? 3 : 4;
    // ProRes 422 gets the same format with or without source alpha; the loss shows later, when
    // ChooseOutputFormat works out `alpha` from the pixels.
    f.pixels = c == "prores" ? AV_PIX_FMT_YUV422P10LE : alpha ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUV444P10LE;
  } else if (c == "ffv1") {
    f.encoder = "ffv1";
    if (deep)
      f.pixels = alpha ? AV_PIX_FMT_GBRAP16LE : AV_PIX_FMT_GBRP16LE;
    else
      f.pixels = alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
  } else if (c == "png") {
    f.encoder = "png";
    f.pixels = deep ? (alpha ? AV_PIX_FMT_RGBA64BE : AV_PIX_FMT_RGB48BE) : (alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24);
  } else if (c == "tiff") {
    f.encoder = "tiff";
    f.pixels = deep ? (alpha ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGB48LE) : (alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24);
  } else {
    // Reached by every name not tested above, so a codec added to the table needs its own branch
    // here or it is set up as EXR.
    f.encoder = "exr";
    f.pixels = alpha ? AV_PIX_FMT_GBRAPF32LE : AV_PIX_FMT_GBRPF32LE;
  }
  return f;
}

// The codec an extension gets when none is asked for.
const CodecRule* DefaultCodec(const std::string& ext, const OutputRequest& q) {
  if (ext == "mp4") return RuleFor("h264");
  // Lossless .mov stays H.264 RGB, as before ProRes became its default.
  if (ext == "mov") return RuleFor(q.lossless ? "h264" : q.sourceAlpha ? "prores4444" : "prores");
  // Either a deep render or --lossless is enough for FFV1; only a plain 8-bit .mkv gets H.264.
  if (ext == "mkv") return RuleFor(q.depth != 8 || q.lossless ? "ffv1" : "h264");
  if (ext == "png") return RuleFor("png");
  if (ext == "exr") return RuleFor("exr");
  if (ext == "tif" || ext == "tiff") return RuleFor("tiff");
  return nullptr;
}

// The lossless forms: FFV1, H.264 RGB at 8 bits, and the image formats (PNG, TIFF and EXR are
// exact by nature).
bool ApplyLossless(const std::string& ext, const OutputRequest& q, OutputFormat& f, std::string& error) {
  // Runs after ApplyPixFmt, and leaves the pixels of FFV1 and of image files as chosen there or by
  // default.
  if (f.codec == "ffv1" || !f.video) return true;
  // An explicit --pix-fmt rules this form out, since switching to RGB would silently override what
  // was asked for.
  if (f.codec == "h264" && q.depth == 8 && q.pixFmt.empty()) {
    f.encoder = "libx264rgb";
    f.pixels = AV_PIX_FMT_RGB24;
    f.qpZero = true;
    f.swscaleYuv = false;
    return true;
  }
  // Only when the extension chose H.264, as for a 16-bit .mp4: the user named no codec, so the
  // message points to another container rather than to a codec name they never typed.
  if (f.codec == "h264" && q.codec.empty() && q.depth != 8) {
    error = "lossless video at 16 or 32 bits needs a .mkv output (FFV1)";
    return false;
  }
  error = "--lossless: " + f.codec + (q.pixFmt.empty() ? "" : " with --pix-fmt " + q.pixFmt) + " in ." + ext +
          " is not lossless; lossless outputs are ffv1 (.mkv), h264 at --depth 8 (.mp4, .mov, .mkv), png and exr";
  return false;
}

bool ApplyPixFmt(const CodecRule& r, const OutputRequest& q, OutputFormat& f, std::string& error) {
  // FFmpeg also tries the name with the machine's byte order added, so on a little-endian machine
  // yuv420p10 is found as yuv420p10le.
  const AVPixelFormat asked = av_get_pix_fmt(q.pixFmt.c_str());
  if (asked == AV_PIX_FMT_NONE) {
    error = "--pix-fmt " + q.pixFmt + " is no pixel format; " + r.name + " takes " + FormatNames(r);
    return false;
  }
  if (std::find(r.formats.begin(), r.formats.end(), asked) == r.formats.end()) {
    if (HasAlpha(asked)) {
      error = std::string(r.label) + " cannot hold alpha (--pix-fmt " + q.pixFmt + "); alpha is kept by " +
              kAlphaCodecs;
    } else {
      error = "--pix-fmt " + q.pixFmt + " is not one " + r.name + " can write; it takes " + FormatNames(r);
    }
    return false;
  }
  f.pixels = asked;
  // DefaultPixels may have set this for its own choice of H.264 pixels; a format asked for by name
  // does not take that path.
  f.swscaleYuv = false;
  return true;
}

}  // namespace

bool IsVideoExtension(const std::string& ext) { return ext == "mp4" || ext == "mov" || ext == "mkv"; }

bool IsImageExtension(const std::string& ext) {
  return ext == "png" || ext == "tif" || ext == "tiff" || ext == "exr";
}

bool ContainerHoldsSound(const std::string& path) {
  return !IsSequencePattern(path) && IsVideoExtension(LowerExtension(path));
}

const std::vector<std::string>& CodecNames() {
  // These are the names a user may type, so "tiff" is missing although the table has it. A codec
  // added to the table has to be added here to appear in messages.
  static const std::vector<std::string> names = {"h264", "h265", "prores", "prores4444", "ffv1", "png", "exr"};
  return names;
}

std::optional<OutputFormat> ChooseOutputFormat(const std::string& path, const OutputRequest& q,
                                               std::string& error) {
  const std::string ext = LowerExtension(path);
  // A numbered pattern is never video, so a pattern ending in .mp4 is refused just below.
  const bool video = !IsSequencePattern(path) && IsVideoExtension(ext);
  if (!video && !IsImageExtension(ext)) {
    error = "unsupported output type for " + path + " (use .mp4, .mov, .mkv or an image pattern)";
    return std::nullopt;
  }
  if (IsSequencePattern(path) && !IsImageExtension(ext)) {
    error = "unsupported image type for " + path + " (use .png, .tif, .tiff or .exr)";
    return std::nullopt;
  }
  const CodecRule* rule = q.codec.empty() ? DefaultCodec(ext, q) : RuleFor(q.codec);
  // Without --codec the rule is never null here: DefaultCodec has an answer for each extension let
  // through above. Only a mistyped or internal codec name ends here.
  if (!rule || (!q.codec.empty() && std::string(rule->name) == "tiff")) {
    error = "--codec " + q.codec + " is unknown; use one of " + Join(CodecNames(), ", ");
    return std::nullopt;
  }
  if (std::find(rule->extensions.begin(), rule->extensions.end(), ext) == rule->extensions.end()) {
    error = std::string(rule->label) + " cannot be written to ." + ext + " (it goes in " + Dotted(rule->extensions) +
            "); ." + ext + " takes " + CodecsFor(ext);
    return std::nullopt;
  }
  if (std::string(rule->name) == "exr" && q.depth == 8) {
    error = "EXR holds floating-point pictures, not an 8-bit render: add --depth 32 (or 16), or write "
            "8 bits to png, tiff or a video";
    return std::nullopt;
  }
  // The order matters from here on: each step may overwrite `pixels` or `encoder` set by the one
  // before.
  OutputFormat f = DefaultPixels(*rule, q);
  f.video = video;
  if (!q.pixFmt.empty() && !ApplyPixFmt(*rule, q, f, error)) return std::nullopt;
  if (q.lossless && !ApplyLossless(ext, q, f, error)) return std::nullopt;
  if (!q.pixFmt.empty() || q.lossless) f.note.clear();  // what was asked for needs no note
  // For an 8-bit lossless H.264 output of 1921x1081, the pixels are RGB by now and the size
  // passes.
  if (!CheckSize(*rule, q, f, error)) return std::nullopt;
  // Worked out last, from the final pixels: a source with alpha written as yuv420p gives false,
  // and so does an opaque source written as BGRA.
  f.alpha = q.sourceAlpha && HasAlpha(f.pixels);
  return f;
}

}  // namespace velmo
