// Numbered image file names such as "shot/name_%04d.png": parsing the pattern, naming a
// frame's file, and finding the numbers present on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

struct SequencePattern {
  std::string directory;  // folder of the files, ending in '/', or "" for the current folder
  std::string prefix;     // file name text before the number
  std::string suffix;     // file name text after the number, extension included
  int digits = 0;         // minimum number of digits (zero padded); 0 for a plain %d

  // The path of the file numbered `number`.
  std::string PathOf(int64_t number) const;
  // The number a file name (without folder) stands for, when it belongs to the sequence.
  std::optional<int64_t> NumberOf(const std::string& fileName) const;
  // The lower-case extension without the dot ("png", "exr"), or "".
  std::string Extension() const;
};

// True when the file name part of `path` holds a %d or %0Nd field.
bool IsSequencePattern(const std::string& path);

// Parses `path`; one number field in the file name, "%%" for a literal percent sign.
// Returns nothing and sets `error` when the pattern is malformed.
std::optional<SequencePattern> ParseSequencePattern(const std::string& path, std::string& error);

// The numbers of the sequence's files present on disk, ascending.
std::vector<int64_t> ListSequenceNumbers(const SequencePattern& pattern);

// The lower-case extension of a path ("mp4", "png"), or "".
std::string LowerExtension(const std::string& path);

}  // namespace velmo
