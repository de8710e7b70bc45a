/*
 * Declares the effect's controls to the host, greys out those that the removal mode makes
 * irrelevant, and samples their values for a render. Small builders each fill a zeroed definition,
 * and ParamsSetup registers the results in table order. That order fixes the index by which the
 * other functions address a control, while the disk id ties it to saved projects.
 * ReadRetimeSettings gathers the samples into one snapshot through ReadParamValue.
 */
#include "host/params.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "hostapi/suite_guard.h"
#include "hostapi/suites.h"

namespace speed {

namespace {

// Base of every builder: the zeroing gives flags and union members that a caller leaves unset a
// defined value.
PF_ParamDef Named(PF_ParamType type, const char* name, A_long id) {
  PF_ParamDef def;
  std::memset(&def, 0, sizeof def);
  def.param_type = type;
  // Cuts a name that is too long for the host's fixed buffer and still terminates it.
  std::snprintf(def.name, sizeof def.name, "%s", name);
  def.uu.id = id;
  return def;
}

// The choices are one text, separated by '|'.
A_short ChoiceCount(const char* choices) {
  // One more than the separators: "A|B|C" has two bars and gives 3.
  A_short count = 1;
  for (const char* c = choices; *c; ++c) count += *c == '|' ? 1 : 0;
  return count;
}

PF_ParamDef Popup(const char* name, A_long id, const char* choices, PF_ParamFlags flags) {
  PF_ParamDef def = Named(PF_Param_POPUP, name, id);
  def.flags = flags;
  def.u.pd.num_choices = ChoiceCount(choices);
  // Popup values count from 1, so this selects the first choice.
  def.u.pd.dephault = 1;
  def.u.pd.value = 1;
  // Only the pointer is stored, so the text must outlive this call; the callers pass string
  // literals.
  def.u.pd.u.namesptr = choices;
  return def;
}

// A popup whose default changed: new instances get `dflt`, and a project that holds no value
// for it reads `oldDefault`, the default it was saved under, so that it renders as it did.
PF_ParamDef PopupWithNewDefault(const char* name, A_long id, const char* choices, PF_ParamFlags flags,
                                A_long dflt, A_long oldDefault) {
  PF_ParamDef def = Popup(name, id, choices, flags | PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS);
  def.u.pd.dephault = A_short(dflt);
  def.u.pd.value = oldDefault;
  return def;
}

// validMax bounds what can be entered and sliderMax what dragging reaches: with 400 and 200, a
// value of 300 can be typed but not dragged to. Both ranges start at 0.
PF_ParamDef FloatSlider(const char* name, A_long id, float validMax, float sliderMax,
                        float dflt, A_short displayFlags) {
  PF_ParamDef def = Named(PF_Param_FLOAT_SLIDER, name, id);
  def.u.fs_d.valid_min = 0;
  def.u.fs_d.valid_max = validMax;
  def.u.fs_d.slider_min = 0;
  def.u.fs_d.slider_max = sliderMax;
  def.u.fs_d.value = dflt;
  def.u.fs_d.dephault = dflt;
  // Affects the display only; the value stays a floating-point number.
  def.u.fs_d.precision = PF_Precision_INTEGER;
  def.u.fs_d.display_flags = displayFlags;
  return def;
}

PF_ParamDef Checkbox(const char* name, A_long id) {
  PF_ParamDef def = Named(PF_Param_CHECKBOX, name, id);
  def.u.bd.value = 1;
  def.u.bd.dephault = 1;
  def.u.bd.u.nameptr = "";
  return def;
}

// On for new instances, off in projects saved before the checkbox existed: their renders
// stay as they were.
PF_ParamDef CheckboxOffInOldProjects(const char* name, A_long id) {
  PF_ParamDef def = Checkbox(name, id);
  def.flags = PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS;
  // The default stays 1 from Checkbox; with the flag above, the host takes this 0 for projects
  // that lack the parameter.
  def.u.bd.value = 0;
  return def;
}

}  // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
  // The host's input layer is parameter 0, so the first entry here has index 1, Remove Dead Frames
  // 2 and Follow Camera Moves 11. Inserting or moving an entry shifts the indices used below;
  // group starts and ends count too.
  const PF_ParamDef defs[] = {
      Named(PF_Param_GROUP_START, "Dead-Frame Removal", kRemovalGroupId),
      PopupWithNewDefault("Remove Dead Frames", kRemoveDeadFramesId,
                          "Off (Footage Already Cut)|Smart (Removes Held Frames)|Main Subject Only (Strict)|"
                          "Smart, Fine Detail (Finds Subtle Drawings)|Main Subject Only, Fine Detail",
                          PF_ParamFlag_SUPERVISE, A_long(RemovalMode::SmartFineDetail), A_long(RemovalMode::Off)),
      FloatSlider("Sensitivity", kSensitivityId, 100, 100, 50, PF_ValueDisplayFlag_NONE),
      FloatSlider("Camera Shake Range (px, 0 = Auto)", kCameraShakeRangeId, 400, 200, 0,
                  PF_ValueDisplayFlag_NONE),
      Checkbox("Protect Scene Cuts", kProtectSceneCutsId),
      Named(PF_Param_GROUP_END, "", kRemovalGroupEndId),
      Named(PF_Param_GROUP_START, "Frame Interpolation", kInterpolationGroupId),
      Popup("In-Betweens", kInBetweensId,
            "AI Frame Interpolation (Best)|Frame Blend (Fast)|None (Hold Each Drawing)|"
            "Optical Flow (No Model Needed)",
            0),
      FloatSlider("Motion Blur", kMotionBlurId, 100, 100, 0, PF_ValueDisplayFlag_PERCENT),
      Named(PF_Param_GROUP_END, "", kInterpolationGroupEndId),
      CheckboxOffInOldProjects("Follow Camera Moves", kFollowCameraId),
  };
  for (const PF_ParamDef& d : defs) {
    // The host takes a pointer to a mutable definition, hence the copy; -1 appends it after those
    // already added.
    PF_ParamDef def = d;
    if (const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def)) return err;
  }
  // This count includes the input layer, so it must be one more than the entries in the table.
  out_data->num_params = ParamCount;
  return PF_Err_NONE;
}

