/*
 * Turns one fuzz input into a file on disk, drives it through opening, sound writing, sampling and
 * optional detection, and then judges the record of what happened. ReadFootageInput fills a
 * FootageRun step by step and returns at the first step that ends the reading, so later fields
 * keep their defaults. ContractBreach reads only that record, in the same order, and takes each
 * early end as acceptable or not before it looks at fields a later step would have set. The
 * helpers in between report failure through the record or their return value and leave aborting to
 * the caller.
 */
#include "footage_fuzz_entry.h"

#include <cstdio>
#include <memory>

#include "analysis/cache/analysis_cache.h"
#include "cli/effect_options.h"
#include "cli/project_source.h"
#include "cli/source_report.h"
#include "common/log_sink.h"
#include "detect/detection.h"
#include "footage/audio_transfer.h"
#include "footage/open_footage.h"
#include "footage/source_streams.h"
#include "retime/retime_plan.h"

using namespace speed;

namespace velmo::fuzzing {

namespace {

// What one input may cost. The seeds are a few KB of a few frames at a few dozen pixels
// across; these bounds leave mutations room to grow while each run stays within milliseconds.
constexpr size_t kMaxFileBytes = size_t(1) << 20;
constexpr int32_t kMaxFrames = 120;
// A bound on the product, not on each side: 1024x256 is exactly 262144 pixels and still passes.
constexpr int64_t kMaxPixels = int64_t(512) * 512;

// True only when all bytes reached the file. The explicit flush brings out a late write error,
// since the result of the closing fclose is dropped. Zero bytes count as written, so an input of
// just the kind byte gives an empty file to open.
bool WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  return file && std::fwrite(data, 1, size, file.get()) == size && std::fflush(file.get()) == 0;
}

// An empty text fails too, and so does a single line that ends in a newline.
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
    // With analysed left false, ContractBreach reports this text as a breach, unlike a refusal
    // made before the analysis.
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

// Writes the sound of `path` at its own timing (the first `seconds`) into a file of each
// video container, as a render showing the whole source does.
std::vector<SoundCarried> CarrySound(const std::string& path, double seconds, const std::string& folder) {
  std::vector<SoundCarried> carried;
  const SourceStreams source = ProbeSourceStreams(path);
  if (source.audio.empty()) return carried;
  AudioPlan plan;
  plan.sourcePath = path;
  plan.streams = source.audio;
  plan.videoStart = source.videoStart;
  plan.copy = true;
  // Equal source and output lengths keep the sound at its own speed.
  plan.sourceSeconds = plan.outputSeconds = seconds;
  for (const char* container : {"mp4", "mov", "mkv"}) {
    SoundCarried c;
    c.container = container;
    // The muxer is chosen from this extension alone, as no format or format name is passed below.
    const std::string out = folder + "/sound." + container;
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, nullptr, out.c_str()) < 0) {
      c.error = "no muxer";
      carried.push_back(c);
      continue;
    }
    av::Output output(raw);
    for (const SourceAudio& a : plan.streams) {
      // AV_CODEC_ID_NONE means the stream is copied, so its own codec is what is planned. Vorbis,
      // for example, is planned as aac for .mp4 but stays vorbis for .mkv.
      const AVCodecID to = SoundEncodingFor(a, *raw->oformat, true);
      c.planned.push_back(avcodec_get_name(to == AV_CODEC_ID_NONE ? a.codec : to));
    }
    std::unique_ptr<AudioTransfer> transfer = AudioTransfer::Open(plan, *raw, c.error);
    int ret = 0;
    // The order matters: the transfer is opened on the muxer before the header is written, packets
    // follow the header, and the trailer comes after Finish. The chain stops at the first failure,
    // with ret holding the last libav result.
    if (transfer && (ret = avio_open(&raw->pb, out.c_str(), AVIO_FLAG_WRITE)) >= 0 &&
        (ret = avformat_write_header(raw, nullptr)) >= 0 && transfer->WriteUpTo(seconds, c.error) &&
        transfer->Finish(c.error) && (ret = av_write_trailer(raw)) >= 0) {
      c.written = true;
      // Read back from the muxer rather than from the plan, so that the comparison in
      // ContractBreach means something.
      for (unsigned i = 0; i < raw->nb_streams; ++i) c.codecs.push_back(avcodec_get_name(raw->streams[i]->codecpar->codec_id));
    } else if (c.error.empty()) {
      // Used only when no step left its own text, so a reason from the transfer is not
      // overwritten.
      c.error = "cannot write the sound: " + av::ErrorText(ret);
    }
    // The transfer was opened on *raw, so it is let go before the output's file is closed.
    transfer.reset();
    if (raw->pb) avio_closep(&raw->pb);
    carried.push_back(c);
  }
  return carried;
}

}  // namespace

