// Recently made worlds of footage frames, shared by later requests for the same frame, type
// and downsample: an output frame asks for the layer's frame and the drawings on either side
// of it, and its neighbours mostly ask for the same ones. Worlds handed out are read-only, so
// a world that some request still holds is handed to the next one that asks for it too, kept
// or not, and a world that one thread is making is waited for by the others rather than made
// again: render threads working on neighbouring frames share their drawings. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

  // Makes a world, or returns null with a one-line reason.
  using Maker = std::function<std::shared_ptr<HostWorld>(std::string& error)>;

  // dx, dy: the downsample factors across and down.
  std::shared_ptr<HostWorld> Find(const Footage* footage, int64_t frame, AEGP_WorldType type,
                                  int32_t dx, int32_t dy);
  // The world found, or the one another thread is making (waited for), or else the one `make`
  // makes, kept; null with `error` when `make` fails.
  std::shared_ptr<HostWorld> FindOrMake(const std::shared_ptr<Footage>& footage, int64_t frame,
                                        AEGP_WorldType type, int32_t dx, int32_t dy, const Maker& make,
                                        std::string& error);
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
  // A world handed out, found again while anyone holds it.
  struct Handed {
    std::shared_ptr<Footage> footage;
    Key key;
    std::weak_ptr<HostWorld> world;
  };

  // With mutex_ held.
  std::shared_ptr<HostWorld> FindLocked(const Key& key);
  void InsertLocked(std::shared_ptr<Footage> footage, const Key& key, std::shared_ptr<HostWorld> world);
  void NoteHanded(const std::shared_ptr<Footage>& footage, const Key& key, const std::shared_ptr<HostWorld>& world);

  std::mutex mutex_;
  std::condition_variable made_;  // a world being made is done (or failed)
  size_t budget_;
  size_t bytes_ = 0;
  GrowingCapacity<Key> capacity_{kInitialWorlds, kMaximumWorlds};
  std::list<Entry> entries_;  // most recent first
  std::vector<Handed> handed_;
  std::vector<Key> making_;  // worlds a thread is making now
};

}  // namespace velmo
