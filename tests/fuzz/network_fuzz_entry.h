// The contract of the network file's check (engine/network_interface.h) over any bytes, shared
// by network_fuzz and the test of the inputs it keeps: the check never crashes, throws or reads
// outside the bytes (the sanitizers see to that), and what it says is one thing: usable, in
// float or float16, or a problem that `velmo about` can print as it is.
#pragma once

#include <string>

#include "engine/network_interface.h"

namespace velmo::fuzzing {

// Longest problem text a check may give: a few lines of a terminal.
inline constexpr size_t kLongestProblem = 600;

// Empty when the check of some bytes kept the contract, else what was broken.
inline std::string NetworkContractBreach(const speed::NetworkFileCheck& check) {
  if (!check.found) return "bytes that were read were not found";
  if (check.problem.empty() == check.elementType.empty()) return "neither usable nor a problem, or both";
  if (!check.elementType.empty() && check.elementType != "float" && check.elementType != "float16")
    return "usable in " + check.elementType;
  if (check.problem.size() > kLongestProblem) return "a problem of " + std::to_string(check.problem.size()) + " bytes";
  for (const char c : check.problem)
    if (c < 0x20 || c >= 0x7F) return "a problem with the byte " + std::to_string(int(uint8_t(c))) + " in it";
  return "";
}

}  // namespace velmo::fuzzing
