// Images the host hands to the effect: ARGB worlds of 8 bpc, 16 bpc (0..32,768) or 32-bit
// float, with padded rows so that no code can assume tight rows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/footage.h"
#include "core/world_memory.h"
#include "hostapi/effect.h"
#include "hostapi/suites.h"

namespace velmo {

class HostWorld {
 public:
  // A zero-filled world; throws std::bad_alloc when it cannot be allocated.
  HostWorld(AEGP_WorldType type, int32_t width, int32_t height);
  // A world whose pixels the caller writes in full: only the row padding is zeroed.
  static std::unique_ptr<HostWorld> ForOverwrite(AEGP_WorldType type, int32_t width, int32_t height);

  AEGP_WorldType type() const { return type_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint32_t rowBytes() const { return rowBytes_; }
  uint8_t* base() { return data_.get(); }
  const uint8_t* base() const { return data_.get(); }
  uint8_t* Row(int32_t y) { return data_.get() + size_t(y) * rowBytes_; }
  const uint8_t* Row(int32_t y) const { return data_.get() + size_t(y) * rowBytes_; }
  PF_PixelFormat PixelFormat() const;
  static size_t PixelBytes(AEGP_WorldType type);

  // The effect's view of this world.
  PF_EffectWorld& Effect() { return effect_; }

 private:
  HostWorld(AEGP_WorldType type, int32_t width, int32_t height, bool zeroed);

  AEGP_WorldType type_;
  int32_t width_;
  int32_t height_;
  uint32_t rowBytes_;
  WorldMemory::Block data_;
  PF_EffectWorld effect_{};
};

// Bytes of padding at the end of every row.
constexpr uint32_t kRowPadding = 64;

// Renders a decoded frame into a world at downsample `d`: ceil(w/d) by ceil(h/d) pixels, each
// the mean of its d x d block (partial blocks average what they have), converted once.
std::unique_ptr<HostWorld> MakeWorld(const DecodedFrame& frame, AEGP_WorldType type, int32_t d);
// The same with blocks of dx columns by dy rows: ceil(w/dx) by ceil(h/dy) pixels.
std::unique_ptr<HostWorld> MakeWorld(const DecodedFrame& frame, AEGP_WorldType type, int32_t dx,
                                     int32_t dy);

}  // namespace velmo
