/*
 * Turns the words of a render command into a RenderOptions and derives from it the timing, frames
 * and sound of the output. ParseRenderOptions fills and cross-checks the options; the later
 * functions only read them and rely on its ranges, such as a speed that is not zero. Zero, -1 or
 * an empty string in an option means it was not given. SettingsWords goes the other way, from
 * options back to words. ApplyTiming alone changes the project, while JobFor and PlanAudio take
 * frame numbers counted in the output, not in the source.
 */
#include "cli/render_settings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "cli/footage_rate.h"
#include "common/host_time.h"
#include "footage/image_sequence.h"
#include "footage/output_format.h"

namespace velmo {
namespace {

// Only the composition times must rise; source times may repeat or fall, which holds a picture or
// plays backwards. Keys are appended as they are read, so after a failure the list may hold the
// ones before the bad pair.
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

// "K/N" with 1 <= K <= N.
bool ParseSlice(const std::string& text, int32_t& slice, int32_t& slices) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return false;
  const std::string a = text.substr(0, slash), b = text.substr(slash + 1);
  char* e1 = nullptr;
  char* e2 = nullptr;
  const long k = std::strtol(a.c_str(), &e1, 10);
  const long n = std::strtol(b.c_str(), &e2, 10);
  // strtol stops at the first character it cannot use, so a leftover such as the x in "2x" is
  // refused through the end pointers. A number too large for long saturates and fails the range
  // tests. The cap of 100000 makes both casts to int32_t fit and keeps the products in JobFor
  // small.
  if (a.empty() || b.empty() || *e1 || *e2 || k < 1 || n < 1 || k > n || n > 100000) return false;
  slice = int32_t(k);
  slices = int32_t(n);
  return true;
}

// Exactly the double, in the fewest decimals that read back as it (never an exponent, which
// the options do not take).
std::string Exact(double v) {
  // Fixed notation of an extreme double runs to more than 300 characters, hence the size. to_chars
  // writes no terminating zero, so the string is cut at the returned pointer.
  char text[400];
  const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
  return std::string(text, r.ptr);
}

}  // namespace

bool ParseRenderOptions(Args& args, RenderOptions& o, std::string& error) {
  if (auto v = args.Value("-o")) o.output = *v;
  // Read second, so --output wins when both spellings are given.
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
  // hardware_concurrency may return 0 when the count is unknown, and a job needs at least one
  // thread.
  o.threads = int32_t(std::max(1u, std::thread::hardware_concurrency()));
  if (auto v = args.Integer("--threads", 1, 64)) o.threads = int32_t(*v);
  if (auto v = args.Integer("--crf", 0, 51)) {
    o.crf = int32_t(*v);
    // crf has a default of 18, so its value cannot tell whether the user asked for it; CheckCrf
    // and SettingsWords need to know.
    o.crfGiven = true;
  }
  o.lossless = args.Flag("--lossless");
  if (auto v = args.Choice("--codec", CodecNames())) o.codec = *v;
  if (auto v = args.Value("--pix-fmt")) o.pixFmt = *v;
  if (auto v = args.Choice("--audio", {"first", "all"})) o.allAudio = *v == "all";
  o.noAudio = args.Flag("--no-audio");
  if (auto v = args.Value("--analysis")) {
    if (v->empty()) {
      error = "--analysis needs a file name";
      return false;
    }
    o.analysisPath = *v;
  }
  o.overwrite = args.Flag("-y");
  o.part = args.Flag("--part");
  if (auto v = args.Value("--slice")) {
    if (!ParseSlice(*v, o.slice, o.slices)) {
      error = "--slice: '" + *v + "' is not K/N with 1 <= K <= N";
      return false;
    }
    // Must come after the --part flag is read, since that assignment would set this back to false.
    o.part = true;
  }
  if (auto v = args.Value("--frames")) {
    const auto colon = v->find(':');
    const std::optional<int64_t> a = DecimalInteger(v->substr(0, colon));
    const std::string b = colon == std::string::npos ? "" : v->substr(colon + 1);
    // A missing B becomes -1, the mark for an open end: "10:" gives first 10 and end -1, and
    // "10:20" gives frames 10 to 19. The test below refuses a typed "10:-1", so the mark cannot be
    // entered by hand, and it refuses "5:5" as an empty range.
    const std::optional<int64_t> e = b.empty() ? std::optional<int64_t>(-1) : DecimalInteger(b);
    if (colon == std::string::npos || !a || !e || *a < 0 || (*e >= 0 && *e <= *a) || (!b.empty() && *e < 0)) {
      error = "--frames: '" + *v + "' is not A:B with 0 <= A < B (B may be left out)";
      return false;
    }
    o.first = *a;
    o.end = *e;
  }
  const auto positional = args.Positional();
  // The option reads above are not tested one by one. A failure noted in args is reported here,
  // before the checks on combinations, which would otherwise judge options that were only partly
  // read.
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
  // An explicit --speed 1 passes, because it equals the default and changes nothing.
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
  if (o.part && !IsVideoExtension(LowerExtension(o.output))) {
    error = "--part and --slice write a video part for velmo join (.mp4, .mov, .mkv); images need no joining";
    return false;
  }
  return true;
}

