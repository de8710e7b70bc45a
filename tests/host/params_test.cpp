/*
 * Checks what the effect module declares at parameter setup and how it later enables or greys out
 * controls. Expected tables are compared with the definitions the host recorded when the module
 * answered PF_Cmd_PARAMS_SETUP. A second fixture runs that setup first, then sends
 * PF_Cmd_UPDATE_PARAMS_UI with the host's parameter array and looks at the updates it recorded.
 * The host keeps definitions, UI flags and the update list between commands, so the order of calls
 * inside a test matters.
 */
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "hostapi/suites.h"

namespace {

using ParamsTest = ModuleTest;

// The index is the position in the parameter list, while the id is the key saved projects use, so
// the two differ: the parameter at index 2 has id 9.
struct Expected {
  int32_t index;
  A_long id;
  PF_ParamType type;
  const char* name;
};

// Rows 1 to 6 and 7 to 10 are groups closed by a nameless GROUP_END; row 11 stands outside both.
// Changing an id here would cut existing projects off from their saved values.
const Expected kParams[] = {
    {1, 11, PF_Param_GROUP_START, "Dead-Frame Removal"},
    {2, 9, PF_Param_POPUP, "Remove Dead Frames"},
    {3, 4, PF_Param_FLOAT_SLIDER, "Sensitivity"},
    {4, 5, PF_Param_FLOAT_SLIDER, "Camera Shake Range (px, 0 = Auto)"},
    {5, 6, PF_Param_CHECKBOX, "Protect Scene Cuts"},
    {6, 12, PF_Param_GROUP_END, ""},
    {7, 13, PF_Param_GROUP_START, "Frame Interpolation"},
    {8, 7, PF_Param_POPUP, "In-Betweens"},
    {9, 10, PF_Param_FLOAT_SLIDER, "Motion Blur"},
    {10, 14, PF_Param_GROUP_END, ""},
    {11, 15, PF_Param_CHECKBOX, "Follow Camera Moves"},
};

TEST_F(ParamsTest, DeclaresTheElevenParametersInOrder) {
  PF_OutData out{};
  ASSERT_EQ(Send(PF_Cmd_PARAMS_SETUP, out), PF_Err_NONE);
  // Eleven declared parameters plus index 0, the input layer, which the effect does not add
  // itself.
  EXPECT_EQ(out.num_params, 12);
  ASSERT_EQ(host.params().Count(), 12);
  for (const Expected& e : kParams) {
    const PF_ParamDef& d = *host.params().Def(e.index);
    SCOPED_TRACE(e.name);
    EXPECT_EQ(d.uu.id, e.id);
    EXPECT_EQ(d.param_type, e.type);
    EXPECT_STREQ(d.name, e.name);
    EXPECT_EQ(d.ui_flags, 0);
    EXPECT_EQ(d.ui_width, 0);
    EXPECT_EQ(d.ui_height, 0);
    // Only the popup at index 2 is supervised, since its choice decides whether controls 3 to 5
    // are enabled. The old-projects flag lets a project that saved no value read something other
    // than the default of a new instance.
    const PF_ParamFlags flags = e.index == 2    ? PF_ParamFlag_SUPERVISE | PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS
                                : e.index == 11 ? PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS
                                                : 0;
    EXPECT_EQ(d.flags, flags);
  }
  // Popup values are stored in projects: each choice keeps its place, new ones go at the end.
  // A new instance starts at the default; "Remove Dead Frames" starts at Smart, Fine Detail.
  struct Popup {
    int32_t index;
    A_short dflt;
    std::vector<std::string> choices;
  };
  // Popup values count from 1, so default 4 is the fourth string, "Smart, Fine Detail (Finds
  // Subtle Drawings)".
  const Popup popups[] = {
      {2, 4,
       {"Off (Footage Already Cut)", "Smart (Removes Held Frames)", "Main Subject Only (Strict)",
        "Smart, Fine Detail (Finds Subtle Drawings)", "Main Subject Only, Fine Detail"}},
      {8, 1, {"AI Frame Interpolation (Best)", "Frame Blend (Fast)", "None (Hold Each Drawing)",
           "Optical Flow (No Model Needed)"}},
  };
  for (const Popup& p : popups) {
    const PF_PopupDef& pd = host.params().Def(p.index)->u.pd;
    SCOPED_TRACE(p.index);
    EXPECT_EQ(pd.num_choices, A_short(p.choices.size()));
    EXPECT_EQ(pd.dephault, p.dflt);
    EXPECT_EQ(pd.value, A_long(p.dflt));
    std::vector<std::string> shown;
    std::stringstream names(pd.u.namesptr);
    for (std::string name; std::getline(names, name, '|');) shown.push_back(name);
    EXPECT_EQ(shown, p.choices);
  }

  struct Slider {
    int32_t index;
    float validMax, sliderMax, dflt;
    A_short display;
  };
  // For index 4 the slider travels to 200 while values up to 400 remain valid.
  for (const Slider& s : {Slider{3, 100, 100, 50, 0}, Slider{4, 400, 200, 0, 0},
                          Slider{9, 100, 100, 0, PF_ValueDisplayFlag_PERCENT}}) {
    const PF_FloatSliderDef& f = host.params().Def(s.index)->u.fs_d;
    SCOPED_TRACE(s.index);
    EXPECT_EQ(f.valid_min, 0.0f);
    EXPECT_EQ(f.valid_max, s.validMax);
    EXPECT_EQ(f.slider_min, 0.0f);
    EXPECT_EQ(f.slider_max, s.sliderMax);
    EXPECT_EQ(f.dephault, s.dflt);
    EXPECT_EQ(f.value, double(s.dflt));
    EXPECT_EQ(f.precision, 0);
    EXPECT_EQ(f.display_flags, s.display);
    EXPECT_EQ(f.phase, 0.0);
    EXPECT_EQ(f.fs_flags, 0);
    EXPECT_EQ(f.curve_tolerance, 0.0f);
    EXPECT_EQ(f.useExponent, 0);
    EXPECT_EQ(f.exponent, 0.0f);
    EXPECT_EQ(f.value_desc[0], '\0');
  }
  for (int32_t index : {5, 11}) {
    const PF_CheckBoxDef& box = host.params().Def(index)->u.bd;
    SCOPED_TRACE(index);
    EXPECT_EQ(box.value, 1);  // a new instance has every checkbox on
    EXPECT_EQ(box.dephault, 1);
    EXPECT_STREQ(box.u.nameptr, "");
  }
}

TEST_F(ParamsTest, FirstFailingAddParamEndsTheCommandWithItsError) {
  for (int32_t failAt : {0, 4, 9}) {
    host.params().Clear();
    // The failing position counts calls since the host was made, so the calls of earlier rounds
    // are added. With failAt 4, four parameters are added and the fifth call fails, leaving 1 + 4
    // = 5 with the input layer.
    host.faults().addParamFailAt = failAt + host.AddParamCalls();
    host.faults().addParamError = PF_Err_OUT_OF_MEMORY;
    PF_OutData out{};
    // An arbitrary marker: finding it unchanged shows that a failed setup never writes num_params.
    out.num_params = -7;
    EXPECT_EQ(Send(PF_Cmd_PARAMS_SETUP, out), PF_Err_OUT_OF_MEMORY) << failAt;
    EXPECT_EQ(out.num_params, -7) << failAt;
    EXPECT_EQ(host.params().Count(), 1 + failAt) << failAt;  // those before stay added
  }
}

class UpdateParamsUITest : public ParamsTest {
 protected:
  void SetUp() override {
    ParamsTest::SetUp();
    PF_OutData out{};
    ASSERT_EQ(Send(PF_Cmd_PARAMS_SETUP, out), PF_Err_NONE);
  }
  // Runs the command with "Remove Dead Frames" at `mode`; returns the updates it made.
  std::vector<velmo::ParamUiUpdate> UpdateWithMode(A_long mode) {
    // The host's list only grows, so its size beforehand marks where this command's updates begin.
    const size_t before = host.ParamUiUpdates().size();
    host.params().SetValue(2, mode);
    PF_OutData out{};
    EXPECT_EQ(Send(PF_Cmd_UPDATE_PARAMS_UI, out, host.params().Array().data()), PF_Err_NONE);
    auto all = host.ParamUiUpdates();
    return {all.begin() + long(before), all.end()};
  }
};

TEST_F(UpdateParamsUITest, DisablesDependentControlsForOffAndOnlyChangesWhatDiffers) {
  auto off = UpdateWithMode(1);
  ASSERT_EQ(off.size(), 3u);
  // Updates must arrive in index order: k = 0, 1, 2 stands for parameters 3, 4 and 5.
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(off[k].index, int32_t(3 + k));
    EXPECT_EQ(off[k].uiFlags, PF_PUI_DISABLED);
  }
  EXPECT_TRUE(UpdateWithMode(1).empty());  // already disabled