FootageRun ReadFootageInput(const uint8_t* data, size_t size, const std::string& folder) {
  FootageRun run;
  // The empty case comes first because the kind byte is read below and size - 1 would wrap around.
  if (size == 0 || size - 1 > kMaxFileBytes) {
    run.skipped = true;
    return run;
  }
  // A first byte of 0x87 loses its high bit to give 7, and 7 % 5 = 2 picks "mov"; the high bit
  // asks for detection further down.
  const std::string path = folder + "/input." + kFootageKinds[(data[0] & ~kDetectBit) % kFootageKinds.size()];
  run.written = WriteWhole(path, data + 1, size - 1);
  if (!run.written) return run;

  FootageOptions options;
  options.threads = 1;  // one core for the fuzzer; the reading logic is the same
  std::string error;
  FootageNotes notes;
  std::shared_ptr<Footage> opened = OpenFootage(path, options, error, &notes);
  if (!opened) {
    run.openError = error;
    return run;
  }
  run.opened = true;
  run.frames = opened->FrameCount();
  run.cutOff = notes.cutOff;
  // Widened before multiplying, so large declared sizes cannot overflow 32 bits.
  if (run.frames > kMaxFrames || int64_t(opened->Width()) * opened->Height() > kMaxPixels) {
    run.skipped = true;
    return run;
  }
  const double rate = opened->FrameRate().value();
  // Eight frames at 25 per second give 0.32 seconds; a rate of zero gives no length instead of a
  // division by zero.
  run.sound = CarrySound(path, rate > 0 ? double(run.frames) / rate : 0.0, folder);
  // Refused by `velmo analyze`; read on all the same, as the frames it holds are the reader's
  // to get right.
  if (const MissingFrames missing{run.frames, run.cutOff, 0}; missing.TooMany())
    run.cutOffRefusal = missing.RefusalText("no report written");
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
  // Taken after the analysis, because sampling is what asks for the frames and meets the damaged
  // ones.
  run.damaged = footage->Damaged();
  return run;
}

// Returns the first breach found. The sound is judged before the refusal, as it was written before
// a refusal could end the run.
std::string ContractBreach(const FootageRun& run) {
  if (run.skipped) return "";
  if (!run.written) return "the input could not be written to the scratch folder";
  if (!run.opened) {
    return OneLine(run.openError) ? "" : "refused without a one-line reason: '" + run.openError + "'";
  }
  if (run.cutOff < 0) return "a negative count of frames cut off";
  if (!run.cutOffRefusal.empty() && !OneLine(run.cutOffRefusal)) return "a refusal for frames cut off of more than one line";
  for (const SoundCarried& c : run.sound) {
    const std::string where = "the sound in ." + c.container;
    if (!c.written) {
      if (!OneLine(c.error)) return where + " failed without a one-line reason: '" + c.error + "'";
      continue;
    }
    // Compares number and order of streams as well as codecs.
    if (c.codecs != c.planned) {
      std::string got, planned;
      for (const std::string& s : c.codecs) got += " " + s;
      for (const std::string& s : c.planned) planned += " " + s;
      return where + " was written as" + got + ", planned as" + planned;
    }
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
