// Footage that keeps going over damaged frames: a frame that cannot be decoded is replaced by
// the nearest earlier frame that can (a later one when none before it can), so that a single
// corrupt frame costs that frame alone instead of the effect's whole analysis. A frame that
// memory ran out for (IsOutOfMemoryReason) is not damaged: it fails, with that reason.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/footage.h"

namespace velmo {

class StandInFootage : public FootageLayer {
 public:
  explicit StandInFootage(std::shared_ptr<Footage> inner);

  // The frame, or its stand-in when it cannot be decoded; null only when no frame of the
  // footage can be decoded (or the index is outside it).
  std::shared_ptr<const DecodedFrame> Frame(int32_t index, std::string& error) override;

  // A damaged frame: the frame that stood in for it and why it could not be decoded.
  struct Damage {
    int32_t standIn = -1;
    std::string reason;
  };
  // The damaged frames found so far, by frame number.
  std::map<int32_t, Damage> Damaged() const;

 private:
  std::shared_ptr<const DecodedFrame> FindStandIn(int32_t index, std::string& error);

  mutable std::mutex mutex_;
  std::map<int32_t, Damage> damaged_;
};

}  // namespace velmo
