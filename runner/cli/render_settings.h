// What `velmo render` is asked to make: its options, the layer's timing in the composition,
// the frames of the job and the sound the output carries. `velmo join` reads the same options
// back from the parts, so that it makes the sound of the whole exactly as a render would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/args.h"
#include "cli/effect_options.h"
#include "core/project.h"
#include "core/render_loop.h"
#include "footage/audio_transfer.h"
#include "footage/output_format.h"
#include "footage/source_streams.h"

namespace velmo {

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
  std::string analysisPath;  // --analysis: the source's analysis, made by analyze --save-analysis
  // A part for `velmo join` (--part, or --slice K/N): video only, its frames at their place
  // in the whole render.
  bool part = false;
  int32_t slice = 0;   // --slice K/N: K from 1, of N equal slices of the frames; 0 when not
  int32_t slices = 0;
};

// Reads the options; a usage error returns false with the message.
bool ParseRenderOptions(Args& args, RenderOptions& o, std::string& error);

// The options that decide what a render makes, in one canonical spelling that
// ParseRenderOptions reads back: everything but the input, the output, the frames, the
// threads, the analysis file, -y and the part options.
std::vector<std::string> SettingsWords(const RenderOptions& o);

// --crf sets the quality of the H.264 and H.265 encoders; other codecs have none to set.
bool CheckCrf(const RenderOptions& o, const OutputFormat& format, std::string& error);

// Lays the layer out in its composition: stretched by the speed or remapped by the keys.
// False when a key lies outside the source (`usage` set: the option is refused) or the
// composition would last longer than a host time can hold.
bool ApplyTiming(Project& project, const RenderOptions& o, std::string& error, bool& usage);

// The output frames [first, end) of the whole render: all of the composition, or --frames.
std::pair<int64_t, int64_t> WholeSpan(const RenderOptions& o, int64_t total);

// The output frames of the job: the whole span, or the slice of it asked for; empty when the
// slice holds no frame.
RenderJob JobFor(const RenderOptions& o, int64_t total);

// Rates given to three decimals for the NTSC family (23.976, 29.97, 59.94, ...) are the
// fractions N * 1000 / 1001 they stand for, as editors expect them.
Rational ExactRate(Rational rate);

// The output's frame rate: the composition's.
Rational OutputRate(const Project& project);

// The sound that output frames [first, end) of a render carry, and the line that says why
// not when the source has sound that is left out, or that it is encoded where the container
// cannot carry it as it is (empty when nothing needs saying).
std::optional<AudioPlan> PlanAudio(const RenderOptions& o, const SourceStreams& source, const Project& project,
                                   const Footage& footage, int64_t first, int64_t end, int64_t total,
                                   std::string& note);

}  // namespace velmo
