// A small JSON reader for checking the command's output: objects, arrays, numbers, strings
// (with \" \\ \n \t \uXXXX, surrogate pairs included, read into UTF-8), true, false, null.
// Throws std::runtime_error on bad text, bytes that are not UTF-8 in a string among them, as
// JSON text is UTF-8.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo::testing {

// One struct serves all kinds: the fields that do not belong to `kind` keep their defaults. The
// map sorts members by key, so the order of keys in the text is lost and has to be checked on the
// text itself.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  bool Has(const std::string& key) const { return kind == Object && members.count(key) > 0; }
  // A missing key throws std::out_of_range instead of adding an empty member, and so does any
  // value that is not an object, since its map is empty.
  const Json& operator[](const std::string& key) const { return members.at(key); }
  // Fractions are cut toward zero, so 2.9 gives 2, and an item that is not a number gives 0. A
  // value that is not an array gives an empty list.
  std::vector<int> Ints() const {
    std::vector<int> out;
    for (const Json& j : items) out.push_back(int(j.number));
    return out;
  }
};

// A recursive descent reader with one cursor, pos_. Each parsing step starts at the cursor and
// leaves it just past what it took; Value calls itself for array items and member values, so the
// call depth follows the nesting of the text.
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
  // Skips white space but does not consume the character it returns. Value relies on this: after
  // the call pos_ is inside the text and on that character.
  char Peek() {
    Space();
    if (pos_ >= s_.size()) throw std::runtime_error("unexpected end of JSON");
    return s_[pos_];
  }
  void Expect(char c) {
    if (Peek() != c) throw std::runtime_error(std::string("expected '") + c + "' at " + std::to_string(pos_));
    ++pos_;
  }
  // Matches a prefix only and moves the cursor only on success. In "nullx" the word is taken and
  // the x left over is then refused by Parse, or by Expect inside an array or object.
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
      if (Peek() == '}') return ++pos_, j;
      // The increment in the loop's condition steps over the comma and is never zero there.
      // Another key must follow, so {"a":1,} fails on the closing brace.
      do {
        const std::string key = StringText();
        Expect(':');
        // Without this check the later value would silently replace the earlier one in the map.
        if (j.members.count(key)) throw std::runtime_error("duplicate key " + key);
        j.members[key] = Value();
      } while (Peek() == ',' && ++pos_);
      Expect('}');
    } else if (c == '[') {
      j.kind = Json::Array;
      ++pos_;
      if (Peek() == ']') return ++pos_, j;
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
      // c_str() ends in a null character, which stops strtod at the end of the text. If `end` has
      // not moved, nothing was read as a number.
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
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (static_cast<unsigned char>(c) < 0x20) throw std::runtime_error("raw control character in string");
      if (c == '\\') {
        // A backslash as the last character leaves the loop, and the Expect after it reports the
        // unexpected end.
        if (pos_ >= s_.size()) break;
        c = s_[pos_++];
        switch (c) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u': {
            uint32_t code = Hex4();
            if (code >= 0xD800 && code <= 0xDBFF && s_.compare(pos_, 2, "\\u") == 0) {
              pos_ += 2;
              code = 0x10000 + ((code - 0xD800) << 10) + (Hex4() - 0xDC00);
            }
            Append(out, code);
            break;
          }
          default: out += c;
        }
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        // Steps back because Utf8 expects the cursor on the character's first byte.
        --pos_;
        Utf8(out);
      } else {
        out += c;
      }
    }
    Expect('"');
    return out;
  }

  uint32_t Hex4() {
    // Checked first because substr would quietly return fewer digits near the end of the text.
    if (pos_ + 4 > s_.size()) throw std::runtime_error("short \\u escape");
    const uint32_t code = uint32_t(std::stoul(s_.substr(pos_, 4), nullptr, 16));
    pos_ += 4;
    return code;
  }

  // The size of the code sets the byte count. U+00E9 takes two: 0xC0 | 3 is C3 and 0x80 | 0x29 is
  // A9.
  static void Append(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xF0 | (code >> 18));
      out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }

  // One UTF-8 character at pos_, copied to `out`; anything else is an error.
  void Utf8(std::string& out) {
    // Past the end this gives 0, which is no continuation byte, so a character cut short is
    // refused without reading outside the text.
    const auto byte = [&](size_t i) { return pos_ + i < s_.size() ? static_cast<unsigned char>(s_[pos_ + i]) : 0; };
    const unsigned char c = byte(0);
    const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    uint32_t code = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t i = 1; i < n; ++i) {
      if ((byte(i) & 0xC0) != 0x80) throw std::runtime_error("a string holds bytes that are not UTF-8");
      code = (code << 6) | (byte(i) & 0x3F);
    }
    // The least code that needs n bytes. E0 80 AF decodes to 0x2F, below 0x800, and is refused as
    // overlong.
    const uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (n == 0 || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      throw std::runtime_error("a string holds bytes that are not UTF-8");
    out.append(s_, pos_, n);
    pos_ += n;
  }

  // Only a reference, so the text must outlive the reader; Parse keeps the reader within its own
  // call.
  const std::string& s_;
  size_t pos_ = 0;
};

}  // namespace velmo::testing
