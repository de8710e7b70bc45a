/*
 * Turns one frame's gray and colour thumbnails into a single byte record and back without loss.
 * Encoding splits the colour into three difference planes, replaces each plane's pixels by
 * zigzagged residuals, and packs those in blocks behind a table of block widths; decoding runs the
 * same steps backwards. The planes follow one another in a fixed order with no lengths stored, so
 * both directions must walk them alike. As soon as coding stops paying, the encoder falls back to
 * a plain copy, and the record's first byte tells the decoder which form it has.
 */
#include "analysis/thumbnail_codec.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace speed {

namespace {

enum RecordKind : uint8_t { kRaw = 0, kCoded = 1 };

constexpr size_t kBlock = 8;  // residuals packed at one width: a block of width b is b bytes
constexpr size_t kColorPlane = size_t(kColorWidth) * kColorHeight;

// For a 160 x 90 plane: 14,400 residuals, 1,800 blocks and 900 bytes of widths.
struct Plane {
  size_t width;
  size_t height;
  constexpr size_t Size() const { return width * height; }
  constexpr size_t Blocks() const { return Size() / kBlock; }
  constexpr size_t WidthBytes() const { return (Blocks() + 1) / 2; }  // two 4-bit widths a byte
};
constexpr Plane kGrayPlane{size_t(kGrayWidth), size_t(kGrayHeight)};
constexpr Plane kChromaPlane{size_t(kColorWidth), size_t(kColorHeight)};
// Blocks() rounds down, so a plane that did not divide evenly would lose its last pixels.
static_assert(kGrayPlane.Size() % kBlock == 0 && kChromaPlane.Size() % kBlock == 0);

// Folds the sign into the lowest bit so that small differences of either sign need few bits: 0,
// -1, 1, -2 become 0, 1, 2, 3, and -128 becomes 255.
inline uint8_t ZigZag(uint8_t residual) {
  const int8_t r = int8_t(residual);
  return uint8_t((uint8_t(r) << 1) ^ uint8_t(r >> 7));
}

inline uint8_t UnZigZag(uint8_t z) { return uint8_t((z >> 1) ^ uint8_t(0 - (z & 1))); }

// The residuals of a plane against the row above; the first row against its left neighbour.
void Residuals(const uint8_t* pixels, Plane plane, uint8_t* z) {
  z[0] = ZigZag(pixels[0]);
  for (size_t x = 1; x < plane.width; ++x) z[x] = ZigZag(uint8_t(pixels[x] - pixels[x - 1]));
  // Differences wrap modulo 256 and the decoder's sums wrap the same way, so no ninth bit is
  // needed.
  for (size_t i = plane.width; i < plane.Size(); ++i) z[i] = ZigZag(uint8_t(pixels[i] - pixels[i - plane.width]));
}

// Inverts Residuals. The first row must be rebuilt from left to right and the rows from top to
// bottom, because each pixel is added to one already restored.
void Reconstruct(const uint8_t* z, Plane plane, uint8_t* pixels) {
  pixels[0] = UnZigZag(z[0]);
  for (size_t x = 1; x < plane.width; ++x) pixels[x] = uint8_t(pixels[x - 1] + UnZigZag(z[x]));
  for (size_t y = 1; y < plane.height; ++y) {
    uint8_t* row = pixels + y * plane.width;
    const uint8_t* above = row - plane.width;
    const uint8_t* in = z + y * plane.width;
    for (size_t x = 0; x < plane.width; ++x) row[x] = uint8_t(above[x] + UnZigZag(in[x]));
  }
}

// Appends the plane's widths, then its blocks; false when the record would pass `limit` bytes.
bool EncodePlane(const uint8_t* pixels, Plane plane, std::vector<uint8_t>& z, std::vector<uint8_t>& out,
                 size_t limit) {
  z.resize(plane.Size());
  Residuals(pixels, plane, z.data());
  // Kept as an index, not a pointer, because the appends below may move the buffer.
  const size_t widthsAt = out.size();
  // The widths must start at zero, since each 4-bit half is ORed in.
  out.resize(widthsAt + plane.WidthBytes(), 0);
  for (size_t b = 0; b < plane.Blocks(); ++b) {
    const uint8_t* block = &z[b * kBlock];
    // The OR of the eight values has the same highest bit as the largest of them: with a largest
    // value of 5 the width is 3 and the block takes 3 bytes. A block of zeros has width 0 and adds
    // no bytes.
    uint8_t all = 0;
    for (size_t j = 0; j < kBlock; ++j) all |= block[j];
    const uint32_t width = uint32_t(std::bit_width(all));
    out[widthsAt + b / 2] |= uint8_t(width << (4 * (b % 2)));
    uint64_t word = 0;
    for (size_t j = 0; j < kBlock; ++j) word |= uint64_t(block[j]) << (j * width);
    // Written low byte first whatever the machine's byte order.
    for (uint32_t k = 0; k < width; ++k) out.push_back(uint8_t(word >> (8 * k)));
    if (out.size() > limit) return false;
  }
  return true;
}

// Reads one plane from record[at, size), moving `at` past it.
bool DecodePlane(const uint8_t* record, size_t size, size_t& at, Plane plane, std::vector<uint8_t>& z,
                 uint8_t* pixels) {
  // Relies on at <= size, which every step here keeps; otherwise the unsigned subtraction would
  // wrap.
  if (size - at < plane.WidthBytes()) return false;
  const uint8_t* widths = record + at;
  at += plane.WidthBytes();
  z.resize(plane.Size());
  for (size_t b = 0; b < plane.Blocks(); ++b) {
    const uint32_t width = (widths[b / 2] >> (4 * (b % 2))) & 0xF;
    // Four bits can hold up to 15, but a residual has at most 8 bits.
    if (width > 8 || size - at < width) return false;
    uint64_t word = 0;
    // Loads eight bytes even for a narrower block, as the mask drops the surplus. Near the
    // record's end, where eight bytes no longer remain, the bytes are gathered singly.
    if (std::endian::native == std::endian::little && size - at >= 8) {
      std::memcpy(&word, record + at, 8);
    } else {
      for (uint32_t k = 0; k < width; ++k) word |= uint64_t(record[at + k]) << (8 * k);
    }
    at += width;
    const uint64_t mask = (uint64_t(1) << width) - 1;
    uint8_t* block = &z[b * kBlock];
    for (size_t j = 0; j < kBlock; ++j) block[j] = uint8_t((word >> (j * width)) & mask);
  }
  // The unused half of an odd last widths byte is zero, as the encoder leaves it.
  if (plane.Blocks() % 2 == 1 && (widths[plane.Blocks() / 2] >> 4) != 0) return false;
  Reconstruct(z.data(), plane, pixels);
  return true;
}

// Green, red - green and blue - green, one plane after another: the colour channels of
// animation move together, their differences are mostly flat.
void SplitColor(const ColorThumbnail& color, std::vector<uint8_t>& planes) {
  planes.resize(kColorSize);
  for (size_t i = 0; i < kColorPlane; ++i) {
    const uint8_t r = color[3 * i], g = color[3 * i + 1], b = color[3 * i + 2];
    planes[i] = g;
    planes[kColorPlane + i] = uint8_t(r - g);
    planes[2 * kColorPlane + i] = uint8_t(b - g);
  }
}

// Undoes SplitColor modulo 256: red 10 over green 200 is stored as 66, and 66 + 200 wraps back to
// 10.
void JoinColor(const std::vector<uint8_t>& planes, ColorThumbnail& color) {
  color.resize(kColorSize);
  for (size_t i = 0; i < kColorPlane; ++i) {
    const uint8_t g = planes[i];
    color[3 * i] = uint8_t(planes[kColorPlane + i] + g);
    color[3 * i + 1] = g;
    color[3 * i + 2] = uint8_t(planes[2 * kColorPlane + i] + g);
  }
}

std::vector<uint8_t> RawRecord(const GrayThumbnail& gray, const ColorThumbnail& color) {
  std::vector<uint8_t> record;
  record.reserve(1 + kThumbnailBytesPerFrame);
  record.push_back(kRaw);
  record.insert(record.end(), gray.begin(), gray.end());
  record.insert(record.end(), color.begin(), color.end());
  return record;
}

}  // namespace

