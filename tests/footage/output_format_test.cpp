// Which encoder and pixel format each output gets, and the combinations that are refused with
// what works instead.
#include "footage/output_format.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace velmo {
namespace {

// Checks ChooseOutputFormat, which turns a path and an OutputRequest into an encoder, a pixel
// format, an alpha flag and an optional note, or else into an error text. Request and Sized build
// the inputs, and each test walks a table of them: one for accepted choices, one for refusals, one
// for picture sizes where either can happen. Messages are matched by fragments rather than whole,
// so their wording can change around the parts that matter. To cover a new combination, add a row
// to the table whose outcome it shares.
OutputRequest Request(int depth, const std::string& codec = "", const std::string& pixFmt = "", bool alpha = false,
                      bool lossless = false, bool odd = false) {
  OutputRequest q;
  q.depth = depth;
  q.codec = codec;
  q.pixFmt = pixFmt;
  q.sourceAlpha = alpha;
  q.lossless = lossless;
  // Without this flag the size stays whatever OutputRequest starts with. 65x37 is odd in both
  // directions, which 4:2:0 cannot halve, so the 8-bit .mp4 row that sets it expects yuv444p where
  // the plain one expects yuv420p.
  if (odd) {
    q.width = 65;
    q.height = 37;
  }
  return q;
}

// Takes the request by value and hands the changed copy back, so it can wrap Request(...) inside a
// table row. It replaces both dimensions, including any that the odd flag had set.
OutputRequest Sized(OutputRequest q, int32_t width, int32_t height) {
  q.width = width;
  q.height = height;
  return q;
}

TEST(OutputFormat, ChoosesByExtensionCodecAndPixelFormat) {
  struct Case {
    const char* path;
    OutputRequest request;
    const char* encoder;
    const char* pixels;
    // The alpha expected in the output, not the source's: an .mp4 from a source with alpha expects
    // false, and so does prores4444 when yuv444p10le is asked for by name.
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
    // Names the failing row. Alpha, lossless and size are not in the text, so the 8-bit .mp4 rows
    // that differ only in those print the same trace; the encoder and pixel format in the failure
    // tell them apart.
    SCOPED_TRACE(std::string(c.path) + " " + c.request.codec + " " + c.request.pixFmt + " depth " +
                 std::to_string(c.request.depth));
    std::string error;
    const std::optional<OutputFormat> f = ChooseOutputFormat(c.path, c.request, error);
    // Must be an ASSERT, since the lines below dereference f. A refusal here ends the whole test,
    // leaving later rows unchecked, and prints the reason given.
    ASSERT_TRUE(f) << error;
    EXPECT_EQ(f->encoder, c.encoder);
    // Compares the characters of FFmpeg's own name for the format, so a row spells it as FFmpeg
    // does, byte order included: 16-bit PNG is rgb48be but 16-bit TIFF rgb48le.
    EXPECT_STREQ(av_get_pix_fmt_name(f->pixels), c.pixels);
    EXPECT_EQ(f->alpha, c.alpha);
  }
}

// Each refusal names what can be done instead.
TEST(OutputFormat, RefusesWhatCannotBeWrittenAndNamesWhatWorks) {
  struct Case {
    const char* path;
    OutputRequest request;
    // Every fragment must occur in the error, in any order and with matching case: "PNG" is the
    // codec's title, "png" the name to ask for.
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
    // Declared afresh for each row, so that text left by an earlier refusal cannot satisfy this
    // one's fragments.
    std::string error;
    EXPECT_FALSE(ChooseOutputFormat(c.path, c.request, error));
    for (const char* w : c.words) EXPECT_NE(error.find(w), std::string::npos) << "missing '" << w << "' in: " << error;
  }
}

// Sizes a format cannot hold, or its encoder cannot write correctly, are refused with what
// works; where the default must leave 4:2:0 for the size, a note says so.
TEST(OutputFormat, SizesAreHeldWrittenCorrectlyOrRefused) {
  // The ProRes 422 HQ refusals turn on a width of 16n+1: 17, 33 and 1921 (16 * 120 + 1) are
  // refused, while 18 passes. Width 1 is the n = 0 case, with no narrower neighbour to offer, so
  // its message names just 2. ProRes 4444 takes both 1 and 17. The limits belong to encoder and
  // format together: FFV1 accepts yuv420p at 65x37, H.264 does not.
  struct Case {
    const char* path;
    OutputRequest request;
    const char* pixels;  // nullptr: refused
    std::vector<const char*> words;  // in the note (none: no note), or in the refusal
  } cases[] = {
      {"a.mp4", Sized(Request(8), 64, 36), "yuv420p", {}},
      {"a.mp4", Sized(Request(8), 65, 37), "yuv444p", {"4:4:4", "4:2:0 needs an even width and height", "65x37"}},
      {"a.mp4", Sized(Request(16), 64, 37), "yuv444p10le", {"4:4:4", "64x37"}},
      {"a.mkv", Sized(Request(8, "h265"), 3, 2), "yuv444p", {"H.265 4:4:4"}},
      {"a.mp4", Sized(Request(8, "", "yuv444p"), 65, 37), "yuv444p", {}},
      {"a.mp4", Sized(Request(8, "h264", "yuv422p"), 64, 37), "yuv422p", {}},
      {"a.mp4", Sized(Request(8, "h264", "yuv420p"), 65, 37), nullptr, {"needs an even width and height", "65x37", "4:4:4"}},
      {"a.mp4", Sized(Request(8, "h265", "yuv422p10le"), 65, 36), nullptr, {"needs an even width,", "65x36"}},
      {"a.mkv", Sized(Request(8, "ffv1", "yuv420p"), 65, 37), "yuv420p", {}},
      {"a.mov", Sized(Request(8), 18, 4), "yuv422p10le", {}},
      {"a.mov", Sized(Request(8), 17, 4), nullptr, {"ProRes 422 HQ", "17 pixels wide", "16n+1", "16 and 18", "prores4444"}},
      {"a.mov", Sized(Request(16), 1921, 1080), nullptr, {"1920 and 1922"}},
      {"a.mov", Sized(Request(8), 1, 1), nullptr, {"1 pixel wide", "the smallest it writes correctly is 2"}},
      {"a.mkv", Sized(Request(8, "prores"), 33, 2), nullptr, {"16n+1"}},
      {"a.mov", Sized(Request(8, "prores4444"), 1, 1), "yuv444p10le", {}},
      {"a.mov", Sized(Request(8, "", "", true), 17, 4), "yuva444p10le", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.request.codec + " " + c.request.pixFmt + " " +
                 std::to_string(c.request.width) + "x" + std::to_string(c.request.height));
    std::string error;
    const std::optional<OutputFormat> f = ChooseOutputFormat(c.path, c.request, error);
    // Checks acceptance and refusal at once. Past this line f holds a value exactly when c.pixels
    // is not null, which the string comparison below relies on.
    ASSERT_EQ(bool(f), c.pixels != nullptr) << error;
    // Lets one loop check both outcomes: the note of an accepted row or the error of a refused
    // one.
    const std::string text = f ? f->note : error;
    if (f) {
      EXPECT_STREQ(av_get_pix_fmt_name(f->pixels), c.pixels);
      // Fails both ways, on a missing note and on an unexpected one. At 65x37 the default's move
      // to yuv444p must be explained, but yuv444p asked for by name must bring no note.
      EXPECT_EQ(f->note.empty(), c.words.empty()) << f->note;
    }
    for (const char* w : c.words) EXPECT_NE(text.find(w), std::string::npos) << "missing '" << w << "' in: " << text;
  }
}

}  // namespace
}  // namespace velmo
