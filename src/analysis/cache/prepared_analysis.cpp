/*
 * Keeps, per item, the address and size of the bytes last read with their parsed file, and parses
 * again when either differs.
 */
#include "analysis/cache/prepared_analysis.h"

#include <string>

namespace speed {

std::shared_ptr<const AnalysisFile> PreparedAnalyses::For(int32_t itemId, const void* bytes, size_t size,
                                                          LogSink& log) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(itemId);
  // A null file is a hit too, so unreadable bytes are not parsed or logged again.
  if (found != entries_.end() && found->second.bytes == bytes && found->second.size == size) return found->second.file;
  auto file = std::make_shared<AnalysisFile>();
  std::string error;
  Entry entry{bytes, size, nullptr};
  if (ReadAnalysisFile(bytes, size, *file, error)) {
    entry.file = std::move(file);
  } else {
    Log(log, "source %ld: the analysis the host prepared cannot be read (%s): analysing the source", long(itemId),
        error.c_str());
  }
  // Replacing the whole entry also resets misfitSaid, so a misfit of the new bytes is reported
  // once more.
  entries_[itemId] = entry;
  return entry.file;
}

bool PreparedAnalyses::FirstMisfit(int32_t itemId) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = entries_[itemId];
  const bool first = !entry.misfitSaid;
  entry.misfitSaid = true;
  return first;
}

}  // namespace speed