// Effect values, depth and resolution are written even at their defaults, and the order is fixed,
// so equal options give equal lists.
std::vector<std::string> SettingsWords(const RenderOptions& o) {
  std::vector<std::string> w = {"--removal", o.effect.removal, "--sensitivity", Exact(o.effect.sensitivity),
                                "--shake-range", Exact(o.effect.shakeRange), "--inbetweens", o.effect.inbetweens,
                                "--motion-blur", Exact(o.effect.motionBlur)};
  if (!o.effect.protectSceneCuts) w.push_back("--no-protect-cuts");
  if (!o.effect.followCamera) w.push_back("--no-follow-camera");
  // One or the other is enough: parsing lets keys through only at speed 1, so leaving the speed
  // out loses nothing.
  if (o.remap.empty()) {
    w.insert(w.end(), {"--speed", Exact(o.speed)});
  } else {
    std::string keys;
    for (const auto& [t, s] : o.remap) keys += (keys.empty() ? "" : ",") + Exact(t) + ":" + Exact(s);
    w.insert(w.end(), {"--remap", keys});
  }
  // A rate of 0 means not given and has to be left out, since --fps accepts 1 to 1000 and would
  // refuse it when read back.
  if (o.fps > 0) w.insert(w.end(), {"--fps", Exact(o.fps)});
  if (o.inputFps > 0) w.insert(w.end(), {"--input-fps", Exact(o.inputFps)});
  if (o.conformFps > 0) w.insert(w.end(), {"--conform-fps", Exact(o.conformFps)});
  const char* depth = o.depth == AEGP_WorldType_8 ? "8" : o.depth == AEGP_WorldType_16 ? "16" : "32";
  const char* resolution = o.downsample == 1 ? "full" : o.downsample == 2 ? "half" : o.downsample == 3 ? "third"
                                                                                                      : "quarter";
  w.insert(w.end(), {"--depth", depth, "--resolution", resolution});
  if (o.crfGiven) w.insert(w.end(), {"--crf", std::to_string(o.crf)});
  if (o.lossless) w.push_back("--lossless");
  if (!o.codec.empty()) w.insert(w.end(), {"--codec", o.codec});
  if (!o.pixFmt.empty()) w.insert(w.end(), {"--pix-fmt", o.pixFmt});
  if (o.allAudio) w.insert(w.end(), {"--audio", "all"});
  if (o.noAudio) w.push_back("--no-audio");
  return w;
}

bool CheckCrf(const RenderOptions& o, const OutputFormat& format, std::string& error) {
  // An x264 or x265 format with qpZero set does not pass here and gets the last message below.
  if (!o.crfGiven || ((format.x264 || format.x265) && !format.qpZero)) return true;
  if (!format.video) {
    error = "--crf sets the quality of h264 and h265 video only; " + format.codec + " images have none to set";
    return false;
  }
  // Without --codec the user never named the codec in the message, so the extension that led to it
  // is added.
  const std::string chosen = o.codec.empty() ? " (chosen for ." + LowerExtension(o.output) + ")" : "";
  error = "--crf sets the quality of h264 and h265 only; " + format.codec + chosen +
          " has none to set (leave --crf out, or ask for --codec h264 or h265)";
  return false;
}

