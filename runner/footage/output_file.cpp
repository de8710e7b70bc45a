#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image_sequence.h"

namespace velmo {

namespace {

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool IsInputFile(const std::string& path, const std::string& inputPath) {
  if (inputPath.empty() || !FileExists(path)) return false;
  if (!IsSequencePattern(inputPath)) return SameFile(path, inputPath);
  std::string ignored;
  const auto pattern = ParseSequencePattern(inputPath, ignored);
  if (!pattern) return false;
  // Same number in the input's own spelling, compared as files (folders may be spelt apart).
  SequencePattern anyFolder = *pattern;
  anyFolder.directory.clear();
  const auto number = anyFolder.NumberOf(BaseName(path));
  return number && SameFile(path, pattern->PathOf(*number));
}

TempFile::~TempFile() { Discard(); }

bool TempFile::Create(const std::string& target, std::string& error) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = BaseName(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char unique[64];
    std::snprintf(unique, sizeof unique, ".partial-%ld-%u", long(getpid()), counter++);
    const std::string candidate = folder + "." + name + unique;
    // Ordinary permissions (the umask applies), unlike a mkstemp file.
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      path_ = candidate;
      target_ = target;
      return true;
    }
    if (errno != EEXIST) {
      error = "cannot write beside " + target + ": " + std::strerror(errno);
      return false;
    }
  }
  error = "cannot find a free temporary name beside " + target;
  return false;
}

bool TempFile::Commit(std::string& error) {
  if (path_.empty()) {
    error = "nothing to put in place for " + target_;
    return false;
  }
  if (std::rename(path_.c_str(), target_.c_str()) != 0) {
    error = "cannot rename the finished output to " + target_ + ": " + std::strerror(errno);
    Discard();
    return false;
  }
  path_.clear();
  return true;
}

void TempFile::Discard() {
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}

}  // namespace velmo
