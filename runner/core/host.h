// The host core: what a compositing host gives an effect. It loads the module, keeps the
// suites and the parameters, builds the call records for every command and answers the
// callbacks. The same code serves the `velmo` command and the tests; fault switches make any
// suite missing or any host call fail.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/aegp_host.h"
#include "core/effect_module.h"
#include "core/host_calls.h"
#include "core/param_store.h"
#include "core/suite_registry.h"
#include "hostapi/effect.h"
#include "hostapi/smart_render.h"
#include "hostapi/suites.h"

namespace velmo {

// Switches that make host calls fail, for testing the effect's failure paths.
struct FrameRequest;

struct HostFaults {
  int32_t addParamFailAt = -1;  // the add_param call with this 0-based number fails
  PF_Err addParamError = PF_Err_OUT_OF_MEMORY;
  std::set<int32_t> checkoutFailIndices;  // checkout_param fails for these indices
  bool registrationFails = false;         // AEGP_RegisterWithAEGP answers an error
  int32_t abortAfterChecks = -1;          // the abort check answers "abort" from this call on
  bool pixelFormatFails = false;          // PF_GetPixelFormat answers an error
  bool hugeWorlds = false;  // rendered 8 bpc and float worlds report 1,000,000 x 1,000,000 pixels
};

// The time of one command, in the composition's time base.
struct CallTime {
  A_long currentTime = 0;
  A_long timeStep = 1;
  A_u_long timeScale = 24;
};

// One recorded PF_UpdateParamUI call.
struct ParamUiUpdate {
  int32_t index;
  PF_ParamUIFlags uiFlags;
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The host whose callbacks the plain C functions reach; one at a time per process.
  static Host* Current();

  SuiteRegistry& suites() { return suites_; }
  HostFaults& faults() { return faults_; }
  // Every call the effect makes into this host, counted; one can be made to fail.
  HostCalls& calls() { return calls_; }
  ParamStore& params() { return params_; }
  AegpHost& aegp() { return aegp_; }
  Project& project() { return aegp_.project(); }

  // Loads the module and checks its PiPL; fresh loads a private copy (new process-wide state).
  bool LoadModule(const std::string& path, std::string& error, bool fresh = false);
  EffectModule* module() { return module_.get(); }

  // Sends one command to the effect with call records built for `time`.
  PF_Err Send(PF_Cmd cmd, PF_OutData& out, const CallTime& time = {}, void* extra = nullptr,
              PF_LayerDef* output = nullptr);

  // Sends one command to an entry function other than the loaded module's (the effect's code
  // linked into a test), with the same call records.
  PF_Err SendTo(PF_EffectMainFunc entry, PF_Cmd cmd, PF_OutData& out, const CallTime& time = {},
                void* extra = nullptr, PF_LayerDef* output = nullptr);

  class ScopedCall;

  // Renders one output frame through the effect: smart pre-render, smart render, and the
  // pre-render data freed exactly once. The frame's output world holds the result.
  PF_Err RenderFrame(FrameRequest& frame);
  // The same through an entry function other than the loaded module's (the effect's code
  // linked into a test). Layers with the effect met inside compositions are rendered through
  // the entry of the last such call.
  PF_Err RenderFrameWith(PF_EffectMainFunc entry, FrameRequest& frame);
  // Renders layer `layerIndex` of composition `compId` through the effect at composition time
  // `seconds`, on the calling thread, as a whole frame of the layer's extent; what a
  // composition render does for a layer that carries the effect.
  std::shared_ptr<HostWorld> RenderEffectLayer(int32_t compId, int32_t layerIndex, double seconds,
                                               AEGP_WorldType type, int32_t downsampleX,
                                               int32_t downsampleY, std::string& error);

  // Called at every abort check, which an effect makes between units of long work; a host
  // shows its progress there. Returning true asks the effect to stop.
  std::function<bool()> onAbortCheck;

  // The analysis prepared for source item `itemId` (the bytes of its analysis file), which the
  // effect finds through velmo's own suite. Replacing one while the effect renders is not
  // allowed: the effect keeps reading the bytes it was given.
  void SetPreparedAnalysis(int32_t itemId, std::string bytes);
  // The bytes for the item; null and 0 when there are none.
  void PreparedAnalysis(int32_t itemId, const void** bytes, uint64_t* size) const;

  // What the effect did through the host.
  AEGP_PluginID GivenPluginId() const { return kPluginId; }
  int32_t AddParamCalls() const { return addParamCalls_.load(); }
  int32_t CheckedOutParams() const { return checkedOut_.load(); }
  int32_t AbortChecks() const { return abortChecks_.load(); }
  std::vector<ParamUiUpdate> ParamUiUpdates() const;

