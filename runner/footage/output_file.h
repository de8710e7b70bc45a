// Output files that appear only when complete, and the guard against writing over the input.
#pragma once

#include <string>

namespace velmo {

// True when `path` exists and is one of the input's files: the input file itself (through
// any link), or for an input pattern the file of the same number.
bool IsInputFile(const std::string& path, const std::string& inputPath);

bool FileExists(const std::string& path);

// A new, empty file beside `target` under a hidden unique name. Commit renames it onto the
// target; otherwise the destructor removes it.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the file; false with a one-line reason when the folder cannot take it.
  bool Create(const std::string& target, std::string& error);
  const std::string& Path() const { return path_; }
  bool Commit(std::string& error);
  // Removes the file now (after a failure).
  void Discard();

 private:
  std::string path_;
  std::string target_;
};

}  // namespace velmo
