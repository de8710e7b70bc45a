// How many entries a cache keeps. It starts small, so that a run that never comes back to an
// entry (footage read once in order, as the analysis does) keeps reusing the same few, still
// cached, blocks of memory; the first time a request misses something the cache dropped, it
// grows to its maximum.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>

namespace velmo {

template <typename Key>
class GrowingCapacity {
 public:
  GrowingCapacity(size_t initial, size_t maximum)
      : maximum_(std::max<size_t>(maximum, 1)), value_(std::clamp<size_t>(initial, 1, maximum_)) {}

  size_t value() const { return value_; }
  size_t maximum() const { return maximum_; }

  // An entry left the cache to make room.
  void Dropped(const Key& key) {
    if (value_ == maximum_) return;
    dropped_.push_back(key);
    if (dropped_.size() > maximum_) dropped_.pop_front();
  }

  // A request found nothing for `key`.
  void Missed(const Key& key) {
    if (std::find(dropped_.begin(), dropped_.end(), key) != dropped_.end()) GrowToMaximum();
  }

  // Room for at least `n` entries, within the maximum.
  void AtLeast(size_t n) { value_ = std::max(value_, std::min(n, maximum_)); }

  // The owner knows requests will come back (it has seen them skip entries, say).
  void GrowToMaximum() {
    value_ = maximum_;
    dropped_.clear();
  }

 private:
  size_t maximum_;
  size_t value_;
  std::deque<Key> dropped_;  // most recent last
};

}  // namespace velmo
