#include "host/log.h"

#include <cstdio>

#include "platform/platform.h"

namespace speed {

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

void FileLog::Write(const std::string& message) noexcept {
  try {
    std::string folder;
    if (!platform::TempFolder(folder)) return;

    std::lock_guard<std::mutex> lock(logMutex);
    const std::string path = platform::LogFilePath(folder, kLogFileName);
    std::FILE* file = platform::OpenPrivateFile(path, platform::FileMode::Append, true);
    if (!file) return;
    FileCloser closer(file);

    const platform::LocalTime now = platform::Now();
    std::fprintf(file, "%02d:%02d:%02d ", now.hour, now.minute, now.second);
    std::fputs(message.c_str(), file);
    // Text mode: the platform's line end is written for the newline.
    std::fputs("\n", file);
  } catch (...) {
    // No memory for the path: the line is lost.
  }
}

void EffectLog::Write(const std::string& message) noexcept {
  if (logLineCounter.fetch_add(1) > kMaxLogLines - 1) return;
  out_.Write(message);
}

}  // namespace speed
