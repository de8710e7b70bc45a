/*
 * Checks how memory amounts are worded, refused and reported to the user. A refused need throws a
 * std::bad_alloc whose text names the purpose and both amounts, and the user's message is then
 * built from that exception. The last tests cover the host's message buffer and the platform's
 * memory figure.
 */
#include "common/memory_limit.h"

#include <gtest/gtest.h>

#include "common/error_message.h"
#include "platform/platform.h"

using namespace speed;

namespace {

TEST(MemoryText, RoundsToOneDecimalOfTheLargestUnit) {
  // 999960 bytes would round to 1000.0 kB, so the unit has to move up and give 1.0 MB.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 bytes"},         {999, "999 bytes"},          {1000, "1.0 kB"},
      {100800, "100.8 kB"},   {999960, "1.0 MB"},          {8709120000, "8.7 GB"},
      {UINT64_MAX, "18.4 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(MemoryText(bytes), text) << bytes;
}

TEST(RequireMemory, ThrowsAnOutOfMemoryThatSaysWhatTheMemoryWasFor) {
  // A need exactly equal to the limit must still pass.
  EXPECT_NO_THROW(RequireMemory(1000, 1000, "x"));
  try {
    RequireMemory(8709120000, 4000000000, "analysing source 1 (86400 frames)");
    FAIL() << "no exception";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(),
                 "analysing source 1 (86400 frames) needs 8.7 GB, more than the 4.0 GB this process can have");
    EXPECT_EQ(OutOfMemoryText(e),
              "Velmo Speed ran out of memory and shows the layer unchanged: analysing source 1 (86400 "
              "frames) needs 8.7 GB, more than the 4.0 GB this process can have");
  }
  // A plain std::bad_alloc names no purpose, so the message ends without a colon and detail.
  EXPECT_EQ(OutOfMemoryText(std::bad_alloc()), "Velmo Speed ran out of memory and shows the layer unchanged");
}

TEST(ShowErrorMessage, SetsTheFlagAndCutsTheTextToTheHostsBuffer) {
  PF_OutData out{};
  ShowErrorMessage(&out, std::string(400, 'm'));
  EXPECT_TRUE(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  EXPECT_EQ(std::string(out.return_msg), std::string(PF_MAX_EFFECT_MSG_LEN, 'm'));
  ShowErrorMessage(nullptr, "ignored");
}

TEST(UsableMemory, IsSomeMemoryButNoMoreThanTheMachineHas) {
  const uint64_t usable = platform::UsableMemoryBytes();
  EXPECT_GT(usable, uint64_t(64) << 20);
  EXPECT_LT(usable, uint64_t(1) << 50);
}

}  // namespace
