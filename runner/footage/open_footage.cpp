#include "open_footage.h"

#include <array>

#include "ffmpeg_log.h"
#include "image_sequence.h"
#include "sequence_footage.h"
#include "video_footage.h"

namespace velmo {

namespace {

// Files read as one still frame rather than as video.
bool IsStillImage(const std::string& path) {
  static constexpr std::array<const char*, 9> kStills = {"png", "tif", "tiff", "exr", "jpg",
                                                         "jpeg", "bmp", "dpx", "tga"};
  const std::string ext = LowerExtension(path);
  for (const char* still : kStills)
    if (ext == still) return true;
  return false;
}

}  // namespace

std::unique_ptr<Footage> OpenFootage(const std::string& path, const FootageOptions& options,
                                     std::string& error) {
  QuietFfmpegLog();
  if (IsSequencePattern(path)) return SequenceFootage::OpenSequence(path, options, error);
  if (IsStillImage(path)) return SequenceFootage::OpenStill(path, options, error);
  return VideoFootage::Open(path, options, error);
}

}  // namespace velmo
