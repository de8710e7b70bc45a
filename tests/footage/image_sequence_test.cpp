/*
 * Checks that a path with a numbered field in its file name is recognised and parsed, and that the
 * parsed pattern then works in both directions. PathOf turns a number into a full path, NumberOf
 * turns a bare file name back into its number, and ListSequenceNumbers applies the pattern to the
 * files of a real directory.
 */
#include "footage/image_sequence.h"

#include <gtest/gtest.h>

#include <fstream>

#include "footage_fixture.h"

namespace velmo {
namespace {

TEST(ImageSequence, PatternsParseAndName) {
  struct Case {
    const char* pattern;
    int64_t number;
    const char* path;
  } cases[] = {
      {"shot/name_%04d.png", 7, "shot/name_0007.png"},
      {"name_%04d.png", 12345, "name_12345.png"},
      {"a/b/%d.exr", 42, "a/b/42.exr"},
      {"100%%_%03d.tif", 5, "100%_005.tif"},
      {"odd%dir/f_%02d.png", 3, "odd%dir/f_03.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_TRUE(IsSequencePattern(c.pattern));
    std::string error;
    auto p = ParseSequencePattern(c.pattern, error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->PathOf(c.number), c.path);
    // The cut is at directory.size(), so directory has to include the final slash: "shot/" leaves
    // "name_0007.png".
    const std::string name = std::string(c.path).substr(p->directory.size());
    EXPECT_EQ(p->NumberOf(name), c.number);
  }
  // In "a%%d.png" the percent sign is escaped and the d is plain text; a field in a directory name
  // doesn't count.
  for (const char* plain : {"clip.mp4", "100%.png", "a%%d.png", "dir%04d/clip.mp4"})
    EXPECT_FALSE(IsSequencePattern(plain)) << plain;
  std::string error;
  EXPECT_FALSE(ParseSequencePattern("two_%d_%d.png", error));
  EXPECT_FALSE(error.empty());
}

TEST(ImageSequence, OnlyTheSpellingOfThePatternBelongs) {
  std::string error;
  auto p = ParseSequencePattern("f_%04d.png", error);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->NumberOf("f_0012.png"), 12);
  EXPECT_EQ(p->NumberOf("f_12345.png"), 12345);
  // Number 12 has one spelling under %04d, so both missing and surplus zeros are refused.
  for (const char* other : {"f_12.png", "f_00012.png", "f_0012.PNG", "g_0012.png", "f_.png",
                            "f_00a1.png", "f_0012.png.bak"})
    EXPECT_FALSE(p->NumberOf(other)) << other;
}

TEST(ImageSequence, ListsTheNumbersPresent) {
  testing::ScratchDir dir;
  for (const char* name : {"s_003.png", "s_001.png", "s_010.png", "s_1.png", "t_002.png"})
    std::ofstream(dir / name) << "x";
  std::string error;
  auto p = ParseSequencePattern(dir / "s_%03d.png", error);
  ASSERT_TRUE(p);
  // The numbers come back ascending, not in creation order, and s_1.png doesn't add a second 1.
  EXPECT_EQ(ListSequenceNumbers(*p), (std::vector<int64_t>{1, 3, 10}));
}

}  // namespace
}  // namespace velmo
