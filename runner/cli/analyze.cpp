// velmo analyze: samples a source through the host exactly as the effect does, finds its new
// drawings with the settings the retiming plan would derive, and reports drawings, shots and
// timing as text, JSON and an exposure-sheet picture.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <new>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "analysis/cache/analysis_cache.h"
#include "analysis/cache/analysis_file.h"
#include "cli/analysis_identity.h"
#include "cli/analyze_report.h"
#include "cli/commands.h"
#include "cli/effect_options.h"
#include "cli/footage_rate.h"
#include "cli/exposure_sheet.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/project_source.h"
#include "cli/source_report.h"
#include "common/log_sink.h"
#include "common/memory_limit.h"
#include "core/stand_in_footage.h"
#include "footage/open_footage.h"
#include "footage/output_file.h"
#include "retime/camera_follow.h"
#include "retime/retime_plan.h"

using namespace speed;

namespace velmo {
namespace {

// The parsed command line. An empty optional means the option was not given; "-" is accepted as a
// place for the JSON, while ReadCommand refuses it for the other two outputs.
struct AnalyzeCommand {
  std::string input;
  EffectOptions detection;
  std::optional<double> inputFps;
  std::optional<double> conformFps;
  std::optional<std::string> jsonPath;
  std::optional<std::string> sheetPath;
  std::optional<std::string> analysisPath;  // --save-analysis
  bool overwrite = false;  // -y: the outputs may replace regular files
};

// Needs at least one character before the extension: "a.png" and "A.PNG" pass, ".png" alone does
// not. The cast matters because tolower is undefined for negative char values.
bool EndsWithPng(const std::string& path) {
  if (path.size() < 5) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png";
}

// Whether two output names are spelt to the same place ("a.png" and "./a.png").
bool SamePlace(const std::string& a, const std::string& b) {
  // Compares the spelling only, so it works for files that do not exist yet, but two names joined
  // by a symbolic link count as different places.
  std::error_code ec;
  const auto full = [&](const std::string& p) { return std::filesystem::absolute(p, ec).lexically_normal(); };
  return full(a) == full(b);
}

// Reads the options; an empty string when they are fine, else the usage message.
std::string ReadCommand(Args& args, AnalyzeCommand& c) {
  c.inputFps = FootageRateOption(args, "--input-fps");
  c.conformFps = FootageRateOption(args, "--conform-fps");
  c.detection = ReadEffectOptions(args, /*interpolation=*/false);
  c.jsonPath = args.Value("--json");
  c.sheetPath = args.Value("--sheet");
  c.analysisPath = args.Value("--save-analysis");
  c.overwrite = args.Flag("-y");
  const auto positional = args.Positional();
  // Asked once after all the reads, and before the inputs are counted, so a bad option value is
  // reported ahead of a missing INPUT.
  if (args.failed()) return args.error();
  if (positional.size() != 1) return "analyze needs exactly one INPUT" + args.PositionalNote();
  c.input = positional[0];
  if (c.jsonPath && c.jsonPath->empty()) return "--json needs a file name (or - for standard output)";
  if (c.sheetPath && !EndsWithPng(*c.sheetPath)) return "--sheet: '" + *c.sheetPath + "' is not a .png file";
  if (c.jsonPath && c.sheetPath && SamePlace(*c.jsonPath, *c.sheetPath)) {
    return "--json and --sheet name the same file " + *c.sheetPath;
  }
  if (c.analysisPath && (c.analysisPath->empty() || *c.analysisPath == "-"))
    return "--save-analysis needs a file name";
  // Together with the JSON and sheet comparison above, this covers all three pairs of outputs, so
  // no output overwrites another one spelt to the same place.
  for (const auto& [other, name] : {std::pair{c.jsonPath, "--json"}, std::pair{c.sheetPath, "--sheet"}}) {
    if (c.analysisPath && other && SamePlace(*c.analysisPath, *other))
      return std::string("--save-analysis and ") + name + " name the same file " + *other;
  }
  return "";
}

// Refuses an output that cannot be written before the analysis spends its time: a missing
// folder, the input itself, an existing file without -y, or anything but a regular file.
// False with a one-line reason.
bool OutputPlaceOk(const std::optional<std::string>& path, const std::string& input, bool overwrite,
                   std::string& error) {
  // An output that was not asked for, or that goes to standard output, has no place on disk to
  // check.
  if (!path || *path == "-") return true;
  // Tested before `overwrite` comes into play, so -y does not lift this refusal.
  if (IsInputFile(*path, input)) {
    error = *path + " is the input; it is never written over";
    return false;
  }
  if (!CheckOutputTarget(*path, input, overwrite, error)) return false;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(*path).parent_path();
  // A bare name such as "out.json" has an empty parent path and means the current folder, which
  // needs no check.
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    error = "cannot write " + *path + ": no folder " + folder.string();
    return false;
  }
  return true;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes the JSON, the sheet and the analysis file that were asked for; the first failure's
// reason in `error`.
bool WriteOutputs(const AnalyzeCommand& c, const AnalyzeReport& report, const SourceAnalysis& analysis,
                  FrameSampler& sampler, const AnalysisFile* saved, std::string& error) {
  // `saved` must be null unless --save-analysis was given, as its path is dereferenced here. The
  // analysis file goes first, then the JSON, then the sheet; a failure stops the rest but leaves
  // the outputs already written in place.
  if (saved && !WriteTextFile(*c.analysisPath, WriteAnalysisFile(*saved), c.input, c.overwrite, error)) return false;
  if (c.jsonPath && !WriteTextFile(*c.jsonPath, JsonText(report), c.input, c.overwrite, error)) return false;
  if (c.sheetPath) {
    ThumbnailList gray, color;
    // The thumbnails are read back from the analysis for its whole length, with the sampler at
    // hand for the reader, and RunAnalyze therefore keeps the sampler alive until the outputs are
    // written.
    if (!analysis.thumbs->Read(0, analysis.frameCount, gray, color, &sampler)) {
      error = "cannot draw the sheet: the analysis of " + c.input + " could not be read back";
      return false;
    }
    // The sheet is drawn from the colour thumbnails alone.
    gray.clear();
    const Canvas sheet = DrawExposureSheet(color, report.detection, SheetTitle(report));
    if (!WriteCanvasPng(sheet, *c.sheetPath, c.input, c.overwrite, error)) return false;
  }
  return true;
}

}  // namespace

// Runs in a fixed order: check options and output places, open the footage, sample it, detect
// drawings and the camera path, print the summary, write the files. Refusals that can be known
// early come before the sampling. Nothing is written to the output files until detection has
// succeeded and no interrupt is pending.
int RunAnalyze(Args& args, const GlobalOptions& global) {
  if (global.pluginGiven) {
    return UsageError("--plugin: analyze loads no effect module; it samples and detects as the effect does");
  }
  AnalyzeCommand command;
  if (const std::string usage = ReadCommand(args, command); !usage.empty()) return UsageError(usage);
  const std::string& input = command.input;

  std::string error;
  if (!OutputPlaceOk(command.jsonPath, input, command.overwrite, error) ||
      !OutputPlaceOk(command.sheetPath, input, command.overwrite, error) ||
      !OutputPlaceOk(command.analysisPath, input, command.overwrite, error)) {
    return Failure(error);
  }

  FootageOptions footageOptions;
  // Turns the rate into a fraction over 1000, rounded to the nearest thousandth: 23.976 becomes
  // 23976/1000.
  if (command.inputFps) footageOptions.inputFps = {int64_t(*command.inputFps * 1000 + 0.5), 1000};
  FootageNotes notes;
  std::shared_ptr<Footage> opened = OpenFootage(input, footageOptions, error, &notes);
  if (!opened) return Failure(error);
  // With --conform-fps the given rate replaces the footage's own in the project and the report, so
  // the footage's rate is not checked.
  if (!command.conformFps && !CheckFootageRate(input, opened->FrameRate().value(), error)) return Failure(error);
  MissingFrames missing{opened->FrameCount(), notes.cutOff, 0};
  if (missing.TooMany()) return Failure(missing.RefusalText("no report written"));
  // Frames that cannot be decoded are stood in for as in a render, so that both read the same.
  auto footage = std::make_shared<StandInFootage>(std::move(opened));
  if (!global.quiet) PrintFootageNotes(notes, *footage);
  // 0.0 is what is passed here and to ProjectForFootage when no --conform-fps was given.
  if (!FootageDuration(*footage, command.conformFps.value_or(0.0))) {
    return Failure(input + " lasts longer than a host time can hold");
  }

  const Project project = ProjectForFootage(footage, command.conformFps.value_or(0.0));
  SourceInfo source;
  if (!DescribeLayerSource(project, source, error)) return Failure("cannot describe " + input + ": " + error);
  // The frame count is known only once the source is described, so this is the first point where a
  // sheet that would be too long can be refused, still ahead of the sampling.
  if (command.sheetPath && source.frameCount > kMaxSheetFrames) {
    return Failure("--sheet: " + std::to_string(source.frameCount) + " frames are too many for one sheet (at most " +
                   std::to_string(kMaxSheetFrames) + ")");
  }

  Progress progress(!global.quiet);
  progress.Begin("analysing the source", source.frameCount);
  int64_t sampled = 0;
  // The callback holds `progress` and `sampled` by reference, so both must be declared before the
  // sampler and outlive it. Its return value tells the sampler whether an interrupt has come in.
  ProjectSampler sampler(project, source, std::make_shared<const GammaTable>(ProjectAnalysisGamma(project)), [&] {
    progress.Update(++sampled);
    return Interrupted();
  });
  AnalysisCache cache;
  NullLog log;
  AnalyzeReport report;
  const auto analysisStart = std::chrono::steady_clock::now();
  std::shared_ptr<SourceAnalysis> analysis;
  try {
    analysis = cache.AnalyzeSource(source, 0, sampler, log);
  } catch (const std::bad_alloc& e) {
    // The progress display is ended on this path as well, before the failure message is printed.
    // Only OutOfMemory carries a text worth showing; a plain bad_alloc gets the bare message.
    progress.End();
    return Failure("could not analyse " + input + ": out of memory" +
                   (dynamic_cast<const OutOfMemory*>(&e) ? std::string(": ") + e.what() : std::string()));
  }
  report.analysisSeconds = SecondsSince(analysisStart);
  progress.End();
  // Asked before `analysis` is tested, so that a run the user stopped ends with the interrupt's
  // exit code and not as a failed analysis.
  if (Interrupted()) {
    std::fprintf(stderr, "velmo: interrupted\n");
    return InterruptedExitCode();
  }
  if (!analysis) return Failure("could not analyse " + input + ": " + sampler.LastError());
  missing.standIn = int64_t(footage->Damaged().size());
  if (missing.TooMany()) return Failure(missing.RefusalText("no report written"));

  // The options pass through the retiming settings first, so detection gets the values the plan
  // would derive for a source of this width. The same settings are stored in the analysis file
  // below.
  const DetectionSettings settings = DetectionSettingsFor(RetimeSettingsFor(command.detection), source.width);
  const auto detectionStart = std::chrono::steady_clock::now();
  // Lives outside the lambda because it is used twice: converted to source pixels for the report,
  // and later stored as measured, in thumbnail pixels, in the analysis file.
  std::vector<CameraOffset> thumbCamera;
  try {
    RunUnlessInterrupted("velmo-detect", [&] {
      const SpanReader read = AnalysisReader(*analysis, &sampler);
      // The order in this condition matters: the camera path is measured with the shotIndex that
      // detection has just filled, and is skipped when detection fails.
      if (!DetectDrawingsBySpans(analysis->frameCount, read, analysis->thumbs->AllColorFull(), settings,
                                 cache.memoryLimit, report.detection) ||
          !MeasureCameraPathBySpans(analysis->frameCount, read, report.detection.shotIndex,
                                    SmartConstantsFor(settings).shiftRadius, thumbCamera)) {
        // The lambda returns nothing, so a failed read is signalled by throwing.
        throw std::runtime_error("the analysis could not be read back");
      }
      report.camera = ToSourcePixels(thumbCamera, source.width, source.height);
    });
  } catch (const std::system_error& e) {  // a thread could not be started
    // system_error derives from std::exception, so its handler has to stand before the general one
    // to be reached.
    return Failure("detection failed on " + input + ": memory ran out (" + e.what() + ")");
  } catch (const std::exception& e) {  // exhausted memory on a very long source
    return Failure("detection failed on " + input + ": " + e.what());
  }
  report.detectionSeconds = SecondsSince(detectionStart);
  if (Interrupted()) {  // just as detection ended
    std::fprintf(stderr, "velmo: interrupted\n");
    return InterruptedExitCode();
  }

  report.input = input;
  report.frames = analysis->frameCount;
  // The rate the footage is read at; the effect's frame duration is a rounded form of it.
  report.fps = command.conformFps ? *command.conformFps : footage->FrameRate().value();
  report.width = source.width;
  report.height = source.height;
  report.options = command.detection;
  report.standInFrames = missing.standIn;
  report.cutOffFrames = missing.cutOff;

  // JSON on standard output keeps it clean: the summary then goes to standard error.
  const std::string summary = SummaryText(report);
  // Without --json the comparison with "-" is false, and the summary goes to standard output.
  std::fputs(summary.c_str(), command.jsonPath == "-" ? stderr : stdout);
  // Pushes the summary out before the writing starts, so it stays ahead of a failure message that
  // goes to standard error.
  std::fflush(stdout);
  std::optional<AnalysisFile> saved;
  if (command.analysisPath) {
    saved.emplace();
    ThumbnailList gray, color;
    // The frame hash needs the first kHashedFrames thumbnails; they are read back from the
    // finished analysis instead of being sampled again through SampleHashedFrames.
    if (!analysis->thumbs->Read(0, kHashedFrames, gray, color, &sampler))
      return Failure("could not read back the analysis of " + input);
    // Size and modification time are taken from the disk now, after the sampling. A failure here
    // ends the command before any output file is written, though the summary is already out.
    if (!SourceIdentityOf(input, source, gray, color, saved->source, error)) return Failure(error);
    // The gamma is derived from the same project as the sampler's table. AnalysisMismatch later
    // compares it for exact equality, so it must be the value the thumbnails were made with.
    saved->settings = {settings, ProjectAnalysisGamma(project)};
    // Copied, not moved, because the JSON and the sheet still read the detection from the report.
    saved->drawings = report.detection;
    // Can be moved, since the report already has its own converted path.
    saved->camera = std::move(thumbCamera);
  }
  if (!WriteOutputs(command, report, *analysis, sampler, saved ? &*saved : nullptr, error)) return Failure(error);
  return 0;
}

}  // namespace velmo
