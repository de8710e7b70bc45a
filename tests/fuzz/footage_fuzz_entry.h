// One input of footage_fuzz read as `velmo analyze` reads its INPUT: opened by OpenFootage,
// wrapped in the stand-in layer, sampled frame by frame into the analysis cache through the
// host core, then detected. Shared by the fuzz target and the regression test of the inputs
// it found, so that both check the same contract.
//
// An input is one kind byte followed by the file. Its low seven bits pick the extension the
// file is written with (kFootageKinds[(byte & 0x7F) % count]), since extension and probe
// choose the reader; its high bit asks for detection after the analysis, which costs more than
// the reading and has a target of its own (detect_fuzz), so that most runs go to the reading. A
// mutation of the rest changes the file; a mutation of the first byte tries the same bytes as
// another kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/stand_in_footage.h"

namespace velmo::fuzzing {

inline constexpr std::array<const char*, 5> kFootageKinds = {"mp4", "mkv", "mov", "png", "exr"};
inline constexpr uint8_t kDetectBit = 0x80;

// The input's sound carried at its own timing into one video container, as a render that
// shows the whole source writes it.
struct SoundCarried {
  std::string container;  // the extension: mp4, mov, mkv
  bool written = false;
  std::string error;                // why it could not be, when not written
  std::vector<std::string> codecs;  // of the streams written, in order
  std::vector<std::string> planned;  // what each source stream was to become: its codec when copied
};

// What one input cost and gave.
struct FootageRun {
  // Outside what one input may cost (file size, frame count, frame size): not read further.
  bool skipped = false;
  bool written = false;  // the file could be written to the scratch folder
  bool opened = false;
  std::string openError;  // why OpenFootage refused the file
  int32_t frames = 0;     // the footage's frame count
  int64_t cutOff = 0;     // frames the file declares but does not hold
  std::string cutOffRefusal;  // the line `velmo analyze` refuses the file with for them, if it does
  std::vector<SoundCarried> sound;  // into each video container, when the input has sound
  // A one-line refusal after the open, as `velmo analyze` would give it (the source cannot be
  // described or timed).
  std::string refusal;
  bool analysed = false;
  std::string analysisError;  // why the analysis failed
  int32_t describedFrames = 0;  // frames the analysis was to sample
  int32_t analysedFrames = 0;   // frames it sampled
  std::map<int32_t, StandInFootage::Damage> damaged;  // frames stood in for
  bool detected = false;
  size_t drawings = 0;
};

// Writes the input into `folder` (which must exist) and reads it.
FootageRun ReadFootageInput(const uint8_t* data, size_t size, const std::string& folder);

// Empty when the run kept the contract: a file that cannot be read is refused with a
// one-line reason; one that opens is analysed whole, every frame that cannot be decoded
// stood in for by another and counted with a one-line reason; too many frames cut off give
// the one line `velmo analyze` refuses it with. Its sound is written
// into every video container, copied where the container carries it as it is and encoded as
// planned where not, or refused with a one-line reason. Else what was broken.
std::string ContractBreach(const FootageRun& run);

}  // namespace velmo::fuzzing
