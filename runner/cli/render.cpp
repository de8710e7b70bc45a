// velmo render: applies the effect to footage and writes video or an image sequence.
#include <unistd.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "cli/commands.h"
#include "cli/effect_options.h"
#include "cli/effect_setup.h"
#include "cli/footage_rate.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/source_report.h"
#include "common/host_time.h"
#include "core/host.h"
#include "core/render_loop.h"
#include "core/stand_in_footage.h"
#include "footage/frame_writer.h"
#include "footage/image_sequence.h"
#include "footage/open_footage.h"
#include "footage/output_format.h"
#include "footage/source_streams.h"
#include "platform/platform.h"

using namespace speed;

namespace velmo {
namespace {

struct RenderOptions {
  std::string input;
  std::string output;
  EffectOptions effect;
  double speed = 1;
  std::vector<std::pair<double, double>> remap;
  double fps = 0;
  double inputFps = 0;
  double conformFps = 0;
  AEGP_WorldType depth = AEGP_WorldType_8;
  int32_t downsample = 1;
  int32_t threads = 1;
  int64_t first = 0;
  int64_t end = -1;  // -1: to the end
  bool overwrite = false;
  bool lossless = false;
  int32_t crf = 18;
  bool crfGiven = false;
  std::string codec;   // --codec, empty: by the output's extension
  std::string pixFmt;  // --pix-fmt
  bool allAudio = false;  // --audio all
  bool noAudio = false;   // --no-audio
};

bool ParseRemap(const std::string& text, std::vector<std::pair<double, double>>& keys,
                std::string& error) {
  std::stringstream in(text);
  std::string pair;
  while (std::getline(in, pair, ',')) {
    const auto colon = pair.find(':');
    const std::optional<double> t = colon == std::string::npos ? std::nullopt : DecimalNumber(pair.substr(0, colon));
    const std::optional<double> s = colon == std::string::npos ? std::nullopt : DecimalNumber(pair.substr(colon + 1));
    if (!t || !s || *t < 0 || *s < 0) {
      error = "--remap: '" + pair + "' is not COMP_SECONDS:SOURCE_SECONDS (decimal numbers from 0)";
      return false;
    }
    if (!keys.empty() && *t <= keys.back().first) {
      error = "--remap: key times must increase";
      return false;
    }
    keys.emplace_back(*t, *s);
  }
  if (keys.size() < 2) {
    error = "--remap needs at least two keys, such as 0:0,2:1";
    return false;
  }
  return true;
}

// Reads the options; a usage error returns false with the message.
bool ParseOptions(Args& args, RenderOptions& o, std::string& error) {
  if (auto v = args.Value("-o")) o.output = *v;
  if (auto v = args.Value("--output")) o.output = *v;
  o.effect = ReadEffectOptions(args, /*interpolation=*/true);
  if (auto v = args.Number("--speed", 0.01, 100)) o.speed = *v;
  if (auto v = args.Value("--remap")) {
    if (!ParseRemap(*v, o.remap, error)) return false;
  }
  if (auto v = args.Number("--fps", 1, 1000)) o.fps = *v;
  if (auto v = FootageRateOption(args, "--input-fps")) o.inputFps = *v;
  if (auto v = FootageRateOption(args, "--conform-fps")) o.conformFps = *v;
  if (auto v = args.Choice("--depth", {"8", "16", "32"})) {
    o.depth = *v == "8" ? AEGP_WorldType_8 : *v == "16" ? AEGP_WorldType_16 : AEGP_WorldType_32;
  }
  if (auto v = args.Choice("--resolution", {"full", "half", "third", "quarter"})) {
    o.downsample = *v == "full" ? 1 : *v == "half" ? 2 : *v == "third" ? 3 : 4;
  }
  o.threads = int32_t(std::max(1u, std::thread::hardware_concurrency()));
  if (auto v = args.Integer("--threads", 1, 64)) o.threads = int32_t(*v);
  if (auto v = args.Integer("--crf", 0, 51)) {
    o.crf = int32_t(*v);
    o.crfGiven = true;
  }
  o.lossless = args.Flag("--lossless");
  if (auto v = args.Choice("--codec", CodecNames())) o.codec = *v;
  if (auto v = args.Value("--pix-fmt")) o.pixFmt = *v;
  if (auto v = args.Choice("--audio", {"first", "all"})) o.allAudio = *v == "all";
  o.noAudio = args.Flag("--no-audio");
  o.overwrite = args.Flag("-y");
  if (auto v = args.Value("--frames")) {
    const auto colon = v->find(':');
    const std::optional<int64_t> a = DecimalInteger(v->substr(0, colon));
    const std::string b = colon == std::string::npos ? "" : v->substr(colon + 1);
    const std::optional<int64_t> e = b.empty() ? std::optional<int64_t>(-1) : DecimalInteger(b);
    if (colon == std::string::npos || !a || !e || *a < 0 || (*e >= 0 && *e <= *a) || (!b.empty() && *e < 0)) {
      error = "--frames: '" + *v + "' is not A:B with 0 <= A < B (B may be left out)";
      return false;
    }
    o.first = *a;
    o.end = *e;
  }
  const auto positional = args.Positional();
  if (args.failed()) {
    error = args.error();
    return false;
  }
  if (positional.size() != 1) {
    error = "render needs exactly one INPUT" + args.PositionalNote();
    return false;
  }
  o.input = positional[0];
  if (o.output.empty()) {
    error = "render needs an output: -o OUTPUT";
    return false;
  }
  if (!o.remap.empty() && o.speed != 1.0) {
    error = "--remap and --speed cannot be combined";
    return false;
  }
  if (o.noAudio && o.allAudio) {
    error = "--no-audio and --audio all cannot be combined";
    return false;
  }
  // A quality that would be ignored is refused, so that no one thinks it was applied.
  if (o.crfGiven && o.lossless) {
    error = "--crf and --lossless cannot be combined: a lossless render has no quality to set";
    return false;
  }
  return true;
}

// --crf sets the quality of the H.264 and H.265 encoders; other codecs have none to set.
bool CheckCrf(const RenderOptions& o, const OutputFormat& format, std::string& error) {
  if (!o.crfGiven || ((format.x264 || format.x265) && !format.qpZero)) return true;
  if (!format.video) {
    error = "--crf sets the quality of h264 and h265 video only; " + format.codec + " images have none to set";
    return false;
  }
  const std::string chosen = o.codec.empty() ? " (chosen for ." + LowerExtension(o.output) + ")" : "";
  error = "--crf sets the quality of h264 and h265 only; " + format.codec + chosen +
          " has none to set (leave --crf out, or ask for --codec h264 or h265)";
  return false;
}

// Lays the layer out in its composition: stretched by the speed or remapped by the keys.
// False when a key lies outside the source (`usage` set: the option is refused) or the
// composition would last longer than a host time can hold.
bool ApplyTiming(Project& project, const RenderOptions& o, std::string& error, bool& usage) {
  Layer& layer = *project.EffectLayer();
  Item& comp = *project.Find(project.effectComp);
  const Item& source = *project.Find(layer.sourceItem);
  const double sourceSeconds = double(source.duration.value) / double(source.duration.scale);
  double compSeconds = sourceSeconds / o.speed;
  layer.stretch = o.speed;
  if (!o.remap.empty()) {
    for (const auto& key : o.remap) {
      if (key.second > sourceSeconds) {
        char text[160];
        std::snprintf(text, sizeof text, "--remap: source time %g s is outside the source (0 to %g s)", key.second,
                      sourceSeconds);
        error = text;
        usage = true;
        return false;
      }
    }
    layer.timeRemapping = true;
    layer.remapKeys = o.remap;
    // The last key ends the output, as the layer's end ends it at a speed: its time is excluded.
    compSeconds = o.remap.back().first;
  }
  const double micros = std::round(compSeconds * 1000000.0);
  const std::optional<A_Time> duration =
      micros < 0x1p62 ? FitTime(int64_t(micros), 1000000) : std::nullopt;
  if (!duration) {
    error = "the output would last " + std::to_string(compSeconds) + " s, longer than a host time can hold";
    return false;
  }
  comp.duration = *duration;
  return true;
}

// The source frame that output frame `index` shows.
int64_t SourceFrameOf(Project& project, int64_t index) {
  const Layer* layer = project.EffectLayer();
  const Item* source = layer ? project.Find(layer->sourceItem) : nullptr;
  if (!source) return -1;
  const std::optional<CallTime> t = OutputFrameTime(project, index);
  if (!t) return -1;
  return Project::FrameAt(*source, layer->SourceSeconds(double(t->currentTime) / double(t->timeScale)));
}

// The effect's log, where it is or would be written by the module in this process; empty
// when nothing can be written there.
std::string EffectLogPath() {
  std::string folder;
  if (!platform::TempFolder(folder)) return "";
  const std::string path = platform::LogFilePath(folder, "VelmoSpeed.log");
  return platform::CanWritePrivateFile(path) ? path : "";
}

// The output frames of the job: all of the composition, or the span asked for.
RenderJob JobFor(const RenderOptions& o, int64_t total) {
  RenderJob job;
  job.first = std::min(o.first, total);
  job.end = o.end < 0 ? total : std::min(o.end, total);
  job.depth = o.depth;
  job.downsample = o.downsample;
  job.threads = o.threads;
  return job;
}

// Rates given to three decimals for the NTSC family (23.976, 29.97, 59.94, ...) are the
// fractions N * 1000 / 1001 they stand for, as editors expect them.
Rational ExactRate(Rational rate) {
  const double fps = rate.value();
  const double n = std::round(fps * 1.001);
  if (n >= 1 && std::fabs(fps - n * 1000.0 / 1001.0) < 0.0005 && std::fabs(fps - std::round(fps)) > 0.001)
    return {int64_t(n) * 1000, 1001};
  return rate;
}

// The source's timecode at output frame `first`, counted at the output's rate; "" when the
// source has none or it cannot be read.
std::string ShiftedTimecode(const std::string& timecode, Rational rate, int64_t first) {
  if (timecode.empty()) return "";
  AVTimecode tc{};
  const AVRational r{int(rate.num), int(rate.den)};
  if (av_timecode_init_from_string(&tc, r, timecode.c_str(), nullptr) < 0) return "";
  char text[AV_TIMECODE_STR_SIZE] = {};
  return av_timecode_make_string(&tc, text, int(first));
}

WriterOptions WriterOptionsFor(Host& host, const RenderOptions& o, const RenderJob& job) {
  const PF_LRect extent = host.LayerExtent(o.downsample);
  const Item& comp = *host.project().Find(host.project().effectComp);
  WriterOptions w;
  w.width = extent.right;
  w.height = extent.bottom;
  w.depth = o.depth == AEGP_WorldType_8 ? 8 : o.depth == AEGP_WorldType_16 ? 16 : 32;
  w.argb = true;  // the host's worlds, handed over as they are
  w.rate = ExactRate({int64_t(comp.frameDuration.scale), int64_t(comp.frameDuration.value)});
  w.lossless = o.lossless;
  w.crf = o.crf;
  w.firstNumber = job.first;
  w.frameCount = job.end - job.first;
  w.overwrite = o.overwrite;
  w.inputPath = o.input;
  w.codec = o.codec;
  w.pixFmt = o.pixFmt;
  return w;
}

// The sound the output carries, and the line that says why not when the source has sound
// that is left out, or that it is encoded where the container cannot carry it as it is (empty
// when nothing needs saying).
std::optional<AudioPlan> PlanAudio(const RenderOptions& o, const SourceStreams& source, const Project& project,
                                   const Footage& footage, const RenderJob& job, int64_t total, std::string& note) {
  if (o.noAudio || source.audio.empty()) return std::nullopt;
  if (!ContainerHoldsSound(o.output)) {
    note = "sound: not written, image files hold none";
    return std::nullopt;
  }
  if (!o.remap.empty()) {
    note = "sound: dropped, a time remap has no single tempo (--no-audio says nothing)";
    return std::nullopt;
  }
  const Item& comp = *project.Find(project.effectComp);
  const double frame = double(comp.frameDuration.value) / double(comp.frameDuration.scale);
  // Conformed footage plays its frames at another rate than the file's: so does its sound.
  const double fileRate = footage.FrameRate().value();
  const double conform = o.conformFps > 0 && fileRate > 0 ? o.conformFps / fileRate : 1.0;
  AudioPlan plan;
  plan.sourcePath = o.input;
  plan.videoStart = source.videoStart;
  if (o.allAudio)
    plan.streams = source.audio;
  else
    plan.streams = {source.audio.front()};
  plan.sourceStart = double(job.first) * frame * o.speed * conform;
  plan.sourceSeconds = double(job.end - job.first) * frame * o.speed * conform;
  plan.outputSeconds = double(job.end - job.first) * frame;
  const bool sameRate = o.fps <= 0 || std::fabs(o.fps - fileRate) < 1e-6;
  plan.copy = o.speed == 1.0 && o.conformFps <= 0 && sameRate && job.first == 0 && job.end == total;
  note = SoundEncodedNote(plan, o.output);
  return plan;
}

// The line that says the source's alpha is left out, when it is.
std::string AlphaNote(const RenderOptions& o, const OutputFormat& format, bool sourceAlpha) {
  if (!sourceAlpha || format.alpha) return "";
  std::string what = format.codec + " in ." + LowerExtension(o.output);
  if (!o.pixFmt.empty()) what += " with --pix-fmt " + o.pixFmt;
  return "alpha: dropped, " + what + " cannot hold it; alpha is kept by prores4444 (.mov, .mkv), ffv1 (.mkv), "
         "png and exr";
}

// What the user sees while frames are analysed and rendered: the progress of both phases
// and a warning for every frame that fell back. Called from the render threads.
class RenderReport {
 public:
  RenderReport(bool quiet, int64_t sourceFrames, const RenderJob& job)
      : progress_(!quiet), sourceFrames_(sourceFrames), job_(job) {}

