#include <gtest/gtest.h>

#include <map>

#include "core/host.h"
#include "host/params.h"
#include "support/temp_dir.h"

using namespace speed;

namespace {

class RetimeSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PF_OutData out{};
    // A lambda without captures stands in for the effect's entry point, so SendTo can call
    // ParamsSetup with the host's in and out data. The remaining arguments are not used.
    auto paramsSetup = [](PF_Cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef**,
                          PF_LayerDef*, void*) { return ParamsSetup(in_data, out_data); };
    ASSERT_EQ(host.SendTo(paramsSetup, PF_Cmd_PARAMS_SETUP, out), PF_Err_NONE);
  }
  // Reads the settings inside a scoped call at the given time. The checkout count is taken after
  // the read, so a parameter left checked out fails whichever test called this.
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
  for (int32_t i : {2, 3, 4, 5, 8, 9, 11}) {
    // The value 3 differs from every fallback expected below, so a value that got through despite
    // the failed checkout would be noticed.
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
  EXPECT_EQ(s.followCamera, 0.0);
}

// A new instance follows the camera; a project saved before "Follow Camera Moves" existed
// reads it as off, so it renders as it did; one saved with it keeps its value; any other
// parameter missing from a project takes its default (the removal choice its old one).
TEST_F(RetimeSettingsTest, ProjectsSavedBeforeFollowCameraMovesReadItAsOff) {
  EXPECT_EQ(Read().followCamera, 1.0);

  // The keys are parameter ids, not indices: 9 is the removal popup at index 2, 4 the sensitivity
  // and 10 the motion blur. Id 15, "Follow Camera Moves", is left out.
  const std::map<A_long, double> before = {{9, 3}, {4, 70}, {5, 12}, {6, 0}, {7, 2}, {10, 25}};
  host.params().RestoreSaved(before);
  RetimeSettings s = Read();
  EXPECT_EQ(s.followCamera, 0.0);
  EXPECT_FALSE(s.FollowCameraMoves());
  EXPECT_EQ(s.removalMode, 3.0);
  EXPECT_EQ(s.sensitivity, 70.0);
  EXPECT_EQ(s.motionBlurPercent, 25.0);

  std::map<A_long, double> with = before;
  with[15] = 1;
  host.params().RestoreSaved(with);
  EXPECT_TRUE(Read().FollowCameraMoves());

  // Restoring replaces the earlier state: sensitivity returns to 50 and removal to 1 instead of
  // keeping 70 and 3.
  host.params().RestoreSaved({{15, 0}});
  s = Read();
  EXPECT_EQ(s.followCamera, 0.0);
  EXPECT_EQ(s.sensitivity, 50.0);
  EXPECT_EQ(s.protectSceneCuts, 1.0);
  EXPECT_EQ(s.removalMode, 1.0);
}

// A new instance detects in Smart, Fine Detail; a saved project keeps the choice it holds, and
// one that holds none was saved when Off was the default, so it reads Off and renders as it did.
TEST_F(RetimeSettingsTest, RemoveDeadFramesStartsAtFineDetailAndSavedProjectsKeepTheirChoice) {
  RetimeSettings fresh = Read();
  EXPECT_EQ(fresh.removalMode, 4.0);
  EXPECT_EQ(fresh.Removal(), RemovalMode::SmartFineDetail);
  for (const double saved : {1.0, 2.0, 3.0, 4.0, 5.0}) {
    SCOPED_TRACE(saved);
    host.params().RestoreSaved({{9, saved}, {4, 50}, {15, 1}});
    EXPECT_EQ(Read().removalMode, saved);
  }
  host.params().RestoreSaved({{4, 60}, {15, 1}});
  const RetimeSettings old = Read();
  EXPECT_EQ(old.Removal(), RemovalMode::Off);
  EXPECT_EQ(old.sensitivity, 60.0);
}

TEST_F(RetimeSettingsTest, ReadsPopupsCheckboxAndSlidersAtTheCurrentTime) {
  host.params().SetValue(2, 2);
  host.params().SetValue(3, 75.5);
  host.params().SetValue(4, 12);
  host.params().SetValue(5, 0);
  host.params().SetValue(8, 3);
  // Two keys, 10 at 0 s and 40 at 1 s. At 12/24 s the value is still 10, where a straight line
  // between them would give 25; at 24/24 s the second key applies.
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

// The settings hold raw doubles, so values between or outside the choices must still map to a
// mode: 2.5 gives Smart, 0 gives Off and 7 gives the last choice. The main-subject flag is set for
// choices 3 and 5, fine detail for 4 and 5, and removal counts as on for everything but Off.
TEST(RetimeSettingsDerived, ModesFlagsAndFractions) {
  struct Case {
    double removal, protect, inbetweens;
    RemovalMode removalMode;
    bool on, main, fine, cuts;
    InbetweenMode mode;
  };
  using enum RemovalMode;
  const Case cases[] = {
      {1, 1, 1, Off, false, false, false, true, InbetweenMode::AiInterpolation},
      {2, 0, 2, Smart, true, false, false, false, InbetweenMode::FrameBlend},
      {3, 1, 3, MainSubjectOnly, true, true, false, true, InbetweenMode::HoldDrawing},
      {4, 1, 1, SmartFineDetail, true, false, true, true, InbetweenMode::AiInterpolation},
      {5, 0, 2, MainSubjectFineDetail, true, true, true, false, InbetweenMode::FrameBlend},
      // Between choices the nearer one, a half going down, as before the Fine Detail choices.
      {1.5, 1, 1, Off, false, false, false, true, InbetweenMode::AiInterpolation},
      {2.5, 1, 1, Smart, true, false, false, true, InbetweenMode::AiInterpolation},
      {3.5, 1, 1, MainSubjectOnly, true, true, false, true, InbetweenMode::AiInterpolation},
      {4.5, 1, 1, SmartFineDetail, true, false, true, true, InbetweenMode::AiInterpolation},
      {0, 1, 1, Off, false, false, false, true, InbetweenMode::AiInterpolation},
      {7, 1, 1, MainSubjectFineDetail, true, true, true, true, InbetweenMode::AiInterpolation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removal);
    // A new object for each case, so no value carries over from the one before.
    RetimeSettings s;
    s.removalMode = c.removal;
    s.protectSceneCuts = c.protect;
    s.inbetweens = c.inbetweens;
    s.sensitivity = 25;
    EXPECT_EQ(s.Removal(), c.removalMode);
    EXPECT_EQ(s.RemovalOn(), c.on);
    EXPECT_EQ(s.MainSubjectOnly(), c.main);
    EXPECT_EQ(s.FineDetail(), c.fine);
    EXPECT_EQ(s.ProtectCuts(), c.cuts);
    EXPECT_EQ(s.Inbetweens(), c.mode);
    EXPECT_EQ(s.SensitivityFraction(), 0.25);
  }
}

}  // namespace
