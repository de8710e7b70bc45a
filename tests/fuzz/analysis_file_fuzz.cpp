// libFuzzer target: any bytes read as an analysis file. The reader must refuse them with a
// reason or accept them only in their one canonical spelling (writing what was read gives the
// same bytes back). Built with -fsanitize=fuzzer,address,undefined, so a read outside the
// bytes or an allocation for an unchecked length stops the run too (-rss_limit_mb).
// Seeds: tests/data/fuzz/analysis_file/; run for example
//   build-fuzz/bin/analysis_file_fuzz -max_total_time=300 NEW_CORPUS tests/data/fuzz/analysis_file
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/cache/analysis_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  speed::AnalysisFile file;
  std::string error;
  if (!speed::ReadAnalysisFile(data, size, file, error)) {
    if (error.empty()) {
      std::fprintf(stderr, "refused without a reason\n");
      std::abort();
    }
    return 0;
  }
  const std::string again = speed::WriteAnalysisFile(file);
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) {
    std::fprintf(stderr, "accepted bytes that are not the canonical spelling of what they hold\n");
    std::abort();
  }
  return 0;
}