  // ---- used by the callbacks ----
  struct Call;
  bool IsLiveCall(const void* effect_ref) const;
  // The layer a live call applies to.
  bool CallLayer(const void* effect_ref, int32_t& compId, int32_t& layerIndex) const;
  PF_Err AddParam(PF_ParamDef* def);
  PF_Err CheckoutParam(Call& call, PF_ParamIndex index, A_long time, A_long step, A_u_long scale,
                       PF_ParamDef* param);
  PF_Err CheckinParam(PF_ParamDef* param);
  PF_Err Abort();
  A_Err RegisterWithAEGP(AEGP_PluginID* id);
  PF_Err UpdateParamUI(PF_ParamIndex index, const PF_ParamDef* def);
  PF_Err CheckoutLayer(Call& call, A_long id, const PF_RenderRequest& req, const CallTime& time,
                       PF_CheckoutResult& result);
  PF_Err CheckoutLayerPixels(Call& call, A_long id, PF_EffectWorld** pixels);
  PF_Err CheckoutOutput(Call& call, PF_EffectWorld** output);
  PF_Err PixelFormatOf(const PF_EffectWorld* world, PF_PixelFormat* format);
  // The effect layer's extent at a downsample: the whole source frame.
  PF_LRect LayerExtent(int32_t downsampleX, int32_t downsampleY);
  PF_LRect LayerExtent(int32_t downsample) { return LayerExtent(downsample, downsample); }
  // The same for layer `layerIndex` of composition `compId`.
  PF_LRect LayerExtent(int32_t compId, int32_t layerIndex, int32_t downsampleX,
                       int32_t downsampleY);

  static constexpr AEGP_PluginID kPluginId = 7;

 private:
  void RegisterSuites();
  // Puts a world into a frame's input or output slot.
  template <class Ptr, class World>
  void SetWorld(Ptr& slot, World&& world);

  SuiteRegistry suites_;
  HostFaults faults_;
  HostCalls calls_;
  ParamStore params_;
  AegpHost aegp_;
  std::unique_ptr<EffectModule> module_;
  std::atomic<PF_EffectMainFunc> layerEntry_{nullptr};

  mutable std::mutex callsMutex_;
  std::set<const void*> liveCalls_;
  std::atomic<int32_t> addParamCalls_{0};
  std::atomic<int32_t> checkedOut_{0};
  std::atomic<int32_t> abortChecks_{0};
  mutable std::mutex uiMutex_;
  std::vector<ParamUiUpdate> uiUpdates_;
  mutable std::mutex preparedMutex_;
  std::map<int32_t, std::shared_ptr<const std::string>> prepared_;
};

// One output frame being rendered, shared by its smart pre-render and smart render calls:
// what was asked, what the effect checked out, the pre-render data and the worlds.
struct FrameRequest {
  int32_t comp = 0;   // the layer rendered: layer `layer` of composition `comp`;
  int32_t layer = -1; // -1 = the project's effect layer
  CallTime time;
  AEGP_WorldType depth = AEGP_WorldType_8;
  int32_t downsampleX = 1;  // across
  int32_t downsampleY = 1;  // down
  PF_LRect requestRect{0, 0, 0, 0};
  std::map<A_long, PF_CheckoutResult> checkouts;  // by checkout id
  void* preRenderData = nullptr;
  PF_DeletePreRenderDataFunc deleter = nullptr;
  int32_t deleterCalls = 0;
  PF_LRect resultRect{0, 0, 0, 0};
  std::shared_ptr<HostWorld> input;   // the layer's pixels, checked out at render (read-only)
  std::unique_ptr<HostWorld> output;  // what the effect draws into
  int32_t copies = 0;                 // pass-through copies of the input layer
  std::string error;                  // why the layer could not be rendered
  std::string effectMessage;          // what the effect asked the host to show the user
};

// The per-command state behind effect_ref.
struct Host::Call {
  Host* host;
  CallTime time;
  PF_InData in{};
  FrameRequest* frame = nullptr;  // set for the two render commands
  int32_t comp = 0;               // the layer the command applies to
  int32_t layer = -1;
};

// Call records for one command, valid while the object lives: in() can be handed to any
// function of the effect that expects the host's input record.
class Host::ScopedCall {
 public:
  ScopedCall(Host& host, const CallTime& time = {}, FrameRequest* frame = nullptr);
  ~ScopedCall();
  ScopedCall(const ScopedCall&) = delete;
  ScopedCall& operator=(const ScopedCall&) = delete;
  PF_InData* in() { return &call_.in; }
  Call& call() { return call_; }

 private:
  Call call_;
};

}  // namespace velmo
