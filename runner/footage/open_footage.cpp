#include "open_footage.h"

#include <array>

#include "constant_rate_footage.h"
#include "ffmpeg_log.h"
#include "frame_timing.h"
#include "image_sequence.h"
#include "rotated_footage.h"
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

// A video read as it is meant to be seen: at one constant rate with its frames at their own
// times, and turned as its display matrix asks. Clips of a constant rate are read frame by
// frame, exactly as stored.
std::unique_ptr<Footage> OpenVideo(const std::string& path, const FootageOptions& options, std::string& error,
                                   FootageNotes& notes) {
  std::unique_ptr<VideoFootage> video = VideoFootage::Open(path, options, error);
  if (!video) return nullptr;
  const FrameTiming timing = video->Timing();
  const int32_t rotation = video->DisplayRotation();
  Rational rate = video->FrameRate();
  std::unique_ptr<Footage> footage = std::move(video);
  if (IsVariableRate(timing, rate)) {
    const Rational common = CommonRate(timing);
    std::vector<int32_t> shown = FramesOnScreen(timing, common);
    if (!shown.empty()) {
      rate = common;
      footage = std::make_unique<ConstantRateFootage>(std::move(footage), rate, std::move(shown));
      notes.variableRate = true;
    }
  }
  notes.cutOff = FramesCutOff(timing, rate, footage->FrameCount());
  if (rotation != 0) {
    footage = std::make_unique<RotatedFootage>(std::move(footage), rotation);
    notes.rotation = rotation;
  }
  return footage;
}

}  // namespace

std::unique_ptr<Footage> OpenFootage(const std::string& path, const FootageOptions& options,
                                     std::string& error, FootageNotes* notes) {
  QuietFfmpegLog();
  if (IsSequencePattern(path)) return SequenceFootage::OpenSequence(path, options, error);
  if (IsStillImage(path)) return SequenceFootage::OpenStill(path, options, error);
  FootageNotes ignored;
  return OpenVideo(path, options, error, notes ? *notes : ignored);
}

}  // namespace velmo
