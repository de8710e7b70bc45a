/*
 * Reads a command line by taking options out of the word list: each reader erases the words it
 * matched, and Positional returns what remains. All options must therefore be asked for before
 * Positional is called, or they count as unknown. An error does not stop the reading; the first
 * message is kept, and the caller can check failed() once at the end.
 */
#include "cli/args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace velmo {

bool Args::Flag(const std::string& name) {
  bool found = false;
  for (auto it = words_.begin(); it != words_.end();) {
    if (*it == name) {
      found = true;
      // Goes on after a match, so a repeated flag leaves nothing behind for Positional.
      it = words_.erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

std::optional<std::string> Args::Value(const std::string& name) {
  std::optional<std::string> value;
  for (size_t i = 0; i < words_.size();) {
    if (words_[i] == name) {
      // The next word is taken whatever it looks like, so "--json -" works. When an option is
      // repeated, the last value wins.
      if (i + 1 >= words_.size()) {
        Fail(name + " needs a value");
        words_.erase(words_.begin() + long(i));
        return std::nullopt;
      }
      value = words_[i + 1];
      words_.erase(words_.begin() + long(i), words_.begin() + long(i) + 2);
    } else if (words_[i].rfind(name + "=", 0) == 0) {
      // "--json=" gives an empty string, which is not the same as an absent option.
      value = words_[i].substr(name.size() + 1);
      words_.erase(words_.begin() + long(i));
    } else {
      ++i;
    }
  }
  return value;
}

std::optional<double> Args::Number(const std::string& name, double min, double max) {
  auto text = Value(name);
  if (!text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text->c_str(), &end);
  // "24fps" stops at the 'f' and is refused. Empty text needs its own test, as its end is also
  // '\0', and strtod accepts "inf" and "nan".
  if (text->empty() || *end != '\0' || errno != 0 || !std::isfinite(v)) {
    Fail(name + ": '" + *text + "' is not a number");
    return std::nullopt;
  }
  if (v < min || v > max) {
    char range[96];
    std::snprintf(range, sizeof range, "%g to %g", min, max);
    Fail(name + ": " + *text + " is out of range (" + range + ")");
    return std::nullopt;
  }
  return v;
}

std::optional<int64_t> Args::Integer(const std::string& name, int64_t min, int64_t max) {
  auto text = Value(name);
  if (!text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // Base 10 is fixed: "010" is 10, and "0x10" is refused at the 'x'.
  const long long v = std::strtoll(text->c_str(), &end, 10);
  if (text->empty() || *end != '\0' || errno != 0) {
    Fail(name + ": '" + *text + "' is not a whole number");
    return std::nullopt;
  }
  if (v < min || v > max) {
    Fail(name + ": " + *text + " is out of range (" + std::to_string(min) + " to " +
         std::to_string(max) + ")");
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> Args::Choice(const std::string& name,
                                        const std::vector<std::string>& words) {
  auto text = Value(name);
  if (!text) return std::nullopt;
  for (const auto& w : words) {
    if (*text == w) return text;
  }
  std::string list;
  for (const auto& w : words) list += (list.empty() ? "" : "|") + w;
  Fail(name + ": '" + *text + "' is not one of " + list);
  return std::nullopt;
}

std::vector<std::string> Args::Positional() {
  std::vector<std::string> out;
  for (const auto& w : words_) {
    // A lone "-" and words such as "-5" pass as positional arguments.
    if (w.size() > 1 && w[0] == '-' && !(w[1] >= '0' && w[1] <= '9')) {
      Fail("unknown option " + w);
      continue;
    }
    out.push_back(w);
  }
  return out;
}

}  // namespace velmo
