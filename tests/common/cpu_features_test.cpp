/*
 * Tests how a process settles on the CPU level its dispatch uses. A requested name is parsed and
 * weighed against the level detected on the processor: one at or below it is taken, while a higher
 * or unknown one is refused with a message and the detected level stays. The last test compares
 * the level in use with the same choice made from VELMO_CPU, so what it covers depends on the
 * environment it runs in.
 */
#include "common/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace speed;

namespace {

constexpr CpuLevel kLevels[] = {CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512};

TEST(CpuLevel, NamesParseBackAndNothingElseParses) {
  for (CpuLevel level : kLevels) EXPECT_EQ(ParseCpuLevel(CpuLevelName(level)), level) << CpuLevelName(level);
  // Matching is exact: a different case, an added space or a longer name makes it fail.
  for (const char* name : {"", "SSE2", "Avx2", "avx", "avx512f", "avx512 ", " sse2", "sse4", "avx2\n"})
    EXPECT_EQ(ParseCpuLevel(name), std::nullopt) << '"' << name << '"';
}

TEST(CpuLevel, OverrideLowersTheLevelAndIsRefusedAboveTheProcessorOrWhenUnknown) {
  struct Case {
    CpuLevel detected;
    const char* requested;
    CpuLevel want;
    bool refused;
  };
  // An unset variable (null) and an empty one both mean no request, so the detected level is kept
  // without a refusal.
  const Case cases[] = {
      {CpuLevel::kAvx512, nullptr, CpuLevel::kAvx512, false},
      {CpuLevel::kAvx2, "", CpuLevel::kAvx2, false},
      {CpuLevel::kAvx512, "sse2", CpuLevel::kSse2, false},
      {CpuLevel::kAvx512, "avx2", CpuLevel::kAvx2, false},
      {CpuLevel::kAvx512, "avx512", CpuLevel::kAvx512, false},
      {CpuLevel::kAvx2, "sse2", CpuLevel::kSse2, false},
      {CpuLevel::kAvx2, "avx2", CpuLevel::kAvx2, false},
      {CpuLevel::kAvx2, "avx512", CpuLevel::kAvx2, true},
      {CpuLevel::kSse2, "avx2", CpuLevel::kSse2, true},
      {CpuLevel::kSse2, "avx512", CpuLevel::kSse2, true},
      {CpuLevel::kAvx512, "avx", CpuLevel::kAvx512, true},
      {CpuLevel::kAvx2, "SSE2", CpuLevel::kAvx2, true},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(CpuLevelName(c.detected)) + " asked " + (c.requested ? c.requested : "(unset)");
    const CpuLevelChoice choice = ChooseCpuLevel(c.detected, c.requested);
    EXPECT_EQ(choice.level, c.want) << what;
    EXPECT_EQ(!choice.refusal.empty(), c.refused) << what << ": " << choice.refusal;
    if (c.refused) {
      // The line names the value and the level that stays in use.
      EXPECT_NE(choice.refusal.find(std::string("VELMO_CPU=") + c.requested + " refused"), std::string::npos)
          << choice.refusal;
      EXPECT_NE(choice.refusal.find(CpuLevelName(c.detected)), std::string::npos) << choice.refusal;
    }
  }
}

// The tests run this at every level (VELMO_CPU=sse2, avx2, avx512) as well as without the
// variable: what this process's dispatch uses follows the variable and the processor.
TEST(CpuLevel, InUseIsTheEnvironmentsChoiceForThisProcessor) {
  const char* requested = std::getenv("VELMO_CPU");
  const CpuLevel detected = DetectedCpuLevel();
  EXPECT_EQ(CpuLevelInUse(), ChooseCpuLevel(detected, requested).level);
  EXPECT_LE(CpuLevelInUse(), detected);
  // An unset variable is parsed as an empty name, which gives no level, so this check is skipped.
  if (const std::optional<CpuLevel> asked = ParseCpuLevel(requested ? requested : "");
      asked && *asked <= detected) {
    EXPECT_EQ(CpuLevelInUse(), *asked);
  }
  // Levels are cumulative: with avx2 in use, CpuHas is true for sse2 and avx2 and false for
  // avx512.
  for (CpuLevel level : kLevels) EXPECT_EQ(CpuHas(level), level <= CpuLevelInUse()) << CpuLevelName(level);
}

}  // namespace
