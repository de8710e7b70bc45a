// The few process services the tests need that differ between systems: the process
// environment, the variable that names the temporary folder, and new private folders.
#pragma once

#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

// The variable the system's temporary folder comes from: TMPDIR, or on Windows TMP, which
// GetTempPathA reads first.
#ifdef _WIN32
inline constexpr const char* kTempFolderVariable = "TMP";
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr const char* kTempFolderVariable = "TMPDIR";
inline constexpr char kPathSeparator = '/';
#endif

// The value of a variable, also when it is set but empty; nullopt when it is not set.
inline std::optional<std::string> GetEnv(const char* name) {
#ifdef _WIN32
  // The system's block: the C runtime's copy cannot hold an empty value.
  const DWORD n = GetEnvironmentVariableA(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::string value(n, '\0');
  value.resize(GetEnvironmentVariableA(name, value.data(), n));
  return value;
#else
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

// Sets (value) or removes (nullopt) a variable, for the C runtime's getenv and the system's
// own environment alike.
inline void SetEnv(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // _putenv_s updates both copies but removes the variable for an empty value; the system's
  // copy can then still be given the empty value.
  _putenv_s(name, value ? value->c_str() : "");
  SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
#else
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
#endif
}

// Sets or removes a variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value)
      : name_(name), previous_(GetEnv(name)) {
    SetEnv(name, value);
  }
  ~ScopedEnv() { SetEnv(name_.c_str(), previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A path as UTF-8 text with the system's separators.
inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Creates a new empty folder named prefix plus a unique suffix inside parent, readable by its
// owner only where the system has such modes; its UTF-8 path, or empty on failure.
inline std::string MakeUniqueFolder(const std::filesystem::path& parent, const std::string& prefix) {
#ifdef _WIN32
  // The temporary folder's own access list already keeps other users out.
  static std::atomic<unsigned> serial{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder =
        parent / (prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(stamp) +
                  "-" + std::to_string(serial.fetch_add(1)));
    std::error_code ec;
    if (std::filesystem::create_directory(folder, ec)) return PathText(folder);
  }
  return {};
#else
  std::string pattern = PathText(parent / (prefix + "XXXXXX"));
  return mkdtemp(pattern.data()) ? pattern : std::string();
#endif
}

}  // namespace testing_support
