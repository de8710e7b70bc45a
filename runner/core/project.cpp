/*
 * Keeps footage and composition items by id and turns an item and a time into pixels. Render is
 * the centre: for footage it maps the time to a frame number and asks the shared cache for the
 * world, while a composition follows its first layer to the source item or hands that layer to the
 * effect callback. Either way can lead back into Render, so a per-thread stack of composition ids
 * catches a composition that reaches itself.
 */
#include "core/project.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/host_time.h"

namespace velmo {

namespace {

// The compositions being rendered on this thread, outermost first.
thread_local std::vector<int32_t> compsRendering;

// Pushes the id for the length of one render and pops it on every way out, so the stack matches
// the nesting of calls. A copy would pop an id belonging to an outer render.
struct CompRendering {
  explicit CompRendering(int32_t id) { compsRendering.push_back(id); }
  ~CompRendering() { compsRendering.pop_back(); }
  CompRendering(const CompRendering&) = delete;
  CompRendering& operator=(const CompRendering&) = delete;
};

bool IsRenderingHere(int32_t id) {
  return std::find(compsRendering.begin(), compsRendering.end(), id) != compsRendering.end();
}

}  // namespace

double Layer::SourceSeconds(double layerSeconds) const {
  if (!timeRemapping || remapKeys.empty()) return layerSeconds;
  if (layerSeconds <= remapKeys.front().first) return remapKeys.front().second;
  if (layerSeconds >= remapKeys.back().first) return remapKeys.back().second;
  auto next = std::upper_bound(remapKeys.begin(), remapKeys.end(), layerSeconds,
                               [](double t, const auto& key) { return t < key.first; });
  auto prev = std::prev(next);
  const double span = next->first - prev->first;
  if (span <= 0) return prev->second;
  const double f = (layerSeconds - prev->first) / span;
  return prev->second + (next->second - prev->second) * f;
}

double Item::FootageFps() const {
  if (conformFps > 0) return conformFps;
  return footage ? footage->FrameRate().value() : 0.0;
}

// An item with the same id is overwritten. The returned reference stays valid while others are
// added, since map nodes do not move.
Item& Project::AddItem(const Item& item) { return items_[item.id] = item; }

Item& Project::AddFootage(int32_t id, std::shared_ptr<Footage> footage, double conformFps) {
  Item item;
  item.id = id;
  item.type = AEGP_ItemType_FOOTAGE;
  item.name = footage->Name();
  item.width = footage->Width();
  item.height = footage->Height();
  // Moved only after the name and size were read through the pointer; the duration below uses the
  // item's own copy.
  item.footage = std::move(footage);
  item.conformFps = conformFps;
  item.duration = FootageDuration(*item.footage, conformFps).value_or(A_Time{0, 1});
  return AddItem(item);
}

std::optional<A_Time> FootageDuration(const Footage& footage, double conformFps) {
  // A time base that holds whole frames of the rate exactly.
  const Rational rate = footage.FrameRate();
  if (conformFps > 0) {
    // The rate is taken in thousandths: 240 frames at 23.976 become 240000 over 23976, about 10.01
    // seconds.
    return speed::FitTime(int64_t(footage.FrameCount()) * 1000, uint64_t(std::llround(conformFps * 1000.0)));
  }
  if (rate.num > 0 && rate.den > 0) return speed::FitTime(int64_t(footage.FrameCount()) * rate.den, uint64_t(rate.num));
  return A_Time{0, 1};
}

Item& Project::AddComp(int32_t id, int32_t width, int32_t height, A_Time frameDuration,
                       A_Time duration) {
  Item item;
  item.id = id;
  item.type = AEGP_ItemType_COMP;
  item.name = "Comp " + std::to_string(id);
  item.width = width;
  item.height = height;
  item.frameDuration = frameDuration;
  item.duration = duration;
  return AddItem(item);
}

Item* Project::Find(int32_t id) {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : &it->second;
}

const Item* Project::Find(int32_t id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : &it->second;
}

void Project::SetEffectLayer(int32_t compId, int32_t layerIndex) {
  effectComp = compId;
  effectLayer = layerIndex;
  if (Layer* layer = LayerAt(compId, layerIndex)) layer->effect = true;
}

Layer* Project::EffectLayer() { return LayerAt(effectComp, effectLayer); }

// The default effectLayer of -1 ends up as null here. The pointer is into the layers vector, so
// adding a layer to that composition can invalidate it.
Layer* Project::LayerAt(int32_t compId, int32_t index) {
  Item* comp = Find(compId);
  if (!comp || comp->type != AEGP_ItemType_COMP || index < 0 || size_t(index) >= comp->layers.size()) {
    return nullptr;
  }
  return &comp->layers[size_t(index)];
}

// Rounds down: at 24 fps, 0.1 s is 2.4 and shows frame 2. A negative time gives a negative frame,
// which Render refuses.
int64_t Project::FrameAt(const Item& item, double seconds) {
  // A hair of tolerance keeps a time computed at a frame's start on that frame.
  return int64_t(std::floor(seconds * item.FootageFps() + 1e-9));
}

std::shared_ptr<HostWorld> Project::Render(int32_t id, double seconds, AEGP_WorldType type,
                                           int32_t downsampleX, int32_t downsampleY,
                                           std::string& error, const LayerEffect* effect) const {
  const Item* item = Find(id);
  if (!item) {
    error = "no item " + std::to_string(id);
    return nullptr;
  }
  const int32_t dx = std::max(downsampleX, 1), dy = std::max(downsampleY, 1);
  if (item->type == AEGP_ItemType_FOOTAGE && item->footage) {
    const int64_t frame = FrameAt(*item, seconds);
    if (frame < 0 || frame >= item->footage->FrameCount()) {
      error = item->name + ": no frame at " + std::to_string(seconds) + " s";
      return nullptr;
    }
    const std::shared_ptr<Footage>& footage = item->footage;
    // Decoding and conversion sit in the callback, so the cache can skip both for a world it
    // already holds.
    return worlds_->FindOrMake(footage, frame, type, dx, dy, [&](std::string& why) -> std::shared_ptr<HostWorld> {
      auto decoded = footage->Frame(int32_t(frame), why);
      if (!decoded) return nullptr;
      return MakeWorld(*decoded, type, dx, dy);
    }, error);
  }
  if (item->type == AEGP_ItemType_COMP) {
    // Must come before the guard below pushes the id, or every composition would find itself on
    // the stack.
    if (IsRenderingHere(id)) {
      error = item->name + " contains itself";
      return nullptr;
    }
    const CompRendering rendering(id);
    // A composition shows its first layer; outside that layer's source it is transparent.
    const int32_t width = (item->width + dx - 1) / dx, height = (item->height + dy - 1) / dy;
    if (!item->layers.empty() && item->layers[0].sourceItem != 0) {
      const Layer& layer = item->layers[0];
      std::string why;
      // The effect receives the composition time as it stands; only the plain path goes through
      // the remap keys.
      auto world = layer.effect && effect && *effect
                       ? (*effect)(id, 0, seconds, type, dx, dy, why)
                       : Render(layer.sourceItem, layer.SourceSeconds(seconds), type, dx, dy, why,
                                effect);
      // Only a world of exactly the reduced size is shown, rounded up: 1921 pixels at factor 2
      // give 961. A failed source, such as a nested composition that contains itself, leaves this
      // one transparent instead of failing it.
      if (world && world->width() == width && world->height() == height) return world;
    }
    return std::make_unique<HostWorld>(type, width, height);
  }
  error = item->name + " cannot be rendered";
  return nullptr;
}

Project ProjectForFootage(std::shared_ptr<Footage> footage, double conformFps, double compFps) {
  Project project;
  const Item& source = project.AddFootage(1, std::move(footage), conformFps);
  const double sourceFps = source.FootageFps();
  const double fps = compFps > 0 ? compFps : sourceFps;
  // The composition's frame duration in a base that keeps common rates exact.
  A_Time frameDuration{1000, A_u_long(std::lround(fps * 1000.0))};
  const Rational rate = source.footage->FrameRate();
  // With no rate overridden, the footage's own fraction is used: 30000/1001 gives a frame of
  // 1001/30000, where the rounded form would be 1000/29970.
  if (compFps <= 0 && conformFps <= 0 && rate.num > 0) {
    frameDuration = {A_long(rate.den), A_u_long(rate.num)};
  }
  Item& comp = project.AddComp(2, source.width, source.height, frameDuration, source.duration);
  Layer layer;
  layer.sourceItem = 1;
  comp.layers.push_back(layer);
  // Needs the layer already in place: otherwise the ids would be stored but no layer marked, and
  // Render would bypass the effect.
  project.SetEffectLayer(2, 0);
  return project;
}

}  // namespace velmo