  // The effect's abort check while it samples the source: one more frame analysed.
  bool SourceFrameSampled() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sampled_++ == 0) progress_.Begin("analysing the source", sourceFrames_);
    progress_.Update(sampled_);
    return Interrupted();
  }

  void FrameRendered(const RenderedFrame& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!renderingShown_) {
      progress_.Begin("rendering", job_.end - job_.first);
      renderingShown_ = true;
    }
    progress_.Update(frame.index - job_.first + 1);
    // Warnings are shown even when quiet: --quiet only drops the progress and information lines.
    if (frame.fellBack) {
      if (progress_.enabled()) std::fputc('\n', stderr);
      std::fprintf(stderr, "velmo: frame %lld fell back: %s\n", static_cast<long long>(frame.index),
                   frame.note.c_str());
    }
  }

  void End() { progress_.End(); }

 private:
  std::mutex mutex_;
  Progress progress_;
  int64_t sourceFrames_;
  RenderJob job_;
  int64_t sampled_ = 0;
  bool renderingShown_ = false;
};

// A damaged source frame stood in for by its neighbour counts as a fall-back too.
void NoteDamagedSource(const StandInFootage& footage, Project& project, RenderedFrame& frame) {
  if (frame.fellBack) return;
  const auto damaged = footage.Damaged();
  const auto it = damaged.find(int32_t(SourceFrameOf(project, frame.index)));
  if (it == damaged.end()) return;
  frame.fellBack = true;
  frame.note = "source frame " + std::to_string(it->first) + " could not be decoded (" +
               it->second.reason + "); frame " + std::to_string(it->second.standIn) + " stood in";
}

