/*
 * Answers an effect's callbacks and suite calls, and drives the effect through single commands and
 * whole frames. The C functions check their arguments and pass on to Host methods, finding the
 * host through the effect's reference or, where they get none, through the current host. A
 * ScopedCall builds the input record and keeps its reference live for one command. A frame goes
 * through pre-render, then render, with a FrameRequest carrying rectangles, checkouts and worlds
 * between them. callsMutex_ guards the live set and the world slots, which other threads may
 * search.
 */
#include "core/host.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/host_calls.h"
#include "hostapi/suites.h"

namespace velmo {
namespace {

// What a host call chosen to fail answers.
constexpr PF_Err kFailedCall = PF_Err_OUT_OF_MEMORY;

std::atomic<Host*> currentHost{nullptr};

// Finds the live call behind an effect reference; null for a wrong or stale reference.
Host::Call* LiveCall(PF_ProgPtr effect_ref) {
  Host* host = currentHost.load();
  // The set is searched by address alone, so a stale or foreign pointer is refused before the cast
  // and is not dereferenced.
  if (!host || !host->IsLiveCall(effect_ref)) return nullptr;
  return static_cast<Host::Call*>(effect_ref);
}

PF_Err CbCheckoutParam(PF_ProgPtr ref, PF_ParamIndex index, A_long time, A_long step,
                       A_u_long scale, PF_ParamDef* param) {
  if (HostCallFails("checkout_param")) return kFailedCall;
  Host::Call* call = LiveCall(ref);
  if (!call || !param) return PF_Err_BAD_CALLBACK_PARAM;
  return call->host->CheckoutParam(*call, index, time, step, scale, param);
}

PF_Err CbCheckinParam(PF_ProgPtr ref, PF_ParamDef* param) {
  // A failure chosen here changes just the answer: the check-in itself still happens, so the count
  // of checked-out parameters stays balanced.
  const bool fails = HostCallFails("checkin_param");
  Host::Call* call = LiveCall(ref);
  if (!call || !param) return PF_Err_BAD_CALLBACK_PARAM;
  const PF_Err err = call->host->CheckinParam(param);
  return fails ? kFailedCall : err;
}

PF_Err CbAddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  if (HostCallFails("add_param")) return kFailedCall;
  Host::Call* call = LiveCall(ref);
  // AddParam can only append, so -1, the index for "at the end", is the one accepted.
  if (!call || !def || index != -1) return PF_Err_BAD_CALLBACK_PARAM;
  return call->host->AddParam(def);
}

PF_Err CbAbort(PF_ProgPtr ref) {
  if (HostCallFails("abort")) return kFailedCall;
  Host::Call* call = LiveCall(ref);
  if (!call) return PF_Err_BAD_CALLBACK_PARAM;
  return call->host->Abort();
}

A_long CbSprintf(A_char* buffer, const A_char* format, ...) {
  if (HostCallFails("sprintf")) {
    // Leaves a terminated, empty string, so a caller that ignores the -1 does not read old buffer
    // contents.
    if (buffer) buffer[0] = '\0';
    return -1;
  }
  va_list args;
  va_start(args, format);
  // Effects format into return_msg, the only buffer this host hands them.
  const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
  va_end(args);
  // This is the length of the full text, so it can exceed what the buffer holds when vsnprintf cut
  // the message short.
  return n;
}

// The host world behind an effect world of a render call; null for anything else.
HostWorld* WorldOf(FrameRequest* frame, const PF_EffectWorld* world) {
  if (!frame || !world) return nullptr;
  // Worlds are recognised by the address of their effect record; a copy the effect made of that
  // record does not match.
  if (frame->input && &frame->input->Effect() == world) return frame->input.get();
  if (frame->output && &frame->output->Effect() == world) return frame->output.get();
  return nullptr;
}

bool Inside(const PF_Rect& r, const HostWorld& w) {
  // Right and bottom are exclusive: in a world 100 wide, 0 to 100 fits and 0 to 101 does not. An
  // empty rectangle passes and copies nothing. A reversed one is refused, which keeps CbCopy's
  // unsigned byte counts from wrapping.
  return r.left >= 0 && r.top >= 0 && r.right <= w.width() && r.bottom <= w.height() &&
         r.left <= r.right && r.top <= r.bottom;
}

PF_Err CbCopy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* srcRect,
              PF_Rect* dstRect) {
  if (HostCallFails("copy")) return kFailedCall;
  Host::Call* call = LiveCall(ref);
  HostWorld* from = call ? WorldOf(call->frame, src) : nullptr;
  HostWorld* to = call ? WorldOf(call->frame, dst) : nullptr;
  // Rows are copied as raw bytes without conversion or scaling, so both worlds need the same pixel
  // type and, below, both rectangles the same size.
  if (!from || !to || !srcRect || !dstRect || from->type() != to->type()) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const PF_Rect s = *srcRect, d = *dstRect;
  if (!Inside(s, *from) || !Inside(d, *to) || s.right - s.left != d.right - d.left ||
      s.bottom - s.top != d.bottom - d.top) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const size_t px = HostWorld::PixelBytes(from->type());
  for (A_long y = 0; y < s.bottom - s.top; ++y) {
    // Each row is looked up in its own world, so the two worlds may differ in size and the
    // rectangles in position.
    std::memcpy(to->Row(d.top + y) + size_t(d.left) * px, from->Row(s.top + y) + size_t(s.left) * px,
                size_t(s.right - s.left) * px);
  }
  call->frame->copies++;
  return PF_Err_NONE;
}

