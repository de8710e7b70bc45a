// The entry point's exception guard, driven with handlers that throw, and global set-up's
// registration result, which no host call reveals.
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/log_sink.h"
#include "core/host.h"
#include "host/entry.h"
#include "host/module_state.h"
#include "hostapi/suites.h"

using namespace speed;

namespace {

// An error code comes back unchanged whether returned or thrown as A_Err, and neither is logged.
// Other exceptions become PF_Err_INTERNAL_STRUCT_DAMAGED and log the command number, followed by
// the what() text only for a std::exception; the thrown double has none. Hence two messages from
// four calls.
TEST(GuardCommand, MapsResultsAndExceptionsToHostErrors) {
  MemoryLog log;
  EXPECT_EQ(GuardCommand(log, 4, [] { return PF_Err(PF_Err_OUT_OF_MEMORY); }), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(GuardCommand(log, 4, []() -> PF_Err { throw A_Err(13); }), 13);
  EXPECT_EQ(GuardCommand(log, 24, []() -> PF_Err { throw std::runtime_error("boom"); }),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(GuardCommand(log, 7, []() -> PF_Err { throw 2.5; }), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{"exception in command 24: boom", "exception in command 7"}));
}

// The entry with the test's state.
ModuleState* testState = nullptr;
// The entry signature has no room for a ModuleState, so testState must be set before the first
// send.
PF_Err Entry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
             PF_LayerDef* output, void* extra) {
  return DispatchCommand(*testState, cmd, in_data, out_data, params, output, extra);
}

TEST(GlobalSetup, RegistrationGivesThePluginIdOrZero) {
  MemoryLog log;
  ModuleState state(log);
  testState = &state;
  velmo::Host host;
  auto entry = &Entry;
  PF_OutData out{};
  ASSERT_EQ(host.SendTo(entry, PF_Cmd_GLOBAL_SETUP, out), PF_Err_NONE);
  EXPECT_EQ(state.pluginId.load(), velmo::Host::kPluginId);

  host.faults().registrationFails = true;
  ASSERT_EQ(host.SendTo(entry, PF_Cmd_GLOBAL_SETUP, out), PF_Err_NONE);
  // The first set-up stored kPluginId, so a failed registration has to overwrite it with 0.
  EXPECT_EQ(state.pluginId.load(), 0);

  // Registration works again, which leaves the missing suite as the only cause of the result
  // below.
  host.faults().registrationFails = false;
  host.suites().SetMissing(kAEGPUtilitySuite);
  state.pluginId.store(0);
  ASSERT_EQ(host.SendTo(entry, PF_Cmd_GLOBAL_SETUP, out), PF_Err_NONE);
  EXPECT_EQ(state.pluginId.load(), 0);
  EXPECT_EQ(out.my_version, 0x00091601u);
  EXPECT_EQ(host.suites().Outstanding(), 0);
}

}  // namespace
