/*
 * Turns printf-style calls into one string for a sink, and keeps such strings in memory behind a
 * mutex. A message is formatted twice, first to measure it, then to fill a string of that size.
 */
#include "common/log_sink.h"

#include <cstdarg>
#include <cstdio>

#if defined(__MINGW32__) && !__USE_MINGW_ANSI_STDIO
#error "the log's format checks assume MinGW's C99 printf"
#endif

namespace speed {

void Log(LogSink& sink, const char* format, ...) noexcept {
  std::string message;
  bool formatted = false;
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length >= 0) {
    try {
      message.resize(size_t(length));
      formatted = true;
    } catch (...) {
      // Out of memory for the message: the line is lost, the caller goes on.
    }
  }
  // The string's terminating position takes vsnprintf's final zero.
  if (formatted) std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
  if (formatted) sink.Write(message);
}

void MemoryLog::Write(const std::string& message) noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
  } catch (...) {
  }
}

std::vector<std::string> MemoryLog::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

void MemoryLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
}

std::vector<std::string> MemoryLog::MessagesStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  // Messages() locks and returns a copy; holding mutex_ here as well would deadlock, as it is not
  // recursive.
  for (const std::string& m : Messages()) {
    if (m.rfind(prefix, 0) == 0) out.push_back(m);
  }
  return out;
}

}  // namespace speed