PF_LRect Intersect(const PF_LRect& a, const PF_LRect& b) {
  PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  // Rectangles that do not meet would come out reversed. Spans 0 to 100 and 200 to 300 give left
  // 200 and right 100; raising right to 200 makes the width 0 instead of -100.
  r.right = std::max(r.right, r.left);
  r.bottom = std::max(r.bottom, r.top);
  return r;
}

PF_Err CbCheckoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long id, const PF_RenderRequest* req,
                       A_long what_time, A_long time_step, A_u_long time_scale,
                       PF_CheckoutResult* result) {
  if (HostCallFails("checkout_layer")) return kFailedCall;
  Host::Call* call = LiveCall(ref);
  // Index 0, the effect's input layer, is the one layer served. The call also needs a frame, so
  // commands sent through Send or SendTo are refused here.
  if (!call || !call->frame || !req || !result || index != 0) return PF_Err_BAD_CALLBACK_PARAM;
  return call->host->CheckoutLayer(*call, id, *req, {what_time, time_step, time_scale}, *result);
}

PF_Err CbCheckoutLayerPixels(PF_ProgPtr ref, A_long id, PF_EffectWorld** pixels) {
  if (HostCallFails("checkout_layer_pixels")) return kFailedCall;
  Host::Call* call = LiveCall(ref);
  if (!call || !call->frame || !pixels) return PF_Err_BAD_CALLBACK_PARAM;
  *pixels = nullptr;
  return call->host->CheckoutLayerPixels(*call, id, pixels);
}

PF_Err CbCheckinLayerPixels(PF_ProgPtr ref, A_long) {
  const bool fails = HostCallFails("checkin_layer_pixels");
  // There is nothing to release: the frame itself holds the input world, so a check-in is just
  // validated.
  if (!LiveCall(ref)) return PF_Err_BAD_CALLBACK_PARAM;
  return fails ? kFailedCall : PF_Err_NONE;
}

PF_Err CbCheckoutOutput(PF_ProgPtr ref, PF_EffectWorld** output) {
  if (HostCallFails("checkout_output")) return kFailedCall;
  Host::Call* call = LiveCall(ref);
  if (!call || !call->frame || !output) return PF_Err_BAD_CALLBACK_PARAM;
  *output = nullptr;
  return call->host->CheckoutOutput(*call, output);
}

