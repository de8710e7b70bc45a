/*
 * Finds the footage under the effect layer and renders its frames into thumbnails for analysis.
 * DescribeLayerSource fills the SourceInfo from which ProjectSampler then takes the item, frame
 * duration and width for each frame. The sampler holds references to that struct and the project,
 * so both must outlive it.
 */
#include "cli/project_source.h"

#include "analysis/sampling.h"
#include "core/aegp_host.h"

using namespace speed;

namespace velmo {

// Use `source` only after true: the frame count check comes last, when the other fields are
// already overwritten.
bool DescribeLayerSource(const Project& project, SourceInfo& source, std::string& error) {
  const Item* comp = project.Find(project.effectComp);
  const int32_t layerIndex = project.effectLayer;
  if (!comp || layerIndex < 0 || size_t(layerIndex) >= comp->layers.size()) {
    error = "the effect is on no layer";
    return false;
  }
  const Item* item = project.Find(comp->layers[size_t(layerIndex)].sourceItem);
  if (!item || item->type != AEGP_ItemType_FOOTAGE) {
    error = "the layer shows no footage";
    return false;
  }
  const double rate = FootageRate(AegpHost::InterpretationOf(*item));
  if (!HasFrameRate(rate)) {
    error = "the footage has no frame rate";
    return false;
  }
  source.itemId = item->id;
  source.width = item->width;
  source.height = item->height;
  source.frameDuration = FootageFrameDuration(rate);
  const int64_t frames = SourceFrameCount(item->duration, source.frameDuration);
  // Compared in 64 bits, before the narrowing below could lose the high part.
  if (frames > kMaxSourceFrames) {
    error = "the footage has more frames than a 32-bit frame number can count";
    return false;
  }
  source.frameCount = int32_t(frames);
  return true;
}

float ProjectAnalysisGamma(const Project& project) {
  return AnalysisGammaFor(project.workingSpaceGamma);
}

// The thumbnails are assigned only at the end, so a false return leaves the caller's `gray` and
// `color` untouched.
bool ProjectSampler::SampleFrame(int32_t frame, GrayThumbnail& gray, ColorThumbnail& color) {
  const std::optional<A_Time> time = RenderTimeOf(source_.frameDuration, frame);
  if (!time) {
    lastError_ = "frame " + std::to_string(frame) + " lies beyond any host time";
    return false;
  }
  const double seconds = Seconds(*time);
  const std::shared_ptr<HostWorld> world = project_.Render(
      source_.itemId, seconds, AEGP_WorldType_16, AnalysisDownsample(source_.width), lastError_);
  if (!world || world->width() <= 0 || world->height() <= 0) return false;
  // The pixels are passed as a bare pointer into `world`, which must stay alive during this call.
  Thumbnails thumbnails = MakeThumbnails(
      {world->base(), world->rowBytes(), world->width(), world->height()}, *gamma_);
  gray = std::move(thumbnails.gray);
  color = std::move(thumbnails.color);
  return true;
}

}  // namespace velmo
