/*
 * Wraps other footage and answers a request for an undecodable frame with a neighbour that
 * decodes. Frame consults the damage map, then decodes, and on failure records the reason and lets
 * FindStandIn search. One mutex guards the map and is released around each decode, so a slow
 * decode does not hold up lookups.
 */
#include "core/stand_in_footage.h"

namespace velmo {

StandInFootage::StandInFootage(std::shared_ptr<Footage> inner) : FootageLayer(std::move(inner)) {}

std::shared_ptr<const DecodedFrame> StandInFootage::Frame(int32_t index, std::string& error) {
  if (index < 0 || index >= FrameCount()) return inner_->Frame(index, error);
  int32_t known = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = damaged_.find(index);
    // Stays -1 for a frame that so far only failed as a candidate for another; it is decoded again
    // below and gets its own search.
    if (it != damaged_.end()) known = it->second.standIn;
  }
  // A frame already known to be damaged is not decoded again: that would cost a seek each time.
  if (known >= 0) return inner_->Frame(known, error);
  std::string why;
  if (auto frame = inner_->Frame(index, why)) return frame;
  // Memory that ran out is no damage of the frame: the failure is the caller's to report.
  if (IsOutOfMemoryReason(why)) {
    error = why;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    damaged_[index].reason = why;
  }
  return FindStandIn(index, error);
}

// Goes backwards first, then forwards, skipping known damage: with 4 and 5 damaged, a request for
// 5 tries 3 next and remembers it.
std::shared_ptr<const DecodedFrame> StandInFootage::FindStandIn(int32_t index, std::string& error) {
  std::string outOfMemory;
  auto tryFrame = [&](int32_t candidate) -> std::shared_ptr<const DecodedFrame> {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (damaged_.count(candidate)) return nullptr;
    }
    std::string why;
    auto frame = inner_->Frame(candidate, why);
    std::lock_guard<std::mutex> lock(mutex_);
    if (frame) {
      damaged_[index].standIn = candidate;
    } else if (IsOutOfMemoryReason(why)) {
      outOfMemory = why;
    } else {
      damaged_[candidate].reason = why;
    }
    return frame;
  };
  for (int32_t before = index - 1; before >= 0 && outOfMemory.empty(); --before) {
    if (auto frame = tryFrame(before)) return frame;
  }
  for (int32_t after = index + 1; after < FrameCount() && outOfMemory.empty(); ++after) {
    if (auto frame = tryFrame(after)) return frame;
  }
  if (!outOfMemory.empty()) {
    error = outOfMemory;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  error = damaged_[index].reason;
  return nullptr;
}

// Returns a copy, so the caller can walk it while other threads add entries.
std::map<int32_t, StandInFootage::Damage> StandInFootage::Damaged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return damaged_;
}

}  // namespace velmo
