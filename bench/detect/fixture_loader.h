// Analysis thumbnails of a fixture clip without the host: the clip is decoded by the ffmpeg
// command line to 16-bit RGBA, turned into the 16-bpc world the host would render at the
// analysis downsample factor, and reduced by the same functions the analysis uses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/thumbnails.h"

using namespace speed;

struct FixtureThumbnails {
  int32_t width = 0;   // of the clip
  int32_t height = 0;
  ThumbnailList gray;
  ThumbnailList color;
};

// None when the clip cannot be probed or decoded (a message goes to standard error).
std::optional<FixtureThumbnails> LoadFixtureThumbnails(const std::string& videoPath);

// A cross-dissolve or a dip between two shots: frames [firstFrame, firstFrame + frames), the
// truth's scene cut at cutFrame.
struct FixtureTransition {
  std::string kind;
  int32_t firstFrame = 0;
  int32_t frames = 0;
  int32_t cutFrame = 0;

  bool Holds(int32_t frame) const { return frame >= firstFrame && frame < firstFrame + frames; }
};

// Ground truth of a fixture: of every frame `new_drawing`, `secondary_only`, `scene_cut`,
// `shot`, `effects` and `tags`, and the clip's `transitions` (none when the key is absent).
struct FixtureTruth {
  std::vector<bool> newDrawing;
  std::vector<bool> secondaryOnly;
  std::vector<bool> sceneCut;
  std::vector<int32_t> shot;
  std::vector<std::vector<std::string>> effects;
  std::vector<std::vector<std::string>> tags;
  std::vector<FixtureTransition> transitions;

  bool Tagged(size_t frame, const std::string& tag) const;
  bool HasEffect(size_t frame, const std::string& effect) const;
};
// None when the file cannot be read or parsed (a message goes to standard error).
std::optional<FixtureTruth> LoadFixtureTruth(const std::string& jsonPath);

// The fixtures folder: a "--fixtures=DIR" argument (removed from argv), else the folder the
// build was configured with.
std::string FixturesDir(int& argc, char** argv);
