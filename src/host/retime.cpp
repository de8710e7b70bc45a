/*
 * Turns the current output time into a render plan: which source drawings to show or mix, and how
 * far to move them. BuildRetimePlan describes the source, reads the settings, obtains the
 * analysis, then the drawing list and, if wanted, the camera path, and hands these to the sample
 * planner. Each step needs the result of the one before, and a missing result ends the work early
 * with a plan that has no choices. Analyses come from the shared state, so frames of the same
 * source can reuse them.
 */
#include "host/retime.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "analysis/render_frame.h"
#include "host/params.h"
#include "host/source.h"

namespace speed {

namespace {

const char* ModeWord(const DetectionSettings& s) {
  if (s.mode != kDetectionActive) return "off";
  if (s.fineDetail) return s.mainSubjectOnly ? "main subject, fine detail" : "smart, fine detail";
  return s.mainSubjectOnly ? "main subject" : "smart";
}

void LogSpeedAndPlan(ModuleState& state, const RenderPlan& plan, const RetimeSettings& settings,
                     const FrameSamples& samples) {
  // Compares speed in hundredths, so 1.001 and 1.004 both become 100 and count as unchanged.
  const int32_t speed100 = int32_t(std::lround(plan.source.speed * 100.0));
  // The exchange is one atomic step, so of several threads that bring the same new speed only one
  // logs it.
  if (state.logLimits.lastLoggedSpeed.exchange(speed100) != speed100) {
    Log(state.log, "speed: %.2f source frames per output frame, motion blur %.0f%% -> %d samples",
        plan.source.speed, settings.motionBlurPercent, int(samples.sampleCount));
  }
  // Has its own limit, since this line would otherwise repeat for each frame rendered.
  if (state.logLimits.planLines.Allow()) {
    Log(state.log, "at source frame %.3f (%.2f per frame): drawing %ld -> %ld, t %.3f, %d samples",
        plan.source.sourcePosition, plan.source.speed, long(samples.centre.drawingA),
        long(samples.centre.drawingB), double(samples.centre.t), int(plan.choices.size()));
  }
}

// With every frame a drawing nothing is held, so nothing is moved.
bool FollowsCamera(const RetimeSettings& settings) {
  return settings.FollowCameraMoves() && settings.RemovalOn();
}

}  // namespace

// Takes the drawing list for these settings from the analysis, with DetectDrawings as the way to
// compute it. The detected flag reports whether a detection was made, and only then is a summary
// logged. The list names at most the first 80 drawings, while the count before it covers them all.
std::shared_ptr<const DrawingList> DetectionFor(SourceAnalysis& analysis,
                                                const DetectionSettings& settings,
                                                int32_t itemId, LogSink& log) {
  bool detected = false;
  auto drawings = analysis.detections.For(
      settings, [&] { return DetectDrawings(analysis.grayThumbs, analysis.colorThumbs, settings); },
      detected);
  if (!detected) return drawings;

  const std::vector<int32_t>& d = drawings->drawings;
  std::string list;
  for (size_t i = 0; i < d.size() && i < 80; ++i) list += " " + std::to_string(d[i]);
  Log(log, "source %ld: %d of %ld frames are drawings (%s):%s", long(itemId), int(d.size()),
      long(analysis.frameCount), ModeWord(settings), list.c_str());
  return drawings;
}

RenderPlan BuildRetimePlan(ModuleState& state, PF_InData* in_data) {
  RenderPlan plan;
  if (!DescribeSource(state, in_data, plan.source)) return plan;
  // Read once, so the plan and the sampler's table use the same gamma even if another thread
  // changes the shared value meanwhile.
  plan.gamma = state.analysisGamma.load();
  const RetimeSettings settings = ReadRetimeSettings(in_data);
  const DetectionSettings detection = DetectionSettingsFor(settings, plan.source.width);
  plan.inbetweenMode = int32_t(settings.Inbetweens());

  const double floorPosition = std::floor(plan.source.sourcePosition);
  // The clamp to the last frame is done in double, before the cast, so a far-off position cannot
  // overflow the integer. With 100 frames, position 12.7 gives 12, 120.7 gives 99 and -0.5 gives
  // 0.
  const int32_t probe = std::max(
      0, int32_t(std::min<double>(floorPosition, double(plan.source.frameCount - 1))));
  const HostAccess host{in_data, state.pluginId.load(), state.log};
  HostFrameSampler sampler(host, plan.source, state.gammaTables.TableFor(plan.gamma));
  const std::shared_ptr<SourceAnalysis> analysis =
      state.analysisCache.AnalyzeSource(plan.source, probe, sampler, state.log);
  if (!analysis) return plan;
  plan.analysisGeneration = analysis->generation;

  // Holding the shared pointer keeps the list alive for the reference taken below.
  const std::shared_ptr<const DrawingList> kept =
      DetectionFor(*analysis, detection, plan.source.itemId, state.log);
  const DrawingList& drawings = *kept;
  if (drawings.drawings.empty()) return plan;

  // Stays empty unless the camera is followed; the planner then receives a null pointer instead of
  // a path.
  std::vector<CameraOffset> path;
  if (FollowsCamera(settings)) {
    const auto thumbPath = analysis->cameraPaths.For(analysis->grayThumbs, drawings.shotIndex,
                                                     SmartConstantsFor(detection).shiftRadius);
    // The path was measured on thumbnails, so its offsets are scaled to the size of the source.
    path = ToSourcePixels(*thumbPath, plan.source.width, plan.source.height);
  }
  const FrameSamples samples = PlanFrameSamples(drawings, plan.source.sourcePosition,
                                                plan.source.speed, settings, path.empty() ? nullptr : &path);
  plan.choices = samples.choices;
  plan.moves = samples.moves;
  // Reached only when the earlier steps succeeded; the planner may still have returned no choices.
  plan.hasChoices = !plan.choices.empty();
  LogSpeedAndPlan(state, plan, settings, samples);
  return plan;
}

}  // namespace speed
