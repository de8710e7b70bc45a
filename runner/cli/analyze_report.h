// What `velmo analyze` tells: the drawings and shots that detection found, their timing, and
// the settings it ran with, as a short text for people and as JSON for programs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/effect_options.h"
#include "detect/camera_path.h"
#include "detect/detection.h"

namespace velmo {

struct AnalyzeReport {
  std::string input;
  int32_t frames = 0;
  double fps = 0.0;
  int32_t width = 0;
  int32_t height = 0;
  EffectOptions options;  // the options that chose the detection settings
  speed::DrawingList detection;
  // Every frame's camera offset against the first frame of its shot, in source pixels.
  std::vector<speed::CameraOffset> camera;
  double analysisSeconds = 0.0;
  double detectionSeconds = 0.0;
  // Source frames that could not be decoded (a neighbour stood in for each), and frames the
  // container declares that the file does not hold.
  int64_t standInFrames = 0;
  int64_t cutOffFrames = 0;
};

// How the summary names a --removal choice: "smart", "main subject", "smart, fine detail"...
std::string RemovalWords(const std::string& removal);

// The title line of the exposure sheet: clip, frames, rate, shots, drawings and the mode.
std::string SheetTitle(const AnalyzeReport& report);

// Frames that start a new shot (where shotIndex grows), frame 0 never among them.
std::vector<int32_t> CutFrames(const std::vector<int32_t>& shotIndex);

// Number of frames each drawing holds: up to the next drawing or to the end of its shot.
std::vector<int32_t> HoldLengths(const speed::DrawingList& detection);

// How many drawings hold 1, 2, 3, and 4 or more frames.
std::array<int32_t, 4> HoldHistogram(const std::vector<int32_t>& holds);

// The human summary: frames, shots, drawings, timing and time taken; ends with a newline.
std::string SummaryText(const AnalyzeReport& report);

// The JSON object with frames, fps, width, height, drawings, cuts, shotIndex and settings
// (and some more keys after them); ends with a newline. standInFrames and cutOffFrames are
// written only when not 0, so that the report of a whole source keeps its form.
std::string JsonText(const AnalyzeReport& report);

// `text` as a JSON string literal, quotes included; control characters escaped as \uXXXX,
// characters of UTF-8 passed through, and each byte that is part of none (a file name in
// another encoding) written as \ufffd, the replacement character, so that the JSON is valid.
std::string JsonString(const std::string& text);

// A finite double in its shortest exact form ("24", "23.976023976023978"); null otherwise.
std::string JsonNumber(double value);

// Writes `text` to `path` ("-" for standard output) through a temporary file put in place
// when complete: at a free name or, with `overwrite`, over a regular file; never over
// `inputPath`. False with a one-line reason.
bool WriteTextFile(const std::string& path, const std::string& text, const std::string& inputPath,
                   bool overwrite, std::string& error);

}  // namespace velmo
