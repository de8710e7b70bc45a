// What the host shows the effect: footage and composition items, the layer the effect is
// applied to (its time stretch and time remapping), and the project's working space.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/footage.h"
#include "core/host_world.h"
#include "core/world_cache.h"
#include "hostapi/suites.h"

namespace velmo {

struct Layer {
  int32_t sourceItem = 0;  // item id; 0 = the layer has no source
  double stretch = 1.0;    // layer time = composition time x stretch (the layer's speed)
  // Time remapping: linear keys from layer seconds to source seconds.
  bool timeRemapping = false;
  std::vector<std::pair<double, double>> remapKeys;
  bool effect = false;  // the layer carries the effect: rendering its composition runs it

  // The source time shown at a layer time: the remapped time when remapping is on.
  double SourceSeconds(double layerSeconds) const;
};

struct Item {
  int32_t id = 0;
  AEGP_ItemType type = AEGP_ItemType_NONE;
  std::string name;
  int32_t width = 0;
  int32_t height = 0;
  A_Time duration{0, 1};
  // Footage items
  std::shared_ptr<Footage> footage;
  double conformFps = 0.0;  // 0 = the footage's own rate
  // Composition items
  A_Time frameDuration{1, 24};
  std::vector<Layer> layers;  // layers[0] is what the composition shows as a source

  double FootageFps() const;
};

// Renders layer `layerIndex` of composition `compId` through the effect at composition time
// `seconds`, as a whole layer frame; null with a reason when it cannot.
using LayerEffect = std::function<std::shared_ptr<HostWorld>(
    int32_t compId, int32_t layerIndex, double seconds, AEGP_WorldType type, int32_t downsampleX,
    int32_t downsampleY, std::string& error)>;

class Project {
 public:
  // Adds a footage item whose duration is its frame count at its (conformed) rate.
  Item& AddFootage(int32_t id, std::shared_ptr<Footage> footage, double conformFps = 0.0);
  Item& AddComp(int32_t id, int32_t width, int32_t height, A_Time frameDuration, A_Time duration);
  Item& AddItem(const Item& item);
  Item* Find(int32_t id);
  const Item* Find(int32_t id) const;

  // The layer the effect is applied to: layer `layerIndex` of composition `compId`, marked
  // as carrying the effect. Commands without a layer of their own apply to it.
  void SetEffectLayer(int32_t compId, int32_t layerIndex);
  int32_t effectComp = 0;
  int32_t effectLayer = -1;  // -1 = the effect is on no layer
  Layer* EffectLayer();
  // Layer `index` of composition `compId`; null when there is none.
  Layer* LayerAt(int32_t compId, int32_t index);

  // Working space: gamma-encoded (approximate gamma 2.2) or linear light (1.0).
  float workingSpaceGamma = 2.2f;

  // Renders item `id` at `seconds` into a world; null with a reason when there is nothing to
  // render there or a frame cannot be decoded. Worlds of footage frames may be shared with
  // other requests for the same frame: callers only read them. A composition whose shown
  // layer carries the effect shows it through `effect` (when given) on the calling thread; a
  // composition asked for inside its own render on the same thread cannot be rendered.
  std::shared_ptr<HostWorld> Render(int32_t id, double seconds, AEGP_WorldType type,
                                    int32_t downsampleX, int32_t downsampleY,
                                    std::string& error, const LayerEffect* effect = nullptr) const;
  // The same at one factor on both axes.
  std::shared_ptr<HostWorld> Render(int32_t id, double seconds, AEGP_WorldType type,
                                    int32_t downsample, std::string& error,
                                    const LayerEffect* effect = nullptr) const {
    return Render(id, seconds, type, downsample, downsample, error, effect);
  }

  // Drops the shared worlds, so that the next requests render again (after footage changed).
  void ForgetWorlds() const { worlds_->Clear(); }

  // The footage frame shown at `seconds`: the frame whose interval holds the time.
  static int64_t FrameAt(const Item& footageItem, double seconds);

 private:
  std::map<int32_t, Item> items_;
  // Copies of a project share it: it is keyed by the footage, not by item ids. Output frames
  // rendered at once ask for nearby source frames, so a few full-size worlds are enough.
  std::shared_ptr<WorldCache> worlds_ = std::make_shared<WorldCache>(size_t(32) << 20);
};

// The duration of footage read at its own rate or at `conformFps`, in a time base that holds
// whole frames of the rate exactly while the value fits (see FitTime); nothing when no host
// time can hold it. {0, 1} for footage without a rate.
std::optional<A_Time> FootageDuration(const Footage& footage, double conformFps);

// Builds a project for one footage file the way `velmo` does: a composition of the footage's
// size and rate (or `compFps`), one layer showing the footage, the effect on that layer.
// Footage gets item id 1, the composition id 2.
Project ProjectForFootage(std::shared_ptr<Footage> footage, double conformFps = 0.0,
                          double compFps = 0.0);

}  // namespace velmo
