// Output files that appear only when complete, never over something they must not replace:
// the input, an existing file without leave, a device, a folder or a pipe.
#pragma once

#include <string>

namespace velmo {

// True when `path` exists and is one of the input's files: the input file itself (through
// any link), or for an input pattern the file of the same number.
bool IsInputFile(const std::string& path, const std::string& inputPath);

// Whether an output may be written at `path`: a name that is free or, with `overwrite`, a
// regular file (or a link to one); never the input. Anything else (a folder, a device, a pipe,
// a socket, a broken link) is refused. False with a one-line reason.
bool CheckOutputTarget(const std::string& path, const std::string& inputPath, bool overwrite,
                       std::string& error);

// Removes the temporary files that runs no longer alive left beside `target` (a file name or
// an image sequence pattern) when they were killed before they could clean up.
void RemoveDeadPartials(const std::string& target);

// A new, empty file beside `target` under a hidden name that says whose it is. Commit puts it
// in place; otherwise the destructor removes it.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the file; false with a one-line reason when the folder cannot take it.
  bool Create(const std::string& target, std::string& error);
  const std::string& Path() const { return path_; }
  // Writes `size` bytes into the file; false with the system's reason.
  bool Write(const void* data, size_t size, std::string& error);
  // Syncs the file's data to the disk and puts the file in place under the target's name, then
  // (with `syncFolder`) syncs the folder, so that the finished file outlives a power loss. With
  // `replace` an existing file there is replaced; without, a file that appeared meanwhile is
  // left alone, the temporary file is removed and TargetAppeared() says why it failed.
  bool Commit(bool replace, std::string& error, bool syncFolder = true);
  bool TargetAppeared() const { return appeared_; }
  // Removes the file now (after a failure).
  void Discard();

 private:
  std::string path_;
  std::string target_;
  bool appeared_ = false;
};

// Syncs the folder of `target` to the disk, so that the names put in it last (renames) outlive
// a power loss; false with a one-line reason.
bool SyncFolderOf(const std::string& target, std::string& error);

// Moves `from` to `to` only when nothing is at `to`: the rename that never replaces, or where
// the file system refuses it, a link and an unlink, which never replace either. False with
// errno set (EEXIST when `to` exists).
bool MoveWithoutReplacing(const std::string& from, const std::string& to);
// The link-and-unlink half of it, for file systems without the rename.
bool LinkWithoutReplacing(const std::string& from, const std::string& to);

}  // namespace velmo
