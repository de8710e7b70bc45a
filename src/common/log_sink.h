// Where the effect's code reports what happened: one message per line, handed to a sink
// that the owner of the process-wide state chooses (the log file, or memory in tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace speed {

#ifdef __MINGW32__
// MinGW formats with its own C99 printf (%zu, %lld), not the system's older one.
#define VELMO_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define VELMO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

// Receives log messages without time stamp or line end. Write must be safe from any thread
// and must not throw.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(const std::string& message) noexcept = 0;
};

// Formats a printf-style message and writes it to the sink; a message that cannot be
// formatted is dropped. Never throws.
void Log(LogSink& sink, const char* format, ...) noexcept VELMO_PRINTF(2, 3);

// A sink that drops everything.
class NullLog final : public LogSink {
 public:
  void Write(const std::string&) noexcept override {}
};

// A sink that keeps every message, in order.
class MemoryLog final : public LogSink {
 public:
  void Write(const std::string& message) noexcept override;
  std::vector<std::string> Messages() const;
  // The messages that begin with prefix.
  std::vector<std::string> MessagesStartingWith(const std::string& prefix) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// How often a message that would repeat (per frame, per source) is written: the first
// `limit` requests are allowed, later ones are not. Every request counts. Thread-safe.
class LogLimit {
 public:
  explicit constexpr LogLimit(int32_t limit) : limit_(limit) {}
  LogLimit(const LogLimit&) = delete;
  LogLimit& operator=(const LogLimit&) = delete;

  bool Allow() { return count_.fetch_add(1) < limit_; }

 private:
  const int32_t limit_;
  std::atomic<int32_t> count_{0};
};

}  // namespace speed
