// Damaged frames are stood in for by their nearest decodable neighbour and recorded.
#include "core/stand_in_footage.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/footage.h"

namespace velmo {
namespace {

// The level of a flat frame of MakeFlatFootage.
uint16_t Level(const DecodedFrame& f) { return f.rgba16[0]; }
// Frame 2 gives 1994 and frame 3 gives 2991; the few frames used here all differ, so one sample
// tells which frame was shown.
uint16_t LevelOf(int32_t i) { return uint16_t((i * 997) % 65536); }

TEST(StandInFootage, DamagedFramesShowTheNearestEarlierGoodFrame) {
  struct Case {
    const char* name;
    std::vector<int32_t> broken;
    int32_t asked;
    int32_t shown;  // -1: nothing can be shown
  };
  // Run over six frames, 0 to 5. The search goes forward only when no earlier frame is good: with
  // 0 and 1 broken, 0 shows 2.
  const std::vector<Case> cases = {
      {"a good frame is itself", {3}, 2, 2},
      {"one damaged frame", {3}, 3, 2},
      {"a run of damaged frames", {3, 4, 5}, 5, 2},
      {"the first frame damaged: the next good one", {0, 1}, 0, 2},
      {"every frame damaged", {0, 1, 2, 3, 4, 5}, 3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = testing_support::MakeFlatFootage(6, 4, 2);
    for (int32_t b : c.broken) memory->SetBrokenFrame(b);
    StandInFootage footage(memory);
    std::string error;
    auto frame = footage.Frame(c.asked, error);
    if (c.shown < 0) {
      EXPECT_FALSE(frame);
      EXPECT_NE(error.find("cannot be decoded"), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(frame) << error;
    EXPECT_EQ(Level(*frame), LevelOf(c.shown));
    // The record is keyed by the frame asked for; asking for a good frame must leave it empty,
    // even though frame 3 is broken.
    const auto damaged = footage.Damaged();
    if (c.asked == c.shown) {
      EXPECT_TRUE(damaged.empty());
    } else {
      ASSERT_EQ(damaged.count(c.asked), 1u);
      EXPECT_EQ(damaged.at(c.asked).standIn, c.shown);
      EXPECT_NE(damaged.at(c.asked).reason.find("frame " + std::to_string(c.asked)), std::string::npos);
    }
  }
}

// Frames that memory ran out for, as a decoder reports them.
class OutOfMemoryFootage : public FootageLayer {
 public:
  OutOfMemoryFootage(std::shared_ptr<Footage> inner, std::vector<int32_t> frames)
      : FootageLayer(std::move(inner)), frames_(std::move(frames)) {}
  std::shared_ptr<const DecodedFrame> Frame(int32_t index, std::string& error) override {
    if (std::find(frames_.begin(), frames_.end(), index) == frames_.end()) return inner_->Frame(index, error);
    error = OutOfMemoryReason("while decoding frame " + std::to_string(index));
    return nullptr;
  }

 private:
  std::vector<int32_t> frames_;
};

// Memory that runs out is no damage of the file: the frame fails with that reason, nothing is
// stood in for it and nothing counted, even when memory runs out while a stand-in is sought.
TEST(StandInFootage, AFrameThatMemoryRanOutForFailsAndIsNotCountedAsDamaged) {
  struct Case {
    const char* name;
    std::vector<int32_t> outOfMemory;
    std::vector<int32_t> broken;
    int32_t asked;
    std::vector<int32_t> damaged;  // frames counted as damaged afterwards
  };
  const std::vector<Case> cases = {
      {"the frame asked for", {3}, {}, 3, {}},
      {"the stand-in sought for a damaged frame", {2}, {3}, 3, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = testing_support::MakeFlatFootage(6, 4, 2);
    for (int32_t b : c.broken) memory->SetBrokenFrame(b);
    StandInFootage footage(std::make_shared<OutOfMemoryFootage>(memory, c.outOfMemory));
    std::string error;
    EXPECT_FALSE(footage.Frame(c.asked, error));
    EXPECT_TRUE(IsOutOfMemoryReason(error)) << error;
    std::vector<int32_t> damaged;
    for (const auto& [frame, damage] : footage.Damaged()) damaged.push_back(frame);
    EXPECT_EQ(damaged, c.damaged);
  }
}

TEST(StandInFootage, AskingAgainGivesTheSameStandInAndFramesOutsideStayErrors) {
  auto memory = testing_support::MakeFlatFootage(4, 4, 2);
  memory->SetBrokenFrame(2);
  StandInFootage footage(memory);
  std::string error;
  auto first = footage.Frame(2, error);
  auto again = footage.Frame(2, error);
  ASSERT_TRUE(first && again);
  // The same object must come back, not just equal pixels, and the second request adds no further
  // record.
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(footage.Damaged().size(), 1u);
  // Frames run from 0 to 3; an index just past either end fails instead of being clamped to a
  // neighbour, and is not recorded as damaged.
  EXPECT_FALSE(footage.Frame(4, error));
  EXPECT_FALSE(footage.Frame(-1, error));
  EXPECT_EQ(footage.Damaged().size(), 1u);
  EXPECT_EQ(footage.FrameCount(), 4);
  EXPECT_EQ(footage.Width(), 4);
}

}  // namespace
}  // namespace velmo