PF_Err SuiteGetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
  if (HostCallFails("PF_GetPixelFormat")) return kFailedCall;
  Host* host = currentHost.load();
  if (!host || !format) return PF_Err_BAD_CALLBACK_PARAM;
  // This suite call brings no effect reference, so the host has to search the frames of its live
  // calls for the world.
  return host->PixelFormatOf(world, format);
}

const PF_WorldSuite2 worldSuite2 = {SuiteGetPixelFormat};

PF_UtilCallbacks utilCallbacks = {{CbSprintf}, CbCopy};

A_Err SuiteRegisterWithAEGP(AEGP_GlobalRefcon, const A_char*, AEGP_PluginID* id) {
  if (HostCallFails("AEGP_RegisterWithAEGP")) return A_Err_GENERIC;
  Host* host = currentHost.load();
  if (!host || !id) return A_Err_PARAMETER;
  return host->RegisterWithAEGP(id);
}

PF_Err SuiteUpdateParamUI(PF_ProgPtr ref, PF_ParamIndex index, const PF_ParamDef* def) {
  if (HostCallFails("PF_UpdateParamUI")) return kFailedCall;
  Host::Call* call = LiveCall(ref);
  if (!call || !def) return PF_Err_BAD_CALLBACK_PARAM;
  return call->host->UpdateParamUI(index, def);
}

const AEGP_UtilitySuite13 utilitySuite = {SuiteRegisterWithAEGP};
const PF_ParamUtilsSuite3 paramUtilsSuite = {SuiteUpdateParamUI};

A_Err SuiteGetPreparedAnalysis(A_long itemId, const void** bytes, uint64_t* size) {
  if (HostCallFails("Velmo_GetPreparedAnalysis")) return A_Err_GENERIC;
  Host* host = currentHost.load();
  if (!host || !bytes || !size) return A_Err_PARAMETER;
  // An item without an analysis is not an error: the effect gets success with a null pointer and
  // size 0.
  host->PreparedAnalysis(itemId, bytes, size);
  return A_Err_NONE;
}

const Velmo_PreparedAnalysisSuite1 preparedAnalysisSuite = {SuiteGetPreparedAnalysis};

}  // namespace

Host::Host() {
  currentHost.store(this);
  SuiteRegistry::SetCurrent(&suites_);
  HostCalls::SetCurrent(&calls_);
  RegisterSuites();
  // Makes rendering recursive: a frame asks for its layer's pixels, the project renders a
  // composition, and a layer in it that carries the effect comes back here as a new frame of its
  // own.
  aegp_.layerEffect = [this](int32_t comp, int32_t layer, double seconds, AEGP_WorldType type,
                             int32_t downsampleX, int32_t downsampleY, std::string& error) {
    return RenderEffectLayer(comp, layer, seconds, type, downsampleX, downsampleY, error);
  };
}

Host::~Host() {
  // The module goes first, while this host, its suites and its call counter are still current, so
  // code that runs during the release can still reach them.
  module_.reset();
  Host* self = this;
  currentHost.compare_exchange_strong(self, nullptr);
  SuiteRegistry::SetCurrent(nullptr);
  HostCalls::SetCurrent(nullptr);
}

Host* Host::Current() { return currentHost.load(); }

void Host::RegisterSuites() {
  suites_.Register(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion, &utilitySuite);
  suites_.Register(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion, &paramUtilsSuite);
  aegp_.RegisterSuites(suites_);
  suites_.Register(kPFWorldSuite, kPFWorldSuiteVersion, &worldSuite2);
  suites_.Register(kVelmoPreparedAnalysisSuite, kVelmoPreparedAnalysisSuiteVersion, &preparedAnalysisSuite);
}

