// The analyses a host prepared for its sources (the bytes of their analysis files), read once
// per source and kept while the host hands over the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "analysis/cache/analysis_file.h"
#include "common/log_sink.h"

namespace speed {

class PreparedAnalyses {
 public:
  // The analysis in `bytes` for the item; null, with one log line per bytes handed over, when
  // they are not a readable analysis file.
  std::shared_ptr<const AnalysisFile> For(int32_t itemId, const void* bytes, size_t size, LogSink& log);
  // True the first time it is asked after For handed over the item's analysis: a misfit is
  // said once per analysis.
  bool FirstMisfit(int32_t itemId);

 private:
  struct Entry {
    const void* bytes = nullptr;
    size_t size = 0;
    std::shared_ptr<const AnalysisFile> file;  // null: unreadable
    bool misfitSaid = false;
  };
  std::mutex mutex_;
  std::map<int32_t, Entry> entries_;
};

}  // namespace speed
