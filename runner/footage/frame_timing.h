// Where the frames of a video fall in time, and how they are read at a constant rate: a clip
// whose frames keep one rate is read frame by frame as it is; a variable-rate clip is read as
// the frame on screen at each tick of one rate, so that its frames keep their real times.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/footage.h"

namespace velmo {

struct FrameTiming {
  Rational timeBase{1, 1};   // seconds per unit of the times below
  std::vector<int64_t> pts;  // presentation times of the frames, ascending
  int64_t end = 0;           // when the last frame ends: its time plus its duration
  // The stream's base rate: the lowest rate at which all its timestamps fall on ticks
  // ({0, 1} when unknown).
  Rational baseRate{0, 1};
  // What the container declares, to tell how much of a file that is cut short is gone.
  int64_t declaredFrames = 0;         // its frame count, 0 when it states none
  int64_t packetsRead = 0;            // packets of the stream read, those marked to discard included
  std::optional<int64_t> declaredEnd;  // when the stream ends by its stated duration
  // Set when declaredEnd is the whole file's (its other streams may outlast the video): where
  // the packets of every stream stop, so that only what all of them lost counts as cut off.
  std::optional<int64_t> contentEnd;
};

// True when some frame lies half a frame or more away from where a constant rate puts it
// (counted from the first frame), at `rate` (the rate the container gives) and at the base
// rate alike. Otherwise the frame table is the constant-rate reading itself: frames one tick
// of the base rate apart keep a constant rate even where the container's average says
// otherwise (a last frame held longer). In a file cut short its last frames (as many as are
// cut off) do not count.
bool IsVariableRate(const FrameTiming& timing, Rational rate);

// The rate a variable-rate clip is read at: its most common frame interval, as the base rate
// when that agrees (the base rate is the exact fraction), else as a rate in thousandths of a
// frame per second.
Rational CommonRate(const FrameTiming& timing);

// For each tick of `rate` from the first frame to the end, the index of the frame on screen
// at the middle of the tick. The middle, not the start: containers round timestamps (to
// milliseconds, say), which must not move a frame onto the tick after its own.
std::vector<int32_t> FramesOnScreen(const FrameTiming& timing, Rational rate);

// Frames the container declares that the file does not hold (a file cut short): by its frame
// count when it states one (against the packets read), else as the ticks of `rate` in its
// stated duration beyond `framesRead`, the frames read, or, when only the file's duration is
// stated, the ticks between where every stream stops and that end; 0 when nothing is missing.
int64_t FramesCutOff(const FrameTiming& timing, Rational rate, int64_t framesRead);

}  // namespace velmo
