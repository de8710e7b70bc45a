#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <fstream>
#include <stdexcept>

#include "analysis/thumbnails.h"
#include "failing_new.h"
#include "host/smart_prerender.h"
#include "platform/platform.h"
#include "support/effect_host.h"
#include "support/footage.h"

using namespace speed;

// Rectangles compared and printed by the checks (found through the argument type).
inline bool operator==(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream& operator<<(std::ostream& os, const PF_LRect& r) {
  return os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace {

using testing_support::EffectHostTest;
using testing_support::PlanEditor;

constexpr PF_LRect kLayer{0, 0, 64, 36};

class SmartPreRenderTest : public EffectHostTest {
 protected:
  void SetUp() override {
    EffectHostTest::SetUp();
    UseFootage(testing_support::MakeFlatFootage(8, 64, 36));
    Set(InBetweens, double(InbetweenMode::FrameBlend));
    // What pre-render handed over, as smart render is about to read it.
    PlanEditor() = [this](PF_PreRenderExtra& extra) {
      handed = extra.output->pre_render_data
                   ? *static_cast<RenderPlan*>(extra.output->pre_render_data)
                   : RenderPlan{};
      maxResult = extra.output->max_result_rect;
      deleter = extra.output->delete_pre_render_data_func;
    };
  }
  void TearDown() override {
    failing_new::Disarm();
    host.onAbortCheck = nullptr;
    EffectHostTest::TearDown();
  }

  RenderPlan handed;
  PF_LRect maxResult{};
  PF_DeletePreRenderDataFunc deleter = nullptr;
};

TEST_F(SmartPreRenderTest, WithoutChoicesTheHostsRequestIsCheckedOutOnce) {
  state.pluginId.store(0);  // the source cannot be described
  const PF_LRect request{10, 5, 40, 30};
  auto frame = Render(TimeAt(2), AEGP_WorldType_8, &request);
  EXPECT_FALSE(handed.hasChoices);
  ASSERT_EQ(frame->checkouts.size(), 1u);
  ASSERT_EQ(frame->checkouts.count(1), 1u);
  EXPECT_EQ(frame->checkouts[1].result_rect, request);
  EXPECT_EQ(frame->resultRect, request);
  EXPECT_EQ(maxResult, kLayer);
  EXPECT_EQ(handed.sourceRect, request);
  EXPECT_EQ(handed.outputRect, request);
  EXPECT_EQ(deleter, &DeleteRenderPlan);
  EXPECT_EQ(frame->copies, 1);  // the layer passes through
}

TEST_F(SmartPreRenderTest, WithChoicesTheWholeLayerIsCheckedOutAndTheRequestClipped) {
  struct Case {
    PF_LRect request;
    PF_LRect result;
  };
  const Case cases[] = {
      {{10, 5, 40, 30}, {10, 5, 40, 30}},       // inside the layer
      {{-8, -4, 20, 50}, {0, 0, 20, 36}},       // over two edges
      {{100, 100, 120, 120}, {100, 100, 100, 100}},  // entirely outside: collapses
      {{-50, 0, -10, 10}, {0, 0, 0, 10}},       // left of the layer: no width
      {{10, -20, 30, -5}, {10, 0, 30, 0}},      // above the layer: no height
  };
  for (const Case& c : cases) {
    auto frame = Render(TimeAt(2), AEGP_WorldType_8, &c.request);
    EXPECT_TRUE(handed.hasChoices);
    ASSERT_EQ(frame->checkouts.size(), 2u) << c.request;
    // First the extent (id 2) with the host's request, then the layer (id 1) at its extent.
    EXPECT_EQ(frame->checkouts[2].max_result_rect, kLayer) << c.request;
    EXPECT_EQ(frame->checkouts[1].result_rect, kLayer) << c.request;
    EXPECT_EQ(handed.sourceRect, kLayer) << c.request;
    EXPECT_EQ(frame->resultRect, c.result) << c.request;
    EXPECT_EQ(handed.outputRect, c.result) << c.request;
    EXPECT_EQ(maxResult, kLayer) << c.request;
    EXPECT_EQ(frame->copies, 0) << c.request;
  }
}

TEST_F(SmartPreRenderTest, AnExceptionWhilePlanningLetsTheLayerPassThrough) {
  struct Case {
    const char* name;
    std::function<void()> arm;
    const char* line;
    const char* message;  // what the user is shown
  };
  const Case cases[] = {
      // The first analysis thumbnail cannot be allocated.
      {"out of memory", [] { failing_new::FailNextAllocationOfAtLeast(kGraySize); },
       "choose failed: std::bad_alloc", "Velmo Speed ran out of memory and shows the layer unchanged"},
      {"a standard exception", [this] {
         host.onAbortCheck = []() -> bool { throw std::runtime_error("the disk went away"); };
       }, "choose failed: the disk went away", ""},
      {"anything else", [this] { host.onAbortCheck = []() -> bool { throw 7; }; }, "choose failed", ""},
  };
  for (const Case& c : cases) {
    log.Clear();
    state.analysisCache.Clear();  // planning samples the source again
    c.arm();
    const PF_LRect request{4, 4, 60, 30};
    auto frame = Render(TimeAt(2), AEGP_WorldType_8, &request);
    failing_new::Disarm();
    host.onAbortCheck = nullptr;
    EXPECT_FALSE(handed.hasChoices) << c.name;
    EXPECT_EQ(frame->checkouts.size(), 1u) << c.name;
    EXPECT_EQ(frame->resultRect, request) << c.name;
    EXPECT_EQ(frame->copies, 1) << c.name;
    ASSERT_NE(frame->input, nullptr);
    ASSERT_NE(frame->output, nullptr);
    EXPECT_TRUE(testing_support::SamePixels(*frame->input, *frame->output)) << c.name;
    int lines = 0;
    for (const auto& l : Log()) lines += l == c.line;
    EXPECT_EQ(lines, 1) << c.name;
    EXPECT_EQ(frame->effectMessage, c.message) << c.name;

    // Nothing is left locked or half made: the next frame is planned and drawn.
    auto next = Render(TimeAt(3), AEGP_WorldType_8, &request);
    EXPECT_TRUE(handed.hasChoices) << c.name;
    EXPECT_EQ(next->copies, 0) << c.name;
    EXPECT_EQ(next->effectMessage, "") << c.name;
  }
}

// A long source at a tiny size: `frames` frames that share one 4 x 4 picture, at 24 fps.
std::shared_ptr<velmo::MemoryFootage> LongFootage(int32_t frames) {
  auto picture = std::make_shared<velmo::DecodedFrame>();
  picture->width = picture->height = 4;
  picture->rgba16.assign(4 * 4 * 4, 40000);
  return std::make_shared<velmo::MemoryFootage>(
      std::vector<std::shared_ptr<const velmo::DecodedFrame>>(size_t(frames), picture), velmo::Rational{24, 1});
}

TEST_F(SmartPreRenderTest, ASourceWhoseThumbnailsExceedTheMemoryIsRefusedBeforeSampling) {
  // Without a scratch file the thumbnails stay in memory. The analysis alone is under test: no
  // detection after it, whose own memory the next test is about.
  Set(RemoveDeadFrames, double(RemovalMode::Off));
  state.analysisCache.makeScratch = nullptr;
  state.analysisCache.memoryLimit = 7 * kThumbnailBytesPerFrame;  // the source has 8 frames
  auto frame = Render(TimeAt(2));
  EXPECT_FALSE(handed.hasChoices);
  EXPECT_EQ(frame->copies, 1);
  EXPECT_EQ(host.aegp().RenderCount(), 0);  // not one frame sampled
  EXPECT_EQ(LogStartingWith("choose failed: ").size(), 1u);
  EXPECT_EQ(LogStartingWith("choose failed: analysing source 1 (8 frames) needs 806.4 kB, more than the "
                            "705.6 kB this process can have").size(), 1u);
  EXPECT_EQ(frame->effectMessage,
            "Velmo Speed ran out of memory and shows the layer unchanged: analysing source 1 (8 frames) "
            "needs 806.4 kB, more than the 705.6 kB this process can have");

  state.analysisCache.memoryLimit = 8 * kThumbnailBytesPerFrame;
  auto next = Render(TimeAt(2));
  EXPECT_TRUE(handed.hasChoices);
  EXPECT_EQ(next->effectMessage, "");
}

// With a scratch file the thumbnails are sampled whatever the limit; detection, which holds a
// shot at a time, is refused when that shot would not fit.
TEST_F(SmartPreRenderTest, AShotWhoseDetectionExceedsTheMemoryIsRefusedBeforeItIsRead) {
  Set(RemoveDeadFrames, double(RemovalMode::Smart));
  state.analysisCache.memoryLimit = 15 * kThumbnailBytesPerFrame;  // one shot of 8 frames: 16 needed
  auto frame = Render(TimeAt(2));
  EXPECT_FALSE(handed.hasChoices);
  EXPECT_EQ(frame->copies, 1);
  EXPECT_EQ(host.aegp().RenderCount(), 8);  // sampled, once
  const std::string need = "detecting the drawings of a shot of 8 frames needs 1.6 MB, more than the 1.5 MB this "
                           "process can have";
  EXPECT_EQ(LogStartingWith("choose failed: "), std::vector<std::string>{"choose failed: " + need});
  EXPECT_EQ(frame->effectMessage, "Velmo Speed ran out of memory and shows the layer unchanged: " + need);

  state.analysisCache.memoryLimit = 16 * kThumbnailBytesPerFrame;
  host.aegp().ResetRenderLog();
  auto next = Render(TimeAt(2));
  EXPECT_TRUE(handed.hasChoices);
  EXPECT_EQ(next->effectMessage, "");
  EXPECT_LT(host.aegp().RenderCount(), 8);  // the probe and the frames drawn: nothing sampled again
}

// Where the address space cannot be limited (the address sanitizer reserves terabytes up
// front; Windows has no such limit) the limit goes to the cache and an allocation is failed.
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr bool kCanLimitAddressSpace = false;
#else
constexpr bool kCanLimitAddressSpace = true;

// The process's address space now, from the kernel.
uint64_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

// Lets the address space grow by `growth` bytes from here.
void LimitAddressSpaceGrowth(uint64_t growth) {
  const uint64_t limit = AddressSpaceInUse() + growth;
  const rlimit r{rlim_t(limit), rlim_t(limit)};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &r), 0);
  EXPECT_LE(platform::UsableMemoryBytes(), limit);
}
#endif

TEST_F(SmartPreRenderTest, UnderAnAddressSpaceLimitALongSourceFailsItsLayerCleanly) {
  // 30,000 frames want 3 GB of thumbnails; the process may grow by 600 MB. Where the address
  // space cannot be limited (AddressSanitizer) the same limit is given to the cache directly
  // and a failing allocation is injected instead.
  EXPECT_IN_NEW_PROCESS([this] {
    // The analysis's memory is under test, with no detection after it.
    Set(RemoveDeadFrames, double(RemovalMode::Off));
    constexpr uint64_t kGrowth = uint64_t(600) << 20;
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
    state.analysisCache.memoryLimit = kGrowth;
#else
    LimitAddressSpaceGrowth(kGrowth);
    if (::testing::Test::HasFatalFailure()) return;
    state.analysisCache.memoryLimit = platform::UsableMemoryBytes();
#endif
    // In memory, as without a scratch file.
    state.analysisCache.makeScratch = nullptr;
    UseFootage(LongFootage(30000));
    auto refused = Render(TimeAt(2));
    EXPECT_EQ(refused->copies, 1);
    EXPECT_EQ(host.aegp().RenderCount(), 0);
    EXPECT_EQ(refused->effectMessage.rfind("Velmo Speed ran out of memory and shows the layer unchanged: "
                                           "analysing source 1 (30000 frames) needs 3.0 GB, more than the ", 0),
              0u) << refused->effectMessage;

    // With the check lifted the allocations themselves fail part way; the layer still
    // passes through and everything taken is given back.
    state.analysisCache.memoryLimit = UINT64_MAX;
    if (!kCanLimitAddressSpace) failing_new::FailNextAllocationOfAtLeast(kGraySize);
    log.Clear();
    auto failed = Render(TimeAt(2));
    EXPECT_EQ(failed->copies, 1);
    EXPECT_EQ(LogStartingWith("choose failed"), std::vector<std::string>{"choose failed: std::bad_alloc"});
    EXPECT_EQ(failed->effectMessage, "Velmo Speed ran out of memory and shows the layer unchanged");
    EXPECT_EQ(state.analysisCache.Count(), 0u);

    UseFootage(testing_support::MakeFlatFootage(8, 64, 36));
    auto next = Render(TimeAt(2));
    EXPECT_EQ(next->copies, 0);
  });
}

// A source of many short shots needs memory for a shot, not for the source: under the same
// limit that refuses its thumbnails in memory, the scratch file lets it through. (Its peak
// resident memory is measured by bench/analysis/long_source_bench.sh.)
TEST_F(SmartPreRenderTest, ALongSourceOfShortShotsNeedsMemoryForAShotNotForTheSource) {
  // 4,000 frames: 403 MB of thumbnails; shots of 40 frames, two patterns of 10-pixel cells.
  std::vector<std::shared_ptr<const velmo::DecodedFrame>> pictures;
  for (uint32_t second = 0; second < 2; ++second) {
    auto picture = std::make_shared<velmo::DecodedFrame>();
    picture->width = 320;
    picture->height = 180;
    picture->rgba16.resize(320 * 180 * 4);
    for (int32_t y = 0; y < 180; ++y)
      for (int32_t x = 0; x < 320; ++x) {
        uint16_t* p = &picture->rgba16[(size_t(y) * 320 + size_t(x)) * 4];
        uint32_t cell = (uint32_t(x / 10) + 32 * uint32_t(y / 10) + 1024 * second) * 0x9E3779B1u;
        cell = (cell ^ (cell >> 15)) * 0x846CA68Bu;
        p[0] = p[1] = p[2] = uint16_t(cell >> 16);
        p[3] = 65535;
      }
    pictures.push_back(picture);
  }
  std::vector<std::shared_ptr<const velmo::DecodedFrame>> frames(4000);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = pictures[(i / 40) % 2];
  UseFootage(std::make_shared<velmo::MemoryFootage>(frames, velmo::Rational{24, 1}));
  Set(RemoveDeadFrames, double(RemovalMode::Smart));
  state.analysisCache.memoryLimit = uint64_t(300) << 20;

  state.analysisCache.makeScratch = nullptr;
  auto inMemory = Render(TimeAt(2));
  EXPECT_EQ(inMemory->copies, 1);
  EXPECT_NE(inMemory->effectMessage.find("analysing source 1 (4000 frames) needs 403.2 MB"), std::string::npos)
      << inMemory->effectMessage;

  state.analysisCache.makeScratch = [] { return platform::ScratchFile::Create(); };
  log.Clear();
  auto analysed = Render(TimeAt(3990));
  EXPECT_EQ(analysed->effectMessage, "");
  EXPECT_TRUE(handed.hasChoices);
  // Every shot is one held picture: one drawing each.
  EXPECT_EQ(LogStartingWith("source 1: 100 of 4000 frames are drawings").size(), 1u);
}

}  // namespace

