/*
 * Builds a source's identity from its files on disk and the thumbnails of its first frames, and
 * compares that identity and the settings with those stored in an analysis file. SourceIdentityOf
 * folds every image of a sequence, or the single file, into one total size and one newest
 * modification time, then adds the frame hash and the described dimensions and timing.
 * SampleHashedFrames can supply the thumbnails it hashes. ReadAnalysisBytes fetches the stored
 * side as raw bytes, and once these are parsed elsewhere, AnalysisMismatch puts the first
 * difference found into words.
 */
#include "cli/analysis_identity.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "footage/image_sequence.h"

using namespace speed;

namespace velmo {

namespace {

// Adds to `identity` instead of setting it, so a caller can fold in many files: images of 100 and
// 250 bytes give a fileSize of 350. The caller must have reset the identity first.
bool AddFile(const std::filesystem::path& path, SourceIdentity& identity, std::string& error) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  // The time is asked for only when the size was read, since a second call would overwrite the
  // first error in `ec`.
  const auto modified = ec ? std::filesystem::file_time_type() : std::filesystem::last_write_time(path, ec);
  if (ec) {
    error = "cannot look at " + path.string() + ": " + ec.message();
    return false;
  }
  identity.fileSize += uint64_t(size);
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
  identity.modifiedNs = std::max(identity.modifiedNs, ns);
  return true;
}

// Words for a mismatch message, not for parsing. Main subject with fine detail, sensitivity 0.5,
// shake radius 2 and protected cuts gives "removal main-fine, sensitivity 50, shake radius 2, cuts
// protected".
std::string DetectionWords(const DetectionSettings& d) {
  if (d.mode == kDetectionOff) return "removal off";
  std::string words = "removal ";
  words += d.mainSubjectOnly ? "main" : "smart";
  if (d.fineDetail) words += d.mainSubjectOnly ? "-fine" : " fine";
  char tail[160];
  std::snprintf(tail, sizeof tail, ", sensitivity %g, shake radius %d, cuts %s", d.sensitivity * 100.0,
                int(d.shakeRadius), d.protectSceneCuts ? "protected" : "not protected");
  return words + tail;
}

}  // namespace

bool SourceIdentityOf(const std::string& input, const SourceInfo& source, const ThumbnailList& grayThumbs,
                      const ThumbnailList& colorThumbs, SourceIdentity& identity, std::string& error) {
  identity = SourceIdentity{};
  // The lowest start value lets the first file's time win the maximum in AddFile even when it is
  // negative, which file-clock times can be where the library's epoch lies in the future.
  identity.modifiedNs = INT64_MIN;
  if (IsSequencePattern(input)) {
    const std::optional<SequencePattern> pattern = ParseSequencePattern(input, error);
    if (!pattern) return false;
    // One image that cannot be looked at fails the whole identity, which is then left partly
    // filled.
    for (int64_t n : ListSequenceNumbers(*pattern)) {
      if (!AddFile(pattern->PathOf(n), identity, error)) return false;
    }
  } else if (!AddFile(input, identity, error)) {
    return false;
  }
  identity.frameHash = FrameHash(grayThumbs, colorThumbs);
  identity.width = source.width;
  identity.height = source.height;
  identity.frameCount = source.frameCount;
  identity.frameDuration = source.frameDuration;
  return true;
}

bool SampleHashedFrames(const SourceInfo& source, FrameSampler& sampler, ThumbnailList& grayThumbs,
                        ThumbnailList& colorThumbs) {
  // Sources shorter than kHashedFrames give shorter lists, and a count of zero or less gives empty
  // ones and still succeeds.
  const int32_t frames = std::min(source.frameCount, kHashedFrames);
  grayThumbs.assign(size_t(std::max(frames, 0)), {});
  colorThumbs.assign(size_t(std::max(frames, 0)), {});
  for (int32_t i = 0; i < frames; ++i) {
    if (!sampler.SampleFrame(i, grayThumbs[size_t(i)], colorThumbs[size_t(i)])) return false;
  }
  return true;
}

bool ReadAnalysisBytes(const std::string& path, std::string& bytes, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = std::filesystem::exists(path, ec) ? "not a regular file" : "no such file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot be read";
    return false;
  }
  char head[8] = {};
  // A file of fewer than 8 bytes fails the read itself and gets the same message as one with a
  // wrong beginning.
  if (!in.read(head, sizeof head) || std::string(head, sizeof head) != "VELMOANL") {
    error = "cannot be used: it is not an analysis file of velmo analyze --save-analysis";
    return false;
  }
  // The 8 bytes already taken from the stream go back in front, so `bytes` holds the file from its
  // first byte.
  bytes.assign(head, sizeof head);
  bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot be read";
    return false;
  }
  return true;
}

std::string AnalysisMismatch(const AnalysisFile& file, const SourceIdentity& identity,
                             const AnalysisSettings& settings) {
  const SourceIdentity& made = file.source;
  // Checks run from the plainest difference to the least visible, and the first hit is the one
  // reported.
  if (made.width != identity.width || made.height != identity.height) {
    return "it was made of a " + std::to_string(made.width) + "x" + std::to_string(made.height) +
           " source, this one is " + std::to_string(identity.width) + "x" + std::to_string(identity.height);
  }
  // Durations are compared field by field, not as fractions: 1/24 and 2/48 count as different
  // although they last equally long.
  if (made.frameCount != identity.frameCount || made.frameDuration.value != identity.frameDuration.value ||
      made.frameDuration.scale != identity.frameDuration.scale) {
    auto frames = [](const SourceIdentity& s) {
      char text[80];
      std::snprintf(text, sizeof text, "%ld frames at %.3f fps", long(s.frameCount),
                    double(s.frameDuration.scale) / double(s.frameDuration.value));
      return std::string(text);
    };
    return "it was made of " + frames(made) + ", this source has " + frames(identity);
  }
  // A source whose contents are unchanged but whose modification time moved is refused here too,
  // before its frame hash is looked at.
  if (made.fileSize != identity.fileSize || made.modifiedNs != identity.modifiedNs) {
    return "it was made of a source of another size or modification time";
  }
  if (made.frameHash != identity.frameHash) return "it was made of a source whose first frames look different";
  if (!(file.settings.detection == settings.detection)) {
    return "it was made with " + DetectionWords(file.settings.detection) + ", this render asks for " +
           DetectionWords(settings.detection);
  }
  if (file.settings.gamma != settings.gamma) return "it was made in another working space (gamma)";
  return "";
}

}  // namespace velmo
