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

#ifdef __MINGW32__
// MinGW formats with its own C99 printf (%zu, %lld), not the system's older one.
#define VELMO_LOG_FORMAT __attribute__((format(gnu_printf, 1, 2)))
#else
#define VELMO_LOG_FORMAT __attribute__((format(printf, 1, 2)))
#endif

void LogLine(const char* format, ...) VELMO_LOG_FORMAT;
