#include <gtest/gtest.h>

#include "core/host.h"
#include "host/params.h"
#include "support/temp_dir.h"

using namespace speed;

namespace {

class RetimeSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PF_OutData out{};
    auto paramsSetup = [](PF_Cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef**,
                          PF_LayerDef*, void*) { return ParamsSetup(in_data, out_data); };
    ASSERT_EQ(host.SendTo(paramsSetup, PF_Cmd_PARAMS_SETUP, out), PF_Err_NONE);
  }
  RetimeSettings Read(const velmo::CallTime& time = {}) {
    velmo::Host::ScopedCall call(host, time);
    RetimeSettings s = ReadRetimeSettings(call.in());
    EXPECT_EQ(host.CheckedOutParams(), 0);  // every checkout checked in
    return s;
  }
  testing_support::TempDir tmp;
  velmo::Host host;
};

TEST_F(RetimeSettingsTest, FailedCheckoutsKeepTheFallbacks) {
  for (int32_t i : {2, 3, 4, 5, 8, 9}) {
    host.params().SetValue(i, 3);
    host.faults().checkoutFailIndices.insert(i);
  }
  const RetimeSettings s = Read();
  EXPECT_EQ(s.removalMode, 1.0);
  EXPECT_EQ(s.sensitivity, 50.0);
  EXPECT_EQ(s.cameraShakeRangePx, 0.0);
  EXPECT_EQ(s.protectSceneCuts, 1.0);
  EXPECT_EQ(s.inbetweens, 1.0);
  EXPECT_EQ(s.motionBlurPercent, 0.0);
}

TEST_F(RetimeSettingsTest, ReadsPopupsCheckboxAndSlidersAtTheCurrentTime) {
  host.params().SetValue(2, 2);
  host.params().SetValue(3, 75.5);
  host.params().SetValue(4, 12);
  host.params().SetValue(5, 0);
  host.params().SetValue(8, 3);
  host.params().SetValueAt(9, 0.0, 10);
  host.params().SetValueAt(9, 1.0, 40);
  RetimeSettings s = Read({12, 1, 24});  // half a second: the first key holds
  EXPECT_EQ(s.removalMode, 2.0);
  EXPECT_EQ(s.sensitivity, 75.5);
  EXPECT_EQ(s.cameraShakeRangePx, 12.0);
  EXPECT_EQ(s.protectSceneCuts, 0.0);
  EXPECT_EQ(s.inbetweens, 3.0);
  EXPECT_EQ(s.motionBlurPercent, 10.0);
  EXPECT_EQ(Read({24, 1, 24}).motionBlurPercent, 40.0);
}

TEST(RetimeSettingsDerived, ModesFlagsAndFractions) {
  struct Case {
    double removal, protect, inbetweens;
    bool on, main, cuts;
    InbetweenMode mode;
  };
  const Case cases[] = {
      {1, 1, 1, false, false, true, InbetweenMode::AiInterpolation},
      {2, 0, 2, true, false, false, InbetweenMode::FrameBlend},
      {3, 1, 3, true, true, true, InbetweenMode::HoldDrawing},
  };
  for (const Case& c : cases) {
    RetimeSettings s;
    s.removalMode = c.removal;
    s.protectSceneCuts = c.protect;
    s.inbetweens = c.inbetweens;
    s.sensitivity = 25;
    EXPECT_EQ(s.RemovalOn(), c.on);
    EXPECT_EQ(s.MainSubjectOnly(), c.main);
    EXPECT_EQ(s.ProtectCuts(), c.cuts);
    EXPECT_EQ(s.Inbetweens(), c.mode);
    EXPECT_EQ(s.SensitivityFraction(), 0.25);
  }
}

}  // namespace
