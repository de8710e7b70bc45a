// A private temporary folder for one test, which is also the effect's temporary folder
// (TMPDIR, or TMP on Windows) while the object lives.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace testing_support {

class TempDir {
 public:
  TempDir()
      : path_(MakeUniqueFolder(std::filesystem::temp_directory_path(), "velmo-test-")),
        tmp_(kTempFolderVariable, path_) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(std::u8string(path_.begin(), path_.end())), ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's path with the system's separators and no separator at its end.
  const std::string& path() const { return path_; }
  // A file in the folder, as the effect names it.
  std::string File(const std::string& name) const { return path_ + kPathSeparator + name; }

 private:
  std::string path_;
  ScopedEnv tmp_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines of a text file, without their line ends.
inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The log lines without their time stamps.
inline std::vector<std::string> LogMessages(const TempDir& dir) {
  std::vector<std::string> out;
  for (const std::string& line : ReadLines(dir.File("VelmoSpeed.log"))) {
    out.push_back(line.size() >= 9 ? line.substr(9) : line);
  }
  return out;
}

}  // namespace testing_support
