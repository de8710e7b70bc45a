// Helpers of the Windows tests: a scratch folder and a scoped environment variable.
#pragma once

#include "platform/windows_api.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace wintest {

// A fresh, empty folder under the system's temporary folder, removed with its contents.
class ScratchFolder {
 public:
  // The process id separates programs running at the same time, and the counter separates folders
  // within one program, as in velmo-test-1234-0.
  explicit ScratchFolder(const std::wstring& name = L"velmo-test") {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    path_ = std::filesystem::path(std::wstring(temp, n)) /
            (name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(counter_++));
    // Process ids are reused, so a folder left by an earlier run may bear this name; removing it
    // first ensures an empty start.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  // A plain int, so folders must not be created from several threads at once.
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) a variable of the process environment for one scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
    // The size includes the terminator: "abc" gives 4 and is then cut to 3. A variable that is set
    // but empty gives 1, so old_ holds an empty string and the destructor restores it as empty
    // instead of removing it.
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n != 0) {
      std::wstring old(n, L'\0');
      old.resize(GetEnvironmentVariableW(name, old.data(), n));
      old_ = old;
    }
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  ~ScopedEnvironment() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// Binary mode keeps carriage returns visible to the tests. A file that cannot be opened gives an
// empty string, just like an empty file.
inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Utf8(const std::wstring& wide) {
  // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string utf8(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// The folder of the running program.
inline std::filesystem::path ProgramFolder() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, n)).parent_path();
}

}  // namespace wintest
