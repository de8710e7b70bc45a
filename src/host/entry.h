// Command dispatch and the mapping of failures to host error codes.
#pragma once

#include <exception>

#include "common/log_sink.h"
#include "host/module_state.h"
#include "hostapi/effect.h"

namespace speed {

// Runs one command's handler inside the module's only exception guard: a returned error is
// the result, a thrown integer is the result, any other exception is logged and becomes
// PF_Err_INTERNAL_STRUCT_DAMAGED. Nothing escapes.
template <class Handler>
PF_Err GuardCommand(LogSink& log, PF_Cmd cmd, Handler&& handler) noexcept {
  try {
    return handler();
  } catch (A_Err err) {
    return err;
  } catch (const std::exception& e) {
    Log(log, "exception in command %d: %s", int(cmd), e.what());
  } catch (...) {
    Log(log, "exception in command %d", int(cmd));
  }
  return PF_Err_INTERNAL_STRUCT_DAMAGED;
}

// The effect's entry: dispatches a host command to its handler, with the state they share.
PF_Err DispatchCommand(ModuleState& state, PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                       PF_ParamDef* params[], PF_LayerDef* output, void* extra);

// The registration entry: tells the host the effect's name, match name, category, entry
// point, kind and versions through its callback.
PF_Err RegisterPlugin(PF_PluginDataPtr inPtr, PF_PluginDataCB2 callback);

PF_Err About(PF_InData* in_data, PF_OutData* out_data);
PF_Err GlobalSetup(ModuleState& state, PF_InData* in_data, PF_OutData* out_data);

}  // namespace speed
