/*
 * Keeps finished in-between images in a list ordered by last use, and drops the oldest when a
 * store exceeds the budget. Every method takes the list's own mutex and leaves makingLock alone,
 * so a caller may hold makingLock while it looks up and stores.
 */
#include "render/inbetween_cache.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace speed {

InbetweenImage InbetweenCache::FindInbetween(const std::string& key) {
  std::lock_guard<std::mutex> lock(inbetweenCacheLock);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      // Relinks the node without copying the key or the image.
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().image;
    }
  }
  return {};
}

// With the defaults, a 3840x2160 image takes 99,532,800 bytes, so the limit is three times that,
// 298,598,400. A 2560x1440 image takes 44,236,800 and gets the full budget.
uint64_t InbetweenCache::BudgetFor(uint64_t imageBytes) const {
  if (imageBytes <= largeImageBytes_) return budget_;
  return std::min(budget_, kLargeImageEntries * imageBytes);
}

void InbetweenCache::StoreInbetween(const std::string& key, InbetweenImage image) {
  std::lock_guard<std::mutex> lock(inbetweenCacheLock);
  // Measured before the move below empties the pointer. The newest image alone sets the limit for
  // the whole list.
  const uint64_t budget = BudgetFor(image ? 4 * uint64_t(image->size()) : 0);
  entries_.push_front({key, std::move(image)});
  uint64_t bytes = 0;
  for (const Entry& e : entries_) bytes += e.image ? 4 * uint64_t(e.image->size()) : 0;
  // The comparison is strict, so three equal large images fit exactly.
  while (entries_.size() > kMinimumEntries && bytes > budget) {
    const Entry& last = entries_.back();
    bytes -= last.image ? 4 * uint64_t(last.image->size()) : 0;
    entries_.pop_back();
  }
}

size_t InbetweenCache::Count() const {
  std::lock_guard<std::mutex> lock(inbetweenCacheLock);
  return entries_.size();
}

std::vector<std::string> InbetweenCache::Keys() const {
  std::lock_guard<std::mutex> lock(inbetweenCacheLock);
  std::vector<std::string> keys;
  for (const Entry& e : entries_) keys.push_back(e.key);
  return keys;
}

void InbetweenCache::Clear() {
  std::lock_guard<std::mutex> lock(inbetweenCacheLock);
  entries_.clear();
}

std::string InbetweenKey(int32_t itemId, uint64_t generation, int32_t drawingA, int32_t drawingB,
                         float t, int32_t width, int32_t height, int32_t worldType, float gamma,
                         int32_t cameraFrame) {
  char buffer[200];
  std::snprintf(buffer, sizeof buffer, "%ld#%llu/%ld/%ld/%.4f/%dx%d/%d/%.2f", long(itemId),
                static_cast<unsigned long long>(generation), long(drawingA), long(drawingB), double(t), int(width), int(height),
                int(worldType), double(gamma));
  // Frame 0 is a real camera frame and gets the suffix; only negative values leave it out.
  if (cameraFrame < 0) return buffer;
  return std::string(buffer) + "/in camera of " + std::to_string(cameraFrame);
}

}  // namespace speed
