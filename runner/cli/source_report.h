// What velmo tells about how it read its input: a line for a video shown turned or read at a
// constant rate from a variable one, and the source frames that could not be read, with the
// share of them beyond which a command fails rather than give a result that looks whole.
#pragma once

#include <cstdint>
#include <string>

#include "core/footage.h"
#include "footage/open_footage.h"

namespace velmo {

// At most this share of the source's frames may be missing (and always one frame). A frame
// that cannot be decoded shows its neighbour instead, which looks like one more held drawing:
// now and then, as one frame in fifty (about one every two seconds at 24 fps), that passes in
// hand-drawn animation. More means a damaged stretch or a file cut short, where whole moments
// are frozen or gone and the retiming, the analysis above all, would describe another clip.
inline constexpr int64_t kMissingPercentAccepted = 2;

struct MissingFrames {
  int64_t sourceFrames = 0;  // frames of the footage as read
  int64_t cutOff = 0;        // declared by the container but not in the file
  int64_t standIn = 0;       // in the file but could not be decoded: a neighbour stood in

  int64_t Missing() const { return cutOff + standIn; }
  // True when more frames are missing than a command accepts.
  bool TooMany() const;
  // "29 of 48 source frames could not be read (23 missing from the file, 6 could not be
  // decoded)".
  std::string Text() const;
  // The line that ends a command refused for them, `outcome` saying what was not done.
  std::string RefusalText(const std::string& outcome) const;
};

// Prints the information lines of `notes` about `footage` (as opened) on standard error.
void PrintFootageNotes(const FootageNotes& notes, const Footage& footage);

}  // namespace velmo
