/*
 * Checks a wanted size against a limit and words both in decimal units when it throws.
 */
#include "common/memory_limit.h"

#include <cstdio>

namespace speed {

void RequireMemory(uint64_t bytes, uint64_t limit, const std::string& purpose) {
  if (bytes <= limit) return;
  throw OutOfMemory(purpose + " needs " + MemoryText(bytes) + ", more than the " + MemoryText(limit) +
                    " this process can have");
}

std::string MemoryText(uint64_t bytes) {
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  double value = double(bytes) / 1000.0;
  size_t unit = 0;
  // Stops at 999.95 because one decimal would round further values to 1000.0: 999,960 bytes read
  // "1.0 MB", not "1000.0 kB".
  while (value >= 999.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace speed
