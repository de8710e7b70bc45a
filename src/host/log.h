// The effect's plain-text log in the user's temporary folder: one time-stamped line per
// message, at most kMaxLogLines per process. Safe from any thread; never throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/log_sink.h"

namespace speed {

constexpr int32_t kMaxLogLines = 601;
constexpr const char* kLogFileName = "VelmoSpeed.log";

// Appends each message as a line "hh:mm:ss message" to kLogFileName in the temporary
// folder (or to the process's own name beside it when something not ours is at that name:
// platform::LogFilePath), opening and closing the file for every line; writes nothing when
// there is no temporary folder or the file cannot be opened.
class FileLog final : public LogSink {
 public:
  void Write(const std::string& message) noexcept override;

 private:
  std::mutex logMutex;
};

// Passes the first kMaxLogLines messages of the process on to `out` and drops the rest.
// Every message counts, also one whose write fails later.
class EffectLog final : public LogSink {
 public:
  explicit EffectLog(LogSink& out) : out_(out) {}
  void Write(const std::string& message) noexcept override;

 private:
  LogSink& out_;
  std::atomic<int32_t> logLineCounter{0};
};

}  // namespace speed