PF_Err UpdateParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]) {
  RequiredSuite<PF_ParamUtilsSuite3> paramUtils(in_data, out_data, kPFParamUtilsSuite,
                                                kPFParamUtilsSuiteVersion);
  // Compares the popup's 1-based choice, so RemovalMode's numbers must follow the order of the
  // choice text.
  const bool disable = params[RemoveDeadFrames]->u.pd.value == A_long(RemovalMode::Off);
  for (int32_t index : {int32_t(Sensitivity), int32_t(CameraShakeRange), int32_t(ProtectSceneCuts)}) {
    // The change is made on a copy and handed to the host, leaving the host's own definition
    // untouched.
    PF_ParamDef copy = *params[index];
    const bool disabled = (copy.ui_flags & PF_PUI_DISABLED) != 0;
    // Controls already in the wanted state cause no update call.
    if (disabled == disable) continue;
    if (disable) {
      copy.ui_flags |= PF_PUI_DISABLED;
    } else {
      copy.ui_flags &= ~PF_PUI_DISABLED;
    }
    paramUtils->PF_UpdateParamUI(in_data->effect_ref, index, &copy);
  }
  return PF_Err_NONE;
}

void ReadParamValue(PF_InData* in_data, int32_t index, double& value) {
  PF_ParamDef def;
  std::memset(&def, 0, sizeof def);
  // Samples at the current time, so an animated parameter yields its value at this frame. A failed
  // checkout returns without the check-in below, which belongs to successful ones only.
  if (in_data->inter.checkout_param(in_data->effect_ref, index, in_data->current_time,
                                    in_data->time_step, in_data->time_scale, &def)) {
    return;
  }
  switch (def.param_type) {
    case PF_Param_POPUP: value = double(def.u.pd.value); break;
    case PF_Param_CHECKBOX: value = def.u.bd.value ? 1.0 : 0.0; break;
    // Anything else is read as a float slider, so index must not name a group or a layer.
    default: value = def.u.fs_d.value; break;
  }
  in_data->inter.checkin_param(in_data->effect_ref, &def);
}

// A field whose checkout fails keeps the default that RetimeSettings gives it.
RetimeSettings ReadRetimeSettings(PF_InData* in_data) {
  RetimeSettings s;
  ReadParamValue(in_data, RemoveDeadFrames, s.removalMode);
  ReadParamValue(in_data, Sensitivity, s.sensitivity);
  ReadParamValue(in_data, CameraShakeRange, s.cameraShakeRangePx);
  ReadParamValue(in_data, ProtectSceneCuts, s.protectSceneCuts);
  ReadParamValue(in_data, InBetweens, s.inbetweens);
  ReadParamValue(in_data, MotionBlur, s.motionBlurPercent);
  ReadParamValue(in_data, FollowCamera, s.followCamera);
  return s;
}

}  // namespace speed
