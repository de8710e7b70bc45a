// The effect layer's source as `velmo analyze` reads it: described and sampled through the
// host core by the same rules as the effect, so that both see the same thumbnails.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "analysis/cache/analysis_cache.h"
#include "analysis/source_info.h"
#include "analysis/thumbnails.h"
#include "core/project.h"

namespace velmo {

// The footage item under the effect layer: its id, size, frame duration and frame count as
// the effect computes them from what the host reports. False with a reason when the layer
// shows no footage with a frame rate.
bool DescribeLayerSource(const Project& project, speed::SourceInfo& source, std::string& error);

// The gamma at which the effect would analyse in this project's working space.
float ProjectAnalysisGamma(const Project& project);

// Renders source frames of the project at the effect's analysis size and time, in 16 bpc,
// into thumbnails; `aborted` is asked after every frame of a whole sampling.
class ProjectSampler final : public speed::FrameSampler {
 public:
  ProjectSampler(const Project& project, const speed::SourceInfo& source,
                 std::shared_ptr<const speed::GammaTable> gamma, std::function<bool()> aborted)
      : project_(project), source_(source), gamma_(std::move(gamma)), aborted_(std::move(aborted)) {}

  bool SampleFrame(int32_t frame, speed::GrayThumbnail& gray, speed::ColorThumbnail& color) override;
  bool Aborted() override { return aborted_ && aborted_(); }

  // Why the last frame that could not be rendered failed.
  const std::string& LastError() const { return lastError_; }

 private:
  const Project& project_;
  const speed::SourceInfo& source_;
  std::shared_ptr<const speed::GammaTable> gamma_;
  std::function<bool()> aborted_;
  std::string lastError_;
};

}  // namespace velmo