// Images this render wrote, removed when it is refused for its source: each is whole, but
// together they would pass for the render of a source that could be read.
void RemoveWrittenImages(const RenderOptions& o, int64_t first, int64_t written) {
  std::string ignored;
  const std::optional<SequencePattern> pattern =
      IsSequencePattern(o.output) ? ParseSequencePattern(o.output, ignored) : std::nullopt;
  if (!pattern) return;
  std::error_code ec;
  for (int64_t n = first; n < first + written; ++n) std::filesystem::remove(pattern->PathOf(n), ec);
}

// After an interruption: the video writer removes its unfinished file when it goes; images
// already written are whole files and stay.
int ReportInterrupted(std::unique_ptr<FrameWriter> writer, const RenderOptions& o) {
  const int64_t written = writer->FramesWritten();
  writer.reset();
  std::fprintf(stderr, "velmo: interrupted; %s\n",
               IsVideoOutput(o.output)
                   ? (o.output + " was not written").c_str()
                   : (std::to_string(written) + " complete images written to " + o.output).c_str());
  return InterruptedExitCode();
}

// Every frame fell back, so the output would only repeat the layer: a video is not put in
// place; images already written stay, as after an interruption.
int ReportEffectNeverRan(std::unique_ptr<FrameWriter> writer, const RenderOptions& o) {
  const int64_t written = writer->FramesWritten();
  writer.reset();
  return Failure("the effect ran on no frame (each one fell back, as the warnings above say); " +
                 (IsVideoOutput(o.output) ? o.output + " was not written"
                        : std::to_string(written) + " images of the unchanged layer were written to " + o.output));
}

