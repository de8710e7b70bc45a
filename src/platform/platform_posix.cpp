#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"

namespace platform {

bool TempFolder(std::string& folder) {
  const char* env = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR falls back to /tmp, so the string is never empty when
  // back() reads it.
  folder = (env && env[0] == '/') ? env : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder.size() <= kMaxPath;
}

LocalTime Now() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return {local.tm_hour, local.tm_min, local.tm_sec};
}

uint32_t TickCount() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Worked out in 64 bits and cut afterwards, so the result wraps cleanly: 5 s and 250000000 ns
  // give 5250.
  const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

std::string OwnModuleFile() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnModuleFile), &info) == 0 || !info.dli_fname) return {};
  // The loader keeps the name it was given, which may be relative to the working folder.
  if (IsAbsolutePath(info.dli_fname)) return info.dli_fname;
  // With a null buffer realpath allocates the result, which must be freed here once copied.
  char* resolved = realpath(info.dli_fname, nullptr);
  if (!resolved) return {};
  std::string full(resolved);
  std::free(resolved);
  return full;
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string ExecutableFile() {
  std::vector<char> buffer(4096);
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return std::string(buffer.data(), size_t(n));
}

const char* OnnxRuntimeLibraryName() { return "libonnxruntime.so"; }

const char* TextLineEnd() { return "\n"; }

LibraryHandle FindLoadedOnnxRuntime() {
  for (const char* name : {"libonnxruntime.so", "libonnxruntime.so.1"}) {
    // RTLD_NOLOAD yields a handle only for a library already in the process; a hit adds a
    // reference to it.
    if (void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL)) return handle;
  }
  return nullptr;
}

LibraryHandle LoadLibraryAt(const std::string& absolutePath) {
  // A name without a slash would send dlopen through its search path.
  if (absolutePath.empty() || absolutePath[0] != '/') return nullptr;
  return dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string LibraryError() {
  // Reading dlerror also clears it, so a second call in a row returns an empty text.
  const char* text = dlerror();
  return text ? text : "";
}

void* FindSymbol(LibraryHandle library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

void UnloadLibrary(LibraryHandle library) {
  if (library) dlclose(library);
}

namespace {

// A plain file of one name owned by this user: not a FIFO or device, and not a hard link to
// a file kept elsewhere (whose owner may be another user, or this user's own precious file).
bool IsOwnPlainFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
}

}  // namespace

std::FILE* OpenPrivateFile(const std::string& path, FileMode mode, bool /*text*/) {
  // Non-blocking so that a FIFO planted at the path cannot stall the open; never O_TRUNC,
  // which would empty a planted file before it could be looked at.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (mode == FileMode::Append) flags |= O_APPEND;
  const int fd = open(path.c_str(), flags, S_IRUSR | S_IWUSR);
  if (fd < 0) return nullptr;
  struct stat st {};
  // The order matters: ftruncate runs only once the descriptor has passed the test.
  if (fstat(fd, &st) != 0 || !IsOwnPlainFile(st) || (mode == FileMode::Truncate && ftruncate(fd, 0) != 0)) {
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, mode == FileMode::Append ? "a" : "w");
  // Only a successful fdopen takes over the descriptor; fclose then closes it.
  if (!file) close(fd);
  return file;
}

std::string LogFilePath(const std::string& folder, const std::string& name) {
  const std::string usual = folder + name;
  struct stat st {};
  // lstat looks at a link itself, so even a dangling one counts as present and is refused. A
  // failure other than ENOENT also leads to the process's own name.
  if (lstat(usual.c_str(), &st) != 0 ? errno == ENOENT : IsOwnPlainFile(st)) return usual;
  // For process 412, "run.log" becomes "run-412.log" and "run" becomes "run-412".
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  return folder + stem + "-" + std::to_string(long(getpid())) + extension;
}

bool CanWritePrivateFile(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return IsOwnPlainFile(st) && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  if (errno != ENOENT) return false;
  const size_t slash = path.rfind('/');
  // "a.log" gives ".", "/a.log" gives "/" and "/tmp/a.log" gives "/tmp".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // Creating a file needs both write and search permission on its folder, judged by the effective
  // user as in IsOwnPlainFile.
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

namespace {

// Moves all `size` bytes at `offset` with `step` (pread or pwrite), which may move fewer at a
// time or be interrupted.
template <class Byte, class Step>
bool MoveAll(int fd, uint64_t offset, Byte* p, size_t size, Step step) {
  while (size > 0) {
    const ssize_t n = step(fd, p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

class PosixScratchFile final : public ScratchFile {
 public:
  explicit PosixScratchFile(int fd) : fd_(fd) {}
  ~PosixScratchFile() override { close(fd_); }
  bool WriteAt(uint64_t offset, const void* bytes, size_t size) override {
    return MoveAll(fd_, offset, static_cast<const char*>(bytes), size, pwrite);
  }
  bool ReadAt(uint64_t offset, void* bytes, size_t size) override {
    return MoveAll(fd_, offset, static_cast<char*>(bytes), size, pread);
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<ScratchFile> ScratchFile::Create() {
  std::string folder;
  if (!TempFolder(folder)) return nullptr;
  int fd = -1;
#ifdef O_TMPFILE
  // A file without a name: nothing else can open it, and it goes with its descriptor.
  fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) return std::make_unique<PosixScratchFile>(fd);
#endif
  // Where the file system has no unnamed files: a fresh name, never an existing file or a
  // link planted there, unlinked at once.
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = folder + "VelmoSpeed-scratch-" + std::to_string(long(getpid())) + "-" +
                             std::to_string(counter.fetch_add(1)) + "-" + std::to_string(TickCount());
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      unlink(path.c_str());
      return std::make_unique<PosixScratchFile>(fd);
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

void RunOnce(OnceFlag& flag, const std::function<void()>& init) { std::call_once(flag, init); }

uint64_t UsableMemoryBytes() {
  // Starts at the maximum so each known limit can only lower it: 16 GiB of memory under a 4 GiB
  // address-space limit gives 4 GiB.
  uint64_t limit = UINT64_MAX;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) limit = uint64_t(pages) * uint64_t(pageSize);
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit r{};
    if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
      limit = std::min<uint64_t>(limit, uint64_t(r.rlim_cur));
    }
  }
  return limit;
}

bool HasEnvironmentVariable(const char* name) { return std::getenv(name) != nullptr; }

NativePath ToNativePath(const std::string& utf8) { return utf8; }

}  // namespace platform
