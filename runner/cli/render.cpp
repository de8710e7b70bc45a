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
#include <tuple>

#include "analysis/cache/analysis_file.h"
#include "cli/analysis_identity.h"
#include "cli/commands.h"
#include "cli/effect_options.h"
#include "cli/effect_setup.h"
#include "cli/footage_rate.h"
#include "cli/interrupt.h"
#include "cli/part_tags.h"
#include "cli/progress.h"
#include "cli/render_settings.h"
#include "cli/project_source.h"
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
#include "retime/retime_plan.h"

using namespace speed;

namespace velmo {
namespace {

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
  WriterOptions w;
  w.width = extent.right;
  w.height = extent.bottom;
  w.depth = o.depth == AEGP_WorldType_8 ? 8 : o.depth == AEGP_WorldType_16 ? 16 : 32;
  w.argb = true;  // the host's worlds, handed over as they are
  w.rate = OutputRate(host.project());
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

// What a part says of itself for velmo join.
PartTags PartTagsFor(const RenderOptions& o, const RenderJob& job, int64_t total) {
  PartTags p;
  p.first = job.first;
  p.end = job.end;
  p.total = total;
  if (o.slices > 0) {
    p.slice = o.slice;
    p.slices = o.slices;
    std::tie(p.wholeFirst, p.wholeEnd) = WholeSpan(o, total);
  }
  p.extension = LowerExtension(o.output);
  std::error_code ec;
  p.source = std::filesystem::absolute(o.input, ec).lexically_normal().string();
  if (ec) p.source = o.input;
  p.sourceStamp = SourceStamp(o.input);
  p.settings = SettingsWords(o);
  return p;
}

// The line that says the source's alpha is left out, when it is.
std::string AlphaNote(const RenderOptions& o, const OutputFormat& format, bool sourceAlpha) {
  if (!sourceAlpha || format.alpha) return "";
  std::string what = format.codec + " in ." + LowerExtension(o.output);
  if (!o.pixFmt.empty()) what += " with --pix-fmt " + o.pixFmt;
  return "alpha: dropped, " + what + " cannot hold it; alpha is kept by prores4444 (.mov, .mkv), ffv1 (.mkv), "
         "png and exr";
}

// Reads the --analysis file and hands it to the effect, which then samples nothing of the
// source; false with the one line that says why it cannot be used (damaged, or made of another
// source or with other settings).
bool PrepareAnalysis(Host& host, const RenderOptions& o, std::string& error) {
  const std::string prefix = "--analysis " + o.analysisPath + ": ";
  std::string bytes;
  if (!ReadAnalysisBytes(o.analysisPath, bytes, error)) {
    error = prefix + error;
    return false;
  }
  AnalysisFile file;
  if (!ReadAnalysisFile(bytes.data(), bytes.size(), file, error)) {
    error = prefix + "cannot be used: " + error;
    return false;
  }
  SourceInfo source;
  if (!DescribeLayerSource(host.project(), source, error)) {
    error = "cannot describe " + o.input + ": " + error;
    return false;
  }
  const float gamma = ProjectAnalysisGamma(host.project());
  ProjectSampler sampler(host.project(), source, std::make_shared<const GammaTable>(gamma), nullptr);
  ThumbnailList gray, color;
  if (!SampleHashedFrames(source, sampler, gray, color)) {
    error = "cannot read the first frames of " + o.input + ": " + sampler.LastError();
    return false;
  }
  SourceIdentity identity;
  if (!SourceIdentityOf(o.input, source, gray, color, identity, error)) return false;
  const AnalysisSettings settings{DetectionSettingsFor(RetimeSettingsFor(o.effect), source.width), gamma};
  const std::string mismatch = AnalysisMismatch(file, identity, settings);
  if (!mismatch.empty()) {
    error = prefix + "does not fit " + o.input + ": " + mismatch;
    return false;
  }
  host.SetPreparedAnalysis(source.itemId, std::move(bytes));
  return true;
}

// What the user sees while frames are analysed and rendered: the progress of both phases
// and a warning for every frame that fell back. Called from the render threads.
class RenderReport {
 public:
  RenderReport(bool quiet, int64_t sourceFrames, const RenderJob& job)
      : progress_(!quiet), sourceFrames_(sourceFrames), job_(job) {}

  // The effect's abort check while it samples the source: one more frame analysed. With an
  // analysis given, the effect must not sample at all: it is stopped.
  bool SourceFrameSampled() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (analysisGiven) {
      sampledAnyway_ = true;
      return true;
    }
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

  bool analysisGiven = false;
  bool SampledAnyway() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sampledAnyway_;
  }

 private:
  std::mutex mutex_;
  Progress progress_;
  int64_t sourceFrames_;
  RenderJob job_;
  int64_t sampled_ = 0;
  bool renderingShown_ = false;
  bool sampledAnyway_ = false;
};

// A frame converted for the writer on its render thread.
struct WriterPicture : PreparedFrame {
  std::unique_ptr<FrameWriter::Picture> picture;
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
  if (!ParseRenderOptions(args, o, error)) return UsageError(error);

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

  // An analysis that cannot be used is refused before anything is written.
  if (!o.analysisPath.empty() && !PrepareAnalysis(host, o, error)) {
    std::fprintf(stderr, "velmo: %s\n", error.c_str());
    return 2;
  }

  const int64_t total = OutputFrameCount(host.project());
  const RenderJob job = JobFor(o, total);
  if (job.end <= job.first && o.slices > 0) {
    const auto [first, end] = WholeSpan(o, total);
    return Failure("slice " + std::to_string(o.slice) + "/" + std::to_string(o.slices) + " holds no frames (the " +
                   "render has " + std::to_string(std::max<int64_t>(end - first, 0)) + ")");
  }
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
  if (o.part) {
    // The sound is made whole by velmo join: cut from slices it would not play on.
    writerOptions.firstPts = job.first;
    writerOptions.tags = PartTagList(PartTagsFor(o, job, total));
  } else {
    writerOptions.audio = PlanAudio(o, source, host.project(), *footage, job.first, job.end, total, soundNote);
  }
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
  report.analysisGiven = !o.analysisPath.empty();
  host.onAbortCheck = [&] { return report.SourceFrameSampled(); };

  const auto start = std::chrono::steady_clock::now();
  RenderStats stats;
  bool tooManyMissing = false;
  const bool ok = RenderFrames(host, job, [&](RenderedFrame& frame, std::string& why) {
    if (Interrupted()) {
      why = "interrupted";
      return false;
    }
    if (report.SampledAnyway()) {
      why = "the effect analysed the source instead of taking " + o.analysisPath + "; " + o.output + " was not written";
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
    if (frame.prepared) return writer->WritePicture(std::move(static_cast<WriterPicture&>(*frame.prepared).picture), why);
    // No image: the frame failed and shows the one before.
    return frame.image ? writer->WriteFrame(frame.image->base(), frame.image->rowBytes(), why)
                       : writer->WriteFrame(nullptr, 0, why);
  }, stats, error, [&](RenderedFrame& frame) {
    // A frame the writer cannot convert now goes to it whole, which then says why.
    std::string ignored;
    auto picture = writer->Convert(frame.image->base(), frame.image->rowBytes(), ignored);
    if (!picture) return;
    auto prepared = std::make_unique<WriterPicture>();
    prepared->picture = std::move(picture);
    frame.prepared = std::move(prepared);
    frame.image.reset();
  });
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
