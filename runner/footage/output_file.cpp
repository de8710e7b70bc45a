#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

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

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// What a path that is not a regular file is, for the refusal.
std::string KindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}

// A temporary file is named ".NAME.velmo-partial-HOST-PID-N": NAME is the target's file name,
// HOST this machine's name, PID the process writing it and N a count within the process. The
// name tells a later run whose file it is, so that it removes only what a dead run left: the
// same target, written on this machine (a folder may be shared between machines, whose
// processes this one cannot see), by a process that no longer exists. A process still running
// keeps its file, whichever program it is now; a dead one's file stays when its number has
// been taken again, which errs on the safe side.
std::string MachineName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
  std::string name;
  for (const char* c = host; *c && name.size() < 32; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                       *c == '-' || *c == '.' || *c == '_';
    name += plain ? *c : '_';
  }
  return name;
}

std::string PartialMarker() {
  static const std::string marker = ".velmo-partial-" + MachineName() + "-";
  return marker;
}

std::optional<long> Digits(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The target's file name and the writer's process of a temporary file of this machine.
struct PartialName {
  std::string target;
  pid_t pid = 0;
};

std::optional<PartialName> ParsePartialName(const std::string& file) {
  const std::string& marker = PartialMarker();
  const size_t at = file.rfind(marker);
  if (file.empty() || file[0] != '.' || at == std::string::npos || at < 2) return std::nullopt;
  const std::string rest = file.substr(at + marker.size());
  const size_t dash = rest.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::optional<long> pid = Digits(rest.substr(0, dash));
  if (!pid || *pid <= 0 || *pid > INT_MAX || !Digits(rest.substr(dash + 1))) return std::nullopt;
  return PartialName{file.substr(1, at - 1), pid_t(*pid)};
}

bool ProcessIsGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Waits until the file's data (or a folder's entries) are on the disk; false with errno.
bool SyncToDisk(const std::string& path, bool folder) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  int ret;
  do ret = fsync(fd);
  while (ret != 0 && errno == EINTR);
  const int failure = ret != 0 ? errno : 0;
  close(fd);
  errno = failure;
  return ret == 0;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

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

bool CheckOutputTarget(const std::string& path, const std::string& inputPath, bool overwrite,
                       std::string& error) {
  if (IsInputFile(path, inputPath)) {
    error = "refusing to write over the input " + path;
    return false;
  }
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0) return true;  // a free name, or a folder that cannot take it
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = path + " is a broken link; velmo writes only to a new file or, with -y, over a regular file";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + " is " + KindOf(st) + "; velmo writes only to a new file or, with -y, over a regular file";
    return false;
  }
  if (!overwrite) {
    error = path + " already exists (-y replaces it)";
    return false;
  }
  return true;
}

void RemoveDeadPartials(const std::string& target) {
  std::optional<SequencePattern> pattern;
  if (IsSequencePattern(target)) {
    std::string ignored;
    pattern = ParseSequencePattern(target, ignored);
    if (!pattern) return;
    pattern->directory.clear();
  }
  const std::string name = BaseName(target);
  const std::string folder = FolderOf(target);
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    const std::optional<PartialName> partial = ParsePartialName(entry->d_name);
    if (!partial) continue;
    const bool ours = pattern ? pattern->NumberOf(partial->target).has_value() : partial->target == name;
    if (ours && ProcessIsGone(partial->pid)) {
      unlink((folder + entry->d_name).c_str());
    }
  }
  closedir(dir);
}

bool LinkWithoutReplacing(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  return LinkWithoutReplacing(from, to);
}

TempFile::~TempFile() { Discard(); }

bool TempFile::Create(const std::string& target, std::string& error) {
  static std::atomic<unsigned> counter{0};
  const std::string stem = FolderOf(target) + "." + BaseName(target) + PartialMarker() +
                           std::to_string(long(getpid())) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = stem + std::to_string(counter++);
    // Ordinary permissions (the umask applies), unlike a mkstemp file.
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      path_ = candidate;
      target_ = target;
      appeared_ = false;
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

bool TempFile::Write(const void* data, size_t size, std::string& error) {
  const int fd = open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  int failure = fd < 0 ? errno : 0;
  for (const char* p = static_cast<const char*>(data); !failure && size > 0;) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : EIO;
    } else {
      p += n;
      size -= size_t(n);
    }
  }
  if (fd >= 0 && close(fd) != 0 && !failure) failure = errno;
  if (failure) error = "cannot write " + target_ + ": " + std::strerror(failure);
  return !failure;
}

bool SyncFolderOf(const std::string& target, std::string& error) {
  const std::string folder = FolderOf(target);
  // File systems that cannot sync a folder keep their entries by other means.
  if (SyncToDisk(folder.empty() ? "." : folder, true) || errno == EINVAL || errno == ENOTSUP) return true;
  error = target + " was written, but its folder could not be synced to disk: " + std::strerror(errno);
  return false;
}

bool TempFile::Commit(bool replace, std::string& error, bool syncFolder) {
  if (path_.empty()) {
    error = "nothing to put in place for " + target_;
    return false;
  }
  // A power loss after the rename must not leave the name on a file whose data never reached
  // the disk.
  if (!SyncToDisk(path_, false)) {
    error = "cannot write " + target_ + ": " + std::strerror(errno);
    Discard();
    return false;
  }
  const bool placed = replace ? std::rename(path_.c_str(), target_.c_str()) == 0
                              : MoveWithoutReplacing(path_, target_);
  if (!placed) {
    appeared_ = !replace && errno == EEXIST;
    error = appeared_ ? target_ + " appeared while this run was writing it and was left as it is (-y replaces it)"
                      : "cannot put the finished output in place at " + target_ + ": " + std::strerror(errno);
    Discard();
    return false;
  }
  path_.clear();
  return !syncFolder || SyncFolderOf(target_, error);
}

void TempFile::Discard() {
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}

}  // namespace velmo
