// The operating-system services the effect needs, behind one neutral interface.
// Each function names the service it stands for; one implementation per system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// Longest temporary-folder path accepted, in characters.
constexpr size_t kMaxPath = 260;

// The user's temporary folder, ending in a separator. False when there is none or the
// path is longer than kMaxPath (the caller then writes nothing).
bool TempFolder(std::string& folder);

struct LocalTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
};
LocalTime Now();

// Milliseconds from a monotonic clock, wrapping at 2^32.
uint32_t TickCount();

// Full path of the module file that holds this code (the effect module itself); empty
// when it cannot be found.
std::string OwnModuleFile();

// Full path of the running executable (the host); empty when it cannot be found.
std::string ExecutableFile();

// True when the path names a file without reference to the working folder: "/..." here;
// "X:\...", "\\server\..." or a path rooted at the current drive on Windows.
bool IsAbsolutePath(const std::string& path);

// File name of the ONNX Runtime library as the host carries it in its folder.
const char* OnnxRuntimeLibraryName();

// The line end that text files get on this system.
const char* TextLineEnd();

using LibraryHandle = void*;

// The ONNX Runtime library if the process has already loaded it, else null.
LibraryHandle FindLoadedOnnxRuntime();

// Loads a library by absolute path only (never through a search path); null on failure.
LibraryHandle LoadLibraryAt(const std::string& absolutePath);

// Why the calling thread's last LoadLibraryAt failed, as the system words it.
std::string LibraryError();

// Address of an exported symbol, or null.
void* FindSymbol(LibraryHandle library, const char* name);

// Gives back a library from LoadLibraryAt; null is ignored.
void UnloadLibrary(LibraryHandle library);

#ifdef _WIN32
// The system's one-time initialisation record (pointer-sized; zero means not yet run).
class OnceFlag {
 public:
  constexpr OnceFlag() = default;
  OnceFlag(const OnceFlag&) = delete;
  OnceFlag& operator=(const OnceFlag&) = delete;
  void* state = nullptr;
};
#else
using OnceFlag = std::once_flag;
#endif

// Runs init once per flag; concurrent callers wait. An exception leaves the flag unset
// and passes to the caller, so the next call runs init again.
void RunOnce(OnceFlag& flag, const std::function<void()>& init);

enum class FileMode { Append, Truncate };

// Opens a file in the temporary folder for writing without following a link planted at
// its path; a new file is readable by its owner only. An existing file is written only when
// it is a plain file with one name (no hard link planted at the path) owned by this user,
// and truncated only after that check. Null on failure.
std::FILE* OpenPrivateFile(const std::string& path, FileMode mode, bool text);

// The file that a log called `name` in `folder` goes to: `name` itself when it is absent or a
// file OpenPrivateFile would write, otherwise a name of this process's own ("name-PID.ext"),
// so that something planted at the usual name never receives the log. The same answer for
// every caller in the process while the folder is unchanged.
std::string LogFilePath(const std::string& folder, const std::string& name);

// True when `path` could be written by OpenPrivateFile: an existing file it would accept, or
// an absent one in a folder this user can write.
bool CanWritePrivateFile(const std::string& path);

// Scratch space in the temporary folder that the operating system can page: a file only this
// user can open, which has no name another process could open it by (where the system allows)
// and is removed when the object goes, and by the system when the process ends first.
class ScratchFile {
 public:
  // A new, empty file; null when the temporary folder is missing or cannot take one.
  static std::unique_ptr<ScratchFile> Create();
  virtual ~ScratchFile() = default;
  // Whole writes and reads at a byte offset; false when not every byte went through.
  virtual bool WriteAt(uint64_t offset, const void* bytes, size_t size) = 0;
  virtual bool ReadAt(uint64_t offset, void* bytes, size_t size) = 0;
};

// The most memory this process can have: the machine's physical memory, or less when the
// system limits the process (its address space or data size); in bytes.
uint64_t UsableMemoryBytes();

// True when the name exists in the process environment, whatever its value.
bool HasEnvironmentVariable(const char* name);

// Paths travel as UTF-8 in std::string; this is the form the system's file functions
// (and ONNX Runtime's path arguments) take: UTF-16 on Windows, the bytes unchanged elsewhere.
#ifdef _WIN32
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif
NativePath ToNativePath(const std::string& utf8);

}  // namespace platform
