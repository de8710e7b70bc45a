/*
 * Serves the AEGP calls an effect makes: suite functions resolve handles through the AegpHost of
 * the current Host and reply with an error code. Item, composition and layer tokens are computed
 * from ids and need no release, while options, receipts, worlds, streams and profiles get serial
 * tokens kept in maps under one mutex until given back. A render runs from NewFromItem through the
 * setters and RenderAndCheckoutFrame to GetReceiptWorld, the world getters and CheckinFrame.
 * Failures can also be chosen, through HostCallFails and the fault flags.
 */
#include "core/aegp_host.h"

#include <functional>

#include "analysis/source_info.h"
#include "core/host.h"
#include "core/host_calls.h"

using namespace speed;

namespace velmo {
namespace {

// Token tags keep handles of different kinds apart; the low bits carry an id or a serial.
constexpr uintptr_t kItemTag = uintptr_t(0x11) << 48;
constexpr uintptr_t kCompTag = uintptr_t(0x12) << 48;
constexpr uintptr_t kLayerTag = uintptr_t(0x13) << 48;
constexpr uintptr_t kOptionsTag = uintptr_t(0x21) << 48;
constexpr uintptr_t kReceiptTag = uintptr_t(0x22) << 48;
constexpr uintptr_t kWorldTag = uintptr_t(0x23) << 48;
constexpr uintptr_t kStreamTag = uintptr_t(0x24) << 48;
constexpr uintptr_t kProfileTag = uintptr_t(0x25) << 48;
// The top 16 bits name the kind and the lower 48 carry the payload, so a composition token passed
// as an item fails the mask test.
constexpr uintptr_t kTagMask = uintptr_t(0xFFFF) << 48;

AegpHost* Aegp() {
  Host* host = Host::Current();
  return host ? &host->aegp() : nullptr;
}

// Handles are numbers dressed as pointers: they are compared and looked up, and must not be
// dereferenced.
template <class H>
uintptr_t Token(H handle) {
  return reinterpret_cast<uintptr_t>(handle);
}
template <class H>
H Handle(uintptr_t token) {
  return reinterpret_cast<H>(token);
}

// ---- AEGP PF Interface Suite 1 ----
A_Err GetEffectLayer(PF_ProgPtr effect_ref, AEGP_LayerH* layer) {
  // The chosen failure is tested before the arguments, so it returns with the output not written;
  // calls that give a handle back also ask first but report it last.
  if (HostCallFails("AEGP_GetEffectLayer")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  if (!a || !layer) return A_Err_PARAMETER;
  *layer = nullptr;
  int32_t comp = 0, index = -1;
  // An unknown effect reference is A_Err_PARAMETER, whereas a layer the project does not have at
  // that place is A_Err_GENERIC. Both leave the output null.
  if (!Host::Current()->CallLayer(effect_ref, comp, index)) return A_Err_PARAMETER;
  if (!a->project().LayerAt(comp, index)) return A_Err_GENERIC;
  *layer = Handle<AEGP_LayerH>(AegpHost::LayerToken(comp, index));
  return A_Err_NONE;
}

// ---- AEGP Layer Suite 15 ----
A_Err GetLayerSourceItem(AEGP_LayerH layerH, AEGP_ItemH* item) {
  if (HostCallFails("AEGP_GetLayerSourceItem")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  Layer* layer = a ? a->LayerFromToken(Token(layerH)) : nullptr;
  // A layer without a source, or whose source id is not in the project, is a success with a null
  // item.
  if (!layer || !item) return A_Err_PARAMETER;
  *item = layer->sourceItem && a->project().Find(layer->sourceItem)
              ? Handle<AEGP_ItemH>(AegpHost::ItemToken(layer->sourceItem))
              : nullptr;
  return A_Err_NONE;
}

A_Err GetLayerParentComp(AEGP_LayerH layerH, AEGP_CompH* comp) {
  if (HostCallFails("AEGP_GetLayerParentComp")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  int32_t compId = 0;
  if (!a || !comp || !a->LayerFromToken(Token(layerH), &compId)) return A_Err_PARAMETER;
  *comp = Handle<AEGP_CompH>(AegpHost::CompToken(compId));
  return A_Err_NONE;
}

A_Err GetLayerFlags(AEGP_LayerH layerH, AEGP_LayerFlags* flags) {
  if (HostCallFails("AEGP_GetLayerFlags")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  Layer* layer = a ? a->LayerFromToken(Token(layerH)) : nullptr;
  if (!layer || !flags) return A_Err_PARAMETER;
  *flags = AEGP_LayerFlag_VIDEO_ACTIVE | (layer->timeRemapping ? AEGP_LayerFlag_TIME_REMAPPING : 0);
  return A_Err_NONE;
}

// ---- AEGP Item Suite 14 ----
A_Err GetItemType(AEGP_ItemH itemH, AEGP_ItemType* type) {
  if (HostCallFails("AEGP_GetItemType")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  Item* item = a ? a->ItemFromToken(Token(itemH)) : nullptr;
  if (!item || !type) return A_Err_PARAMETER;
  *type = item->type;
  return A_Err_NONE;
}

A_Err GetItemID(AEGP_ItemH itemH, A_long* id) {
  if (HostCallFails("AEGP_GetItemID")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  Item* item = a ? a->ItemFromToken(Token(itemH)) : nullptr;
  if (!item || !id) return A_Err_PARAMETER;
  *id = item->id;
  return A_Err_NONE;
}

A_Err GetItemDimensions(AEGP_ItemH itemH, A_long* width, A_long* height) {
  if (HostCallFails("AEGP_GetItemDimensions")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  Item* item = a ? a->ItemFromToken(Token(itemH)) : nullptr;
  if (!item || !width || !height) return A_Err_PARAMETER;
  *width = item->width;
  *height = item->height;
  return A_Err_NONE;
}

A_Err GetItemDuration(AEGP_ItemH itemH, A_Time* duration) {
  if (HostCallFails("AEGP_GetItemDuration")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  Item* item = a ? a->ItemFromToken(Token(itemH)) : nullptr;
  if (!item || !duration) return A_Err_PARAMETER;
  *duration = item->duration;
  return A_Err_NONE;
}

// ---- AEGP Comp Suite 27 ----
A_Err GetCompFromItem(AEGP_ItemH itemH, AEGP_CompH* comp) {
  if (HostCallFails("AEGP_GetCompFromItem")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  Item* item = a ? a->ItemFromToken(Token(itemH)) : nullptr;
  // An item that is not a composition is no error here: the call succeeds with a null handle, so
  // callers have to test the handle as well as the code.
  if (!item || !comp) return A_Err_PARAMETER;
  *comp = item->type == AEGP_ItemType_COMP ? Handle<AEGP_CompH>(AegpHost::CompToken(item->id)) : nullptr;
  return A_Err_NONE;
}

A_Err GetCompFrameDuration(AEGP_CompH compH, A_Time* duration) {
  if (HostCallFails("AEGP_GetCompFrameDuration")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  Item* comp = a ? a->CompFromToken(Token(compH)) : nullptr;
  if (!comp || !duration) return A_Err_PARAMETER;
  *duration = comp->frameDuration;
  return A_Err_NONE;
}

// ---- AEGP Footage Suite 11 ----
A_Err GetFootageInterpretation(AEGP_ItemH itemH, A_Boolean, AEGP_FootageInterp* interp) {
  if (HostCallFails("AEGP_GetFootageInterpretation")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  Item* item = a ? a->ItemFromToken(Token(itemH)) : nullptr;
  if (!item || !interp || item->type != AEGP_ItemType_FOOTAGE) return A_Err_PARAMETER;
  *interp = AegpHost::InterpretationOf(*item);
  return A_Err_NONE;
}

// ---- AEGP Stream Suite 11 ----
A_Err GetNewLayerStream(AEGP_PluginID, AEGP_LayerH layerH, AEGP_LayerStream which,
                        AEGP_StreamRefH* stream) {
  if (HostCallFails("AEGP_GetNewLayerStream")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  int32_t compId = 0, index = -1;
  if (!a || !stream) return A_Err_PARAMETER;
  *stream = nullptr;
  // Time remapping is the one layer stream served. The arguments are judged before the fault flag,
  // so a bad call answers A_Err_PARAMETER even while streamFails is set.
  if (!a->LayerFromToken(Token(layerH), &compId, &index) || which != AEGP_LayerStream_TIME_REMAP) {
    return A_Err_PARAMETER;
  }
  if (a->faults().streamFails) return A_Err_GENERIC;
  *stream = Handle<AEGP_StreamRefH>(a->AddStream({compId, index}));
  return A_Err_NONE;
}

A_Err GetNewStreamValue(AEGP_PluginID, AEGP_StreamRefH streamH, AEGP_LTimeMode,
                        const A_Time* time, A_Boolean, AEGP_StreamValue* value) {
  if (HostCallFails("AEGP_GetNewStreamValue")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  AegpHost::Stream* s = a ? a->StreamFromToken(Token(streamH)) : nullptr;
  if (!s || !time || !value || time->scale == 0) return A_Err_PARAMETER;
  if (a->faults().streamValueFails) return A_Err_GENERIC;
  // The stream holds only a composition id and a layer index, so the layer is looked up again for
  // each value; an index past the current list is refused instead of read.
  Item* comp = a->project().Find(s->comp);
  if (!comp || s->layer < 0 || size_t(s->layer) >= comp->layers.size()) return A_Err_PARAMETER;
  value->streamH = streamH;
  // The value is source time in seconds: a time of 12 at scale 24 enters SourceSeconds as 0.5. The
  // zero-scale test above keeps that division defined.
  value->val.one_d = comp->layers[size_t(s->layer)].SourceSeconds(Seconds(*time));
  a->liveStreamValues_.fetch_add(1);
  return A_Err_NONE;
}

// What a give-back call answers: it took the handle back (or refused a bad one) before a
// failure chosen for it is reported.
A_Err GivenBack(bool fails, bool taken) {
  if (!taken) return A_Err_PARAMETER;
  return fails ? A_Err_GENERIC : A_Err_NONE;
}

A_Err DisposeStreamValue(AEGP_StreamValue* value) {
  const bool fails = HostCallFails("AEGP_DisposeStreamValue");
  AegpHost* a = Aegp();
  // A value is recognised by its stream, so it has to be disposed of before the stream is.
  // Clearing the handle afterwards makes a second disposal fail here instead of lowering the count
  // twice.
  if (!a || !value || !a->StreamFromToken(Token(value->streamH))) return A_Err_PARAMETER;
  value->streamH = nullptr;
  a->liveStreamValues_.fetch_sub(1);
  return GivenBack(fails, true);
}

A_Err DisposeStream(AEGP_StreamRefH streamH) {
  const bool fails = HostCallFails("AEGP_DisposeStream");
  AegpHost* a = Aegp();
  return GivenBack(fails, a && a->DisposeStream(Token(streamH)));
}

// ---- PF Color Settings Suite 7 ----
A_Err GetNewWorkingSpaceColorProfile(AEGP_PluginID, AEGP_CompH compH, AEGP_ColorProfileP* profile) {
  if (HostCallFails("AEGP_GetNewWorkingSpaceColorProfile")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  // The composition only has to be valid: the gamma comes from the project and is stored by value,
  // so a later change of the project does not alter a profile already given out.
  if (!a || !profile || !a->CompFromToken(Token(compH))) return A_Err_PARAMETER;
  *profile = nullptr;
  if (a->faults().colorProfileFails) return A_Err_GENERIC;
  *profile = Handle<AEGP_ColorProfileP>(a->AddProfile(a->project().workingSpaceGamma));
  return A_Err_NONE;
}

A_Err GetColorProfileApproximateGamma(AEGP_ConstColorProfileP profile, A_FpShort* gamma) {
  if (HostCallFails("AEGP_GetColorProfileApproximateGamma")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  return a && gamma && a->ProfileGamma(Token(profile), gamma) ? A_Err_NONE : A_Err_PARAMETER;
}

A_Err DisposeColorProfile(AEGP_ColorProfileP profile) {
  const bool fails = HostCallFails("AEGP_DisposeColorProfile");
  AegpHost* a = Aegp();
  return GivenBack(fails, a && a->DisposeProfile(Token(profile)));
}

// ---- AEGP Render Options Suite 4 ----
A_Err NewFromItem(AEGP_PluginID id, AEGP_ItemH itemH, AEGP_RenderOptionsH* options) {
  if (HostCallFails("AEGP_NewFromItem")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  if (!a || !options) return A_Err_PARAMETER;
  *options = nullptr;
  Item* item = a->ItemFromToken(Token(itemH));
  // A zero plug-in id is refused along with an unknown item. Fresh options start at time 0, 8 bits
  // and no downsampling until the setters change them.
  if (!item || id == 0) return A_Err_PARAMETER;
  if (a->faults().newFromItemFails) return A_Err_GENERIC;
  AegpHost::Options o;
  o.item = item->id;
  *options = Handle<AEGP_RenderOptionsH>(a->AddOptions(o));
  return A_Err_NONE;
}

// Common end of the setters: f edits the stored options in place while the mutex is held, and an
// unknown handle gives A_Err_PARAMETER without running it.
template <class F>
A_Err Set(AEGP_RenderOptionsH options, F&& f) {
  AegpHost* a = Aegp();
  return a && a->WithOptions(Token(options), f) ? A_Err_NONE : A_Err_PARAMETER;
}
// A time with no scale has no meaning: refused rather than read as zero.
A_Err SetTime(AEGP_RenderOptionsH o, A_Time t) {
  if (HostCallFails("AEGP_SetTime")) return A_Err_GENERIC;
  if (t.scale == 0) return A_Err_PARAMETER;
  return Set(o, [&](AegpHost::Options& x) { x.time = t; });
}
A_Err SetTimeStep(AEGP_RenderOptionsH o, A_Time t) {
  if (HostCallFails("AEGP_SetTimeStep")) return A_Err_GENERIC;
  if (t.scale == 0) return A_Err_PARAMETER;
  return Set(o, [&](AegpHost::Options& x) { x.timeStep = t; });
}
A_Err SetWorldType(AEGP_RenderOptionsH o, AEGP_WorldType type) {
  if (HostCallFails("AEGP_SetWorldType")) return A_Err_GENERIC;
  if (type < AEGP_WorldType_8 || type > AEGP_WorldType_32) return A_Err_PARAMETER;
  return Set(o, [&](AegpHost::Options& x) { x.worldType = type; });
}
A_Err SetDownsampleFactor(AEGP_RenderOptionsH o, A_short x, A_short y) {
  if (HostCallFails("AEGP_SetDownsampleFactor")) return A_Err_GENERIC;
  if (x < 1 || y < 1) return A_Err_PARAMETER;
  return Set(o, [&](AegpHost::Options& opts) {
    opts.downsampleX = x;
    opts.downsampleY = y;
  });
}
A_Err DisposeOptions(AEGP_RenderOptionsH o) {
  const bool fails = HostCallFails("AEGP_Dispose");
  AegpHost* a = Aegp();
  return GivenBack(fails, a && a->DisposeOptions(Token(o)));
}

// ---- AEGP Render Suite 8 ----
A_Err RenderAndCheckoutFrame(AEGP_RenderOptionsH options, AEGP_CancelFunc, void*,
                             AEGP_FrameReceiptH* receipt) {
  if (HostCallFails("AEGP_RenderAndCheckoutFrame")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  if (!a || !receipt) return A_Err_PARAMETER;
  *receipt = nullptr;
  uintptr_t token = 0;
  // The render finishes inside this call, and the cancel function is not consulted. On error the
  // token is still 0 and the receipt stays null; the code is passed on as RenderFrame gave it.
  const A_Err err = a->RenderFrame(Token(options), &token);
  if (!err) *receipt = Handle<AEGP_FrameReceiptH>(token);
  return err;
}

A_Err GetReceiptWorld(AEGP_FrameReceiptH receipt, AEGP_WorldH* world) {
  if (HostCallFails("AEGP_GetReceiptWorld")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  if (!a || !world) return A_Err_PARAMETER;
  *world = nullptr;
  uintptr_t token = 0;
  // The receipt is checked before the fault flag. The world handle belongs to the receipt and
  // stops resolving once that is checked in, so it has no dispose call of its own.
  if (!a->ReceiptWorld(Token(receipt), &token)) return A_Err_PARAMETER;
  if (a->faults().receiptWithoutWorld) return A_Err_GENERIC;
  *world = Handle<AEGP_WorldH>(token);
  return A_Err_NONE;
}

A_Err CheckinFrame(AEGP_FrameReceiptH receipt) {
  const bool fails = HostCallFails("AEGP_CheckinFrame");
  AegpHost* a = Aegp();
  return GivenBack(fails, a && a->CheckinReceipt(Token(receipt)));
}

// ---- AEGP World Suite 3 ----
A_Err WorldSize(AEGP_WorldH worldH, A_long* width, A_long* height) {
  if (HostCallFails("AEGP_GetSize")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  HostWorld* w = a ? a->WorldFromToken(Token(worldH)) : nullptr;
  if (!w || !width || !height) return A_Err_PARAMETER;
  // Only worlds of the output depths: the analysis reduction reads every row it is told of.
  const bool huge = Host::Current()->faults().hugeWorlds && w->type() != AEGP_WorldType_16;
  *width = huge ? 1000000 : w->width();
  *height = huge ? 1000000 : w->height();
  return A_Err_NONE;
}
A_Err WorldRowBytes(AEGP_WorldH worldH, A_u_long* rowBytes) {
  if (HostCallFails("AEGP_GetRowBytes")) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  HostWorld* w = a ? a->WorldFromToken(Token(worldH)) : nullptr;
  if (!w || !rowBytes) return A_Err_PARAMETER;
  *rowBytes = w->rowBytes();
  return A_Err_NONE;
}
// A world's base address is given only for the pixel type it holds.
template <class P>
A_Err WorldBase(const char* site, AEGP_WorldH worldH, AEGP_WorldType type, P** base) {
  if (HostCallFails(site)) return A_Err_GENERIC;
  AegpHost* a = Aegp();
  HostWorld* w = a ? a->WorldFromToken(Token(worldH)) : nullptr;
  if (!w || !base) return A_Err_PARAMETER;
  *base = nullptr;
  if (w->type() != type) return A_Err_PARAMETER;
  *base = reinterpret_cast<P*>(w->base());
  return A_Err_NONE;
}
A_Err WorldBase8(AEGP_WorldH w, PF_Pixel8** b) {
  return WorldBase("AEGP_GetBaseAddr8", w, AEGP_WorldType_8, b);
}
A_Err WorldBase16(AEGP_WorldH w, PF_Pixel16** b) {
  return WorldBase("AEGP_GetBaseAddr16", w, AEGP_WorldType_16, b);
}
A_Err WorldBase32(AEGP_WorldH w, PF_PixelFloat** b) {
  return WorldBase("AEGP_GetBaseAddr32", w, AEGP_WorldType_32, b);
}

// The tables are filled by position, so the order has to follow each suite's struct. SetTime and
// SetTimeStep share a signature, and swapping them would compile without complaint.
const AEGP_PFInterfaceSuite1 pfInterfaceSuite = {GetEffectLayer};
const AEGP_LayerSuite15 layerSuite = {GetLayerSourceItem, GetLayerParentComp, GetLayerFlags};
const AEGP_ItemSuite14 itemSuite = {GetItemType, GetItemID, GetItemDimensions, GetItemDuration};
const AEGP_CompSuite27 compSuite = {GetCompFromItem, GetCompFrameDuration};
const AEGP_FootageSuite11 footageSuite = {GetFootageInterpretation};
const AEGP_StreamSuite11 streamSuite = {GetNewLayerStream, GetNewStreamValue, DisposeStreamValue,
                                        DisposeStream};
const PF_ColorSettingsSuite7 colorSuite = {GetNewWorkingSpaceColorProfile,
                                           GetColorProfileApproximateGamma, DisposeColorProfile};
const AEGP_RenderOptionsSuite4 renderOptionsSuite = {NewFromItem, SetTime, SetTimeStep,
                                                     SetWorldType, SetDownsampleFactor,
                                                     DisposeOptions};
const AEGP_RenderSuite8 renderSuite = {RenderAndCheckoutFrame, GetReceiptWorld, CheckinFrame};
const AEGP_WorldSuite3 worldSuite = {WorldSize, WorldRowBytes, WorldBase8, WorldBase16, WorldBase32};

}  // namespace

// Only addresses of constant tables are handed over. They hold no state, since the functions find
// their host at each call, so one set can serve several hosts.
void AegpHost::RegisterSuites(SuiteRegistry& suites) {
  suites.Register(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion, &pfInterfaceSuite);
  suites.Register(kAEGPLayerSuite, kAEGPLayerSuiteVersion, &layerSuite);
  suites.Register(kAEGPItemSuite, kAEGPItemSuiteVersion, &itemSuite);
  suites.Register(kAEGPCompSuite, kAEGPCompSuiteVersion, &compSuite);
  suites.Register(kAEGPFootageSuite, kAEGPFootageSuiteVersion, &footageSuite);
  suites.Register(kAEGPStreamSuite, kAEGPStreamSuiteVersion, &streamSuite);
  suites.Register(kPFColorSettingsSuite, kPFColorSettingsSuiteVersion, &colorSuite);
  suites.Register(kAEGPRenderOptionsSuite, kAEGPRenderOptionsSuiteVersion, &renderOptionsSuite);
  suites.Register(kAEGPRenderSuite, kAEGPRenderSuiteVersion, &renderSuite);
  suites.Register(kAEGPWorldSuite, kAEGPWorldSuiteVersion, &worldSuite);
}

// The cast through uint32_t keeps a negative id from spreading sign bits into the tag. Id 5
// becomes 0x0011000000000005, and as a composition 0x0012000000000005.
uintptr_t AegpHost::ItemToken(int32_t id) { return kItemTag | uint32_t(id); }
uintptr_t AegpHost::CompToken(int32_t id) { return kCompTag | uint32_t(id); }
// The composition id fills bits 16 to 47 and the index the low 16, so composition 5, layer 2 is
// 0x0013000000050002. An index has to stay below 65536 to survive the round trip.
uintptr_t AegpHost::LayerToken(int32_t comp, int32_t index) {
  return kLayerTag | (uintptr_t(uint32_t(comp)) << 16) | uint16_t(index);
}

// The id is looked up at each use, so a token for an item gone from the project yields null.
Item* AegpHost::ItemFromToken(uintptr_t token) {
  if ((token & kTagMask) != kItemTag) return nullptr;
  return project_.Find(int32_t(uint32_t(token)));
}

Item* AegpHost::CompFromToken(uintptr_t token) {
  if ((token & kTagMask) != kCompTag) return nullptr;
  Item* item = project_.Find(int32_t(uint32_t(token)));
  return item && item->type == AEGP_ItemType_COMP ? item : nullptr;
}

Layer* AegpHost::LayerFromToken(uintptr_t token, int32_t* compId, int32_t* layerIndex) {
  if ((token & kTagMask) != kLayerTag) return nullptr;
  const int32_t comp = int32_t(uint32_t(token >> 16));
  const int32_t index = int32_t(token & 0xFFFF);
  Item* item = project_.Find(comp);
  if (!item || item->type != AEGP_ItemType_COMP || size_t(index) >= item->layers.size()) return nullptr;
  // The optional outputs are written only once the layer is known to exist. The layer is returned
  // by address, so the pointer is good only while the composition's layer list is unchanged.
  if (compId) *compId = comp;
  if (layerIndex) *layerIndex = index;
  return &item->layers[size_t(index)];
}

// The caller has to hold mutex_, since serial_ is a plain counter. It is shared by the five kinds
// and starts at 1, so a token is not handed out twice and a stale one stays unknown.
uintptr_t AegpHost::NextToken(uintptr_t tag) { return tag | uintptr_t(++serial_); }

uintptr_t AegpHost::AddOptions(const Options& o) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uintptr_t token = NextToken(kOptionsTag);
  options_[token] = o;
  return token;
}

// f runs under the lock, and std::mutex is not recursive: calling another locking method of this
// object from f would deadlock.
bool AegpHost::WithOptions(uintptr_t token, const std::function<void(Options&)>& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = options_.find(token);
  if (it == options_.end()) return false;
  f(it->second);
  return true;
}

bool AegpHost::DisposeOptions(uintptr_t token) {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_.erase(token) == 1;
}

A_Err AegpHost::RenderFrame(uintptr_t optionsToken, uintptr_t* receiptToken) {
  // The options are copied so the slow part can run without the lock; they may be changed or
  // disposed of meanwhile without touching this render.
  Options o;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = options_.find(optionsToken);
    if (it == options_.end()) return A_Err_PARAMETER;
    o = it->second;
    // Logged before the outcome is known, so failed renders count too. With no render running,
    // RenderCount 3 and FailedRenders 1 mean two receipts were made.
    renderCount_.fetch_add(1);
    renderedTimes_.push_back(o.time);
  }
  std::string error;
  auto world = project_.Render(o.item, Seconds(o.time), o.worldType, o.downsampleX, o.downsampleY,
                                error, &layerEffect);
  if (!world) {
    failedRenders_.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);
    lastRenderError_ = error;
    return faults_.renderError;
  }
  auto receipt = std::make_shared<Receipt>();
  receipt->world = std::move(world);
  // Both tokens and both map entries are made under one lock, so another thread cannot see a world
  // without its receipt. The receipt takes the lower serial: with serial_ at 6 they end in 7 and
  // 8.
  std::lock_guard<std::mutex> lock(mutex_);
  *receiptToken = NextToken(kReceiptTag);
  receipt->worldToken = NextToken(kWorldTag);
  worldOwner_[receipt->worldToken] = *receiptToken;
  receipts_[*receiptToken] = std::move(receipt);
  return A_Err_NONE;
}

HostWorld* AegpHost::ReceiptWorld(uintptr_t receiptToken, uintptr_t* worldToken) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = receipts_.find(receiptToken);
  if (it == receipts_.end()) return nullptr;
  *worldToken = it->second->worldToken;
  return it->second->world.get();
}

HostWorld* AegpHost::WorldFromToken(uintptr_t worldToken) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Two steps: the world token leads to its receipt token, and that to the receipt that holds the
  // pixels. The lock ends with the return, so a caller must not check the receipt in while still
  // using the world.
  auto owner = worldOwner_.find(worldToken);
  if (owner == worldOwner_.end()) return nullptr;
  auto it = receipts_.find(owner->second);
  return it == receipts_.end() ? nullptr : it->second->world.get();
}

bool AegpHost::CheckinReceipt(uintptr_t token) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = receipts_.find(token);
  if (it == receipts_.end()) return false;
  // The world entry goes first because its key is read through the iterator, which the next erase
  // invalidates.
  worldOwner_.erase(it->second->worldToken);
  receipts_.erase(it);
  return true;
}

uintptr_t AegpHost::AddStream(const Stream& s) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uintptr_t token = NextToken(kStreamTag);
  streams_[token] = s;
  return token;
}

AegpHost::Stream* AegpHost::StreamFromToken(uintptr_t token) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = streams_.find(token);
  // Addresses in a std::map survive insertions and removals of other entries, so the pointer holds
  // until this stream is disposed of.
  return it == streams_.end() ? nullptr : &it->second;
}

bool AegpHost::DisposeStream(uintptr_t token) {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_.erase(token) == 1;
}

// An item without footage reports a native rate of 0, and pixels are reported square whatever the
// source.
AEGP_FootageInterp AegpHost::InterpretationOf(const Item& item) {
  AEGP_FootageInterp interp{};
  interp.native_fpsF = item.footage ? float(item.footage->FrameRate().value()) : 0.0f;
  interp.conform_fpsF = float(item.conformFps);
  interp.pixel_aspect_num = 1;
  interp.pixel_aspect_den = 1;
  return interp;
}

uintptr_t AegpHost::AddProfile(float gamma) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uintptr_t token = NextToken(kProfileTag);
  profiles_[token] = gamma;
  return token;
}

bool AegpHost::ProfileGamma(uintptr_t token, float* gamma) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = profiles_.find(token);
  if (it == profiles_.end()) return false;
  *gamma = it->second;
  return true;
}

bool AegpHost::DisposeProfile(uintptr_t token) {
  std::lock_guard<std::mutex> lock(mutex_);
  return profiles_.erase(token) == 1;
}

int32_t AegpHost::LiveOptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int32_t(options_.size());
}
int32_t AegpHost::LiveReceipts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int32_t(receipts_.size());
}
int32_t AegpHost::LiveStreams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int32_t(streams_.size());
}
int32_t AegpHost::LiveProfiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int32_t(profiles_.size());
}

// Returns a copy taken under the lock, so renders still running on other threads cannot disturb
// the caller's list.
std::vector<A_Time> AegpHost::RenderedTimes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return renderedTimes_;
}

// Starts a new log without touching live handles; the text of the last error survives the reset.
void AegpHost::ResetRenderLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  renderedTimes_.clear();
  renderCount_.store(0);
  failedRenders_.store(0);
}

// A later successful render does not clear this, so read it together with an error code or
// FailedRenders.
std::string AegpHost::LastRenderError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRenderError_;
}

}  // namespace velmo