void ReportDone(const RenderOptions& o, const RenderStats& stats, const StandInFootage& footage,
                int64_t cutOff, double seconds, bool quiet) {
  if (!quiet) {
    std::fprintf(stderr, "wrote %lld frames to %s in %.1f s (%.1f frames per second)\n",
                 static_cast<long long>(stats.frames), o.output.c_str(), seconds,
                 seconds > 0 ? double(stats.frames) / seconds : 0.0);
  }
  if (stats.fellBack) {
    std::fprintf(stderr, "%lld %s back to the unchanged layer or the previous frame\n",
                 static_cast<long long>(stats.fellBack), stats.fellBack == 1 ? "frame fell" : "frames fell");
  }
  if (const size_t damaged = footage.Damaged().size()) {
    std::fprintf(stderr, "%zu source %s not be decoded; a neighbouring frame stood in for each\n",
                 damaged, damaged == 1 ? "frame could" : "frames could");
  }
  if (cutOff > 0) {
    std::fprintf(stderr, "%lld %s that %s declares %s missing from it\n", static_cast<long long>(cutOff),
                 cutOff == 1 ? "frame" : "frames", o.input.c_str(), cutOff == 1 ? "is" : "are");
  }
  const std::string log = EffectLogPath();
  if (!log.empty() && (!quiet || stats.fellBack)) std::fprintf(stderr, "effect log: %s\n", log.c_str());
}

}  // namespace

