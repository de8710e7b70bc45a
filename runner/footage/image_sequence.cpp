/*
 * Maps between frame numbers and the file names of an image sequence. ParseSequencePattern cuts a
 * path into folder, prefix, digit count and suffix; PathOf joins them again around a number, and
 * NumberOf reverses that for a name found on disk. ListSequenceNumbers runs NumberOf over the
 * folder's entries. Only the file name is searched for a field, so a percent sign in a folder name
 * stays as it is.
 */
#include "image_sequence.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

namespace velmo {

namespace {

// Splits "a/b/c.png" into "a/b/" and "c.png".
void SplitFolder(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

std::string LowerExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "shot.v2/frame" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

std::string SequencePattern::PathOf(int64_t number) const {
  char digitsText[32];
  // `digits` is a minimum width: with 4, number 7 gives "0007" and 12345 keeps its five digits.
  std::snprintf(digitsText, sizeof digitsText, "%0*lld", digits, static_cast<long long>(number));
  return directory + prefix + digitsText + suffix;
}

std::optional<int64_t> SequencePattern::NumberOf(const std::string& fileName) const {
  // Checked first so that prefix and suffix cannot overlap: with "a1" and "1.png", the name
  // "a1.png" would pass both comparisons below without holding a number.
  if (fileName.size() <= prefix.size() + suffix.size()) return std::nullopt;
  if (fileName.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  const std::string middle =
      fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
  // Eighteen digits always fit in int64_t, so the sum below cannot overflow.
  if (middle.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : middle) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Only the spelling the pattern itself produces: "7" is not frame 7 of "%04d".
  if (directory + fileName != PathOf(value)) return std::nullopt;
  return value;
}

std::string SequencePattern::Extension() const { return LowerExtension(suffix); }

bool IsSequencePattern(const std::string& path) {
  std::string folder, name;
  SplitFolder(path, folder, name);
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] != '%') continue;
    // Skips both signs of "%%", so "a%%d.png" holds no field.
    if (name[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j]))) ++j;
    if (j < name.size() && name[j] == 'd') return true;
  }
  return false;
}

std::optional<SequencePattern> ParseSequencePattern(const std::string& path, std::string& error) {
  SequencePattern p;
  std::string name;
  SplitFolder(path, p.directory, name);
  bool haveField = false;
  // Literal text goes to the prefix until the field is met, then to the suffix: "shot_%04d.png"
  // gives "shot_", 4 and ".png".
  std::string* text = &p.prefix;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      *text += name[i];
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      *text += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    int width = 0;
    // Stopping at 100 keeps `width` from overflowing; in "%1000d" the last 0 is left unread and is
    // refused as not being 'd'.
    while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j])) && width < 100)
      width = width * 10 + (name[j++] - '0');
    if (j >= name.size() || name[j] != 'd' || haveField || width > 18) {
      error = "unsupported image sequence pattern: " + path + " (use one %d or %0Nd)";
      return std::nullopt;
    }
    p.digits = width;
    haveField = true;
    text = &p.suffix;
    i = j;
  }
  if (!haveField) {
    error = "not an image sequence pattern: " + path;
    return std::nullopt;
  }
  return p;
}

std::vector<int64_t> ListSequenceNumbers(const SequencePattern& pattern) {
  std::vector<int64_t> numbers;
  std::unique_ptr<DIR, DirCloser> dir(
      opendir(pattern.directory.empty() ? "." : pattern.directory.c_str()));
  // A folder that cannot be opened gives the same empty list as one without matching files.
  if (!dir) return numbers;
  while (const dirent* entry = readdir(dir.get())) {
    if (auto n = pattern.NumberOf(entry->d_name)) numbers.push_back(*n);
  }
  // readdir promises no order.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace velmo
