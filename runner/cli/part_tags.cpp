/*
 * Turns a PartTags into key and value strings and back, both directions using the same keys and
 * text forms: spans as "first:end", a slice as "k/n", settings as quoted words. Reading is strict,
 * since the tags come from a file: presence and version are checked first, then the numbers and
 * their ranges, and the plain strings are copied last. A change to what PartTagList writes needs
 * the matching change in ReadPartTags.
 */
#include "cli/part_tags.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace velmo {
namespace {

constexpr const char* kVersion = "1";

// Takes the whole text or nothing: "12x", a negative number and one too large for long long are
// refused, and `value` is then left as it was. errno is cleared first because strtoll sets it on
// overflow but does not reset it.
bool ReadInteger(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end || errno || v < 0) return false;
  value = v;
  return true;
}

// "0:48" gives 0 and 48; "48:48" is refused as empty. `first` may already be set when this returns
// false.
bool ReadSpan(const std::string& text, int64_t& first, int64_t& end) {
  const auto colon = text.find(':');
  return colon != std::string::npos && ReadInteger(text.substr(0, colon), first) &&
         ReadInteger(text.substr(colon + 1), end) && first < end;
}

std::string Span(int64_t first, int64_t end) { return std::to_string(first) + ":" + std::to_string(end); }

}  // namespace

std::vector<std::pair<std::string, std::string>> PartTagList(const PartTags& p) {
  std::vector<std::pair<std::string, std::string>> tags = {
      {"velmo_part", kVersion},
      {"velmo_frames", Span(p.first, p.end)},
      {"velmo_total", std::to_string(p.total)},
      {"velmo_extension", p.extension},
      {"velmo_source", p.source},
      {"velmo_source_stamp", p.sourceStamp},
      {"velmo_settings", QuoteWords(p.settings)},
  };
  if (p.slices > 0) {
    tags.emplace_back("velmo_slice", std::to_string(p.slice) + "/" + std::to_string(p.slices));
    tags.emplace_back("velmo_whole", Span(p.wholeFirst, p.wholeEnd));
  }
  return tags;
}

bool ReadPartTags(const std::map<std::string, std::string>& tags, PartTags& p, std::string& error) {
  const auto get = [&](const char* key) {
    const auto it = tags.find(key);
    return it == tags.end() ? std::string() : it->second;
  };
  // Looked up directly because `get` returns "" for a missing key as well as for an empty value.
  if (tags.find("velmo_part") == tags.end()) {
    error = "is not a part made by velmo render --part or --slice";
    return false;
  }
  if (get("velmo_part") != kVersion) {
    error = "is a part of another version of velmo (" + get("velmo_part") + ")";
    return false;
  }
  const std::string slice = get("velmo_slice");
  // The source stamp is not required, as SourceStamp may have given "".
  bool ok = ReadSpan(get("velmo_frames"), p.first, p.end) && ReadInteger(get("velmo_total"), p.total) &&
            p.end <= p.total && SplitQuotedWords(get("velmo_settings"), p.settings) &&
            !get("velmo_source").empty() && !get("velmo_extension").empty();
  // Without a slice tag the slice fields keep what the caller passed in, so `p` should arrive
  // fresh. The limit on n keeps both numbers within int32_t.
  if (ok && !slice.empty()) {
    const auto slash = slice.find('/');
    int64_t k = 0, n = 0;
    ok = slash != std::string::npos && ReadInteger(slice.substr(0, slash), k) &&
         ReadInteger(slice.substr(slash + 1), n) && k >= 1 && k <= n && n <= 100000 &&
         ReadSpan(get("velmo_whole"), p.wholeFirst, p.wholeEnd) && p.wholeFirst <= p.first &&
         p.end <= p.wholeEnd;
    p.slice = int32_t(k);
    p.slices = int32_t(n);
  }
  if (!ok) {
    error = "has damaged part tags";
    return false;
  }
  p.extension = get("velmo_extension");
  p.source = get("velmo_source");
  p.sourceStamp = get("velmo_source_stamp");
  return true;
}

std::string SourceStamp(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  // Nanoseconds are not zero-padded: 5 s and 7 ns reads "5.7", a text to compare, not a decimal
  // number.
  return std::to_string(static_cast<long long>(st.st_size)) + " bytes, modified " +
         std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "." +
         std::to_string(static_cast<long long>(st.st_mtim.tv_nsec));
}

std::string QuoteWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) {
    // Even an empty word adds two quotes, so empty text means no word came before.
    if (!text.empty()) text += ' ';
    text += '"';
    for (const char c : w) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text;
}

// Empty text succeeds with no words, as QuoteWords writes an empty list.
bool SplitQuotedWords(const std::string& text, std::vector<std::string>& words) {
  words.clear();
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (text[i] != '"') return false;
    std::string w;
    for (++i;; ++i) {
      if (i >= text.size()) return false;
      if (text[i] == '"') break;
      // Steps past the backslash, so an escaped quote joins the word instead of ending it.
      if (text[i] == '\\' && ++i >= text.size()) return false;
      w += text[i];
    }
    ++i;
    if (i < text.size() && text[i] != ' ') return false;
    words.push_back(std::move(w));
  }
  return true;
}

}  // namespace velmo
