/*
 * Writes an analysis as one block of bytes and reads it back, refusing input that does not hold
 * together. Writer appends fields at the end; Reader takes them in the same order and remembers a
 * failure. ReadAnalysisFile checks the frame around the data first, then hands one Reader through
 * identity, settings, drawings and camera path, where later steps rely on values the earlier ones
 * have checked, above all the frame count. A refusal gives false and the reason in `error`.
 */
#include "analysis/cache/analysis_file.h"

#include <cmath>
#include <cstring>


namespace speed {

namespace {

// "VELMOANL", the version and the file's length in bytes, then the analysis and a checksum of
// everything before it; every number little-endian whatever the machine.
constexpr char kMagic[8] = {'V', 'E', 'L', 'M', 'O', 'A', 'N', 'L'};
constexpr size_t kHeadBytes = sizeof kMagic + 4 + 8;
constexpr size_t kChecksumBytes = 8;

class Writer {
 public:
  void U8(uint8_t v) { bytes_.push_back(char(v)); }
  // Lowest byte first by shifting, so the machine's own order plays no part: 0x01020304 goes out
  // as 04 03 02 01.
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(uint8_t(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(uint8_t(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(uint32_t(v)); }
  void I64(int64_t v) { U64(uint64_t(v)); }
  void F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(bits);
  }
  void F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    U64(bits);
  }
  void Raw(const char* p, size_t n) { bytes_.append(p, n); }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// Reads forward; every read past the end fails the reader and yields 0.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  size_t left() const { return n_ - at_; }
  uint8_t U8() { return Take(1) ? p_[at_ - 1] : 0; }
  uint32_t U32() {
    if (!Take(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(p_[at_ - 4 + size_t(i)]) << (8 * i);
    return v;
  }
  uint64_t U64() {
    if (!Take(8)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(p_[at_ - 8 + size_t(i)]) << (8 * i);
    return v;
  }
  int32_t I32() { return int32_t(U32()); }
  int64_t I64() { return int64_t(U64()); }
  float F32() {
    const uint32_t bits = U32();
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  double F64() {
    const uint64_t bits = U64();
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  bool Bool(bool& v) {
    const uint8_t b = U8();
    v = b != 0;
    return ok_ && b <= 1;
  }
  // True when `count` items of `itemBytes` each are still there (checked before allocating).
  bool Holds(uint64_t count, size_t itemBytes) const { return ok_ && count <= left() / itemBytes; }

 private:
  // Failure sticks: later reads fail too, even if they would fit, so a caller can read many fields
  // and test ok() once at the end.
  bool Take(size_t k) {
    if (!ok_ || left() < k) {
      ok_ = false;
      return false;
    }
    at_ += k;
    return true;
  }
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
  bool ok_ = true;
};

// The frames where a shot starts, 0 first.
std::vector<int32_t> ShotStarts(const std::vector<int32_t>& shotIndex) {
  // Example: shot indices 0 0 1 1 1 2 give the starts 0, 2, 5. Only a change between neighbours
  // counts, so the index numbers themselves do not reach the file.
  std::vector<int32_t> starts;
  for (size_t i = 0; i < shotIndex.size(); ++i) {
    if (i == 0 || shotIndex[i] != shotIndex[i - 1]) starts.push_back(int32_t(i));
  }
  return starts;
}

bool Fail(std::string& error, const std::string& why) {
  error = why;
  return false;
}

// Field order and widths must match WriteAnalysisFile; changing either side needs the other and a
// new kVersion. ok() is tested before the ranges, because a missing field reads as 0 and would be
// reported as a bad size.
bool ReadIdentity(Reader& in, SourceIdentity& s, std::string& error) {
  s.fileSize = in.U64();
  s.modifiedNs = in.I64();
  s.frameHash = in.U64();
  s.width = in.I32();
  s.height = in.I32();
  s.frameCount = in.I32();
  s.frameDuration.value = in.I32();
  s.frameDuration.scale = in.U32();
  if (!in.ok()) return Fail(error, "it is cut short");
  if (s.width <= 0 || s.height <= 0) return Fail(error, "its source size is not a size");
  if (s.frameCount <= 0) return Fail(error, "its source has no frames");
  if (s.frameDuration.value <= 0 || s.frameDuration.scale == 0) return Fail(error, "its frame duration is not a duration");
  return true;
}

bool ReadSettings(Reader& in, AnalysisSettings& s, std::string& error) {
  DetectionSettings& d = s.detection;
  d.mode = in.I32();
  d.sensitivity = in.F64();
  d.shakeRadius = in.I32();
  // && stops at the first bad flag and leaves the later ones unread, so gamma may then come from
  // the wrong bytes; the !flags test below refuses the settings in that case.
  const bool flags = in.Bool(d.protectSceneCuts) && in.Bool(d.mainSubjectOnly) && in.Bool(d.fineDetail);
  s.gamma = in.F32();
  if (!in.ok()) return Fail(error, "it is cut short");
  if (!flags) return Fail(error, "a setting's flag is neither 0 nor 1");
  if (d.mode != kDetectionOff && d.mode != kDetectionActive) return Fail(error, "its removal mode is unknown");
  // NaN would slip through both comparisons, hence isfinite.
  if (!std::isfinite(d.sensitivity) || d.sensitivity < 0.0 || d.sensitivity > 1.0)
    return Fail(error, "its sensitivity lies outside 0 to 1");
  if (d.shakeRadius < -1) return Fail(error, "its shake radius is below -1");
  if (!std::isfinite(s.gamma) || s.gamma < 1.0f || s.gamma > 10.0f) return Fail(error, "its working gamma is not one");
  return true;
}

// Drawings ascending from 0 inside the source; shots starting at drawings.
bool ReadDrawings(Reader& in, int32_t frames, const DetectionSettings& settings, DrawingList& list,
                  std::string& error) {
  const uint32_t count = in.U32();
  if (!in.ok()) return Fail(error, "it is cut short");
  // The cast keeps the value because ReadIdentity refused counts below 1. The bound and Holds come
  // before resize, so a wrong count cannot ask for a huge list.
  if (count == 0 || count > uint32_t(frames) || !in.Holds(count, 4)) return Fail(error, "its drawing count does not fit the source");
  list.drawings.resize(count);
  for (uint32_t k = 0; k < count; ++k) {
    const int32_t d = in.I32();
    if (k == 0 ? d != 0 : (d <= list.drawings[k - 1] || d >= frames))
      return Fail(error, "its drawings are not ascending frames of the source from frame 0");
    list.drawings[k] = d;
  }
  const uint32_t shots = in.U32();
  if (!in.ok()) return Fail(error, "it is cut short");
  if (shots == 0 || shots > count || !in.Holds(shots, 4)) return Fail(error, "its shot count does not fit its drawings");
  if (!settings.protectSceneCuts && shots != 1) return Fail(error, "it has shots although scene cuts were not protected");
  list.shotIndex.assign(size_t(frames), 0);
  int32_t previous = 0;
  size_t drawing = 0;
  for (uint32_t k = 0; k < shots; ++k) {
    const int32_t start = in.I32();
    if (k == 0 ? start != 0 : (start <= previous || start >= frames))
      return Fail(error, "its shots do not start at ascending frames from frame 0");
    // Every shot starts with a drawing.
    while (drawing < list.drawings.size() && list.drawings[drawing] < start) ++drawing;
    if (drawing == list.drawings.size() || list.drawings[drawing] != start)
      return Fail(error, "a shot does not start with a drawing");
    // Each shot fills to the end and the next overwrites its part: starts 0 and 4 in 6 frames give
    // 0 0 0 0 0 0, then 0 0 0 0 1 1.
    for (int32_t f = start; f < frames; ++f) list.shotIndex[size_t(f)] = int32_t(k);
    previous = start;
  }
  // As many strictly ascending frames as the source has, starting at 0, can only be all of them,
  // so the count alone settles it.
  if (settings.mode == kDetectionOff && count != uint32_t(frames))
    return Fail(error, "with removal off every frame must be a drawing");
  return in.ok() || Fail(error, "it is cut short");
}

bool ReadCamera(Reader& in, int32_t frames, const DrawingList& list, std::vector<CameraOffset>& camera,
                std::string& error) {
  // Two doubles a frame and no count of its own: 25 frames need 400 bytes.
  if (!in.Holds(uint64_t(frames), 16)) return Fail(error, "its camera path is cut short");
  camera.resize(size_t(frames));
  for (int32_t f = 0; f < frames; ++f) {
    CameraOffset& c = camera[size_t(f)];
    c.x = in.F64();
    c.y = in.F64();
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return Fail(error, "its camera path holds a value that is not a number");
    const bool shotStart = f == 0 || list.shotIndex[size_t(f)] != list.shotIndex[size_t(f) - 1];
    if (shotStart && (c.x != 0.0 || c.y != 0.0)) return Fail(error, "its camera path does not start every shot at 0");
  }
  return true;
}

}  // namespace

// FNV-1a: xor the byte in, then multiply. Passing an earlier result as `hash` continues it, so
// chained calls equal one call over the joined bytes; size 0 returns `hash` unchanged, also with a
// null pointer.
uint64_t Fnv1a64(const void* bytes, size_t size, uint64_t hash) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    hash ^= p[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Covers just the first kHashedFrames frames. A frame beyond either list adds size 0, the same as
// an empty thumbnail, so short sources hash without reading past the end.
uint64_t FrameHash(const std::vector<std::vector<uint8_t>>& grayThumbs,
                   const std::vector<std::vector<uint8_t>>& colorThumbs) {
  uint64_t hash = Fnv1a64(nullptr, 0);
  for (size_t i = 0; i < size_t(kHashedFrames); ++i) {
    // The sizes go in too: a thumbnail's bytes alone do not say where the next begins.
    const uint64_t sizes[2] = {i < grayThumbs.size() ? grayThumbs[i].size() : 0,
                               i < colorThumbs.size() ? colorThumbs[i].size() : 0};
    hash = Fnv1a64(sizes, sizeof sizes, hash);
    if (i < grayThumbs.size()) hash = Fnv1a64(grayThumbs[i].data(), grayThumbs[i].size(), hash);
    if (i < colorThumbs.size()) hash = Fnv1a64(colorThumbs[i].data(), colorThumbs[i].size(), hash);
  }
  return hash;
}

std::string WriteAnalysisFile(const AnalysisFile& a) {
  Writer out;
  out.Raw(kMagic, sizeof kMagic);
  out.U32(AnalysisFile::kVersion);
  const size_t lengthAt = out.bytes().size();
  out.U64(0);  // the length, filled in below
  const SourceIdentity& s = a.source;
  out.U64(s.fileSize);
  out.I64(s.modifiedNs);
  out.U64(s.frameHash);
  out.I32(s.width);
  out.I32(s.height);
  out.I32(s.frameCount);
  out.I32(s.frameDuration.value);
  out.U32(s.frameDuration.scale);
  const DetectionSettings& d = a.settings.detection;
  out.I32(d.mode);
  out.F64(d.sensitivity);
  out.I32(d.shakeRadius);
  out.U8(d.protectSceneCuts ? 1 : 0);
  out.U8(d.mainSubjectOnly ? 1 : 0);
  out.U8(d.fineDetail ? 1 : 0);
  out.F32(a.settings.gamma);
  out.U32(uint32_t(a.drawings.drawings.size()));
  for (int32_t f : a.drawings.drawings) out.I32(f);
  const std::vector<int32_t> starts = ShotStarts(a.drawings.shotIndex);
  out.U32(uint32_t(starts.size()));
  for (int32_t f : starts) out.I32(f);
  // Written without a count, so `camera` must hold one entry per source frame, or the reader will
  // refuse the file.
  for (const CameraOffset& c : a.camera) {
    out.F64(c.x);
    out.F64(c.y);
  }
  // The checksum is not written yet, so its 8 bytes are added. Ten frames with 3 drawings and 1
  // shot give 20 + 44 + 23 + 16 + 8 + 160 + 8 = 279.
  const uint64_t length = out.bytes().size() + kChecksumBytes;
  // Must come before the checksum, which covers the length too.
  for (int i = 0; i < 8; ++i) out.bytes()[lengthAt + size_t(i)] = char(uint8_t(length >> (8 * i)));
  out.U64(Fnv1a64(out.bytes().data(), out.bytes().size()));
  return std::move(out.bytes());
}

// `a` is reset first and may be left partly filled on failure, so use it only when this returns
// true.
bool ReadAnalysisFile(const void* bytes, size_t size, AnalysisFile& a, std::string& error) {
  a = AnalysisFile{};
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  if (size < sizeof kMagic + 4 || std::memcmp(p, kMagic, sizeof kMagic) != 0)
    return Fail(error, "it is not an analysis file of velmo analyze --save-analysis");
  // Version is judged before length and checksum, so a file of another version is named as such
  // even if the rest is laid out differently.
  Reader version(p + sizeof kMagic, 4);
  const uint32_t v = version.U32();
  if (v != AnalysisFile::kVersion)
    return Fail(error, "it is an analysis file of version " + std::to_string(v) + "; this velmo reads version " +
                           std::to_string(AnalysisFile::kVersion));
  Reader length(p + sizeof kMagic + 4, size - sizeof kMagic - 4);
  const uint64_t declared = length.U64();
  if (!length.ok()) return Fail(error, "it is cut short");
  if (declared != size) {
    return Fail(error, declared > size ? "it is cut short (" + std::to_string(size) + " of its " +
                                             std::to_string(declared) + " bytes)"
                                       : "it has bytes after its end");
  }
  // Below 28 bytes the subtractions that follow would wrap round to huge sizes.
  if (size < kHeadBytes + kChecksumBytes) return Fail(error, "it is cut short");
  const size_t body = size - kChecksumBytes;
  Reader sum(p + body, kChecksumBytes);
  if (sum.U64() != Fnv1a64(p, body)) return Fail(error, "it is damaged (its checksum does not match)");

  Reader in(p + kHeadBytes, body - kHeadBytes);
  if (!ReadIdentity(in, a.source, error) || !ReadSettings(in, a.settings, error)) return false;
  if (!ReadDrawings(in, a.source.frameCount, a.settings.detection, a.drawings, error)) return false;
  if (!ReadCamera(in, a.source.frameCount, a.drawings, a.camera, error)) return false;
  // A matching checksum does not prove the counts fit; bytes left over mean the fields and the
  // length disagree.
  if (in.left() != 0) return Fail(error, "it has bytes after its end");
  return true;
}

}  // namespace speed
