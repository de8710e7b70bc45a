// A private temporary folder for one test, which is also the effect's temporary folder
// (TMPDIR) while the object lives.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmo-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    const char* old = std::getenv("TMPDIR");
    if (old) oldTmp_ = old, hadTmp_ = true;
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~TempDir() {
    if (hadTmp_) {
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string oldTmp_;
  bool hadTmp_ = false;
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
