// AI in-betweens kept across render calls, most recently used first, within a byte budget.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace speed {

// W x H x 3 floats (red, green, blue), 0..1, linear as the drawing routine accumulates.
// Shared between the cache and its readers; an evicted image stays valid for a reader.
using InbetweenImage = std::shared_ptr<const std::vector<float>>;

class InbetweenCache {
 public:
  static constexpr uint64_t kDefaultBudget = 419430400;  // 400 MiB of floats
  static constexpr size_t kMinimumEntries = 2;
  // In-betweens above this size (2560x1440 fits below, 3840x2160 is 100 MB) are held at most
  // kLargeImageEntries at a time: two render threads find the in-betweens their neighbouring
  // output frames share among the last three made, and each one more would cost 100 MB of a
  // 4K render.
  static constexpr uint64_t kLargeImageBytes = uint64_t(64) << 20;
  static constexpr size_t kLargeImageEntries = 3;

  explicit InbetweenCache(uint64_t budgetBytes = kDefaultBudget,
                          uint64_t largeImageBytes = kLargeImageBytes)
      : budget_(budgetBytes), largeImageBytes_(largeImageBytes) {}

  // The image stored under the key (the newest of equal keys), moved to the front; empty
  // when there is none.
  InbetweenImage FindInbetween(const std::string& key);

  // Stores the image at the front, then evicts the least recently used entries while more
  // than two remain and the images exceed the budget: the byte budget, or, when the image is
  // larger than the large-image size, the room of kLargeImageEntries images of its size if
  // that is less.
  void StoreInbetween(const std::string& key, InbetweenImage image);

  // Held while one in-between is made, by whoever makes it.
  std::mutex makingLock;

  size_t Count() const;
  // Keys from the most to the least recently used.
  std::vector<std::string> Keys() const;
  void Clear();

 private:
  struct Entry {
    std::string key;
    InbetweenImage image;
  };
  mutable std::mutex inbetweenCacheLock;
  std::list<Entry> entries_;
  // The budget for images of the given size.
  uint64_t BudgetFor(uint64_t imageBytes) const;

  uint64_t budget_;
  uint64_t largeImageBytes_;
};

// The cache key of an in-between: source and the generation of its sampling (a source
// sampled again after its pictures changed keys out what was made of the old ones), drawings,
// phase, frame size, depth and gamma; and, for drawings moved into the camera of a source
// frame, that frame (-1: the drawings as they are).
std::string InbetweenKey(int32_t itemId, uint64_t generation, int32_t drawingA, int32_t drawingB,
                         float t, int32_t width, int32_t height, int32_t worldType, float gamma,
                         int32_t cameraFrame = -1);

}  // namespace speed
