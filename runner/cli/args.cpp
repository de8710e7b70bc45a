/*
 * Reads a command line by using it up: Flag and Value erase the words they match, and Positional
 * treats what is left as arguments. Positional must therefore be called after every option has
 * been asked for, or a valid option is reported as unknown. Number, Integer and Choice fetch their
 * text through Value and then check it. An empty result means either absent or wrong, so callers
 * must look at failed(); the first error is the one kept.
 */
#include "cli/args.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace velmo {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from `at`; returns how many.
size_t Digits(const std::string& text, size_t& at) {
  const size_t start = at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at - start;
}

// [+-] digits [. digits] [e [+-] digits], with digits on at least one side of the point.
bool IsDecimal(const std::string& text, bool fraction) {
  // "5." and ".5" pass with `fraction` set, while "." and "1e" do not. The final test that
  // everything was read rejects "0x10", which stops at the x, and trailing spaces.
  size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  size_t digits = Digits(text, at);
  if (fraction && at < text.size() && text[at] == '.') {
    ++at;
    digits += Digits(text, at);
  }
  if (digits == 0) return false;
  if (fraction && at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (Digits(text, at) == 0) return false;
  }
  return at == text.size();
}

}  // namespace

std::optional<double> DecimalNumber(const std::string& text) {
  // The form is checked first because strtod itself would also take hexadecimal, "inf", "nan" and
  // leading spaces.
  if (!IsDecimal(text, true)) return std::nullopt;
  errno = 0;
  const double v = std::strtod(text.c_str(), nullptr);
  // "1e999" overflows to infinity and is refused. A tiny value flagged as out of range is refused
  // too unless it came out as exactly zero.
  if (!std::isfinite(v) || (errno == ERANGE && v != 0.0)) return std::nullopt;
  return v;
}

std::optional<int64_t> DecimalInteger(const std::string& text) {
  if (!IsDecimal(text, false)) return std::nullopt;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  // On overflow strtoll returns the nearest limit, which is also a valid number; only errno tells
  // the two apart, so it is cleared before the call.
  if (errno == ERANGE) return std::nullopt;
  return int64_t(v);
}

Args::Args(std::vector<std::string> words) {
  // Only the first "--" divides the words: "a -- b -- c" leaves "a" before it and "b", "--", "c"
  // after it. Without one, all words land in words_.
  const auto dash = std::find(words.begin(), words.end(), "--");
  if (dash != words.end()) afterDash_.assign(dash + 1, words.end());
  words_.assign(words.begin(), dash);
}

// Removes every occurrence, so a repeated flag leaves nothing behind for Positional to complain
// about.
bool Args::Flag(const std::string& name) {
  bool found = false;
  for (auto it = words_.begin(); it != words_.end();) {
    if (*it == name) {
      found = true;
      it = words_.erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

// Takes both "name value" and "name=value". When the option is repeated, all copies are consumed
// and the last value wins. The next word is taken whatever it looks like, so negative numbers
// work; "name=" gives an empty value.
std::optional<std::string> Args::Value(const std::string& name) {
  std::optional<std::string> value;
  for (size_t i = 0; i < words_.size();) {
    if (words_[i] == name) {
      if (i + 1 >= words_.size()) {
        Fail(name + " needs a value");
        words_.erase(words_.begin() + long(i));
        return std::nullopt;
      }
      value = words_[i + 1];
      words_.erase(words_.begin() + long(i), words_.begin() + long(i) + 2);
    } else if (words_[i].rfind(name + "=", 0) == 0) {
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
  const std::optional<double> number = DecimalNumber(*text);
  if (!number) {
    Fail(name + ": '" + *text + "' is not a number (write it in decimal, such as 2 or 0.5)");
    return std::nullopt;
  }
  const double v = *number;
  // Both limits are allowed values.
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
  const std::optional<int64_t> number = DecimalInteger(*text);
  if (!number) {
    Fail(name + ": '" + *text + "' is not a whole number (write it in decimal, such as 4)");
    return std::nullopt;
  }
  const int64_t v = *number;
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
    // A lone "-" and words such as "-5" count as positional, but "-.5" is reported as an unknown
    // option.
    if (w.size() > 1 && w[0] == '-' && !(w[1] >= '0' && w[1] <= '9')) {
      Fail("unknown option " + w);
      continue;
    }
    out.push_back(w);
  }
  // Words after "--" are added without the option check, behind those that came before it.
  out.insert(out.end(), afterDash_.begin(), afterDash_.end());
  return out;
}

}  // namespace velmo
