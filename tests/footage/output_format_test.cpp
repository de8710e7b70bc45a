// Which encoder and pixel format each output gets, and the combinations that are refused with
// what works instead.
#include "footage/output_format.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace velmo {
namespace {

// Left at their defaults, codec and pixFmt leave the choice to ChooseOutputFormat: Request(8) for
// a.mp4 gives libx264 with yuv420p. The three trailing flags are told apart by position alone, in
// the order alpha, lossless, odd size, so a new row must spell out the earlier ones to reach a
// later one.
OutputRequest Request(int depth, const std::string& codec = "", const std::string& pixFmt = "", bool alpha = false,
                      bool lossless = false, bool odd = false) {
  OutputRequest q;
  q.depth = depth;
  q.codec = codec;
  q.pixFmt = pixFmt;
  q.sourceAlpha = alpha;
  q.lossless = lossless;
  q.oddSize = odd;
  return q;
}

TEST(OutputFormat, ChoosesByExtensionCodecAndPixelFormat) {
  // A row pairs an output path with a request, and the extension counts as much as the request
  // does. Depth 16 without a codec gives yuv420p10le in .mp4 but rgb48be in .png. An odd size at
  // depth 8 moves libx264 from yuv420p to yuv444p, since 4:2:0 shares one chroma sample among 2 x
  // 2 pixels.
  struct Case {
    const char* path;
    OutputRequest request;
    const char* encoder;
    const char* pixels;
    // Whether the output carries alpha, which takes both a source that has it and a pixel format
    // that holds it. With an alpha source, prores4444 still gives false when yuv444p10le is asked
    // for by name.
    bool alpha;
  } cases[] = {
      // The defaults that renders had before --codec: unchanged.
      {"a.mp4", Request(8), "libx264", "yuv420p", false},
      {"a.mp4", Request(8, "", "", false, false, true), "libx264", "yuv444p", false},
      {"a.mp4", Request(16), "libx264", "yuv420p10le", false},
      {"a.mp4", Request(8, "", "", false, true), "libx264rgb", "rgb24", false},
      {"a.mkv", Request(8), "libx264", "yuv420p", false},
      {"a.mkv", Request(8, "", "", false, true), "ffv1", "bgr0", false},
      {"a.mkv", Request(32), "ffv1", "gbrp16le", false},
      {"a.mov", Request(8, "", "", false, true), "libx264rgb", "rgb24", false},
      {"f_%04d.png", Request(8), "png", "rgb24", false},
      {"f_%04d.png", Request(16), "png", "rgb48be", false},
      {"f_%04d.exr", Request(32), "exr", "gbrpf32le", false},
      {"f_%04d.tif", Request(16), "tiff", "rgb48le", false},
      // .mov is ProRes 422 HQ, and 4444 with alpha when the source has alpha.
      {"a.mov", Request(8), "prores_ks", "yuv422p10le", false},
      {"a.mov", Request(32, "", "", true), "prores_ks", "yuva444p10le", true},
      // Alpha kept where the format holds it, and not where it cannot.
      {"a.mkv", Request(16, "", "", true), "ffv1", "gbrap16le", true},
      {"f_%04d.png", Request(8, "", "", true), "png", "rgba", true},
      {"f_%04d.exr", Request(16, "", "", true), "exr", "gbrapf32le", true},
      {"a.mp4", Request(8, "", "", true), "libx264", "yuv420p", false},
      {"a.mov", Request(16, "prores", "", true), "prores_ks", "yuv422p10le", false},
      // Asked for by name.
      {"a.mp4", Request(16, "h265"), "libx265", "yuv420p10le", false},
      {"a.mkv", Request(8, "prores4444"), "prores_ks", "yuv444p10le", false},
      {"a.mkv", Request(16, "ffv1", "yuv444p10le"), "ffv1", "yuv444p10le", false},
      {"a.mov", Request(16, "h264", "yuv422p10le"), "libx264", "yuv422p10le", false},
      {"a.mov", Request(16, "prores4444", "yuv444p10le", true), "prores_ks", "yuv444p10le", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.request.codec + " " + c.request.pixFmt + " depth " +
                 std::to_string(c.request.depth));
    std::string error;
    const std::optional<OutputFormat> f = ChooseOutputFormat(c.path, c.request, error);
    // Must be an ASSERT, because the lines below dereference the optional. A failure ends the
    // test, so the rows after it are not tried.
    ASSERT_TRUE(f) << error;
    EXPECT_EQ(f->encoder, c.encoder);
    // Compares the characters of FFmpeg's own name for the format, so a mismatch prints two
    // readable names instead of two enum numbers.
    EXPECT_STREQ(av_get_pix_fmt_name(f->pixels), c.pixels);
    EXPECT_EQ(f->alpha, c.alpha);
  }
}

// Each refusal names what can be done instead.
TEST(OutputFormat, RefusesWhatCannotBeWrittenAndNamesWhatWorks) {
  // The rows cover conflicts at different stages: codec against container, alpha or pixel format
  // against codec, depth against EXR, lossless against codec or container, and an unknown pixel
  // format or extension. For example, .exr is accepted at depth 32 and refused at depth 8.
  struct Case {
    const char* path;
    OutputRequest request;
    // Fragments that must all occur in the error, in any order. The wording between them is free
    // to change, but codec names, extensions and options listed here are part of what the user is
    // told.
    std::vector<const char*> words;
  } cases[] = {
      {"a.mp4", Request(16, "prores"), {"ProRes 422 HQ cannot be written to .mp4", ".mov, .mkv", "h264, h265"}},
      {"a.mp4", Request(8, "ffv1"), {"FFV1 cannot be written to .mp4", ".mkv"}},
      {"f_%04d.exr", Request(32, "png"), {"PNG cannot be written to .exr", ".png"}},
      {"a.mp4", Request(8, "h264", "yuva420p"), {"H.264 cannot hold alpha", "prores4444 (.mov, .mkv), ffv1 (.mkv), png and exr"}},
      {"a.mov", Request(16, "prores", "yuva444p10le"), {"ProRes 422 HQ cannot hold alpha", "prores4444"}},
      {"f_%04d.exr", Request(8), {"EXR", "--depth 32", "png"}},
      {"a.exr", Request(8, "exr"), {"EXR", "--depth 32"}},
      {"a.mov", Request(8, "prores", "", false, true), {"not lossless", "ffv1 (.mkv)"}},
      {"a.mp4", Request(16, "", "", false, true), {"needs a .mkv output"}},
      {"a.mp4", Request(8, "h265", "rgb24"), {"not one h265 can write", "yuv420p10le"}},
      {"a.mp4", Request(8, "h264", "nonsense"), {"no pixel format", "yuv420p"}},
      {"a.avi", Request(8), {"unsupported output type", ".mp4, .mov, .mkv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.request.codec + " " + c.request.pixFmt);
    std::string error;
    EXPECT_FALSE(ChooseOutputFormat(c.path, c.request, error));
    // EXPECT rather than ASSERT, so one run lists every missing fragment together with the full
    // message.
    for (const char* w : c.words) EXPECT_NE(error.find(w), std::string::npos) << "missing '" << w << "' in: " << error;
  }
}

}  // namespace
}  // namespace velmo
