// The entry point's exception guard, driven with handlers that throw, and global set-up's
// registration result, which no host call reveals.
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/host.h"
#include "host/entry.h"
#include "host/globals.h"
#include "hostapi/suites.h"
#include "support/temp_dir.h"

namespace {

TEST(GuardCommand, MapsResultsAndExceptionsToHostErrors) {
  testing_support::TempDir tmp;
  EXPECT_EQ(GuardCommand(4, [] { return PF_Err(PF_Err_OUT_OF_MEMORY); }), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(GuardCommand(4, []() -> PF_Err { throw A_Err(13); }), 13);
  EXPECT_EQ(GuardCommand(24, []() -> PF_Err { throw std::runtime_error("boom"); }),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(GuardCommand(7, []() -> PF_Err { throw 2.5; }), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(testing_support::LogMessages(tmp),
            (std::vector<std::string>{"exception in command 24: boom", "exception in command 7"}));
}

TEST(GlobalSetup, RegistrationGivesThePluginIdOrZero) {
  testing_support::TempDir tmp;
  velmo::Host host;
  auto entry = reinterpret_cast<PF_EffectMainFunc>(&DispatchCommand);
  PF_OutData out{};
  ASSERT_EQ(host.SendTo(entry, PF_Cmd_GLOBAL_SETUP, out), PF_Err_NONE);
  EXPECT_EQ(pluginId.load(), velmo::Host::kPluginId);

  host.faults().registrationFails = true;
  ASSERT_EQ(host.SendTo(entry, PF_Cmd_GLOBAL_SETUP, out), PF_Err_NONE);
  EXPECT_EQ(pluginId.load(), 0);

  host.faults().registrationFails = false;
  host.suites().SetMissing(kAEGPUtilitySuite);
  pluginId.store(0);
  ASSERT_EQ(host.SendTo(entry, PF_Cmd_GLOBAL_SETUP, out), PF_Err_NONE);
  EXPECT_EQ(pluginId.load(), 0);
  EXPECT_EQ(out.my_version, 0x00091601u);
  EXPECT_EQ(host.suites().Outstanding(), 0);
}

}  // namespace