void Host::SetPreparedAnalysis(int32_t itemId, std::string bytes) {
  std::lock_guard<std::mutex> lock(preparedMutex_);
  // The map owns the bytes that PreparedAnalysis hands out as bare pointers; they stay valid until
  // this entry is replaced or the host is destroyed.
  prepared_[itemId] = std::make_shared<const std::string>(std::move(bytes));
}

void Host::PreparedAnalysis(int32_t itemId, const void** bytes, uint64_t* size) const {
  std::lock_guard<std::mutex> lock(preparedMutex_);
  const auto found = prepared_.find(itemId);
  *bytes = found == prepared_.end() ? nullptr : found->second->data();
  *size = found == prepared_.end() ? 0 : uint64_t(found->second->size());
}

bool Host::LoadModule(const std::string& path, std::string& error, bool fresh) {
  // The new module is loaded before the old one is released. A failed load still replaces it,
  // leaving no module, and Send and RenderFrame then answer PF_Err_INVALID_CALLBACK.
  module_ = fresh ? EffectModule::LoadFresh(path, error) : EffectModule::Load(path, error);
  return module_ != nullptr;
}

Host::ScopedCall::ScopedCall(Host& host, const CallTime& time, FrameRequest* frame)
    : call_{&host, time, {}, frame} {
  // A command without a frame, or a frame whose layer is -1, applies to the project's effect
  // layer.
  const bool ownLayer = frame && frame->layer >= 0;
  call_.comp = ownLayer ? frame->comp : host.project().effectComp;
  call_.layer = ownLayer ? frame->layer : host.project().effectLayer;
  PF_InData& in = call_.in;
  in.inter = {CbCheckoutParam, CbCheckinParam, CbAddParam, CbAbort};
  in.utils = &utilCallbacks;
  // The record's own address serves as the reference, so the record must not move while the call
  // is live.
  in.effect_ref = &call_;
  in.version_major = PF_AE_PLUG_IN_VERSION;
  in.version_minor = PF_AE_PLUG_IN_SUBVERS;
  in.current_time = time.currentTime;
  in.time_step = time.timeStep;
  in.local_time_step = time.timeStep;
  in.time_scale = time.timeScale;
  // The factor is passed as a fraction: 2 becomes 1/2. Values below 1 count as 1, which keeps the
  // denominator from being zero.
  in.downsample_x = {1, frame ? A_u_long(std::max(frame->downsampleX, 1)) : 1};
  in.downsample_y = {1, frame ? A_u_long(std::max(frame->downsampleY, 1)) : 1};
  in.pixel_aspect_ratio = {1, 1};
  in.pica_basicP = host.suites_.BasicSuite();
  // Registered last, once the record is filled, because from here on PixelFormatOf may read it
  // from another thread.
  std::lock_guard<std::mutex> lock(host.callsMutex_);
  host.liveCalls_.insert(&call_);
}

Host::ScopedCall::~ScopedCall() {
  // Waits for a PixelFormatOf search in progress to finish; after the erase no new search reaches
  // the frame through this call.
  std::lock_guard<std::mutex> lock(call_.host->callsMutex_);
  call_.host->liveCalls_.erase(&call_);
}

PF_Err Host::Send(PF_Cmd cmd, PF_OutData& out, const CallTime& time, void* extra,
                  PF_LayerDef* output) {
  if (!module_) return PF_Err_INVALID_CALLBACK;
  return SendTo(module_->effectMain(), cmd, out, time, extra, output);
}

PF_Err Host::SendTo(PF_EffectMainFunc entry, PF_Cmd cmd, PF_OutData& out, const CallTime& time,
                    void* extra, PF_LayerDef* output) {
  ScopedCall call(*this, time);
  std::vector<PF_ParamDef*> params = params_.Array();
  return entry(cmd, call.in(), &out, params.data(), output, extra);
}

