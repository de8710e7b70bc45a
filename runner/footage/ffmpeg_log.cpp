/*
 * Sets libav's process-wide log level from the environment on the first call; concurrent callers
 * wait until that is done.
 */
#include "ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace velmo {

void QuietFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Stays in force for an unrecognised name too: matching is case-sensitive, so "ERROR" keeps
    // the log quiet.
    int level = AV_LOG_QUIET;
    if (const char* wanted = std::getenv("VELMO_FFMPEG_LOG")) {
      if (!std::strcmp(wanted, "error")) level = AV_LOG_ERROR;
      else if (!std::strcmp(wanted, "warning")) level = AV_LOG_WARNING;
      else if (!std::strcmp(wanted, "info")) level = AV_LOG_INFO;
      else if (!std::strcmp(wanted, "debug")) level = AV_LOG_DEBUG;
    }
    av_log_set_level(level);
  });
}

}  // namespace velmo
