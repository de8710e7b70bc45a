/*
 * Routes each host command to its handler and answers the two commands that need no other unit,
 * the about text and global set-up. DispatchCommand runs the chosen handler inside GuardCommand,
 * so handlers may throw and the host still receives an error code. Global set-up leaves the plugin
 * id in the shared state, where later render commands read it. Registration runs apart from this
 * path and needs no module state.
 */
#include "host/entry.h"

#include "host/effect_info.h"
#include "host/params.h"
#include "host/smart_prerender.h"
#include "hostapi/suite_guard.h"
#include "hostapi/pipl.h"
#include "hostapi/smart_render.h"
#include "hostapi/suites.h"
#include "render/smart_render.h"

namespace speed {

PF_Err About(PF_InData* in_data, PF_OutData* out_data) {
  // The carriage return breaks the line in the host's about box.
  in_data->utils->ansi.sprintf(out_data->return_msg,
                               "Velmo Speed %d.%d\rRemoves the dead (held) frames of anime "
                               "footage and fills the gaps with AI frame interpolation.",
                               int(effect_info::kMajorVersion), int(effect_info::kMinorVersion));
  return PF_Err_NONE;
}

PF_Err GlobalSetup(ModuleState& state, PF_InData* in_data, PF_OutData* out_data) {
  out_data->my_version = effect_info::kVersion;
  {
    // The suite is optional: without it the id keeps its initial 0, meaning not registered, and
    // set-up still succeeds.
    OptionalSuite<AEGP_UtilitySuite13> utility(in_data, kAEGPUtilitySuite,
                                               kAEGPUtilitySuiteVersion);
    if (utility) {
      AEGP_PluginID id = 0;
      const A_Err err = utility->AEGP_RegisterWithAEGP(nullptr, effect_info::kName, &id);
      // A failed registration stores 0 whatever the call left in id.
      state.pluginId.store(err ? 0 : id);
    }
  }
  // The date and time are those of compiling this unit, so rebuilding only other units leaves them
  // unchanged.
  Log(state.log, "Velmo Speed loaded, build %s %s", __DATE__, __TIME__);
  out_data->out_flags = effect_info::kOutFlags;
  out_data->out_flags2 = effect_info::kOutFlags2;
  return PF_Err_NONE;
}

PF_Err DispatchCommand(ModuleState& state, PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                       PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  (void)output;
  return GuardCommand(state.log, cmd, [&]() -> PF_Err {
    switch (cmd) {
      case PF_Cmd_ABOUT: return About(in_data, out_data);
      case PF_Cmd_GLOBAL_SETUP: return GlobalSetup(state, in_data, out_data);
      case PF_Cmd_PARAMS_SETUP: return ParamsSetup(in_data, out_data);
      case PF_Cmd_UPDATE_PARAMS_UI: return UpdateParamsUI(in_data, out_data, params);
      case PF_Cmd_SMART_PRE_RENDER:
        // The type behind extra depends on the command, so each cast is valid only under its own
        // case.
        return SmartPreRender(state, in_data, out_data, static_cast<PF_PreRenderExtra*>(extra));
      case PF_Cmd_SMART_RENDER: {
        InbetweenServices inbetweens = state.Inbetweens();
        DrawServices draw{state.pluginId.load(), state.log, inbetweens};
        return SmartRender(draw, in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
      }
      // Commands without a handler count as success, so the host carries on with its default
      // behaviour.
      default: return PF_Err_NONE;
    }
  });
}

PF_Err RegisterPlugin(PF_PluginDataPtr inPtr, PF_PluginDataCB2 callback) {
  if (!callback) return PF_Err_BAD_CALLBACK_PARAM;
  auto text = [](const char* s) { return reinterpret_cast<const A_u_char*>(s); };
  // These are the same constants that fill the PiPL, so both descriptions of the effect match.
  return callback(inPtr, text(effect_info::kName), text(effect_info::kMatchName),
                  text(effect_info::kCategory), text(effect_info::kEntryPoint),
                  A_long(pipl::kKindAEEffect), PF_AE_PLUG_IN_VERSION, PF_AE_PLUG_IN_SUBVERS,
                  effect_info::kReservedInfo, text(effect_info::kSupportUrl));
}

}  // namespace speed
