#include "footage_fuzz_entry.h"

#include <cstdio>
#include <memory>

#include "analysis/analysis_cache.h"
#include "cli/effect_options.h"
#include "cli/project_source.h"
#include "common/log_sink.h"
#include "detect/detection.h"
#include "footage/open_footage.h"
#include "retime/retime_plan.h"

using namespace speed;

namespace velmo::fuzzing {

namespace {

// What one input may cost. The seeds are a few KB of a few frames at a few dozen pixels
// across; these bounds leave mutations room to grow while each run stays within milliseconds.
constexpr size_t kMaxFileBytes = size_t(1) << 20;
constexpr int32_t kMaxFrames = 120;
constexpr int64_t kMaxPixels = int64_t(512) * 512;

bool WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  return file && std::fwrite(data, 1, size, file.get()) == size && std::fflush(file.get()) == 0;
}

bool OneLine(const std::string& text) { return !text.empty() && text.find('\n') == std::string::npos; }

// Samples every frame of the source into the analysis and, with `detect`, finds its drawings,
// as `velmo analyze` does with its default options.
void Analyse(const Project& project, const SourceInfo& source, bool detect, FootageRun& run) {
  ProjectSampler sampler(project, source, std::make_shared<const GammaTable>(ProjectAnalysisGamma(project)),
                         nullptr);
  AnalysisCache cache;
  NullLog log;
  const std::shared_ptr<SourceAnalysis> analysis = cache.AnalyzeSource(source, 0, sampler, log);
  if (!analysis) {
    run.analysisError = sampler.LastError();
    return;
  }
  run.analysed = true;
  run.analysedFrames = analysis->frameCount;
  if (!detect) return;
  run.detected = true;
  const DetectionSettings settings = DetectionSettingsFor(RetimeSettingsFor(EffectOptions{}), source.width);
  DrawingList drawings;
  run.detected = DetectDrawingsBySpans(analysis->frameCount, AnalysisReader(*analysis, &sampler),
                                       analysis->thumbs->AllColorFull(), settings, cache.memoryLimit, drawings);
  run.drawings = drawings.drawings.size();
}

}  // namespace

FootageRun ReadFootageInput(const uint8_t* data, size_t size, const std::string& folder) {
  FootageRun run;
  if (size == 0 || size - 1 > kMaxFileBytes) {
    run.skipped = true;
    return run;
  }
  const std::string path = folder + "/input." + kFootageKinds[(data[0] & ~kDetectBit) % kFootageKinds.size()];
  run.written = WriteWhole(path, data + 1, size - 1);
  if (!run.written) return run;

  FootageOptions options;
  options.threads = 1;  // one core for the fuzzer; the reading logic is the same
  std::string error;
  std::shared_ptr<Footage> opened = OpenFootage(path, options, error);
  if (!opened) {
    run.openError = error;
    return run;
  }
  run.opened = true;
  run.frames = opened->FrameCount();
  if (run.frames > kMaxFrames || int64_t(opened->Width()) * opened->Height() > kMaxPixels) {
    run.skipped = true;
    return run;
  }
  const auto footage = std::make_shared<StandInFootage>(std::move(opened));
  if (!FootageDuration(*footage, 0.0)) {
    run.refusal = path + " lasts longer than a host time can hold";
    return run;
  }
  const Project project = ProjectForFootage(footage);
  SourceInfo source;
  if (!DescribeLayerSource(project, source, error)) {
    run.refusal = "cannot describe " + path + ": " + error;
    return run;
  }
  run.describedFrames = source.frameCount;
  Analyse(project, source, (data[0] & kDetectBit) != 0, run);
  run.damaged = footage->Damaged();
  return run;
}

std::string ContractBreach(const FootageRun& run) {
  if (run.skipped) return "";
  if (!run.written) return "the input could not be written to the scratch folder";
  if (!run.opened) {
    return OneLine(run.openError) ? "" : "refused without a one-line reason: '" + run.openError + "'";
  }
  if (!run.refusal.empty()) return OneLine(run.refusal) ? "" : "refusal of more than one line";
  if (!run.analysed) return "the analysis failed on footage that opened: " + run.analysisError;
  if (run.analysedFrames != run.describedFrames) {
    return "the analysis has " + std::to_string(run.analysedFrames) + " frames, the source " +
           std::to_string(run.describedFrames);
  }
  for (const auto& [frame, damage] : run.damaged) {
    const std::string where = "damaged frame " + std::to_string(frame);
    if (!OneLine(damage.reason)) return where + " has no one-line reason";
    // Frames past the described ones are only ever tried as stand-ins, never asked for.
    if (frame >= run.describedFrames) continue;
    if (damage.standIn < 0 || damage.standIn >= run.frames || damage.standIn == frame ||
        run.damaged.count(damage.standIn)) {
      return where + " has no decodable stand-in (" + std::to_string(damage.standIn) + ")";
    }
  }
  return "";
}

}  // namespace velmo::fuzzing
