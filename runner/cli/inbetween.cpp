// velmo inbetween: the in-betweens of two drawings (two images, or two frames of a video) at
// the phases asked for, made by the effect itself as a render makes them.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "cli/commands.h"
#include "cli/effect_setup.h"
#include "core/render_loop.h"
#include "footage/frame_writer.h"
#include "footage/image_sequence.h"
#include "footage/open_footage.h"
#include "footage/output_format.h"

using namespace speed;

namespace velmo {
namespace {

struct InbetweenOptions {
  std::vector<std::string> inputs;  // A and B, or one video with frames
  std::vector<double> phases;
  std::string output;
  std::string inbetweens = "ai";
  AEGP_WorldType depth = AEGP_WorldType_8;
  bool depthGiven = false;
  // -1 stands for no --frames: ParseOptions then wants two inputs, and DrawingPair reads frame 0
  // of each.
  int64_t frameA = -1, frameB = -1;  // --frames I,J of a video
  bool overwrite = false;
};

// Phases in (0, 1), separated by commas.
bool ParsePhases(const std::string& text, std::vector<double>& phases, std::string& error) {
  std::stringstream in(text);
  std::string word;
  while (std::getline(in, word, ',')) {
    const std::optional<double> t = DecimalNumber(word);
    // Written as a negated range so that a NaN would be refused too. 0 and 1 are out because they
    // are A and B themselves.
    if (!t || !(*t > 0.0 && *t < 1.0)) {
      error = "-t: '" + word + "' is not a phase between 0 and 1 (both excluded)";
      return false;
    }
    phases.push_back(*t);
  }
  if (phases.empty()) error = "-t needs at least one phase, such as 0.5 or 0.333,0.667";
  return !phases.empty();
}

bool ParseFramePair(const std::string& text, InbetweenOptions& o, std::string& error) {
  const auto comma = text.find(',');
  // Without a comma substr takes the whole text as I, and J stays empty, so a lone number is
  // refused below. J may be the smaller one: 8,3 makes frame 8 A and frame 3 B.
  const std::optional<int64_t> a = DecimalInteger(text.substr(0, comma));
  const std::optional<int64_t> b =
      comma == std::string::npos ? std::nullopt : DecimalInteger(text.substr(comma + 1));
  if (!a || !b || *a < 0 || *b < 0 || *a == *b) {
    error = "--frames: '" + text + "' is not I,J with two different frame numbers from 0";
    return false;
  }
  o.frameA = *a;
  o.frameB = *b;
  return true;
}

// Gathers the options first and checks them against each other afterwards. A bad choice is
// recorded in `args` and surfaces at the failed() test, while a bad -t or --frames returns at
// once. The later checks need the options complete: --frames changes how many inputs are wanted,
// and the number of phases decides whether the output's name needs a number.
bool ParseOptions(Args& args, InbetweenOptions& o, std::string& error) {
  if (auto v = args.Value("-t")) {
    if (!ParsePhases(*v, o.phases, error)) return false;
  }
  if (auto v = args.Value("-o")) o.output = *v;
  if (auto v = args.Value("--output")) o.output = *v;
  if (auto v = args.Choice("--inbetweens", {"ai", "blend", "flow"})) o.inbetweens = *v;
  if (auto v = args.Choice("--depth", {"8", "16", "32"})) {
    o.depth = *v == "8" ? AEGP_WorldType_8 : *v == "16" ? AEGP_WorldType_16 : AEGP_WorldType_32;
    o.depthGiven = true;
  }
  if (auto v = args.Value("--frames")) {
    if (!ParseFramePair(*v, o, error)) return false;
  }
  o.overwrite = args.Flag("-y");
  o.inputs = args.Positional();
  if (args.failed()) {
    error = args.error();
    return false;
  }
  const size_t wanted = o.frameA >= 0 ? 1 : 2;
  if (o.inputs.size() != wanted) {
    error = (o.frameA >= 0 ? "inbetween --frames I,J needs exactly one VIDEO"
                           : "inbetween needs two images A and B (or one video with --frames I,J)") +
            args.PositionalNote();
    return false;
  }
  if (o.phases.empty()) {
    error = "inbetween needs the phases: -t T[,T...], each between 0 and 1";
    return false;
  }
  if (o.output.empty()) {
    error = "inbetween needs an output: -o OUTPUT";
    return false;
  }
  if (IsVideoOutput(o.output)) {
    error = "inbetween writes images (.png, .tif, .exr), not " + o.output;
    return false;
  }
  if (o.phases.size() > 1 && !IsSequencePattern(o.output)) {
    error = "several phases need a number in the output's name, such as out_%d.png";
    return false;
  }
  return true;
}

// The frame `index` of the footage at `path`, or null with a reason naming the file.
std::shared_ptr<const DecodedFrame> ReadFrame(const std::string& path, int64_t index, bool& alpha,
                                              std::string& error) {
  std::unique_ptr<Footage> footage = OpenFootage(path, FootageOptions{}, error);
  if (!footage) return nullptr;
  // Frames count from 0, so footage of 48 frames ends at index 47.
  if (index >= footage->FrameCount()) {
    error = path + " has " + std::to_string(footage->FrameCount()) + " frames, no frame " + std::to_string(index);
    return nullptr;
  }
  // Or-ed rather than assigned: DrawingPair passes one flag to both reads, so alpha in either
  // drawing gives the pair alpha.
  alpha = alpha || footage->HasAlpha();
  return footage->Frame(int32_t(index), error);
}

// The frame as float values, for a pair of which the other is float (EXR).
std::shared_ptr<const DecodedFrame> AsFloat(std::shared_ptr<const DecodedFrame> frame) {
  if (frame->isFloat) return frame;
  auto f = std::make_shared<DecodedFrame>();
  f->width = frame->width;
  f->height = frame->height;
  f->isFloat = true;
  const std::vector<uint16_t> values = frame->Rgba16();
  f->rgbaF.resize(values.size());
  // Full scale, 65535, becomes 1.0 and 32768 about 0.500008; the scaling is linear.
  for (size_t i = 0; i < values.size(); ++i) f->rgbaF[i] = float(values[i]) / 65535.0f;
  return f;
}

// The two drawings as a footage of two frames, one second each.
std::shared_ptr<Footage> DrawingPair(const InbetweenOptions& o, std::string& error) {
  bool alpha = false;
  // With --frames both drawings come from the one video, which ReadFrame opens anew for each.
  const std::string& pathB = o.inputs.size() == 2 ? o.inputs[1] : o.inputs[0];
  auto a = ReadFrame(o.inputs[0], std::max<int64_t>(o.frameA, 0), alpha, error);
  if (!a) return nullptr;
  auto b = ReadFrame(pathB, std::max<int64_t>(o.frameB, 0), alpha, error);
  if (!b) return nullptr;
  if (a->width != b->width || a->height != b->height) {
    error = "A is " + std::to_string(a->width) + "x" + std::to_string(a->height) + " but B is " +
            std::to_string(b->width) + "x" + std::to_string(b->height) +
            ": the two drawings must be the same size";
    return nullptr;
  }
  // AsFloat hands a float frame back as it is, so just the integer one of a mixed pair is
  // converted.
  if (a->isFloat != b->isFloat) {
    a = AsFloat(a);
    b = AsFloat(b);
  }
  return std::make_shared<MemoryFootage>(std::vector<std::shared_ptr<const DecodedFrame>>{a, b},
                                         Rational{1, 1}, alpha, "drawings");
}

// One output frame a second, each showing the source at its phase: the effect, with every
// frame a drawing and no cut between the two, places it between A and B at that phase.
void LayOutPhases(Project& project, const std::vector<double>& phases) {
  Layer& layer = *project.EffectLayer();
  layer.timeRemapping = true;
  layer.remapKeys.clear();
  // A starts at source second 0 and B at second 1, so a phase is also a source time. Phases 0.25
  // and 0.75 give the keys (0, 0.25) and (1, 0.75) and a duration of 2 seconds, which is two
  // output frames. A single phase is repeated at second 1, which keeps the remap constant over its
  // one frame.
  for (size_t k = 0; k < phases.size(); ++k) layer.remapKeys.emplace_back(double(k), phases[k]);
  if (phases.size() == 1) layer.remapKeys.emplace_back(1.0, phases[0]);
  project.Find(project.effectComp)->duration = {A_long(phases.size()), 1};
}

// Sets what LayOutPhases counts on: with removal off even two drawings that look alike stay two,
// and without scene cuts a large difference between them does not part them.
EffectOptions EffectFor(const InbetweenOptions& o) {
  EffectOptions e;
  e.removal = "off";
  e.protectSceneCuts = false;
  e.inbetweens = o.inbetweens;
  e.followCamera = false;
  return e;
}

}  // namespace

int RunInbetween(Args& args, const GlobalOptions& global) {
  InbetweenOptions o;
  std::string error;
  if (!ParseOptions(args, o, error)) return UsageError(error);
  std::shared_ptr<Footage> drawings = DrawingPair(o, error);
  if (!drawings) return Failure(error);
  // Float drawings raise the default depth to 32 but leave a --depth from the command line alone.
  // This comes before the request and the job take their depth from `o`.
  if (!o.depthGiven && drawings->IsFloat()) o.depth = AEGP_WorldType_32;

  OutputRequest request;
  request.depth = o.depth == AEGP_WorldType_8 ? 8 : o.depth == AEGP_WorldType_16 ? 16 : 32;
  request.sourceAlpha = drawings->HasAlpha();
  if (!ChooseOutputFormat(o.output, request, error)) return UsageError(error);

  Host host;
  const EffectOptions effect = EffectFor(o);
  if (!LoadEffect(host, global.plugin, effect, error)) return Failure(error);
  host.project() = ProjectForFootage(drawings);
  // Edits the layer of the project assigned just above, so the two steps cannot change places.
  LayOutPhases(host.project(), o.phases);

  WriterOptions w;
  w.width = drawings->Width();
  w.height = drawings->Height();
  w.depth = request.depth;
  w.argb = true;
  w.rate = {1, 1};
  w.alpha = drawings->HasAlpha();
  // Two phases written to out_%d.png become out_1.png and out_2.png.
  w.firstNumber = 1;
  w.frameCount = int64_t(o.phases.size());
  w.overwrite = o.overwrite;
  w.inputPath = o.inputs[0];
  // The writer is told of the first input only, so an output named like B is refused here, before
  // the writer is opened.
  if (o.inputs.size() == 2 && o.output == o.inputs[1]) return Failure("the output " + o.output + " is input B");
  std::unique_ptr<FrameWriter> writer = OpenFrameWriter(o.output, w, error);
  if (!writer) return Failure(error);

  const InbetweenNote line = InbetweenLine(o.inbetweens, global.plugin);
  if (!global.quiet || line.warning) std::fprintf(stderr, "%s\n", line.line.c_str());
  RenderJob job;
  job.end = int64_t(o.phases.size());
  job.depth = o.depth;
  RenderStats stats;
  const bool ok = RenderFrames(host, job, [&](RenderedFrame& frame, std::string& why) {
    // A fallback frame ends the command, since it would not be the in-between asked for. The job's
    // frames run from 0 to the number of phases, exclusive, so the index also finds the phase for
    // the message.
    if (frame.fellBack || !frame.image) {
      why = "the in-between at " + std::to_string(o.phases[size_t(frame.index)]) + " could not be made" +
            (frame.note.empty() ? "" : ": " + frame.note);
      return false;
    }
    return writer->WriteFrame(frame.image->base(), frame.image->rowBytes(), why);
  }, stats, error);
  // After a failed render the short circuit skips Finish, and `error` keeps the render's own
  // reason.
  if (!ok || !writer->Finish(error)) return Failure(error);
  if (!global.quiet) {
    std::fprintf(stderr, "wrote %zu in-between%s to %s\n", o.phases.size(), o.phases.size() == 1 ? "" : "s",
                 o.output.c_str());
  }
  return 0;
}

}  // namespace velmo
