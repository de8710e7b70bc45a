// A source's finished analysis as a file: what a render needs to skip sampling the whole
// source (the drawings, the shots and the camera path for one set of detection settings),
// with what identifies the source and the settings, so that a render elsewhere (another
// machine of a farm) uses it only for the very source and settings it was made with.
//
// The format is versioned and read strictly: a file that is cut short, has bytes after its
// end, fails its checksum or holds values detection could never give is refused with a
// reason. The reader allocates nothing before it has checked a length against the bytes that
// are there, so a damaged file is an error, never a crash or a huge allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "detect/camera_path.h"
#include "detect/detection.h"
#include "hostapi/effect.h"

namespace speed {

// The source an analysis was made of.
struct SourceIdentity {
  uint64_t fileSize = 0;         // bytes of the footage file
  int64_t modifiedNs = 0;        // its modification time, nanoseconds since the epoch
  uint64_t frameHash = 0;        // FrameHash of its first frames, as the analysis sees them
  int32_t width = 0;             // source pixels
  int32_t height = 0;
  int32_t frameCount = 0;        // source frames at the rate read
  A_Time frameDuration{0, 1};    // one source frame

  bool operator==(const SourceIdentity& o) const {
    return fileSize == o.fileSize && modifiedNs == o.modifiedNs && frameHash == o.frameHash && width == o.width &&
           height == o.height && frameCount == o.frameCount && frameDuration.value == o.frameDuration.value &&
           frameDuration.scale == o.frameDuration.scale;
  }
};

// How the analysis was made: the detection settings and the working gamma of the thumbnails.
struct AnalysisSettings {
  DetectionSettings detection;
  float gamma = 1.0f;

  bool operator==(const AnalysisSettings&) const = default;
};

struct AnalysisFile {
  static constexpr uint32_t kVersion = 1;

  SourceIdentity source;
  AnalysisSettings settings;
  DrawingList drawings;               // drawings and shotIndex of every frame
  std::vector<CameraOffset> camera;   // thumbnail pixels, one per frame (MeasureCameraPath)

  bool operator==(const AnalysisFile&) const = default;
};

// The frames whose thumbnails FrameHash covers: the first ones, which every reader of a source
// can decode without seeking far.
constexpr int32_t kHashedFrames = 3;
// A hash of the thumbnails of a source's first frames (gray then colour, frame by frame).
uint64_t FrameHash(const std::vector<std::vector<uint8_t>>& grayThumbs,
                   const std::vector<std::vector<uint8_t>>& colorThumbs);

// The file's bytes. The analysis must be consistent (as ReadAnalysisFile checks it).
std::string WriteAnalysisFile(const AnalysisFile& analysis);

// Reads the bytes of a file; false with a one-line reason (nothing in `analysis` to rely on)
// when they are not a whole, undamaged analysis file of this version.
bool ReadAnalysisFile(const void* bytes, size_t size, AnalysisFile& analysis, std::string& error);

// FNV-1a, 64 bits, continued from `hash`.
uint64_t Fnv1a64(const void* bytes, size_t size, uint64_t hash = 0xcbf29ce484222325ull);

}  // namespace speed
