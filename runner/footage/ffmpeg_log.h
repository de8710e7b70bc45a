// The FFmpeg libraries log to standard error; the runner reports its own one-line errors.
#pragma once

namespace velmo {

// Silences FFmpeg's own log once per process, unless VELMO_FFMPEG_LOG names a level
// ("error", "warning", "info", "debug") for diagnosing a file.
void QuietFfmpegLog();

}  // namespace velmo
