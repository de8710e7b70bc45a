// Detection a span at a time gives exactly what detection of the whole source gives: on the
// sample clips joined into one source, with a dip through black and a cross-dissolve made
// between them, in every removal mode, for spans from one shot to the whole source; and the
// camera path read a chunk at a time. The thumbnails are sampled from the clips by the host core as the
// analysis samples them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "analysis/cache/analysis_cache.h"
#include "cli/project_source.h"
#include "detect/detection.h"
#include "detect/span_detection.h"
#include "detect/transitions.h"
#include "footage/open_footage.h"

using namespace speed;

namespace {

void AppendClip(const std::string& name, ThumbnailList& gray, ThumbnailList& color) {
  const std::string path = std::string(VELMO_FIXTURES_DIR) + "/" + name;
  std::string error;
  velmo::FootageOptions options;
  std::shared_ptr<velmo::Footage> footage = velmo::OpenFootage(path, options, error);
  ASSERT_NE(footage, nullptr) << path << ": " << error;
  const velmo::Project project = velmo::ProjectForFootage(footage);
  SourceInfo source;
  ASSERT_TRUE(velmo::DescribeLayerSource(project, source, error)) << error;
  velmo::ProjectSampler sampler(project, source, std::make_shared<const GammaTable>(1.0f), nullptr);
  for (int32_t i = 0; i < source.frameCount; ++i) {
    GrayThumbnail g;
    ColorThumbnail c;
    ASSERT_TRUE(sampler.SampleFrame(i, g, c)) << name << " frame " << i;
    gray.push_back(std::move(g));
    color.push_back(std::move(c));
  }
}

std::vector<uint8_t> Mixed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t k, int32_t n) {
  std::vector<uint8_t> out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = uint8_t((int32_t(a[i]) * (n - k) + int32_t(b[i]) * k) / n);
  return out;
}

// The four clips, with a dip (a fade to black over five frames, four black, then a hard cut
// to the picture) between the first two and a dissolve over six frames between the last two.
struct Source {
  ThumbnailList gray, color;
};
const Source& JoinedClips() {
  static const Source source = [] {
    Source s;
    AppendClip("f01_static_cuts.mp4", s.gray, s.color);
    ThumbnailList next, nextColor;
    AppendClip("f02_camera.mp4", next, nextColor);
    const std::vector<uint8_t> blackGray(kGraySize, 0), blackColor(kColorSize, 0);
    const GrayThumbnail lastGray = s.gray.back();
    const ColorThumbnail lastColor = s.color.back();
    for (int32_t k = 1; k <= 5; ++k) {
      s.gray.push_back(Mixed(lastGray, blackGray, k, 5));
      s.color.push_back(Mixed(lastColor, blackColor, k, 5));
    }
    for (int32_t k = 0; k < 4; ++k) {
      s.gray.push_back(blackGray);
      s.color.push_back(blackColor);
    }
    s.gray.insert(s.gray.end(), next.begin(), next.end());
    s.color.insert(s.color.end(), nextColor.begin(), nextColor.end());
    AppendClip("f03_secondary.mp4", s.gray, s.color);
    next.clear();
    nextColor.clear();
    AppendClip("f04_hd_mix.mp4", next, nextColor);
    const GrayThumbnail fromGray = s.gray.back();
    const ColorThumbnail fromColor = s.color.back();
    for (int32_t k = 1; k <= 6; ++k) {
      s.gray.push_back(Mixed(fromGray, next.front(), k, 7));
      s.color.push_back(Mixed(fromColor, nextColor.front(), k, 7));
    }
    s.gray.insert(s.gray.end(), next.begin(), next.end());
    s.color.insert(s.color.end(), nextColor.begin(), nextColor.end());
    return s;
  }();
  return source;
}

SpanReader ReaderOf(const Source& s, int32_t& reads, int32_t& longest) {
  return [&s, &reads, &longest](int32_t first, int32_t end, ThumbnailList& gray, ThumbnailList& color) {
    ++reads;
    longest = std::max(longest, end - first);
    gray.assign(s.gray.begin() + first, s.gray.begin() + end);
    color.assign(s.color.begin() + first, s.color.begin() + end);
    return true;
  };
}

TEST(SpanDetection, GivesTheWholeSourcesAnswerInEveryModeAndSpanSize) {
  const Source& s = JoinedClips();
  ASSERT_FALSE(HasFatalFailure());
  const int32_t n = int32_t(s.gray.size());
  struct Mode {
    const char* name;
    DetectionSettings settings;
  };
  const Mode modes[] = {
      {"off", {kDetectionOff, 0.5, -1, true, false, false}},
      {"smart", {kDetectionActive, 0.5, -1, true, false, false}},
      {"main", {kDetectionActive, 0.5, -1, true, true, false}},
      {"fine", {kDetectionActive, 0.5, -1, true, false, true}},
      {"main-fine", {kDetectionActive, 0.5, -1, true, true, true}},
      {"smart, sensitive, shake 4", {kDetectionActive, 0.9, 4, true, false, false}},
      {"main, cuts unprotected", {kDetectionActive, 0.5, -1, false, true, false}},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    const DrawingList whole = DetectDrawings(s.gray, s.color, mode.settings);
    const std::vector<CameraOffset> path = MeasureCameraPath(s.gray, whole.shotIndex, 12);
    for (int32_t span : {1, 40, 150}) {
      SCOPED_TRACE(span);
      int32_t reads = 0, longest = 0;
      DrawingList spans;
      ASSERT_TRUE(DetectDrawingsBySpans(n, ReaderOf(s, reads, longest), true, mode.settings, UINT64_MAX, spans, span));
      EXPECT_EQ(spans, whole);
    }
    // The camera path is read a chunk at a time, whatever the shots.
    int32_t reads = 0, longest = 0;
    std::vector<CameraOffset> streamed;
    ASSERT_TRUE(MeasureCameraPathBySpans(n, ReaderOf(s, reads, longest), whole.shotIndex, 12, streamed));
    EXPECT_EQ(streamed, path);
    EXPECT_LT(longest, n);
  }
}

