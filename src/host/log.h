// The effect's plain-text log in the user's temporary folder: one line per call, time
// stamped, at most kMaxLogLines per process. Safe from any thread; never throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

constexpr int32_t kMaxLogLines = 601;
constexpr const char* kLogFileName = "VelmoSpeed.log";

extern std::mutex logMutex;
extern std::atomic<int32_t> logLineCounter;

void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