int RunRender(Args& args, const GlobalOptions& global) {
  RenderOptions o;
  std::string error;
  if (!ParseOptions(args, o, error)) return UsageError(error);

  FootageOptions footageOptions;
  if (o.inputFps > 0) footageOptions.inputFps = {int64_t(std::llround(o.inputFps * 1000)), 1000};
  FootageNotes notes;
  std::shared_ptr<Footage> opened = OpenFootage(o.input, footageOptions, error, &notes);
  if (!opened) return Failure(error);
  if (o.conformFps <= 0 && !CheckFootageRate(o.input, opened->FrameRate().value(), error)) return Failure(error);
  MissingFrames missing{opened->FrameCount(), notes.cutOff, 0};
  // Frames missing from the file are known at once: refused before anything is written.
  if (missing.TooMany()) return Failure(missing.RefusalText(o.output + " was not written"));
  auto footage = std::make_shared<StandInFootage>(std::move(opened));

  // A combination that cannot be written is refused before anything else is done.
  OutputRequest request;
  request.codec = o.codec;
  request.pixFmt = o.pixFmt;
  request.depth = o.depth == AEGP_WorldType_8 ? 8 : o.depth == AEGP_WorldType_16 ? 16 : 32;
  request.lossless = o.lossless;
  request.sourceAlpha = footage->HasAlpha();
  const std::optional<OutputFormat> format = ChooseOutputFormat(o.output, request, error);
  if (!format || !CheckCrf(o, *format, error)) return UsageError(error);
  const SourceStreams source = ProbeSourceStreams(o.input);

  Host host;
  if (!LoadEffect(host, global.plugin, o.effect, error)) return Failure(error);
  if (!FootageDuration(*footage, o.conformFps)) return Failure(o.input + " lasts longer than a host time can hold");
  host.project() = ProjectForFootage(footage, o.conformFps, o.fps);
  bool usage = false;
  if (!ApplyTiming(host.project(), o, error, usage)) return usage ? UsageError(error) : Failure(error);

  const int64_t total = OutputFrameCount(host.project());
  const RenderJob job = JobFor(o, total);
  if (total == 0) return Failure("no frames to render (the output has none)");
  if (job.end <= job.first) {
    return UsageError("--frames " + std::to_string(o.first) + ":" + (o.end < 0 ? "" : std::to_string(o.end)) +
                      " starts past the output's end (it has " + std::to_string(total) + " frames, 0 to " +
                      std::to_string(total - 1) + ")");
  }
  // Known only once the timing is laid out, and refused like any output that cannot be written.
  if (!format->video && !IsSequencePattern(o.output) && job.end - job.first > 1) {
    return UsageError(o.output + " holds a single image, and the output has " + std::to_string(job.end - job.first) +
                      " frames; use a numbered pattern such as name_%04d." + LowerExtension(o.output) +
                      " (or --frames N:N+1 for one frame)");
  }
  WriterOptions writerOptions = WriterOptionsFor(host, o, job);
  writerOptions.alpha = footage->HasAlpha();
  if (format->video) {
    writerOptions.colour = source.colour;
    writerOptions.sampleAspect = source.sampleAspect;
    writerOptions.timecode = ShiftedTimecode(source.timecode, writerOptions.rate, job.first);
    writerOptions.rotation = notes.rotation;
  }
  // Now that the size is known: sizes the output cannot hold are refused as other combinations.
  const std::optional<OutputFormat> sized =
      ChooseOutputFormat(o.output, OutputRequestFor(o.output, writerOptions), error);
  if (!sized) return UsageError(error);
  std::string soundNote;
  writerOptions.audio = PlanAudio(o, source, host.project(), *footage, job, total, soundNote);
  std::unique_ptr<FrameWriter> writer = OpenFrameWriter(o.output, writerOptions, error);
  if (!writer) return Failure(error);

  // What the output loses comes first, even when quiet.
  for (const std::string& note : {AlphaNote(o, *format, footage->HasAlpha()), sized->note, soundNote}) {
    if (!note.empty()) std::fprintf(stderr, "velmo: %s\n", note.c_str());
  }
  const InbetweenNote inbetweens = InbetweenLine(o.effect.inbetweens, global.plugin);
  if (!global.quiet || inbetweens.warning) std::fprintf(stderr, "%s\n", inbetweens.line.c_str());
  if (!global.quiet) PrintFootageNotes(notes, *footage);
  RenderReport report(global.quiet, footage->FrameCount(), job);
  host.onAbortCheck = [&] { return report.SourceFrameSampled(); };

  const auto start = std::chrono::steady_clock::now();
  RenderStats stats;
  bool tooManyMissing = false;
  const bool ok = RenderFrames(host, job, [&](RenderedFrame& frame, std::string& why) {
    if (Interrupted()) {
      why = "interrupted";
      return false;
    }
    if (frame.effectMessage) {
      // The effect says the user must act (it ran out of memory): the rest would come out
      // unchanged, so the render stops here.
      why = "output frame " + std::to_string(frame.index) + ": " + frame.note;
      return false;
    }
    NoteDamagedSource(*footage, host.project(), frame);
    // Frames that cannot be decoded are found as the effect reads them: nearly all before the
    // first frame comes here, as its analysis reads the whole source, but a frame can still fail
    // later, decoded from another key frame. Too many stop the render.
    missing.standIn = int64_t(footage->Damaged().size());
    if (missing.TooMany()) {
      why = missing.RefusalText(o.output + " was not written");
      tooManyMissing = true;
      return false;
    }
    report.FrameRendered(frame);
    // No image: the frame failed and shows the one before.
    return frame.image ? writer->WriteFrame(frame.image->base(), frame.image->rowBytes(), why)
                       : writer->WriteFrame(nullptr, 0, why);
  }, stats, error);
  report.End();
  if (Interrupted()) return ReportInterrupted(std::move(writer), o);
  if (!ok) {
    if (tooManyMissing) RemoveWrittenImages(o, job.first, writer->FramesWritten());
    return Failure(error);
  }
  if (stats.frames > 0 && stats.fellBack == stats.frames) return ReportEffectNeverRan(std::move(writer), o);
  if (!writer->Finish(error)) return Failure(error);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ReportDone(o, stats, *footage, notes.cutOff, seconds, global.quiet);
  return 0;
}

}  // namespace velmo
