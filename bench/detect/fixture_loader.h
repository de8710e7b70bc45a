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

// Per-frame ground truth of a fixture: `new_drawing` and `secondary_only` of every frame.
struct FixtureTruth {
  std::vector<bool> newDrawing;
  std::vector<bool> secondaryOnly;
};
std::optional<FixtureTruth> LoadFixtureTruth(const std::string& jsonPath);

// The fixtures folder: a "--fixtures=DIR" argument (removed from argv), else the folder the
// build was configured with.
std::string FixturesDir(int& argc, char** argv);