// At a custom resolution the factors across and down may differ: the frames drawn from must
// have the height of the layer the host checked out, not the height at the horizontal factor.
TEST_F(SmartPreRenderTest, UnequalDownsamplesDrawTheSourceAtBothFactors) {
  UseFootage(testing_support::MakeFootage(8, 64, 36, {24, 1}, [](int32_t i, int32_t x, int32_t y,
                                                                  uint16_t* p) {
    p[0] = uint16_t(1000 * x + 97 * i);
    p[1] = uint16_t(1500 * y);
    p[2] = uint16_t(300 * (x + y));
    p[3] = 65535;
  }));
  const std::pair<int32_t, int32_t> factors[] = {{2, 1}, {1, 3}};
  for (const auto& [across, down] : factors) {
    velmo::FrameRequest frame;
    frame.time = TimeAt(2);
    frame.downsampleX = across;
    frame.downsampleY = down;
    frame.requestRect = host.LayerExtent(across, down);
    ASSERT_EQ(host.RenderFrameWith(testing_support::TestEntry, frame), PF_Err_NONE);
    ASSERT_TRUE(handed.hasChoices);
    EXPECT_EQ(frame.copies, 0);
    std::string error;
    const auto source = host.project().Render(1, 2.0 / 24.0, AEGP_WorldType_8, across, down, error);
    ASSERT_TRUE(source) << error;
    ASSERT_TRUE(frame.output);
    EXPECT_TRUE(testing_support::SamePixels(*frame.output, *source)) << across << " x " << down;
  }
}