// The project must already have its effect layer, composition and source item, as the lookups are
// dereferenced unchecked. The layer is changed before the length is checked, so a false return can
// leave it altered. `usage` is written only for a bad key; the caller must set it to false first.
bool ApplyTiming(Project& project, const RenderOptions& o, std::string& error, bool& usage) {
  Layer& layer = *project.EffectLayer();
  Item& comp = *project.Find(project.effectComp);
  const Item& source = *project.Find(layer.sourceItem);
  const double sourceSeconds = double(source.duration.value) / double(source.duration.scale);
  // A 10 s source lasts 20 s at speed 0.5 and 5 s at speed 2.
  double compSeconds = sourceSeconds / o.speed;
  layer.stretch = o.speed;
  if (!o.remap.empty()) {
    for (const auto& key : o.remap) {
      // A key exactly at the source's end is accepted.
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
  // Whole microseconds are handed to FitTime. The bound is tested before the cast because
  // converting a double too large for int64_t is undefined; such a length takes the same error
  // path as one FitTime cannot hold.
  const double micros = std::round(compSeconds * 1000000.0);
  const std::optional<A_Time> duration =
      micros < 0x1p62 ? speed::FitTime(int64_t(micros), 1000000) : std::nullopt;
  if (!duration) {
    error = "the output would last " + std::to_string(compSeconds) + " s, longer than a host time can hold";
    return false;
  }
  comp.duration = *duration;
  return true;
}

// Both ends are clamped to the total. With 100 frames, 90:200 gives [90, 100) and 150: gives the
// empty [100, 100).
std::pair<int64_t, int64_t> WholeSpan(const RenderOptions& o, int64_t total) {
  return {std::min(o.first, total), o.end < 0 ? total : std::min(o.end, total)};
}

RenderJob JobFor(const RenderOptions& o, int64_t total) {
  RenderJob job;
  const auto [first, end] = WholeSpan(o, total);
  job.first = first;
  job.end = end;
  if (o.slices > 0 && end > first) {
    // Slices differ by at most one frame, and every frame falls in exactly one.
    const int64_t n = end - first;
    // Multiplying before dividing makes the end of slice K the same expression as the start of
    // slice K+1, so no gap or overlap can arise. Ten frames in 3 slices give [0, 3), [3, 6) and
    // [6, 10); two frames in 3 slices leave the first one empty.
    job.first = first + n * (o.slice - 1) / o.slices;
    job.end = first + n * o.slice / o.slices;
  }
  job.depth = o.depth;
  job.downsample = o.downsample;
  job.threads = o.threads;
  return job;
}

Rational ExactRate(Rational rate) {
  const double fps = rate.value();
  const double n = std::round(fps * 1.001);
  // For 23.976, n is 24 and 24000/1001 is 23.976024, well within 0.0005, so the fraction is
  // returned. A rate of 23.98 is too far off and stays as given. The last test keeps rates within
  // 0.001 of a whole number, and n >= 1 keeps a zero rate.
  if (n >= 1 && std::fabs(fps - n * 1000.0 / 1001.0) < 0.0005 && std::fabs(fps - std::round(fps)) > 0.001)
    return {int64_t(n) * 1000, 1001};
  return rate;
}

Rational OutputRate(const Project& project) {
  const Item& comp = *project.Find(project.effectComp);
  // A rate is the frame duration turned over: 1001/24000 s per frame becomes 24000/1001.
  return ExactRate({int64_t(comp.frameDuration.scale), int64_t(comp.frameDuration.value)});
}

std::optional<AudioPlan> PlanAudio(const RenderOptions& o, const SourceStreams& source, const Project& project,
                                   const Footage& footage, int64_t first, int64_t end, int64_t total,
                                   std::string& note) {
  // Nothing is lost against the user's wish here, so the note is left untouched.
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
  // Film of 24 fps conformed to 12 gives 0.5: two seconds of output at normal speed use one second
  // of the file's sound.
  const double conform = o.conformFps > 0 && fileRate > 0 ? o.conformFps / fileRate : 1.0;
  AudioPlan plan;
  plan.sourcePath = o.input;
  plan.videoStart = source.videoStart;
  if (o.allAudio)
    plan.streams = source.audio;
  else
    plan.streams = {source.audio.front()};
  // Output frames become seconds of the file's sound. At 24 fps and speed 2, frames [48, 96) start
  // 4 s into the source and squeeze 4 s of it into 2 s of output.
  plan.sourceStart = double(first) * frame * o.speed * conform;
  plan.sourceSeconds = double(end - first) * frame * o.speed * conform;
  plan.outputSeconds = double(end - first) * frame;
  const bool sameRate = o.fps <= 0 || std::fabs(o.fps - fileRate) < 1e-6;
  // Copying needs sound that runs unchanged from start to end, so a speed, a conform, another
  // frame rate or a partial range rules it out.
  plan.copy = o.speed == 1.0 && o.conformFps <= 0 && sameRate && first == 0 && end == total;
  // Reads the plan, so it comes after the last field is set.
  note = SoundEncodedNote(plan, o.output);
  return plan;
}

}  // namespace velmo