TEST(SpanDetection, SpansEndAtCutsThatNoTransitionReaches) {
  // Cuts at 10, 20, ... 90 of a 100-frame source.
  std::vector<uint8_t> cuts(100, 0);
  for (int32_t c = 10; c < 100; c += 10) cuts[size_t(c)] = 1;
  std::vector<double> contrast(100, 50.0);
  struct Case {
    const char* what;
    int32_t spanFrames;
    std::vector<int32_t> blank;  // frames without a picture
    std::vector<int32_t> starts;
    int32_t fadesMeetAt = -1;    // a fade out over 3 frames meets a fade in here, no blank frame
  };
  const Case cases[] = {
      {"a span per shot", 1, {}, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}},
      {"spans of at most 25 frames", 25, {}, {0, 20, 40, 60, 80}},
      {"one span", 100, {}, {0}},
      // A picture-less frame keeps spans from ending at the cuts within 48 frames of it.
      {"a dip at 5", 1, {5}, {0, 60, 70, 80, 90}},
      {"a dip at 52", 1, {52}, {0}},
      {"a dip at 95", 25, {95}, {0, 20, 40}},
      {"fades meeting at 52", 1, {}, {0}, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> withBlanks = contrast;
    for (int32_t f : c.blank) withBlanks[size_t(f)] = kBlankContrast - 0.5;
    for (int32_t k = 1; c.fadesMeetAt >= 0 && k <= 3; ++k) {
      withBlanks[size_t(c.fadesMeetAt - k)] = 50.0 - 12.0 * (4 - k);
      withBlanks[size_t(c.fadesMeetAt + k - 1)] = 50.0 - 12.0 * (4 - k);
    }
    EXPECT_EQ(SpanStarts(cuts, &withBlanks, c.spanFrames), c.starts);
    if (c.blank.empty() && c.fadesMeetAt < 0) {
      EXPECT_EQ(SpanStarts(cuts, nullptr, c.spanFrames), c.starts);
    }
  }
}

TEST(SpanDetection, AReadThatFailsEndsWithoutAnAnswerAndTooLongAShotIsRefused) {
  const Source& s = JoinedClips();
  ASSERT_FALSE(HasFatalFailure());
  const int32_t n = int32_t(s.gray.size());
  const DetectionSettings smart{kDetectionActive, 0.5, -1, true, false, false};
  // A reader that fails its second read, and one that hands over too few frames.
  int32_t reads = 0, ignored = 0;
  const SpanReader real = ReaderOf(s, ignored, ignored);
  const SpanReader failing = [&](int32_t first, int32_t end, ThumbnailList& gray, ThumbnailList& color) {
    return ++reads < 2 && real(first, end, gray, color);
  };
  const SpanReader tooFew = [&](int32_t first, int32_t end, ThumbnailList& gray, ThumbnailList& color) {
    return real(first, end - 1, gray, color);
  };
  DrawingList result;
  EXPECT_FALSE(DetectDrawingsBySpans(n, failing, true, smart, UINT64_MAX, result, 40));
  EXPECT_FALSE(DetectDrawingsBySpans(n, tooFew, true, smart, UINT64_MAX, result, 40));
  std::vector<CameraOffset> path;
  reads = 1;
  EXPECT_FALSE(MeasureCameraPathBySpans(n, failing, DrawingList{}.shotIndex, 12, path));
  EXPECT_FALSE(MeasureCameraPathBySpans(n, tooFew, DrawingList{}.shotIndex, 12, path));

  // The longest span, the longest shot with spans of one shot, must fit the limit.
  ASSERT_TRUE(DetectDrawingsBySpans(n, real, true, smart, UINT64_MAX, result, 1));
  int32_t longest = 0;
  for (int32_t i = 0, run = 0; i < n; ++i) {
    run = i > 0 && result.shotIndex[size_t(i)] == result.shotIndex[size_t(i) - 1] ? run + 1 : 1;
    longest = std::max(longest, run);
  }
  try {
    DetectDrawingsBySpans(n, real, true, smart, uint64_t(longest) * kSpanBytesPerFrame - 1, result, 1);
    ADD_FAILURE() << "not refused";
  } catch (const std::bad_alloc& e) {
    EXPECT_EQ(std::string(e.what()).rfind("detecting the drawings of a shot of " + std::to_string(longest) + " frames needs", 0), 0u)
        << e.what();
  }
  EXPECT_TRUE(DetectDrawingsBySpans(n, real, true, smart, uint64_t(longest) * kSpanBytesPerFrame, result, 1));
}

}  // namespace