namespace {

// Calls the effect's deleter of its pre-render data exactly once, on every path.
struct PreRenderDataOwner {
  FrameRequest& frame;
  ~PreRenderDataOwner() {
    if (frame.deleter && frame.deleterCalls == 0) {
      frame.deleterCalls++;
      frame.deleter(frame.preRenderData);
    }
  }
};

// Keeps the message an effect asks the host to show, as a host shows it once per frame.
void TakeEffectMessage(const PF_OutData& out, FrameRequest& frame) {
  // The first message wins, so one from pre-render is not replaced by one from render. The length
  // is bounded by the array in case the effect left it unterminated.
  if ((out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) && frame.effectMessage.empty()) {
    frame.effectMessage.assign(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));
  }
}

short BitDepth(AEGP_WorldType type) {
  return type == AEGP_WorldType_32 ? 32 : type == AEGP_WorldType_16 ? 16 : 8;
}

}  // namespace

PF_Err Host::RenderFrame(FrameRequest& frame) {
  if (!module_) return PF_Err_INVALID_CALLBACK;
  return RenderFrameWith(module_->effectMain(), frame);
}

PF_Err Host::RenderFrameWith(PF_EffectMainFunc entry, FrameRequest& frame) {
  // Remembered for RenderEffectLayer, so that layers nested in compositions run through the same
  // entry as the frame that needs them.
  layerEntry_.store(entry);
  // Declared before the call records and so destroyed after them: the deleter runs on each return
  // path, when neither call of this frame is live any more.
  PreRenderDataOwner owner{frame};
  std::vector<PF_ParamDef*> params = params_.Array();

  PF_PreRenderInput preInput{};
  preInput.output_request.rect = frame.requestRect;
  preInput.output_request.field = PF_Field_FRAME;
  preInput.output_request.channel_mask = PF_ChannelMask_ARGB;
  preInput.bitdepth = BitDepth(frame.depth);
  PF_PreRenderOutput preOutput{};
  PF_PreRenderCallbacks preCallbacks{CbCheckoutLayer, nullptr};
  PF_PreRenderExtra pre{&preInput, &preOutput, &preCallbacks};
  PF_OutData out{};
  PF_Err err;
  {
    ScopedCall call(*this, frame.time, &frame);
    err = entry(PF_Cmd_SMART_PRE_RENDER, call.in(), &out, params.data(), nullptr, &pre);
  }
  // Stored before the error check, so data that a failing pre-render had already handed over is
  // still freed.
  frame.preRenderData = preOutput.pre_render_data;
  frame.deleter = preOutput.delete_pre_render_data_func;
  TakeEffectMessage(out, frame);
  if (err) return err;
  // CheckoutOutput sizes the output world from this rectangle, so it has to be set before the
  // render command.
  frame.resultRect = preOutput.result_rect;

  PF_SmartRenderInput renderInput{};
  renderInput.output_request = preInput.output_request;
  renderInput.bitdepth = preInput.bitdepth;
  renderInput.pre_render_data = preOutput.pre_render_data;
  PF_SmartRenderCallbacks renderCallbacks{CbCheckoutLayerPixels, CbCheckinLayerPixels,
                                          CbCheckoutOutput};
  PF_SmartRenderExtra render{&renderInput, &renderCallbacks};
  ScopedCall call(*this, frame.time, &frame);
  // Clears what pre-render asked for, so the second TakeEffectMessage reacts to the flags of the
  // render command alone.
  out.out_flags = 0;
  err = entry(PF_Cmd_SMART_RENDER, call.in(), &out, params.data(), nullptr, &render);
  TakeEffectMessage(out, frame);
  return err;
}

