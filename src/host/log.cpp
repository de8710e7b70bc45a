#include "host/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/platform.h"

#if defined(__MINGW32__) && !__USE_MINGW_ANSI_STDIO
#error "the log's format checks assume MinGW's C99 printf"
#endif

std::mutex logMutex;
std::atomic<int32_t> logLineCounter{0};

namespace {

class FileCloser {
 public:
  explicit FileCloser(std::FILE* file) : file_(file) {}
  ~FileCloser() {
    if (file_) std::fclose(file_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  std::FILE* file_;
};

}  // namespace

void LogLine(const char* format, ...) {
  // Every call counts, also one whose write fails later.
  if (logLineCounter.fetch_add(1) > kMaxLogLines - 1) return;

  std::string path;
  if (!platform::TempFolder(path)) return;
  path += kLogFileName;

  std::lock_guard<std::mutex> lock(logMutex);
  std::FILE* file = platform::OpenPrivateFile(path, platform::FileMode::Append, true);
  if (!file) return;
  FileCloser closer(file);

  const platform::LocalTime now = platform::Now();
  std::fprintf(file, "%02d:%02d:%02d ", now.hour, now.minute, now.second);
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
  // Text mode: the platform's line end is written for the newline.
  std::fputs("\n", file);
}
