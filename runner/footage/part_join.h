// Joining the parts of one render, each encoded on its own (velmo render --part), into one
// video file without encoding the video again: the packets of every part in order, their
// timestamps moved so that the joined video starts at 0, and the whole render's sound beside
// them, made from the source as a render makes it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/footage.h"
#include "footage/audio_transfer.h"

namespace velmo {

// The tags of a video file's container, their names in lower case; false with a reason when
// it cannot be read.
bool ReadContainerTags(const std::string& path, std::map<std::string, std::string>& tags, std::string& error);

struct JoinPart {
  std::string path;
  int64_t first = 0;  // the frames [first, end) of the whole render it holds
  int64_t end = 0;
};

struct JoinRequest {
  std::vector<JoinPart> parts;  // consecutive, in order
  Rational rate{24, 1};         // frames per second
  std::string output;           // a video of the parts' container
  std::string inputPath;        // the source: never written over
  bool overwrite = false;       // replace an existing output
  std::optional<AudioPlan> audio;  // the whole render's sound
  std::function<bool()> interrupted;  // asked at every packet: true stops the join
};

// Checks that the parts are of one format (codec, size, pixels, colour, encoder setup, time
// base), each holding exactly its frames once, and writes the joined file under a hidden name
// that is put in place when complete. False with a one-line reason; nothing stays behind.
bool JoinParts(const JoinRequest& request, std::string& error);

}  // namespace velmo
