/*
 * Turns one AnalyzeReport into a title line, a summary for people or a JSON object, and writes
 * finished text to a file or standard output. Cuts and hold lengths are not stored in the report:
 * CutFrames and HoldLengths derive them from the detection's shot index and drawings whenever they
 * are needed, so the summary and the JSON agree. The JSON is put together by hand, so its strings
 * must pass through JsonString and its doubles through JsonNumber to stay valid. The text builders
 * keep no shared state; WriteTextFile alone has effects outside its result.
 */
#include "cli/analyze_report.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "cli/source_report.h"
#include "footage/output_file.h"

using namespace speed;

namespace velmo {
namespace {

// A format with one placeholder leaves `b` unused, which printf allows. Text beyond 127 characters
// is cut off by snprintf, not written past the buffer.
std::string Format(const char* format, double a, double b = 0.0) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

std::string JsonIntArray(const std::vector<int32_t>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

// Offsets to a hundredth of a pixel: finer is below what the fit can tell.
std::string JsonCameraArray(const std::vector<CameraOffset>& camera) {
  // Adding 0.0 turns a negative zero into a plain one: -0.003 rounds to -0.0, which would
  // otherwise be written as "-0".
  auto rounded = [](double v) { return JsonNumber(std::round(v * 100.0) / 100.0 + 0.0); };
  std::string out = "[";
  for (size_t i = 0; i < camera.size(); ++i) {
    if (i) out += ", ";
    out += "[" + rounded(camera[i].x) + ", " + rounded(camera[i].y) + "]";
  }
  return out + "]";
}

std::string ModeText(const EffectOptions& o) {
  if (o.removal == "off") return "off: every frame is a drawing";
  std::string text = RemovalWords(o.removal);
  text += ", sensitivity " + JsonNumber(o.sensitivity);
  text += ", shake range " + (o.shakeRange > 0 ? JsonNumber(o.shakeRange) + " px" : std::string("auto"));
  text += o.protectSceneCuts ? ", cuts protected" : ", cuts not protected";
  return text;
}

std::string CutsText(const std::vector<int32_t>& cuts) {
  if (cuts.empty()) return "";
  std::string text = cuts.size() == 1 ? " (cut at" : " (cuts at";
  // At most 12 cuts are listed, so a long clip keeps its summary line short; ", ..." marks that
  // some were left out.
  const size_t shown = std::min<size_t>(cuts.size(), 12);
  for (size_t i = 0; i < shown; ++i) text += (i ? ", " : " ") + std::to_string(cuts[i]);
  if (shown < cuts.size()) text += ", ...";
  return text + ")";
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A path without a slash is returned whole, and one that ends in a slash gives an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string MissingText(const AnalyzeReport& r) {
  return MissingFrames{r.frames, r.cutOffFrames, r.standInFrames}.Text() +
         (r.standInFrames > 0 ? "; a neighbouring frame stood in for each one not decoded" : "");
}

}  // namespace

std::string RemovalWords(const std::string& removal) {
  if (removal == "off") return "off";
  if (removal == "main") return "main subject";
  if (removal == "fine") return "smart, fine detail";
  if (removal == "main-fine") return "main subject, fine detail";
  // Any word not matched above, an unknown one included, reads as "smart".
  return "smart";
}

std::string SheetTitle(const AnalyzeReport& r) {
  char rate[32];
  // Three significant digits: 23.976 becomes "24 FPS" and 12.5 stays "12.5 FPS". SummaryText
  // prints three decimals instead, so the two can differ.
  std::snprintf(rate, sizeof rate, "%.3g FPS", r.fps);
  // The first shot has no cut of its own, hence one more than the cuts; a report of no frames has
  // no shots.
  const size_t shots = CutFrames(r.detection.shotIndex).size() + (r.frames > 0 ? 1 : 0);
  std::string mode = "REMOVAL OFF";
  if (r.options.removal != "off") {
    mode = RemovalWords(r.options.removal);
    // toupper is undefined for negative values, so a char must go through unsigned char first.
    for (char& c : mode) c = char(std::toupper(static_cast<unsigned char>(c)));
    mode += ", SENSITIVITY " + JsonNumber(r.options.sensitivity);
  }
  return BaseName(r.input) + "   " + std::to_string(r.frames) + " FRAMES AT " + rate + "   " +
         std::to_string(shots) + (shots == 1 ? " SHOT   " : " SHOTS   ") +
         std::to_string(r.detection.drawings.size()) + " DRAWINGS   " + mode;
}

std::vector<int32_t> CutFrames(const std::vector<int32_t>& shotIndex) {
  std::vector<int32_t> cuts;
  // Starting at 1 keeps frame 0 out and makes an empty index safe. Shot indices {0, 0, 1, 1, 2}
  // give cuts {2, 4}.
  for (size_t i = 1; i < shotIndex.size(); ++i) {
    if (shotIndex[i] > shotIndex[i - 1]) cuts.push_back(int32_t(i));
  }
  return cuts;
}

// Returns one hold per drawing in the same order, so the "holds" and "drawings" arrays of the JSON
// line up. The drawings must be ascending frame numbers inside shotIndex. With drawings {0, 3} and
// shot indices {0, 0, 0, 0, 1, 1} the holds are {3, 1}: the second stops at the cut, and frames 4
// and 5 count for neither.
std::vector<int32_t> HoldLengths(const DrawingList& detection) {
  const auto& d = detection.drawings;
  const auto& shot = detection.shotIndex;
  const int32_t n = int32_t(shot.size());
  std::vector<int32_t> holds;
  holds.reserve(d.size());
  for (size_t k = 0; k < d.size(); ++k) {
    const int32_t next = k + 1 < d.size() ? d[k + 1] : n;
    // Counting starts one past the drawing's own frame, so a hold is at least 1.
    int32_t end = d[k] + 1;
    while (end < next && end < n && shot[size_t(end)] == shot[size_t(d[k])]) ++end;
    holds.push_back(end - d[k]);
  }
  return holds;
}

std::array<int32_t, 4> HoldHistogram(const std::vector<int32_t>& holds) {
  std::array<int32_t, 4> counts{};
  // Clamping keeps the index inside the array: a hold of 2 goes to slot 1, and a hold of 7 to slot
  // 3 with the fours.
  for (int32_t h : holds) ++counts[size_t(std::clamp(h, 1, 4) - 1)];
  return counts;
}

std::string SummaryText(const AnalyzeReport& r) {
  const std::vector<int32_t> cuts = CutFrames(r.detection.shotIndex);
  const auto histogram = HoldHistogram(HoldLengths(r.detection));
  const size_t drawings = r.detection.drawings.size();
  std::string text = r.input + "\n";
  text += "  frames:    " + std::to_string(r.frames) + " at " + Format("%.3f", r.fps) + " fps, " +
          std::to_string(r.width) + "x" + std::to_string(r.height) + "\n";
  text += "  shots:     " + std::to_string(r.frames > 0 ? cuts.size() + 1 : 0) + CutsText(cuts) + "\n";
  text += "  drawings:  " + std::to_string(drawings) + " of " + std::to_string(r.frames) + " frames (" +
          ModeText(r.options) + ")\n";
  text += "  held for:  1 frame: " + std::to_string(histogram[0]) + "   2 frames: " +
          std::to_string(histogram[1]) + "   3 frames: " + std::to_string(histogram[2]) +
          "   4 or more: " + std::to_string(histogram[3]) + "\n";
  if (r.standInFrames > 0 || r.cutOffFrames > 0) text += "  missing:   " + MissingText(r) + "\n";
  // The speed is frames divided by seconds, so 240 frames in 1.6 s print 150.0; a time of zero
  // prints 0.0 and avoids the division.
  text += "  time:      analysis " + Format("%.2f s", r.analysisSeconds) + " (" +
          Format("%.1f", r.analysisSeconds > 0 ? r.frames / r.analysisSeconds : 0.0) +
          " frames per second), detection " + Format("%.2f s", r.detectionSeconds) + "\n";
  return text;
}

std::string JsonText(const AnalyzeReport& r) {
  const EffectOptions& o = r.options;
  std::string json = "{\n";
  json += "  \"frames\": " + std::to_string(r.frames) + ",\n";
  json += "  \"fps\": " + JsonNumber(r.fps) + ",\n";
  json += "  \"width\": " + std::to_string(r.width) + ",\n";
  json += "  \"height\": " + std::to_string(r.height) + ",\n";
  json += "  \"drawings\": " + JsonIntArray(r.detection.drawings) + ",\n";
  json += "  \"cuts\": " + JsonIntArray(CutFrames(r.detection.shotIndex)) + ",\n";
  json += "  \"shotIndex\": " + JsonIntArray(r.detection.shotIndex) + ",\n";
  json += "  \"settings\": {\"removal\": " + JsonString(o.removal) + ", \"sensitivity\": " +
          JsonNumber(o.sensitivity) + ", \"shakeRange\": " + JsonNumber(o.shakeRange) +
          ", \"protectSceneCuts\": " + (o.protectSceneCuts ? "true" : "false") + "},\n";
  json += "  \"holds\": " + JsonIntArray(HoldLengths(r.detection)) + ",\n";
  json += "  \"camera\": " + JsonCameraArray(r.camera) + ",\n";
  // Each optional line carries its own trailing comma, so it can drop out without harming the
  // syntax. This works because the last key, detectionSeconds, is always written and has none.
  if (r.standInFrames > 0) json += "  \"standInFrames\": " + std::to_string(r.standInFrames) + ",\n";
  if (r.cutOffFrames > 0) json += "  \"cutOffFrames\": " + std::to_string(r.cutOffFrames) + ",\n";
  json += "  \"input\": " + JsonString(r.input) + ",\n";
  json += "  \"analysisSeconds\": " + JsonNumber(r.analysisSeconds) + ",\n";
  json += "  \"detectionSeconds\": " + JsonNumber(r.detectionSeconds) + "\n";
  return json + "}\n";
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s` (shortest form, no
// surrogate, at most U+10FFFF), or 0 when it is none.
size_t Utf8Length(std::string_view s) {
  // Reads bytes as unsigned so that the range tests below work. `s` must not be empty, since b(0)
  // is read at once.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  // C0 and C1 could only start overlong forms, so two-byte sequences begin at C2. The narrowed
  // second-byte ranges below shut out overlong forms (after E0 and F0), surrogates (after ED) and
  // values above U+10FFFF (after F4). For example, ED A0 80 would be U+D800, and A0 is above the
  // 9F limit, so the result is 0.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
  else return 0;
  // The size test must come first: it keeps b(1) and the loop below from reading past the end of a
  // cut-off sequence.
  if (s.size() < n || b(1) < low || b(1) > high) return 0;
  for (size_t i = 2; i < n; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return n;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else if (c < 0x80) {
          out += char(c);
        } else if (const size_t n = Utf8Length(std::string_view(text).substr(i))) {
          out.append(text, i, n);
          // The loop's own ++i makes the last step, so a three-byte character adds 2 here.
          i += n - 1;
        } else {
          // A byte of no UTF-8 character (a name in another encoding): JSON text must be UTF-8.
          out += "\\ufffd";
        }
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  // to_chars ignores the locale, so the decimal sign is always a point. It writes no terminating
  // zero, so the string is built up to result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

bool WriteTextFile(const std::string& path, const std::string& text, const std::string& inputPath,
                   bool overwrite, std::string& error) {
  if (path == "-") {
    // Flushing here brings out write errors that buffering would hide until after success was
    // reported. `overwrite` and `inputPath` play no part for "-".
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      error = "cannot write to standard output";
      return false;
    }
    return true;
  }
  // Tested before `overwrite` is considered, so that option cannot let the input be replaced.
  if (IsInputFile(path, inputPath)) {
    error = path + " is the input; it is never written over";
    return false;
  }
  if (!CheckOutputTarget(path, inputPath, overwrite, error)) return false;
  RemoveDeadPartials(path);
  TempFile temp;
  // The chain stops at the first step that fails, so Commit runs only after the whole text has
  // been written.
  return temp.Create(path, error) && temp.Write(text.data(), text.size(), error) &&
         temp.Commit(overwrite, error);
}

}  // namespace velmo
