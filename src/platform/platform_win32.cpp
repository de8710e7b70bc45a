#include "platform/windows_api.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <cstring>
#include <system_error>

#include "platform/platform.h"

namespace platform {
namespace {

// Module file names are read into buffers of this many wide characters.
constexpr DWORD kModuleNameChars = 260;

std::wstring Widen(const char* text, size_t length, UINT codePage) {
  if (length == 0) return {};
  const int n = MultiByteToWideChar(codePage, 0, text, int(length), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(codePage, 0, text, int(length), wide.data(), n);
  return wide;
}

std::string ToUtf8(const wchar_t* wide, size_t length) {
  if (length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, int(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string utf8(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, int(length), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// The file name of a loaded module as UTF-8; empty on failure and when the name does not
// fit the buffer (a cut path would name another file).
std::string ModuleFileName(HMODULE module) {
  wchar_t buffer[kModuleNameChars];
  const DWORD n = GetModuleFileNameW(module, buffer, kModuleNameChars);
  if (n == 0 || n >= kModuleNameChars) return {};
  return ToUtf8(buffer, n);
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "X:\..." or a UNC / device path "\\...": the only forms that never go through a search.
bool IsAbsolute(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) {
    const wchar_t drive = path[0];
    return (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
  }
  return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

class HandleCloser {
 public:
  explicit HandleCloser(HANDLE handle) : handle_(handle) {}
  ~HandleCloser() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

// A plain file on a disk: not a directory, device, pipe or reparse point (link, junction).
bool IsRegularFile(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
         info.nNumberOfLinks == 1;  // no hard link to a file kept elsewhere
}

// Opens what is at `path` to look at it, never at a link's target; INVALID_HANDLE_VALUE when
// nothing is there (or it cannot be opened).
HANDLE OpenToInspect(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Moves all `size` bytes at `offset` with `step` (ReadFile or WriteFile), in pieces a DWORD
// can count.
template <class Byte, class Step>
bool MoveAll(HANDLE handle, uint64_t offset, Byte* p, size_t size, Step step) {
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD done = 0;
    const DWORD chunk = DWORD(std::min<size_t>(size, 1u << 30));
    if (!step(handle, p, chunk, &done, &at) || done == 0) return false;
    p += done;
    size -= done;
    offset += done;
  }
  return true;
}

class Win32ScratchFile final : public ScratchFile {
 public:
  explicit Win32ScratchFile(HANDLE handle) : handle_(handle) {}
  ~Win32ScratchFile() override { CloseHandle(handle_); }
  bool WriteAt(uint64_t offset, const void* bytes, size_t size) override {
    return MoveAll(handle_, offset, static_cast<const char*>(bytes), size, WriteFile);
  }
  bool ReadAt(uint64_t offset, void* bytes, size_t size) override {
    return MoveAll(handle_, offset, static_cast<char*>(bytes), size, ReadFile);
  }

 private:
  HANDLE handle_;
};

}  // namespace

bool TempFolder(std::string& folder) {
  char buffer[kMaxPath];
  const DWORD n = GetTempPathA(DWORD(kMaxPath), buffer);
  if (n == 0 || n > kMaxPath) return false;
  // The system answers in the ANSI code page; paths travel as UTF-8.
  const std::wstring wide = Widen(buffer, n, CP_ACP);
  folder = ToUtf8(wide.data(), wide.size());
  return !folder.empty();
}

std::unique_ptr<ScratchFile> ScratchFile::Create() {
  std::string folder;
  if (!TempFolder(folder)) return nullptr;
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = folder + "VelmoSpeed-scratch-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(counter.fetch_add(1)) + "-" + std::to_string(GetTickCount());
    // Never an existing file; shared with nobody; deleted by the system when the last handle
    // closes, the process's end included.
    const HANDLE handle = CreateFileW(ToNativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return std::make_unique<Win32ScratchFile>(handle);
    if (GetLastError() != ERROR_FILE_EXISTS) return nullptr;
  }
  return nullptr;
}

LocalTime Now() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return {int(local.wHour), int(local.wMinute), int(local.wSecond)};
}

uint32_t TickCount() { return uint32_t(GetTickCount()); }

std::string OwnModuleFile() {
  HMODULE module = nullptr;
  // Any address inside this module identifies it; the reference count stays as it is.
  const auto address = reinterpret_cast<LPCWSTR>(reinterpret_cast<uintptr_t>(&OwnModuleFile));
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          address, &module)) {
    return {};
  }
  return ModuleFileName(module);
}

std::string ExecutableFile() { return ModuleFileName(nullptr); }

bool IsAbsolutePath(const std::string& path) {
  const std::wstring native = ToNativePath(path);
  return IsAbsolute(native) || (!native.empty() && IsSeparator(native[0]));
}

const char* OnnxRuntimeLibraryName() { return "onnxruntime.dll"; }

const char* TextLineEnd() { return "\r\n"; }

LibraryHandle FindLoadedOnnxRuntime() { return GetModuleHandleW(L"onnxruntime.dll"); }

LibraryHandle LoadLibraryAt(const std::string& absolutePath) {
  std::wstring path = ToNativePath(absolutePath);
  if (!IsAbsolute(path)) return nullptr;
  // The altered search order is defined for backslashes only.
  for (wchar_t& c : path) c = (c == L'/') ? L'\\' : c;
  // The library's own dependencies are then found in its folder.
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

std::string LibraryError() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n ? ToUtf8(text, n) : std::string();
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

void UnloadLibrary(LibraryHandle library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

void* FindSymbol(LibraryHandle library, const char* name) {
  if (!library) return nullptr;
  const FARPROC proc = GetProcAddress(static_cast<HMODULE>(library), name);
  void* address = nullptr;
  static_assert(sizeof proc == sizeof address);
  std::memcpy(&address, &proc, sizeof address);
  return address;
}

void RunOnce(OnceFlag& flag, const std::function<void()>& init) {
  static_assert(sizeof(INIT_ONCE) == sizeof flag.state);
  const auto once = reinterpret_cast<PINIT_ONCE>(&flag.state);
  BOOL pending = FALSE;
  if (!InitOnceBeginInitialize(once, 0, &pending, nullptr)) {
    throw std::system_error(int(GetLastError()), std::system_category(), "InitOnceBeginInitialize");
  }
  if (!pending) return;
  try {
    init();
  } catch (...) {
    // Leaves the record unset: a waiting or later caller runs init again.
    InitOnceComplete(once, INIT_ONCE_INIT_FAILED, nullptr);
    throw;
  }
  InitOnceComplete(once, 0, nullptr);
}

std::FILE* OpenPrivateFile(const std::string& path, FileMode mode, bool text) {
  const std::wstring widePath = ToNativePath(path);
  if (widePath.empty()) return nullptr;
  const bool append = mode == FileMode::Append;
  const DWORD access =
      (append ? FILE_APPEND_DATA : GENERIC_WRITE) | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  // The link itself is opened, never its target, and an existing file is truncated only
  // after it has been seen to be a plain file.
  HandleCloser handle(CreateFileW(widePath.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE || !IsRegularFile(handle.get())) return nullptr;
  if (!append && !SetEndOfFile(handle.get())) return nullptr;

  const int flags = _O_WRONLY | (text ? _O_TEXT : _O_BINARY) | (append ? _O_APPEND : 0);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags);
  if (fd < 0) return nullptr;
  handle.release();  // the descriptor owns it now
  std::FILE* file = _fdopen(fd, append ? (text ? "a" : "ab") : (text ? "w" : "wb"));
  if (!file) _close(fd);
  return file;
}

// The temporary folder is the user's own on Windows, so files in it are not checked for an owner.
std::string LogFilePath(const std::string& folder, const std::string& name) {
  const std::string usual = folder + name;
  const HandleCloser handle(OpenToInspect(ToNativePath(usual)));
  const bool absent = handle.get() == INVALID_HANDLE_VALUE &&
                      (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
  if (absent || (handle.get() != INVALID_HANDLE_VALUE && IsRegularFile(handle.get()))) return usual;
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  return folder + stem + "-" + std::to_string(GetCurrentProcessId()) + extension;
}

bool CanWritePrivateFile(const std::string& path) {
  const std::wstring native = ToNativePath(path);
  const HandleCloser handle(OpenToInspect(native));
  if (handle.get() != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    return IsRegularFile(handle.get()) && GetFileInformationByHandle(handle.get(), &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  }
  const size_t slash = native.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return true;
  const DWORD attributes = GetFileAttributesW(native.substr(0, slash + 1).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

uint64_t UsableMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  // A 32-bit process has less address space than the machine has memory.
  return std::min<uint64_t>(status.ullTotalPhys, status.ullTotalVirtual);
}

bool HasEnvironmentVariable(const char* name) {
  const std::wstring wide = ToNativePath(name);
  // The required size counts the terminator, so an empty value still answers 1.
  return !wide.empty() && GetEnvironmentVariableW(wide.c_str(), nullptr, 0) != 0;
}

NativePath ToNativePath(const std::string& utf8) {
  return Widen(utf8.data(), utf8.size(), CP_UTF8);
}

}  // namespace platform
