/*
 * Words the notes a command prints about its input. PrintFootageNotes writes up to two lines on
 * standard error, while MissingFrames adds up lost frames, judges whether they are too many and
 * phrases the refusal around Text(), returning strings without printing them.
 */
#include "cli/source_report.h"

#include <algorithm>
#include <cstdio>

namespace velmo {

namespace {

std::string Frames(int64_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

std::string RateText(Rational rate) {
  if (rate.den == 1) return std::to_string(rate.num);
  char text[32];
  // A whole rate prints as a plain number; others keep three decimals, so 24000/1001 reads 23.976.
  std::snprintf(text, sizeof text, "%.3f", rate.value());
  return text;
}

std::string TurnText(int32_t clockwise) {
  if (clockwise == 180) return "rotated 180°";
  return clockwise == 90 ? "rotated 90° clockwise" : "rotated 90° counter-clockwise";
}

}  // namespace

bool MissingFrames::TooMany() const {
  // Integer division rounds the allowance down, and the minimum of 1 keeps short clips usable: 48
  // declared frames give 0, raised to 1, so 2 missing is too many; 240 give 4, so 5 is.
  const int64_t declared = sourceFrames + cutOff;
  return Missing() > std::max<int64_t>(1, declared * kMissingPercentAccepted / 100);
}

std::string MissingFrames::Text() const {
  std::string parts;
  if (cutOff > 0) parts = std::to_string(cutOff) + " missing from the file";
  if (cutOff > 0 && standIn > 0) parts += ", ";
  if (standIn > 0) parts += std::to_string(standIn) + " could not be decoded";
  return std::to_string(Missing()) + " of " + std::to_string(sourceFrames + cutOff) + " source " +
         (sourceFrames + cutOff == 1 ? "frame" : "frames") + " could not be read (" + parts + ")";
}

std::string MissingFrames::RefusalText(const std::string& outcome) const {
  return Text() + ", more than " + std::to_string(kMissingPercentAccepted) + "% of the source; " + outcome;
}

void PrintFootageNotes(const FootageNotes& notes, const Footage& footage) {
  if (notes.rotation != 0) {
    std::fprintf(stderr, "source: %s as its metadata says (%dx%d)\n", TurnText(notes.rotation).c_str(),
                 footage.Width(), footage.Height());
  }
  if (notes.variableRate) {
    std::fprintf(stderr, "source: variable frame rate, read at %s fps with each frame at its own time (%s)\n",
                 RateText(footage.FrameRate()).c_str(), Frames(footage.FrameCount()).c_str());
  }
}

}  // namespace velmo
