/*
 * Runs the source analysis and its cache against a simulated host, checking which frames are
 * rendered and when, what is logged and what is released. A test describes the source inside one
 * host call, then analyses it through a sampler inside another. The cache in the shared module
 * state either answers with its entry, after at most one probe render, or samples the whole source
 * anew. Render counts tell the two apart, so tests reset the render log before a call they
 * measure. Tests without the fixture cover the render time, the downsample and the probe
 * comparison.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "analysis/cache/analysis_cache.h"
#include "analysis/render_frame.h"
#include "analysis/sampling.h"
#include "common/log_sink.h"
#include "core/host.h"
#include "host/module_state.h"
#include "host/source.h"
#include "support/footage.h"
#include "support/temp_dir.h"

using namespace speed;

namespace {

using testing_support::MakeFlatFootage;

// Frame `frame`'s gray thumbnail as the analysis keeps it.
GrayThumbnail GrayOf(const SourceAnalysis& a, int32_t frame) {
  GrayThumbnail gray;
  EXPECT_TRUE(a.thumbs->ReadGray(frame, gray, nullptr));
  return gray;
}

// Gives each test its own host, log and empty temporary state. The default source has 48 frames of
// 320 x 180, which is where the render counts of 48 come from.
class AnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.pluginId.store(velmo::Host::kPluginId);
    host.project() = velmo::ProjectForFootage(MakeFlatFootage(48, 320, 180));
  }
  // Runs after a failed assertion too, so every early exit is checked for leaks. It sees only the
  // fixture's host; a test that makes another host has to repeat these checks itself.
  void TearDown() override {
    EXPECT_EQ(host.suites().Outstanding(), 0);
    EXPECT_EQ(host.aegp().LiveOptions(), 0);
    EXPECT_EQ(host.aegp().LiveReceipts(), 0);
  }
  // The result is a snapshot: tests change its fields to pose as a retimed source while the host's
  // project stays as it is.
  SourceInfo Describe() {
    velmo::Host::ScopedCall call(host);
    SourceInfo info;
    EXPECT_TRUE(DescribeSource(state, call.in(), info));
    return info;
  }
  // The source's analysis, sampled through `on` (the fixture's host by default).
  std::shared_ptr<SourceAnalysis> Analyze(const SourceInfo& info, int32_t probe = 0, velmo::Host* on = nullptr) {
    // Declared before the sampler, which is handed this call's data, so the call is still open
    // when the sampler is destroyed.
    velmo::Host::ScopedCall call(on ? *on : host);
    HostFrameSampler sampler({call.in(), velmo::Host::kPluginId, log}, info,
                             state.gammaTables.TableFor(1.0f));
    return state.analysisCache.AnalyzeSource(info, probe, sampler, log);
  }
  // Log lines other than the source description's.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const auto& l : log.Messages()) {
      // Searching backwards from position 0 can only match at the very start, so this is a prefix
      // test. A line such as "source 1 changed" lacks the colon and is kept.
      if (l.rfind("source 1: ", 0) != 0 && l.rfind("working space", 0) != 0) out.push_back(l);
    }
    return out;
  }
  bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

  testing_support::TempDir tmp;
  MemoryLog log;
  // Built from the log, so the log must stay declared above it.
  ModuleState state{log};
  velmo::Host host;
};

TEST(RenderTime, IsAQuarterFrameAfterTheStart) {
  struct Case {
    A_Time frameDuration;
    int32_t frame;
    A_Time want;
  };
  // The quarter is cut to a whole unit: frame 10 of 1001/24000 starts at 10,010 and adds 250,
  // giving 10,260; a duration of 41,667 adds 10,416.
  const Case cases[] = {
      {{1001, 24000}, 10, {10260, 24000}},
      {{41667, 1000000}, 0, {10416, 1000000}},
      {{41667, 1000000}, 51538, {2147444262, 1000000}},  // the last frame that fits as it is
      {{1000000, 1000000}, 2400, {9601, 4}},              // 2,400.25 s: exact in a coarser scale
  };
  for (const Case& c : cases) {
    const std::optional<A_Time> t = RenderTimeOf(c.frameDuration, c.frame);
    ASSERT_TRUE(t) << c.frame;
    EXPECT_EQ(t->value, c.want.value) << c.frame;
    EXPECT_EQ(t->scale, c.want.scale) << c.frame;
  }
}

TEST(RenderTime, StaysInsideItsFrameOverADayOfFootage) {
  // Past 35 minutes a microsecond value no longer fits; the time moves to a coarser scale
  // and must still lie a quarter into the same frame, never wrapped.
  for (const int32_t d : {41667, 41708, 33367, 16683, 1000}) {
    // The count at the shortest duration, 86,400,000 frames of 1,000 microseconds, still fits 32
    // bits. Frame 51,000 at 41,667 lies just below the 32-bit limit of the time value, so that run
    // crosses it early.
    const int32_t frames = int32_t(86400.0 * 1000000.0 / d);
    for (int32_t frame = 51000; frame <= frames; frame += 997) {
      const std::optional<A_Time> t = RenderTimeOf({d, 1000000}, frame);
      ASSERT_TRUE(t) << d << " " << frame;
      const double micros = double(t->value) * 1000000.0 / double(t->scale);
      // The integer division allows for the cut quarter: with 41,667 the time must lie from 10,416
      // up to, but not including, 20,833 microseconds into the frame.
      EXPECT_GE(micros, double(frame) * d + d / 4) << d << " " << frame;
      EXPECT_LT(micros, double(frame) * d + d / 2) << d << " " << frame;
    }
  }
}

// The factor never drops below 1, even for a source one pixel wide; a width of 1000 does not yet
// reach 2.
TEST(AnalysisDownsampleTest, FollowsTheSourceWidth) {
  EXPECT_EQ(AnalysisDownsample(1920), 3);
  EXPECT_EQ(AnalysisDownsample(1280), 2);
  EXPECT_EQ(AnalysisDownsample(1000), 1);
  EXPECT_EQ(AnalysisDownsample(1), 1);
}

TEST_F(AnalysisTest, RendersEachFrameOnceAtItsQuarterTime) {
  host.project() = velmo::ProjectForFootage(MakeFlatFootage(12, 64, 36, {24000, 1001}));
  const SourceInfo info = Describe();
  std::shared_ptr<SourceAnalysis> a = Analyze(info);
  ASSERT_NE(a, nullptr);
  const auto times = host.aegp().RenderedTimes();
  ASSERT_EQ(times.size(), 12u);
  // At 24000/1001 frames a second a frame lasts 41,708 whole microseconds and a quarter of it
  // 10,427, so frame 10 is rendered at 427,507.
  EXPECT_EQ(times[10].value, 41708 * 10 + 10427);
  EXPECT_EQ(times[10].scale, 1000000u);
  ThumbnailList gray, color;
  ASSERT_TRUE(a->thumbs->Read(0, 12, gray, color, nullptr));
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(gray[size_t(i)].size(), kGraySize);
    ASSERT_EQ(color[size_t(i)].size(), kColorSize);
  }
  // Frame i is a flat grey (i * 997) / 65535: its thumbnail shows that level.
  const int level = int((7 * 997) * 32768.0 / 65535.0 + 0.5);
  // For frame 7 the level 6,979 of 65,535 becomes 3,490 of 32,768, which rounds to the byte 27.
  EXPECT_EQ(gray[7][0], uint8_t(float(level) / 32768.0f * 255.0f + 0.5f));
}

struct RenderFailure {
  const char* name;
  std::function<void(velmo::Host&)> setUp;
  // Null when the closing "could not render" line is the only one expected.
  const char* line;  // the first log line
};

TEST_F(AnalysisTest, EveryRenderFailureReleasesWhatItTookAndLogs) {
  auto missing = [](const char* suite) {
    return [suite](velmo::Host& h) { h.suites().SetMissing(suite); };
  };
  // In the suite lines a 0 marks the suite the case takes away and a 1 each of the other two.
  const RenderFailure cases[] = {
      {"options suite", missing(kAEGPRenderOptionsSuite), "render: suite missing (ro 0 rs 1 ws 1)"},
      {"render suite", missing(kAEGPRenderSuite), "render: suite missing (ro 1 rs 0 ws 1)"},
      {"world suite", missing(kAEGPWorldSuite), "render: suite missing (ro 1 rs 1 ws 0)"},
      {"no options", [](velmo::Host& h) { h.aegp().faults().newFromItemFails = true; }, "render: NewFromItem failed"},
      {"render error", [](velmo::Host& h) {
         // The only case that fails beyond frame 0, which is why the expected closing line names
         // frame 3 for it.
         static_cast<velmo::MemoryFootage&>(*h.project().Find(1)->footage).SetBrokenFrame(3);
       }, "render: RenderAndCheckoutFrame error 1 at frame 3"},
      {"no world", [](velmo::Host& h) { h.aegp().faults().receiptWithoutWorld = true; }, nullptr},
  };
  for (const RenderFailure& c : cases) {
    velmo::Host fresh;
    fresh.project() = velmo::ProjectForFootage(MakeFlatFootage(6, 64, 36));
    SourceInfo info;
    {
      velmo::Host::ScopedCall call(fresh);
      ASSERT_TRUE(DescribeSource(state, call.in(), info));
    }
    // Applied only after the source has been described, so the fault hits the analysis and not the
    // description.
    c.setUp(fresh);
    // All cases share one module state, so the cache and log are emptied for each; the checks
    // below then speak for this case alone.
    state.analysisCache.Clear();
    log.Clear();
    EXPECT_EQ(Analyze(info, 0, &fresh), nullptr) << c.name;
    EXPECT_EQ(state.analysisCache.Count(), 0u) << c.name;
    EXPECT_EQ(fresh.suites().Outstanding(), 0) << c.name;
    EXPECT_EQ(fresh.aegp().LiveOptions(), 0) << c.name;
    EXPECT_EQ(fresh.aegp().LiveReceipts(), 0) << c.name;
    std::vector<std::string> lines;
    for (const auto& l : log.Messages()) {
      if (!StartsWith(l, "source ") && !StartsWith(l, "working")) lines.push_back(l);
    }
    const int frame = std::string(c.name) == "render error" ? 3 : 0;
    std::vector<std::string> expected;
    if (c.line) expected.push_back(c.line);
    expected.push_back("could not render source frame " + std::to_string(frame) + " for analysis");
    EXPECT_EQ(lines, expected) << c.name;
  }
}

TEST_F(AnalysisTest, SecondCallWithAnUnchangedProbeDoesNotSample) {
  const SourceInfo info = Describe();
  std::shared_ptr<SourceAnalysis> first = Analyze(info);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(host.aegp().RenderCount(), 48);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_TRUE(StartsWith(Lines()[0], "analysed source 1: 48 frames (24.000 fps) in ")) << Lines()[0];

  // Frames 0 and 47 are the ends of the source, -1 and 48 the first values outside. Comparing the
  // pointers shows that the same entry is returned, not an equal copy.
  for (int32_t probe : {0, 20, 47, -1, 48}) {
    host.aegp().ResetRenderLog();
    EXPECT_EQ(Analyze(info, probe), first) << probe;
    // A probe inside the source costs one render; one outside costs none.
    EXPECT_EQ(host.aegp().RenderCount(), probe >= 0 && probe < 48 ? 1 : 0) << probe;
  }
  EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(AnalysisTest, ChangedTimingResamplesWithoutTheChangeLine) {
  SourceInfo info = Describe();
  std::shared_ptr<SourceAnalysis> first = Analyze(info);
  ASSERT_NE(first, nullptr);
  info.frameDuration.value += 1;
  host.aegp().ResetRenderLog();
  const std::shared_ptr<SourceAnalysis> second = Analyze(info);
  ASSERT_NE(second, nullptr);
  // 48 and not 49: different timing already rules the entry out, so no probe is rendered first.
  EXPECT_EQ(host.aegp().RenderCount(), 48);
  // A new sampling: holders of the first keep its pictures, and its generation tells them apart.
  EXPECT_NE(second, first);
  EXPECT_EQ(first->frameDuration.value + 1, second->frameDuration.value);
  EXPECT_GT(second->generation, first->generation);
  // The changed duration stays, so against the second sampling only the length differs.
  info.frameCount = 40;
  EXPECT_EQ(Analyze(info)->frameCount, 40);
  for (const auto& l : Lines()) EXPECT_TRUE(StartsWith(l, "analysed source 1:")) << l;
  EXPECT_EQ(Lines().size(), 3u);
}

TEST_F(AnalysisTest, ChangedProbeFrameResamplesWithTheChangeLine) {
  SourceInfo info = Describe();
  ASSERT_NE(Analyze(info), nullptr);
  // The same length and rate, other pictures.
  host.project() = velmo::ProjectForFootage(testing_support::MakeFootage(
      48, 320, 180, {24, 1}, [](int32_t, int32_t, int32_t, uint16_t* p) {
        p[0] = p[1] = p[2] = 40000;
        p[3] = 65535;
      }));
  info = Describe();
  host.aegp().ResetRenderLog();
  // Frame 17 went from level 16,949 to 40,000 of 65,535, about 90 steps of 255 and far above the
  // threshold of 4.
  std::shared_ptr<SourceAnalysis> again = Analyze(info, 17);
  ASSERT_NE(again, nullptr);
  // One render for the probe that finds the change, then the full sampling, which renders frame 17
  // again.
  EXPECT_EQ(host.aegp().RenderCount(), 1 + 48);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "source 1 changed at frame 17: analysing again");
  EXPECT_TRUE(StartsWith(lines[2], "analysed source 1: 48 frames"));
}

TEST(ProbeDifferenceTest, MeanOverEverySeventhByte) {
  GrayThumbnail a(kGraySize, 100);
  GrayThumbnail b = a;
  EXPECT_EQ(ProbeDifference(a, b), 0.0);
  // 8,229 sampled bytes: a difference of 4 on all of them is a mean of exactly 4.0.
  for (size_t k = 0; k < kGraySize; k += 7) b[k] = 104;
  EXPECT_EQ(ProbeDifference(a, b), 4.0);
  // Bytes between the samples do not count.
  GrayThumbnail c = a;
  // Starting at 1 with the same step touches bytes 1, 8, 15 and so on, never a multiple of 7.
  for (size_t k = 1; k < kGraySize; k += 7) c[k] = 255;
  EXPECT_EQ(ProbeDifference(a, c), 0.0);
  // 3.99: all but a few samples differ by 4.
  GrayThumbnail d = b;
  int restored = 0;
  // With 83 samples set back, 8,146 of 8,229 still differ by 4, a mean of about 3.96.
  for (size_t k = 0; k < kGraySize && restored < 83; k += 7, ++restored) d[k] = 100;
  EXPECT_LT(ProbeDifference(a, d), 4.0);
  EXPECT_GT(ProbeDifference(a, d), 3.95);
  // Empty or differently sized thumbnails give -1, which no mean of differences can be; two empty
  // ones count as incomparable, not as equal.
  EXPECT_EQ(ProbeDifference(a, GrayThumbnail{}), -1.0);
  EXPECT_EQ(ProbeDifference(GrayThumbnail{}, GrayThumbnail{}), -1.0);
  EXPECT_EQ(ProbeDifference(a, GrayThumbnail(100, 1)), -1.0);
}

TEST_F(AnalysisTest, ProbeDifferenceOfFourCountsAsChangedAndBelowDoesNot) {
  // One frame, uniform grey: a brighter replacement moves every thumbnail byte by the same
  // amount, so the probe mean is that amount.
  auto grey = [](uint16_t v) {
    return velmo::ProjectForFootage(testing_support::MakeFootage(
        1, 320, 180, {24, 1}, [v](int32_t, int32_t, int32_t, uint16_t* p) {
          p[0] = p[1] = p[2] = v;
          p[3] = 65535;
        }));
  };
  // 65535 / 255 is exactly 257, so every byte maps to a whole level: 100 becomes 25,700.
  auto levelFor = [](int byte) { return uint16_t(byte * 65535 / 255); };
  host.project() = grey(levelFor(100));
  SourceInfo info = Describe();
  std::shared_ptr<SourceAnalysis> a = Analyze(info);
  ASSERT_NE(a, nullptr);
  // Read back from the analysis, so the steps of 3 and 4 start from the byte that was really kept.
  const int base = GrayOf(*a, 0)[0];
  host.project() = grey(levelFor(base + 3));
  host.aegp().ResetRenderLog();
  Analyze(info);
  EXPECT_EQ(host.aegp().RenderCount(), 1);  // a difference of 3: unchanged
  // The difference of 3 replaced nothing, so the entry still holds the first picture and this one
  // is 4 away from it, not 1.
  host.project() = grey(levelFor(base + 4));
  host.aegp().ResetRenderLog();
  Analyze(info);
  EXPECT_EQ(host.aegp().RenderCount(), 2);  // 4: changed, sampled again
}

TEST_F(AnalysisTest, AbortLeavesTheCacheAsItWasAndTheNextCallSamplesAgain) {
  SourceInfo info = Describe();
  // The limit counts from the host's first check, so the checks made so far are added to let the
  // abort fall inside the sampling; -1 turns it off again.
  host.faults().abortAfterChecks = host.AbortChecks() + 10;
  EXPECT_EQ(Analyze(info), nullptr);
  EXPECT_EQ(state.analysisCache.Count(), 0u);
  EXPECT_TRUE(Lines().empty());
  host.faults().abortAfterChecks = -1;
  host.aegp().ResetRenderLog();
  std::shared_ptr<SourceAnalysis> a = Analyze(info);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(host.aegp().RenderCount(), 48);

  // An abort during a re-analysis keeps the old entry exactly as it was.
  const GrayThumbnail before = GrayOf(*a, 5);
  // Different timing forces a new sampling, which the abort then interrupts.
  info.frameDuration.value += 1;
  host.faults().abortAfterChecks = host.AbortChecks() + 3;
  EXPECT_EQ(Analyze(info), nullptr);
  EXPECT_EQ(a->frameDuration.value + 1, info.frameDuration.value);
  EXPECT_EQ(GrayOf(*a, 5), before);
  // ... and the cache still answers with it.
  info.frameDuration.value -= 1;
  host.faults().abortAfterChecks = -1;
  host.aegp().ResetRenderLog();
  EXPECT_EQ(Analyze(info), a);
  // The single render is the probe: with the old timing restored, the kept entry matches again.
  EXPECT_EQ(host.aegp().RenderCount(), 1);
}

TEST_F(AnalysisTest, DumpFilesHoldEveryThumbnailInFrameOrder) {
  velmo::Item& item = *host.project().Find(1);
  velmo::Item renamed = item;
  // A negative id must appear in the file names with its sign.
  renamed.id = -5;
  host.project().AddItem(renamed);
  host.project().EffectLayer()->sourceItem = -5;
  SourceInfo info = Describe();
  std::shared_ptr<SourceAnalysis> a;
  {
    testing_support::ScopedEnv dump("VELMO_SPEED_DUMP", "");
    a = Analyze(info);
  }
  ASSERT_NE(a, nullptr);
  const std::string base = tmp.File("VelmoSpeed_-5");
  // 48 frames of 57,600 gray bytes; the colour file below holds 43,200 bytes a frame.
  EXPECT_EQ(std::filesystem::file_size(base + ".gray"), 2764800u);
  EXPECT_EQ(std::filesystem::file_size(base + ".rgb"), 2073600u);
  const std::string gray = testing_support::ReadFile(base + ".gray");
  const GrayThumbnail kept = GrayOf(*a, 30);
  // Frames lie end to end without a header, so frame 30 starts at byte 1,728,000.
  EXPECT_EQ(gray.compare(30 * kGraySize, kGraySize, std::string(kept.begin(), kept.end())), 0);
  EXPECT_EQ(Lines().back(), "dumped the analysis thumbnails to " + tmp.File("VelmoSpeed_-5.gray/.rgb"));

  // A cache hit never dumps.
  std::filesystem::remove(base + ".gray");
  {
    testing_support::ScopedEnv dump("VELMO_SPEED_DUMP", "0");
    Analyze(info);
  }
  // The first call's file was deleted above, so one found here could only come from the second
  // call.
  EXPECT_FALSE(std::filesystem::exists(base + ".gray"));
}

}  // namespace