std::vector<uint8_t> EncodeThumbnails(const GrayThumbnail& gray, const ColorThumbnail& color) {
  assert(gray.size() == kGraySize && color.size() == kColorSize);
  std::vector<uint8_t> record;
  record.reserve(1 + kThumbnailBytesPerFrame + 8);
  record.push_back(kCoded);
  std::vector<uint8_t> z, planes;
  // The limit is one byte below a raw record's size, so a coded record that is kept is strictly
  // smaller than the raw one.
  bool shrinks = EncodePlane(gray.data(), kGrayPlane, z, record, kThumbnailBytesPerFrame);
  SplitColor(color, planes);
  for (size_t p = 0; p < 3 && shrinks; ++p) {
    shrinks = EncodePlane(planes.data() + p * kColorPlane, kChromaPlane, z, record, kThumbnailBytesPerFrame);
  }
  if (!shrinks) return RawRecord(gray, color);
  return record;
}

bool DecodeThumbnails(const uint8_t* record, size_t size, GrayThumbnail& gray, ColorThumbnail& color) {
  if (size == 0) return false;
  if (record[0] == kRaw) {
    if (size != 1 + kThumbnailBytesPerFrame) return false;
    gray.assign(record + 1, record + 1 + kGraySize);
    color.assign(record + 1 + kGraySize, record + size);
    return true;
  }
  if (record[0] != kCoded) return false;
  size_t at = 1;
  // DecodePlane writes through a bare pointer, so the planes need their full size beforehand.
  std::vector<uint8_t> z, planes(kColorSize);
  gray.resize(kGraySize);
  if (!DecodePlane(record, size, at, kGrayPlane, z, gray.data())) return false;
  for (size_t p = 0; p < 3; ++p) {
    if (!DecodePlane(record, size, at, kChromaPlane, z, planes.data() + p * kColorPlane)) return false;
  }
  // Bytes left over after the last plane mean the record is not one the encoder made.
  if (at != size) return false;
  JoinColor(planes, color);
  return true;
}

}  // namespace speed
