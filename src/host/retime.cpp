/*
 * Turns the current host request into a RenderPlan. BuildRetimePlan describes the source, reads
 * the controls, obtains a DrawingList and lets PlanFrameSamples choose from it for the current
 * position and speed. The list comes from an analysis the host prepared if it fits the source
 * exactly, otherwise from the analysis cache and DetectionFor; both ways join before planning.
 * DescribeSource has to come first, because the later steps use the source description and the
 * gamma it stores in the shared module state.
 */
#include "host/retime.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "analysis/render_frame.h"
#include "host/params.h"
#include "host/source.h"
#include "hostapi/suite_guard.h"

namespace speed {

namespace {

// The words for the log line. The two flags count only while the mode is active, so "off" hides
// whatever they hold.
const char* ModeWord(const DetectionSettings& s) {
  if (s.mode != kDetectionActive) return "off";
  if (s.fineDetail) return s.mainSubjectOnly ? "main subject, fine detail" : "smart, fine detail";
  return s.mainSubjectOnly ? "main subject" : "smart";
}

void LogSpeedAndPlan(ModuleState& state, const RenderPlan& plan, const RetimeSettings& settings,
                     const FrameSamples& samples) {
  // Compared in hundredths, so tiny changes do not log again: 0.400 and 0.404 both become 40.
  const int32_t speed100 = int32_t(std::lround(plan.source.speed * 100.0));
  // The exchange stores the new speed and returns the old one in a single step, so of several
  // threads arriving with the same new speed only one logs it.
  if (state.logLimits.lastLoggedSpeed.exchange(speed100) != speed100) {
    Log(state.log, "speed: %.2f source frames per output frame, motion blur %.0f%% -> %d samples",
        plan.source.speed, settings.motionBlurPercent, int(samples.sampleCount));
  }
  // The sample count in this line is read from the plan, so the caller must have filled
  // plan.choices before calling.
  if (state.logLimits.planLines.Allow()) {
    Log(state.log, "at source frame %.3f (%.2f per frame): drawing %ld -> %ld, t %.3f, %d samples",
        plan.source.sourcePosition, plan.source.speed, long(samples.centre.drawingA),
        long(samples.centre.drawingB), double(samples.centre.t), int(plan.choices.size()));
  }
}

// With every frame a drawing nothing is held, so nothing is moved.
bool FollowsCamera(const RetimeSettings& settings) {
  // Asked on both the prepared and the sampled way, so the camera path stays empty under the same
  // settings in either.
  return settings.FollowCameraMoves() && settings.RemovalOn();
}

// The analysis the host prepared for the source, when it was made of this source's timing and
// size with these settings; the source is then not sampled at all. Anything else is analysed
// as usual (and said once).
std::shared_ptr<const AnalysisFile> PreparedAnalysisFor(ModuleState& state, PF_InData* in_data,
                                                        const SourceInfo& source,
                                                        const AnalysisSettings& settings) {
  // The guard holds the suite until this function returns, so it is still acquired while the bytes
  // are handed on below.
  OptionalSuite<Velmo_PreparedAnalysisSuite1> suite(in_data, kVelmoPreparedAnalysisSuite,
                                                    kVelmoPreparedAnalysisSuiteVersion);
  if (!suite || !suite->Velmo_GetPreparedAnalysis) return nullptr;
  const void* bytes = nullptr;
  uint64_t size = 0;
  if (suite->Velmo_GetPreparedAnalysis(source.itemId, &bytes, &size) != A_Err_NONE || !bytes) return nullptr;
  auto prepared = state.preparedAnalyses.For(source.itemId, bytes, size_t(size), state.log);
  if (!prepared) return nullptr;
  const SourceIdentity& made = prepared->source;
  // The frame duration is compared field by field, not as a ratio: 1/24 and 2/48 last equally long
  // but do not fit. A misfit costs only a normal analysis.
  const bool fits = made.frameCount == source.frameCount && made.width == source.width &&
                    made.height == source.height && made.frameDuration.value == source.frameDuration.value &&
                    made.frameDuration.scale == source.frameDuration.scale && prepared->settings == settings;
  if (fits) return prepared;
  if (state.preparedAnalyses.FirstMisfit(source.itemId)) {
    Log(state.log, "source %ld: the analysis the host prepared was made with other settings or timing: "
        "analysing the source", long(source.itemId));
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<const DrawingList> DetectionFor(SourceAnalysis& analysis,
                                                const DetectionSettings& settings,
                                                int32_t itemId, LogSink& log, FrameSampler* sampler,
                                                uint64_t memoryLimit) {
  bool detected = false;
  auto drawings = analysis.detections.For(
      settings,
      [&] {
        DrawingList found;
        // Without thumbs this is false, and detection runs as for a source that is not in full
        // colour.
        const bool colorFull = analysis.thumbs && analysis.thumbs->AllColorFull();
        if (!DetectDrawingsBySpans(analysis.frameCount, AnalysisReader(analysis, sampler), colorFull, settings, memoryLimit,
                                   found))
          throw std::runtime_error("the analysis of source " + std::to_string(itemId) + " could not be read back");
        return found;
      },
      detected);
  // Only a new detection is logged; a kept result returns here, so repeated renders add no lines.
  if (!detected) return drawings;

  const std::vector<int32_t>& d = drawings->drawings;
  std::string list;
  // The log lists at most 80 drawings, while the count printed before them is the full one: 200
  // drawings print 200 and then the first 80 numbers.
  for (size_t i = 0; i < d.size() && i < 80; ++i) list += " " + std::to_string(d[i]);
  Log(log, "source %ld: %d of %ld frames are drawings (%s):%s", long(itemId), int(d.size()),
      long(analysis.frameCount), ModeWord(settings), list.c_str());
  return drawings;
}

RenderPlan BuildRetimePlan(ModuleState& state, PF_InData* in_data) {
  RenderPlan plan;
  if (!DescribeSource(state, in_data, plan.source)) return plan;
  // Read once into the plan, so that the prepared analysis is matched and the sampler's table
  // chosen with the same gamma, even if another call changes the state meanwhile.
  plan.gamma = state.analysisGamma.load();
  const RetimeSettings settings = ReadRetimeSettings(in_data);
  const DetectionSettings detection = DetectionSettingsFor(settings, plan.source.width);
  plan.inbetweenMode = int32_t(settings.Inbetweens());

  const double floorPosition = std::floor(plan.source.sourcePosition);
  // The frame under the current position, kept inside the source. With 100 frames, 12.7 gives 12,
  // -0.5 gives 0 and 150 gives 99. The upper limit is applied as a double, before the cast, so a
  // position far past the end cannot overflow the integer.
  const int32_t probe = std::max(
      0, int32_t(std::min<double>(floorPosition, double(plan.source.frameCount - 1))));
  std::shared_ptr<const DrawingList> kept;
  // Stays empty when the camera is not followed or its path could not be measured; the planner is
  // then given null.
  std::vector<CameraOffset> path;
  if (auto prepared = PreparedAnalysisFor(state, in_data, plan.source, {detection, plan.gamma})) {
    // Generation 0 is no sampling's: nothing made from a sampled analysis is taken for it.
    plan.analysisGeneration = 0;
    // Shares ownership of the whole prepared analysis while pointing at the list inside it, so
    // nothing is copied and the list outlives `prepared`.
    kept = std::shared_ptr<const DrawingList>(prepared, &prepared->drawings);
    if (FollowsCamera(settings)) path = ToSourcePixels(prepared->camera, plan.source.width, plan.source.height);
  } else {
    const HostAccess host{in_data, state.pluginId.load(), state.log};
    HostFrameSampler sampler(host, plan.source, state.gammaTables.TableFor(plan.gamma));
    const std::shared_ptr<SourceAnalysis> analysis =
        state.analysisCache.AnalyzeSource(plan.source, probe, sampler, state.log);
    if (!analysis) return plan;
    plan.analysisGeneration = analysis->generation;
    const uint64_t memoryLimit = state.analysisCache.memoryLimit;
    kept = DetectionFor(*analysis, detection, plan.source.itemId, state.log, &sampler, memoryLimit);
    // Detection must come before this, because the path is measured with the shot index it found.
    // With no drawings there is nothing to move, so the measuring is skipped.
    if (!kept->drawings.empty() && FollowsCamera(settings)) {
      const auto thumbPath =
          analysis->cameraPaths.For(analysis->frameCount, AnalysisReader(*analysis, &sampler), kept->shotIndex,
                                    SmartConstantsFor(detection).shiftRadius, memoryLimit);
      // A path that cannot be measured leaves the drawings where they are.
      if (thumbPath) path = ToSourcePixels(*thumbPath, plan.source.width, plan.source.height);
    }
  }
  const DrawingList& drawings = *kept;
  // The plan returned here still carries the source, gamma and generation, but no choices.
  if (drawings.drawings.empty()) return plan;
  const FrameSamples samples = PlanFrameSamples(drawings, plan.source.sourcePosition,
                                                plan.source.speed, settings, path.empty() ? nullptr : &path);
  plan.choices = samples.choices;
  plan.moves = samples.moves;
  plan.hasChoices = !plan.choices.empty();
  LogSpeedAndPlan(state, plan, settings, samples);
  return plan;
}

}  // namespace speed