std::shared_ptr<HostWorld> Host::RenderEffectLayer(int32_t compId, int32_t layerIndex,
                                                   double seconds, AEGP_WorldType type,
                                                   int32_t downsampleX, int32_t downsampleY,
                                                   std::string& error) {
  PF_EffectMainFunc entry = layerEntry_.load();
  // Before a first frame has set an entry, the loaded module's is used.
  if (!entry && module_) entry = module_->effectMain();
  const Item* comp = project().Find(compId);
  const Layer* layer = project().LayerAt(compId, layerIndex);
  if (!entry || !comp || !layer) {
    error = "no effect to render layer " + std::to_string(layerIndex) + " of item " + std::to_string(compId);
    return nullptr;
  }
  // The layer's time in a finer base than the composition's, as output frames are timed.
  constexpr int64_t kSubdivision = 1000;
  const A_Time fd = comp->frameDuration;
  FrameRequest frame;
  frame.comp = compId;
  frame.layer = layerIndex;
  // With a frame duration of 1/24 the scale becomes 24000 and a frame is 1000 units. At stretch
  // 1.5 the step is then exactly 1500, where a scale of 24 would have to round 1.5 units to 2.
  frame.time.timeScale = A_u_long(int64_t(fd.scale) * kSubdivision);
  frame.time.timeStep = A_long(std::llround(double(fd.value) * kSubdivision * layer->stretch));
  frame.time.currentTime = A_long(std::llround(seconds * double(frame.time.timeScale) * layer->stretch));
  frame.depth = type;
  frame.downsampleX = std::max(downsampleX, 1);
  frame.downsampleY = std::max(downsampleY, 1);
  frame.requestRect = LayerExtent(compId, layerIndex, frame.downsampleX, frame.downsampleY);
  if (PF_Err err = RenderFrameWith(entry, frame)) {
    // CheckoutLayerPixels leaves the reason in frame.error when the layer could not be rendered;
    // that says more than the effect's error number.
    error = frame.error.empty() ? "the effect failed with error " + std::to_string(err) : frame.error;
    return nullptr;
  }
  const PF_LRect& r = frame.resultRect;
  auto whole = std::make_shared<HostWorld>(type, frame.requestRect.right, frame.requestRect.bottom);
  // An effect that succeeds without checking out its output is no failure; the new world is
  // returned with nothing copied into it.
  if (!frame.output) return whole;
  const size_t px = HostWorld::PixelBytes(type);
  for (int32_t y = 0; y < frame.output->height(); ++y) {
    const int32_t wy = r.top + y;
    // The result may reach past the layer's extent and is clipped to it. With left at -5, an
    // output 100 wide and a layer 80 wide, columns 0 to 80 are filled, starting from the output's
    // column 5.
    const int32_t x0 = std::max<int32_t>(r.left, 0);
    const int32_t x1 = std::min<int32_t>(r.left + frame.output->width(), whole->width());
    if (wy < 0 || wy >= whole->height() || x1 <= x0) continue;
    std::memcpy(whole->Row(wy) + size_t(x0) * px, frame.output->Row(y) + size_t(x0 - r.left) * px,
                size_t(x1 - x0) * px);
  }
  return whole;
}

PF_LRect Host::LayerExtent(int32_t downsampleX, int32_t downsampleY) {
  return LayerExtent(project().effectComp, project().effectLayer, downsampleX, downsampleY);
}

PF_LRect Host::LayerExtent(int32_t compId, int32_t layerIndex, int32_t downsampleX,
                           int32_t downsampleY) {
  const Layer* layer = project().LayerAt(compId, layerIndex);
  const Item* source = layer ? project().Find(layer->sourceItem) : nullptr;
  const Item* comp = project().Find(compId);
  // A layer without a source item, or one that is not found, takes the composition's size; if that
  // is missing too, the extent is empty.
  const Item* sized = source ? source : comp;
  if (!sized) return {0, 0, 0, 0};
  const int32_t dx = std::max(downsampleX, 1), dy = std::max(downsampleY, 1);
  // Rounds up, so a partly covered last pixel is kept: 1081 lines at a downsample of 2 give (1081
  // + 1) / 2 = 541.
  return {0, 0, (sized->width + dx - 1) / dx, (sized->height + dy - 1) / dy};
}