  auto smart = UpdateWithMode(2);
  ASSERT_EQ(smart.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(smart[k].index, int32_t(3 + k));
    EXPECT_EQ(smart[k].uiFlags, 0);
  }
  EXPECT_TRUE(UpdateWithMode(3).empty());  // main subject only: already enabled
  // The Fine Detail choices use the same three controls as Smart.
  for (A_long fine : {4, 5}) {
    SCOPED_TRACE(fine);
    EXPECT_TRUE(UpdateWithMode(fine).empty());  // already enabled
    // Switching to Off between the two calls makes the second one enable the controls anew; each
    // round ends with them enabled, as the next one expects.
    ASSERT_EQ(UpdateWithMode(1).size(), 3u);
    const auto enabled = UpdateWithMode(fine);
    ASSERT_EQ(enabled.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(enabled[k].index, int32_t(3 + k));
      EXPECT_EQ(enabled[k].uiFlags, 0);
    }
  }
  // Nothing else was ever touched.
  for (int32_t i : {1, 2, 6, 7, 8, 9, 10}) EXPECT_EQ(host.params().Def(i)->ui_flags, 0) << i;
}

TEST_F(UpdateParamsUITest, MissingParamUtilsSuiteFailsWith13AndTheHostMessage) {
  // Removed only now, after the fixture's setup has run. The base fixture's TearDown still
  // requires that this failing path gives back any suite it did acquire.
  host.suites().SetMissing(kPFParamUtilsSuite);
  PF_OutData out{};
  EXPECT_EQ(Send(PF_Cmd_UPDATE_PARAMS_UI, out, host.params().Array().data()), A_Err_MISSING_SUITE);
  EXPECT_STREQ(out.return_msg, "Not able to acquire AEFX Suite.");
  EXPECT_TRUE(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  EXPECT_TRUE(host.ParamUiUpdates().empty());
}

}  // namespace
