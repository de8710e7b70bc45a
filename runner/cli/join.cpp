// velmo join: puts the parts of a render made on several machines (render --part or --slice)
// together into the file one machine would have made, without encoding the video again, and
// adds the whole render's sound from the source.
#include <algorithm>
#include <cstdio>
#include <map>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/part_tags.h"
#include "cli/render_settings.h"
#include "core/project.h"
#include "footage/image_sequence.h"
#include "footage/open_footage.h"
#include "footage/part_join.h"
#include "footage/source_streams.h"

namespace velmo {
namespace {

// One input of the join: its path, and what its tags say about the render it belongs to and the
// frames it holds.
struct Part {
  std::string path;
  PartTags tags;
};

// The end is exclusive, as in --frames A:B: frames 0 to 47 read 0:48.
std::string Span(int64_t first, int64_t end) { return std::to_string(first) + ":" + std::to_string(end); }

// Where two parts' settings first differ, as "--speed 0.5 against --speed 1".
std::string SettingsDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Names the option that word i belongs to, with its value. For "--speed 0.5" and "--speed 1" the
  // lists part at word 1; pick steps back to word 0 and returns "--speed 0.5". A list that has
  // already ended gives "nothing", and a next word starting with -- is another option, not a
  // value.
  const auto pick = [](const std::vector<std::string>& w, size_t i) {
    if (i >= w.size()) return std::string("nothing");
    size_t at = i;
    while (at > 0 && w[at].rfind("--", 0) != 0) --at;  // back to the option the word belongs to
    std::string text = w[at];
    if (at + 1 < w.size() && w[at + 1].rfind("--", 0) != 0) text += " " + w[at + 1];
    return text;
  };
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return pick(a, i) + " against " + pick(b, i);
}

// Why `part` does not belong with `model` (the first part given), "" when it does.
std::string Mismatch(const Part& part, const Part& model) {
  // The texts continue a sentence that RunJoin begins with the part's path. The source's name is
  // compared before its stamp, so that the second message can speak of another state of the same
  // file.
  const PartTags& p = part.tags;
  const PartTags& m = model.tags;
  const std::string against = " than " + model.path;
  if (p.source != m.source) return "was rendered from " + p.source + ", " + model.path + " from " + m.source;
  if (p.sourceStamp != m.sourceStamp) return "was rendered from another state of " + p.source + against;
  if (p.settings != m.settings)
    return "was rendered with other settings" + against + " (" + SettingsDifference(p.settings, m.settings) + ")";
  if (p.extension != m.extension) return "is a ." + p.extension + " file, " + model.path + " a ." + m.extension;
  if (p.total != m.total) return "is a part of a render of " + std::to_string(p.total) + " frames, " + model.path +
                                 " of " + std::to_string(m.total);
  // A slice count of 0 marks a part made with --part. Such parts and slices do not mix, nor do
  // slices of different counts or ranges.
  if (p.slices != m.slices || p.wholeFirst != m.wholeFirst || p.wholeEnd != m.wholeEnd) {
    const auto what = [](const PartTags& t) {
      return t.slices > 0 ? "a slice of " + std::to_string(t.slices) + " of frames " + Span(t.wholeFirst, t.wholeEnd)
                          : std::string("a part made with --part");
    };
    return "is " + what(p) + ", " + model.path + " " + what(m);
  }
  return "";
}

// Puts the parts in frame order and says what keeps them from being one whole: a gap, an
// overlap, a slice given twice or missing. "" when they are consecutive and complete.
std::string OrderParts(std::vector<Part>& parts) {
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return a.tags.first < b.tags.first; });
  // Neighbours fit when one's end equals the next one's first: 0:24 and 24:48 pass, 0:24 and 20:48
  // overlap, and 0:24 and 30:48 lack 24:30. A slice given twice shows up as an overlap.
  for (size_t i = 1; i < parts.size(); ++i) {
    const Part& a = parts[i - 1];
    const Part& b = parts[i];
    if (b.tags.first < a.tags.end) {
      return b.path + " (frames " + Span(b.tags.first, b.tags.end) + ") overlaps " + a.path + " (frames " +
             Span(a.tags.first, a.tags.end) + ")";
    }
    if (b.tags.first > a.tags.end) {
      return "frames " + Span(a.tags.end, b.tags.first) + " are missing between " + a.path + " and " + b.path;
    }
  }
  const PartTags& t = parts.front().tags;
  // Slices carry the range of their whole, so a missing first or last one can be told. For parts
  // made with --part there is no such check: the joined file spans from the first part's start to
  // the last one's end.
  if (t.slices > 0) {
    if (t.first > t.wholeFirst) {
      return "frames " + Span(t.wholeFirst, t.first) + " of the " + std::to_string(t.slices) +
             " slices are missing before " + parts.front().path;
    }
    const PartTags& last = parts.back().tags;
    if (last.end < last.wholeEnd) {
      return "frames " + Span(last.end, last.wholeEnd) + " of the " + std::to_string(last.slices) +
             " slices are missing after " + parts.back().path;
    }
  }
  return "";
}

}  // namespace