PF_Err Host::CheckoutLayer(Call& call, A_long id, const PF_RenderRequest& req, const CallTime& time,
                           PF_CheckoutResult& result) {
  std::memset(&result, 0, sizeof result);
  result.max_result_rect =
      LayerExtent(call.comp, call.layer, call.frame->downsampleX, call.frame->downsampleY);
  // The effect may ask for more than the layer has; it is promised just the overlap, which can be
  // empty.
  result.result_rect = Intersect(req.rect, result.max_result_rect);
  result.par = {1, 1};
  result.ref_width = result.max_result_rect.right;
  result.ref_height = result.max_result_rect.bottom;
  // Kept under the effect's id so that CheckoutLayerPixels can cut the same rectangle during
  // render; reusing an id replaces the earlier entry.
  call.frame->checkouts[id] = result;
  (void)time;
  return PF_Err_NONE;
}

PF_Err Host::CheckoutLayerPixels(Call& call, A_long id, PF_EffectWorld** pixels) {
  FrameRequest& frame = *call.frame;
  auto checkout = frame.checkouts.find(id);
  // Pixels are given out only for an id that was checked out earlier in this frame.
  if (checkout == frame.checkouts.end()) return PF_Err_BAD_CALLBACK_PARAM;
  const Layer* layer = project().LayerAt(call.comp, call.layer);
  if (!layer) return PF_Err_BAD_CALLBACK_PARAM;
  const double layerSeconds = double(frame.time.currentTime) / double(frame.time.timeScale);
  std::shared_ptr<HostWorld> whole =
      project().Render(layer->sourceItem, layer->SourceSeconds(layerSeconds), frame.depth,
                       frame.downsampleX, frame.downsampleY, frame.error, &aegp_.layerEffect);
  if (!whole) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  const PF_LRect r = checkout->second.result_rect;
  // When the whole layer was asked for, the rendered world itself goes into the slot without a
  // copy. It is shared, so the effect must not write to it.
  if (r.left == 0 && r.top == 0 && r.right == whole->width() && r.bottom == whole->height()) {
    SetWorld(frame.input, std::move(whole));
    *pixels = &frame.input->Effect();
    return PF_Err_NONE;
  }
  auto world = std::make_unique<HostWorld>(frame.depth, r.right - r.left, r.bottom - r.top);
  const size_t px = HostWorld::PixelBytes(frame.depth);
  // Rows and columns are also bounded by the world actually rendered, in case it is smaller than
  // the promised rectangle.
  for (A_long y = r.top; y < r.bottom && y < whole->height(); ++y) {
    const A_long right = std::min<A_long>(r.right, whole->width());
    if (right <= r.left) break;
    std::memcpy(world->Row(y - r.top), whole->Row(y) + size_t(r.left) * px, size_t(right - r.left) * px);
  }
  SetWorld(frame.input, std::move(world));
  *pixels = &frame.input->Effect();
  return PF_Err_NONE;
}

PF_Err Host::CheckoutOutput(Call& call, PF_EffectWorld** output) {
  FrameRequest& frame = *call.frame;
  // Created at the first checkout and then reused, so a second checkout returns the same world
  // with what was already drawn.
  if (!frame.output) {
    const PF_LRect r = frame.resultRect;
    SetWorld(frame.output, std::make_unique<HostWorld>(frame.depth, r.right - r.left, r.bottom - r.top));
  }
  *output = &frame.output->Effect();
  return PF_Err_NONE;
}

// Takes callsMutex_, which is not recursive, so the caller must not hold it.
template <class Ptr, class World>
void Host::SetWorld(Ptr& slot, World&& world) {
  // PixelFormatOf looks through the worlds of every live call, from any thread.
  std::lock_guard<std::mutex> lock(callsMutex_);
  slot = std::forward<World>(world);
}

