// What identifies a source to an analysis file, read from the footage on disk and from the
// thumbnails of its first frames, and the check that a file fits the source and settings of a
// render.
#pragma once

#include <string>

#include "analysis/cache/analysis_cache.h"
#include "analysis/cache/analysis_file.h"
#include "analysis/source_info.h"

namespace velmo {

// The identity of the footage at `input` (a file, or an image sequence's pattern: all its
// images counted) described as `source`, with FrameHash of the given thumbnails. False with a
// reason when the footage's files cannot be looked at.
bool SourceIdentityOf(const std::string& input, const speed::SourceInfo& source,
                      const speed::ThumbnailList& grayThumbs, const speed::ThumbnailList& colorThumbs,
                      speed::SourceIdentity& identity, std::string& error);

// The first frames of the source that FrameHash covers, sampled by `sampler`; false with the
// reason when one cannot be rendered.
bool SampleHashedFrames(const speed::SourceInfo& source, speed::FrameSampler& sampler,
                        speed::ThumbnailList& grayThumbs, speed::ThumbnailList& colorThumbs);

// The bytes of the analysis file at `path`; false with a reason when it is not a regular file
// that can be read. A file that does not begin as an analysis file is not read further.
bool ReadAnalysisBytes(const std::string& path, std::string& bytes, std::string& error);

// Why `file` does not fit a source of `identity` analysed with `settings`: empty when it
// does, else what differs, in a few words ("the source's size or time differs", "removal
// smart, not main subject").
std::string AnalysisMismatch(const speed::AnalysisFile& file, const speed::SourceIdentity& identity,
                             const speed::AnalysisSettings& settings);

}  // namespace velmo
