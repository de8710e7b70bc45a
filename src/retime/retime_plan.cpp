#include "retime/retime_plan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>

#include "analysis/analysis_cache.h"
#include "host/globals.h"
#include "host/log.h"

namespace {

std::atomic<int32_t> planLogCount{0};

const char* ModeWord(const DetectionSettings& s) {
  if (s.mode != kDetectionActive) return "off";
  return s.mainSubjectOnly ? "main subject" : "smart";
}

// The kept detection result when it was made with these settings; otherwise a new one.
const DrawingList& DetectionFor(SourceAnalysis& analysis, const DetectionSettings& settings,
                                int32_t itemId) {
  if (analysis.detectionValid && analysis.detectionSettings == settings) return analysis.detection;
  analysis.detection = DetectDrawings(analysis.grayThumbs, analysis.colorThumbs, settings);
  analysis.detectionSettings = settings;
  analysis.detectionValid = true;

  const std::vector<int32_t>& d = analysis.detection.drawings;
  std::string list;
  for (size_t i = 0; i < d.size() && i < 80; ++i) list += " " + std::to_string(d[i]);
  LogLine("source %ld: %d of %ld frames are drawings (%s):%s", long(itemId), int(d.size()),
          long(analysis.frameCount), ModeWord(settings), list.c_str());
  return analysis.detection;
}

void LogSpeedAndPlan(const RenderPlan& plan, const RetimeSettings& settings, int32_t sampleCount,
                     const FrameChoice& centre) {
  const int32_t speed100 = int32_t(std::lround(plan.source.speed * 100.0));
  if (lastLoggedSpeed.exchange(speed100) != speed100) {
    LogLine("speed: %.2f source frames per output frame, motion blur %.0f%% -> %d samples",
            plan.source.speed, settings.motionBlurPercent, int(sampleCount));
  }
  if (planLogCount.fetch_add(1) < 120) {
    LogLine("at source frame %.3f (%.2f per frame): drawing %ld -> %ld, t %.3f, %d samples",
            plan.source.sourcePosition, plan.source.speed, long(centre.drawingA),
            long(centre.drawingB), double(centre.t), int(plan.choices.size()));
  }
}

}  // namespace

int32_t ShakeRadiusFor(double cameraShakeRangePx, int32_t sourceWidth) {
  if (!(cameraShakeRangePx > 0) || sourceWidth <= 0) return -1;
  return int32_t(cameraShakeRangePx * 320.0 / double(sourceWidth) + 0.999);
}

DetectionSettings DetectionSettingsFor(const RetimeSettings& s, int32_t sourceWidth) {
  DetectionSettings d;
  d.mode = s.RemovalOn() ? kDetectionActive : kDetectionOff;
  d.sensitivity = s.SensitivityFraction();
  d.shakeRadius = ShakeRadiusFor(s.cameraShakeRangePx, sourceWidth);
  d.protectSceneCuts = s.ProtectCuts();
  d.mainSubjectOnly = s.MainSubjectOnly();
  return d;
}

RenderPlan BuildRetimePlan(PF_InData* in_data) {
  RenderPlan plan;
  if (!DescribeSource(in_data, plan.source)) return plan;
  const RetimeSettings settings = ReadRetimeSettings(in_data);
  const DetectionSettings detection = DetectionSettingsFor(settings, plan.source.width);
  plan.inbetweenMode = int32_t(settings.Inbetweens());

  const double floorPosition = std::floor(plan.source.sourcePosition);
  const int32_t probe = std::max(
      0, int32_t(std::min<double>(floorPosition, double(plan.source.frameCount - 1))));
  SourceAnalysis* analysis = AnalyzeSource(in_data, plan.source, probe);
  if (!analysis) return plan;

  std::lock_guard<std::mutex> lock(analysisMutex);
  const DrawingList& drawings = DetectionFor(*analysis, detection, plan.source.itemId);
  if (drawings.drawings.empty()) return plan;

  const double span = BlurSpan(settings.motionBlurPercent, plan.source.speed);
  const int32_t sampleCount = BlurSampleCount(span);
  const FrameChoice centre = ChooseDrawingPair(drawings, plan.source.sourcePosition);
  auto shotOf = [&](int32_t frame) {
    return size_t(frame) < drawings.shotIndex.size() ? drawings.shotIndex[size_t(frame)] : -1;
  };
  for (int32_t i = 0; i < sampleCount; ++i) {
    FrameChoice sample =
        sampleCount == 1
            ? centre
            : ChooseDrawingPair(drawings, BlurSamplePosition(i, sampleCount, span,
                                                             plan.source.sourcePosition));
    if (shotOf(sample.drawingA) != shotOf(centre.drawingA)) continue;
    if (settings.Inbetweens() == InbetweenMode::HoldDrawing) sample.t = 0.0f;
    if (!(sample.t > 0.0f)) sample.drawingB = sample.drawingA;
    plan.choices.push_back(sample);
  }
  plan.hasChoices = !plan.choices.empty();
  LogSpeedAndPlan(plan, settings, sampleCount, centre);
  return plan;
}