PF_Err Host::PixelFormatOf(const PF_EffectWorld* world, PF_PixelFormat* format) {
  *format = PF_PixelFormat_INVALID;
  if (faults_.pixelFormatFails) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> lock(callsMutex_);
  for (const void* ref : liveCalls_) {
    const Call* c = static_cast<const Call*>(ref);
    HostWorld* w = WorldOf(c->frame, world);
    if (w) {
      *format = w->PixelFormat();
      return PF_Err_NONE;
    }
  }
  return PF_Err_BAD_CALLBACK_PARAM;
}

bool Host::IsLiveCall(const void* effect_ref) const {
  std::lock_guard<std::mutex> lock(callsMutex_);
  return liveCalls_.count(effect_ref) != 0;
}

bool Host::CallLayer(const void* effect_ref, int32_t& compId, int32_t& layerIndex) const {
  std::lock_guard<std::mutex> lock(callsMutex_);
  if (liveCalls_.count(effect_ref) == 0) return false;
  const Call* call = static_cast<const Call*>(effect_ref);
  compId = call->comp;
  layerIndex = call->layer;
  return true;
}

PF_Err Host::AddParam(PF_ParamDef* def) {
  // The count before this call is its 0-based number: a fault at 2 fails the third call, and the
  // default -1 matches none. A failed call is counted too.
  const int32_t n = addParamCalls_.fetch_add(1);
  if (n == faults_.addParamFailAt) return faults_.addParamError;
  params_.Append(*def);
  return PF_Err_NONE;
}

PF_Err Host::CheckoutParam(Call&, PF_ParamIndex index, A_long time, A_long, A_u_long scale,
                           PF_ParamDef* param) {
  if (faults_.checkoutFailIndices.count(index)) return PF_Err_INVALID_INDEX;
  // A scale of 0 is read as time 0 rather than divided by; otherwise 12 at a scale of 24 is 0.5
  // seconds.
  const double seconds = scale ? double(time) / double(scale) : 0.0;
  if (!params_.CheckoutAt(index, seconds, *param)) return PF_Err_INVALID_INDEX;
  // Failed checkouts return before this point, so an effect that checks in each successful one
  // brings the count back to 0.
  checkedOut_.fetch_add(1);
  return PF_Err_NONE;
}

PF_Err Host::CheckinParam(PF_ParamDef*) {
  checkedOut_.fetch_sub(1);
  return PF_Err_NONE;
}

PF_Err Host::Abort() {
  const int32_t n = abortChecks_.fetch_add(1);
  // The progress callback runs at each check, before the fault switch is considered. With
  // abortAfterChecks at 3, checks 0 to 2 pass and the fourth cancels; a negative value turns the
  // switch off.
  const bool stop = onAbortCheck && onAbortCheck();
  return (stop || (faults_.abortAfterChecks >= 0 && n >= faults_.abortAfterChecks))
             ? PF_Interrupt_CANCEL
             : PF_Err_NONE;
}

A_Err Host::RegisterWithAEGP(AEGP_PluginID* id) {
  if (faults_.registrationFails) return A_Err_GENERIC;
  *id = kPluginId;
  return A_Err_NONE;
}

PF_Err Host::UpdateParamUI(PF_ParamIndex index, const PF_ParamDef* def) {
  PF_ParamDef* stored = params_.Def(index);
  if (!stored) return PF_Err_INVALID_INDEX;
  // Only the UI flags are taken over; other changes in the effect's definition are ignored, and an
  // unknown index is neither applied nor recorded.
  stored->ui_flags = def->ui_flags;
  std::lock_guard<std::mutex> lock(uiMutex_);
  uiUpdates_.push_back({index, def->ui_flags});
  return PF_Err_NONE;
}

std::vector<ParamUiUpdate> Host::ParamUiUpdates() const {
  std::lock_guard<std::mutex> lock(uiMutex_);
  // Returns a copy made under the lock, so the caller can read it while the effect keeps adding
  // updates.
  return uiUpdates_;
}

}  // namespace velmo