int RunJoin(Args& args, const GlobalOptions& global) {
  std::string output;
  if (auto v = args.Value("-o")) output = *v;
  if (auto v = args.Value("--output")) output = *v;
  const bool overwrite = args.Flag("-y");
  const std::vector<std::string> paths = args.Positional();
  if (args.failed()) return UsageError(args.error());
  if (paths.empty()) return UsageError("join needs the parts: velmo join PART... -o OUTPUT");
  if (output.empty()) return UsageError("join needs an output: -o OUTPUT");

  std::vector<Part> parts;
  for (const std::string& path : paths) {
    std::map<std::string, std::string> tags;
    std::string error;
    Part part{path, {}};
    if (!ReadContainerTags(path, tags, error) || !ReadPartTags(tags, part.tags, error))
      return Failure(path + " " + error);
    parts.push_back(std::move(part));
  }
  // Runs before OrderParts sorts the list, so the messages compare with the part named first on
  // the command line.
  for (const Part& part : parts) {
    if (const std::string why = Mismatch(part, parts.front()); !why.empty()) return Failure(part.path + " " + why);
  }
  if (const std::string why = OrderParts(parts); !why.empty()) return Failure("cannot join: " + why);
  // A reference into `parts`, taken after the sort; the vector must not be reordered or grown from
  // here on.
  const PartTags& model = parts.front().tags;
  if (LowerExtension(output) != model.extension) {
    return UsageError(output + ": the parts are ." + model.extension + " files; the joined file must be ." +
                      model.extension + " too");
  }
  // The parts agree with each other by now; this compares them with the source as it is today,
  // because the sound is still to be read from it.
  if (SourceStamp(model.source) != model.sourceStamp) {
    return Failure("the source " + model.source + " changed (or is gone) since the parts were rendered");
  }

  // The render's own options, read back as the render read them, so that the sound is planned
  // by the same code for the whole span.
  std::vector<std::string> words = model.settings;
  // Output and input are added to complete the words to a render's command line, which
  // ParseRenderOptions expects.
  words.insert(words.end(), {"-o", output, model.source});
  Args settingsArgs(words);
  RenderOptions o;
  std::string error;
  if (!ParseRenderOptions(settingsArgs, o, error)) return Failure(parts.front().path + " has damaged settings: " + error);
  FootageOptions footageOptions;
  // The rate becomes a fraction in thousandths: 23.976 gives 23976/1000.
  if (o.inputFps > 0) footageOptions.inputFps = {int64_t(std::llround(o.inputFps * 1000)), 1000};
  std::shared_ptr<Footage> footage = OpenFootage(o.input, footageOptions, error, nullptr);
  if (!footage) return Failure(error);
  if (!FootageDuration(*footage, o.conformFps)) return Failure(o.input + " lasts longer than a host time can hold");
  Project project = ProjectForFootage(footage, o.conformFps, o.fps);
  bool usage = false;
  // The timing has to be applied before the frames are counted below. Any error exits with 1, not
  // 2, because these options come from the parts and not from the user's command line.
  if (!ApplyTiming(project, o, error, usage)) return Failure(error);
  const int64_t total = OutputFrameCount(project);
  // A last check that source and settings still give the render the parts were cut from; otherwise
  // their frame numbers and the sound planned here would not match.
  if (total != model.total) {
    return Failure(o.input + " now makes a render of " + std::to_string(total) + " frames; the parts are of " +
                   std::to_string(model.total));
  }
  const int64_t first = model.first, end = parts.back().tags.end;
  std::string soundNote;
  JoinRequest request;
  request.audio = PlanAudio(o, ProbeSourceStreams(o.input), project, *footage, first, end, total, soundNote);
  // Printed even with --quiet, like other warnings.
  if (!soundNote.empty()) std::fprintf(stderr, "velmo: %s\n", soundNote.c_str());
  request.rate = OutputRate(project);
  request.output = output;
  request.inputPath = o.input;
  request.overwrite = overwrite;
  request.interrupted = Interrupted;
  // The list is in frame order here, thanks to OrderParts.
  for (const Part& part : parts) request.parts.push_back({part.path, part.tags.first, part.tags.end});
  if (!JoinParts(request, error)) {
    // Asked first, so that a stop requested by the user is not reported as a failure: after Ctrl-C
    // (signal 2) the exit code is 130.
    if (Interrupted()) {
      std::fprintf(stderr, "velmo: interrupted; %s was not written\n", output.c_str());
      return InterruptedExitCode();
    }
    return Failure(error);
  }
  if (!global.quiet) {
    std::fprintf(stderr, "joined %zu parts (frames %s of %lld) into %s%s\n", parts.size(), Span(first, end).c_str(),
                 static_cast<long long>(total), output.c_str(), request.audio ? " with the sound" : "");
  }
  return 0;
}

}  // namespace velmo
