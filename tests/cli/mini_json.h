// A small JSON reader for checking the command's output: objects, arrays, numbers, strings
// (with \" \\ \n \t \uXXXX for ASCII), true, false, null. Throws std::runtime_error on bad text.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo::testing {

// kind tells which of the other fields holds the value; the rest keep their defaults.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  bool Has(const std::string& key) const { return kind == Object && members.count(key) > 0; }
  // Throws std::out_of_range for an absent key, and also for a parsed value that is not an object,
  // whose members are empty.
  const Json& operator[](const std::string& key) const { return members.at(key); }
  std::vector<int> Ints() const {
    std::vector<int> out;
    for (const Json& j : items) out.push_back(int(j.number));
    return out;
  }
};

// Recursive descent over one string: Value reads whatever starts at pos_, calls itself for array
// items and object members, and leaves pos_ just past what it consumed.
class JsonReader {
 public:
  static Json Parse(const std::string& text) {
    JsonReader r(text);
    Json value = r.Value();
    r.Space();
    if (r.pos_ != text.size()) throw std::runtime_error("text after the JSON value");
    return value;
  }

 private:
  explicit JsonReader(const std::string& text) : s_(text) {}

  void Space() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  // Skips whitespace but does not consume the character it returns; afterwards pos_ is inside the
  // text.
  char Peek() {
    Space();
    if (pos_ >= s_.size()) throw std::runtime_error("unexpected end of JSON");
    return s_[pos_];
  }
  void Expect(char c) {
    if (Peek() != c) throw std::runtime_error(std::string("expected '") + c + "' at " + std::to_string(pos_));
    ++pos_;
  }
  // Moves pos_ only on a match, so Value can try one word after another from the same place.
  bool Word(const char* w) {
    const std::string word(w);
    if (s_.compare(pos_, word.size(), word) != 0) return false;
    pos_ += word.size();
    return true;
  }

  Json Value() {
    Json j;
    const char c = Peek();
    if (c == '{') {
      j.kind = Json::Object;
      ++pos_;
      // The loop below reads a member before looking for a comma, so an empty object has to return
      // here.
      if (Peek() == '}') return ++pos_, j;
      do {
        const std::string key = StringText();
        Expect(':');
        // Assigning into the map would silently replace the earlier value.
        if (j.members.count(key)) throw std::runtime_error("duplicate key " + key);
        j.members[key] = Value();
      } while (Peek() == ',' && ++pos_);
      Expect('}');
    } else if (c == '[') {
      j.kind = Json::Array;
      ++pos_;
      if (Peek() == ']') return ++pos_, j;
      // A comma must be followed by another item: for [1,] Value meets the bracket, strtod
      // converts nothing and it throws.
      do j.items.push_back(Value());
      while (Peek() == ',' && ++pos_);
      Expect(']');
    } else if (c == '"') {
      j.kind = Json::String;
      j.text = StringText();
    } else if (Word("true")) {
      j.kind = Json::Bool;
      j.boolean = true;
    } else if (Word("false")) {
      j.kind = Json::Bool;
    } else if (Word("null")) {
      j.kind = Json::Null;
    } else {
      const char* begin = s_.c_str() + pos_;
      char* end = nullptr;
      j.kind = Json::Number;
      j.number = std::strtod(begin, &end);
      if (end == begin) throw std::runtime_error("bad JSON value at " + std::to_string(pos_));
      pos_ += size_t(end - begin);
    }
    return j;
  }

  std::string StringText() {
    Expect('"');
    std::string out;
    // Reads s_ directly, not through Peek, which would drop spaces inside the string.
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (static_cast<unsigned char>(c) < 0x20) throw std::runtime_error("raw control character in string");
      if (c == '\\') {
        // A backslash at the very end of the text leaves the loop, and the Expect below throws.
        if (pos_ >= s_.size()) break;
        c = s_[pos_++];
        switch (c) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u': out += char(std::stoi(s_.substr(pos_, 4), nullptr, 16)); pos_ += 4; break;
          default: out += c;
        }
      } else {
        out += c;
      }
    }
    Expect('"');
    return out;
  }

  // Refers to the caller's text, which must outlive the reader.
  const std::string& s_;
  size_t pos_ = 0;
};

}  // namespace velmo::testing
