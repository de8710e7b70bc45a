// What a part made by `velmo render --part` or `--slice K/N` says of itself, in container
// tags, so that `velmo join` can check the parts against each other and make the sound of the
// whole render from the same source with the same settings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmo {

struct PartTags {
  int64_t first = 0;  // output frames [first, end) of the composition that the part holds
  int64_t end = 0;
  int64_t total = 0;  // output frames of the composition
  // For a slice: which of how many, and the frames [wholeFirst, wholeEnd) it is a slice of.
  int32_t slice = 0;
  int32_t slices = 0;
  int64_t wholeFirst = 0;
  int64_t wholeEnd = 0;
  std::string extension;  // the part's own, lower case: the joined file's must be the same
  std::string source;     // the input, as an absolute path
  std::string sourceStamp;  // SourceStamp of the input when the part was rendered
  std::vector<std::string> settings;  // SettingsWords of the render
};

// The tags to write into a part's container.
std::vector<std::pair<std::string, std::string>> PartTagList(const PartTags& part);

// Reads the tags back; false with a reason when they are missing or damaged.
bool ReadPartTags(const std::map<std::string, std::string>& tags, PartTags& part, std::string& error);

// The size and modification time of a file, to tell whether the source changed between the
// renders of the parts and their join; "" when it cannot be read (an image sequence pattern).
std::string SourceStamp(const std::string& path);

// Words in double quotes with backslash escapes, separated by spaces, and back.
std::string QuoteWords(const std::vector<std::string>& words);
bool SplitQuotedWords(const std::string& text, std::vector<std::string>& words);

}  // namespace velmo
