// Recently made worlds of footage frames, shared by later requests for the same frame, type
// and downsample: an output frame asks for the layer's frame and the drawings on either side
// of it, and its neighbours mostly ask for the same ones. Worlds handed out are read-only.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "core/footage.h"
#include "core/growing_capacity.h"
#include "core/host_world.h"

namespace velmo {

class WorldCache {
 public:
  // `budget`: bytes the kept worlds may hold together (the most recent is always kept). The
  // cache starts with room for `kInitialWorlds` worlds and grows when requests come back to
  // worlds it dropped.
  explicit WorldCache(size_t budget) : budget_(budget) {}

  static constexpr size_t kInitialWorlds = 2;
  static constexpr size_t kMaximumWorlds = 256;

  // dx, dy: the downsample factors across and down.
  std::shared_ptr<HostWorld> Find(const Footage* footage, int64_t frame, AEGP_WorldType type,
                                  int32_t dx, int32_t dy);
  void Clear();
  void Insert(std::shared_ptr<Footage> footage, int64_t frame, AEGP_WorldType type, int32_t dx,
              int32_t dy, std::shared_ptr<HostWorld> world);

 private:
  struct Key {
    const Footage* footage;
    int64_t frame;
    AEGP_WorldType type;
    int32_t dx;
    int32_t dy;
    bool operator==(const Key&) const = default;
  };
  struct Entry {
    std::shared_ptr<Footage> footage;  // kept alive, so that its address names only it
    Key key;
    size_t bytes;
    std::shared_ptr<HostWorld> world;
  };

  std::mutex mutex_;
  size_t budget_;
  size_t bytes_ = 0;
  GrowingCapacity<Key> capacity_{kInitialWorlds, kMaximumWorlds};
  std::list<Entry> entries_;  // most recent first
};

}  // namespace velmo
