// Renders output frames through the effect as a host does: pre-render and render pairs for
// many frames at once on several threads, delivered in order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/host.h"

namespace velmo {

struct RenderJob {
  int64_t first = 0;  // output frames [first, end)
  int64_t end = 0;
  AEGP_WorldType depth = AEGP_WorldType_8;
  int32_t downsample = 1;
  int32_t threads = 1;
};

// What the sink's side makes of a frame on its render thread (the writer's own picture), in
// its own terms.
struct PreparedFrame {
  virtual ~PreparedFrame() = default;
};

struct RenderedFrame {
  int64_t index = 0;
  // The whole composition frame at the job's downsample; null for a frame that failed after
  // an earlier one, which shows that frame again, and for a prepared frame.
  std::unique_ptr<HostWorld> image;
  std::unique_ptr<PreparedFrame> prepared;  // what the job's preparer made of the image
  bool fellBack = false;  // the effect showed the layer unchanged, or the frame failed
  std::string note;       // why, when it fell back
  bool effectMessage = false;  // the note is a message the effect asked to show the user
};

struct RenderStats {
  int64_t frames = 0;
  int64_t fellBack = 0;
};

// Receives frames in order; false with a reason stops the render. The sink may mark a frame
// as fallen back (with a note); the stats count it then.
using FrameSink = std::function<bool(RenderedFrame& frame, std::string& error)>;
// Called on the render thread of each frame with an image, before the frame waits for its
// turn: may replace the image by what the sink takes instead (`prepared`, dropping `image`),
// so that frames waiting hold that rather than whole worlds. Thread-safe.
using FramePreparer = std::function<void(RenderedFrame& frame)>;

// The layer time of output frame `index` in the effect layer's composition, in a time base
// that holds it (see FitTimeAndStep); nothing when no host time can.
std::optional<CallTime> OutputFrameTime(const Project& project, int64_t index);

// Output frames of the effect layer's composition: every frame that starts before its end (so
// at least one when it lasts at all).
int64_t OutputFrameCount(const Project& project);

// Renders the job. A frame the effect cannot render repeats the previous one (its image is
// null: the sink keeps what it has), or is transparent black at the start, and counts as
// fallen back; the render goes on.
bool RenderFrames(Host& host, const RenderJob& job, const FrameSink& sink, RenderStats& stats,
                  std::string& error, const FramePreparer& prepare = {});

}  // namespace velmo
