// The module's exported symbols: the two entry points and, where the system has no
// resources, the PiPL bytes as read-only data.
#include "host/entry.h"
#include "host/module_state.h"
#include "host/pipl_data.h"

#ifdef _WIN32
#define VELMO_EXPORT  // exports.def lists the exports under their plain names
#else
#define VELMO_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

VELMO_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                               PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  return speed::DispatchCommand(speed::TheModuleState(), cmd, in_data, out_data, params, output,
                                extra);
}

VELMO_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr,
                                             PF_PluginDataCB2 inPluginDataCallBackPtr,
                                             SPBasicSuite* /*inSPBasicSuitePtr*/,
                                             const char* /*inHostName*/,
                                             const char* /*inHostVersion*/) {
  return speed::GuardCommand(speed::TheModuleState().log, -1, [&] {
    return speed::RegisterPlugin(inPtr, inPluginDataCallBackPtr);
  });
}

#ifndef _WIN32
// The PiPL as a host reads it from the module file: VelmoSpeedPiPLSize bytes.
// (std::array of bytes has the layout of a plain byte array.)
VELMO_EXPORT extern const std::array<uint8_t, pipl_data::kBytes.size()> VelmoSpeedPiPL;
VELMO_EXPORT extern const uint32_t VelmoSpeedPiPLSize;
const std::array<uint8_t, pipl_data::kBytes.size()> VelmoSpeedPiPL = pipl_data::kBytes;
const uint32_t VelmoSpeedPiPLSize = uint32_t(pipl_data::kBytes.size());
#endif

}  // extern "C"
