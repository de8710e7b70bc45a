/*
 * Settles which vector loops the process may run. The first call of CpuLevelInUse probes the
 * processor, passes the result and VELMO_CPU through ChooseCpuLevel, and keeps the answer in a
 * static, so a refusal is printed at most once. ChooseCpuLevel itself reads no environment and
 * prints nothing; its result depends only on its two arguments.
 */
#include "common/cpu_features.h"

#include <cstdio>
#include <cstdlib>

namespace speed {

namespace {

CpuLevel ReadLevelInUse() {
  const CpuLevelChoice choice = ChooseCpuLevel(DetectedCpuLevel(), std::getenv("VELMO_CPU"));
  if (!choice.refusal.empty()) std::fprintf(stderr, "%s\n", choice.refusal.c_str());
  return choice.level;
}

}  // namespace

CpuLevel CpuLevelInUse() {
  static const CpuLevel level = ReadLevelInUse();
  return level;
}

CpuLevel DetectedCpuLevel() {
#if defined(VELMO_X86_DISPATCH)
  // Also checks that the operating system saves the wider registers. Static initialisers may
  // call this before the run-time library has looked at the processor.
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return CpuLevel::kSse2;
  // Both subsets are needed: a processor with F but no BW stays at avx2.
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return CpuLevel::kAvx2;
  return CpuLevel::kAvx512;
#else
  return CpuLevel::kSse2;
#endif
}

const char* CpuLevelName(CpuLevel level) {
  switch (level) {
    case CpuLevel::kAvx2: return "avx2";
    case CpuLevel::kAvx512: return "avx512";
    default: return "sse2";
  }
}

std::optional<CpuLevel> ParseCpuLevel(std::string_view name) {
  for (CpuLevel level : {CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512}) {
    if (name == CpuLevelName(level)) return level;
  }
  return std::nullopt;
}

CpuLevelChoice ChooseCpuLevel(CpuLevel detected, const char* requested) {
  // The null test must come first, since the second test reads the string.
  if (!requested || !*requested) return {detected, {}};
  const std::string detectedName = CpuLevelName(detected);
  const std::optional<CpuLevel> level = ParseCpuLevel(requested);
  if (!level) {
    return {detected, "VELMO_CPU=" + std::string(requested) + " refused: not sse2, avx2 or avx512; " +
                          detectedName + ", this processor's level, stays in use"};
  }
  // Compares by enumerator order: avx512 (2) asked of an avx2 (1) processor is refused, sse2 (0)
  // is accepted.
  if (*level > detected) {
    return {detected, "VELMO_CPU=" + std::string(requested) + " refused: this processor's level is " +
                          detectedName + ", which stays in use"};
  }
  return {*level, {}};
}

}  // namespace speed
