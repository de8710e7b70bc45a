#include "core/host.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hostapi/suites.h"

namespace velmo {
namespace {

std::atomic<Host*> currentHost{nullptr};

// Finds the live call behind an effect reference; null for a wrong or stale reference.
Host::Call* LiveCall(PF_ProgPtr effect_ref) {
  Host* host = currentHost.load();
  if (!host || !host->IsLiveCall(effect_ref)) return nullptr;
  return static_cast<Host::Call*>(effect_ref);
}

PF_Err CbCheckoutParam(PF_ProgPtr ref, PF_ParamIndex index, A_long time, A_long step,
                       A_u_long scale, PF_ParamDef* param) {
  Host::Call* call = LiveCall(ref);
  if (!call || !param) return PF_Err_BAD_CALLBACK_PARAM;
  return call->host->CheckoutParam(*call, index, time, step, scale, param);
}

PF_Err CbCheckinParam(PF_ProgPtr ref, PF_ParamDef* param) {
  Host::Call* call = LiveCall(ref);
  if (!call || !param) return PF_Err_BAD_CALLBACK_PARAM;
  return call->host->CheckinParam(param);
}

PF_Err CbAddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  Host::Call* call = LiveCall(ref);
  if (!call || !def || index != -1) return PF_Err_BAD_CALLBACK_PARAM;
  return call->host->AddParam(def);
}

PF_Err CbAbort(PF_ProgPtr ref) {
  Host::Call* call = LiveCall(ref);
  if (!call) return PF_Err_BAD_CALLBACK_PARAM;
  return call->host->Abort();
}

A_long CbSprintf(A_char* buffer, const A_char* format, ...) {
  va_list args;
  va_start(args, format);
  // Effects format into return_msg, the only buffer this host hands them.
  const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
  va_end(args);
  return n;
}

PF_Err CbCopy(PF_ProgPtr, PF_EffectWorld*, PF_EffectWorld*, PF_Rect*, PF_Rect*) {
  // This host hands out no worlds outside rendering, so there is nothing to copy yet.
  return PF_Err_BAD_CALLBACK_PARAM;
}

PF_UtilCallbacks utilCallbacks = {{CbSprintf}, CbCopy};

A_Err SuiteRegisterWithAEGP(AEGP_GlobalRefcon, const A_char*, AEGP_PluginID* id) {
  Host* host = currentHost.load();
  if (!host || !id) return A_Err_PARAMETER;
  return host->RegisterWithAEGP(id);
}

PF_Err SuiteUpdateParamUI(PF_ProgPtr ref, PF_ParamIndex index, const PF_ParamDef* def) {
  Host::Call* call = LiveCall(ref);
  if (!call || !def) return PF_Err_BAD_CALLBACK_PARAM;
  return call->host->UpdateParamUI(index, def);
}

const AEGP_UtilitySuite13 utilitySuite = {SuiteRegisterWithAEGP};
const PF_ParamUtilsSuite3 paramUtilsSuite = {SuiteUpdateParamUI};

}  // namespace

Host::Host() {
  currentHost.store(this);
  SuiteRegistry::SetCurrent(&suites_);
  RegisterSuites();
}

Host::~Host() {
  module_.reset();
  Host* self = this;
  currentHost.compare_exchange_strong(self, nullptr);
  SuiteRegistry::SetCurrent(nullptr);
}

Host* Host::Current() { return currentHost.load(); }

void Host::RegisterSuites() {
  suites_.Register(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion, &utilitySuite);
  suites_.Register(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion, &paramUtilsSuite);
  aegp_.RegisterSuites(suites_);
}

bool Host::LoadModule(const std::string& path, std::string& error, bool fresh) {
  module_ = fresh ? EffectModule::LoadFresh(path, error) : EffectModule::Load(path, error);
  return module_ != nullptr;
}

Host::ScopedCall::ScopedCall(Host& host, const CallTime& time) : call_{&host, time, {}} {
  PF_InData& in = call_.in;
  in.inter = {CbCheckoutParam, CbCheckinParam, CbAddParam, CbAbort};
  in.utils = &utilCallbacks;
  in.effect_ref = &call_;
  in.version_major = PF_AE_PLUG_IN_VERSION;
  in.version_minor = PF_AE_PLUG_IN_SUBVERS;
  in.current_time = time.currentTime;
  in.time_step = time.timeStep;
  in.local_time_step = time.timeStep;
  in.time_scale = time.timeScale;
  in.downsample_x = {1, 1};
  in.downsample_y = {1, 1};
  in.pixel_aspect_ratio = {1, 1};
  in.pica_basicP = host.suites_.BasicSuite();
  std::lock_guard<std::mutex> lock(host.callsMutex_);
  host.liveCalls_.insert(&call_);
}

Host::ScopedCall::~ScopedCall() {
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
  return entry(cmd, call.in(), &out, params_.Array(), output, extra);
}

bool Host::IsLiveCall(const void* effect_ref) const {
  std::lock_guard<std::mutex> lock(callsMutex_);
  return liveCalls_.count(effect_ref) != 0;
}

PF_Err Host::AddParam(PF_ParamDef* def) {
  const int32_t n = addParamCalls_.fetch_add(1);
  if (n == faults_.addParamFailAt) return faults_.addParamError;
  params_.Append(*def);
  return PF_Err_NONE;
}

PF_Err Host::CheckoutParam(Call&, PF_ParamIndex index, A_long time, A_long, A_u_long scale,
                           PF_ParamDef* param) {
  if (faults_.checkoutFailIndices.count(index)) return PF_Err_INVALID_INDEX;
  const double seconds = scale ? double(time) / double(scale) : 0.0;
  if (!params_.CheckoutAt(index, seconds, *param)) return PF_Err_INVALID_INDEX;
  checkedOut_.fetch_add(1);
  return PF_Err_NONE;
}

PF_Err Host::CheckinParam(PF_ParamDef*) {
  checkedOut_.fetch_sub(1);
  return PF_Err_NONE;
}

PF_Err Host::Abort() {
  const int32_t n = abortChecks_.fetch_add(1);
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
  stored->ui_flags = def->ui_flags;
  std::lock_guard<std::mutex> lock(uiMutex_);
  uiUpdates_.push_back({index, def->ui_flags});
  return PF_Err_NONE;
}

std::vector<ParamUiUpdate> Host::ParamUiUpdates() const {
  std::lock_guard<std::mutex> lock(uiMutex_);
  return uiUpdates_;
}

}  // namespace velmo
