// A host with a fresh copy of the effect module loaded and a private temporary folder.
#pragma once

#include <gtest/gtest.h>

#include "core/host.h"
#include "support/temp_dir.h"

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.LoadModule(VELMO_MODULE_PATH, error, /*fresh=*/true)) << error;
  }
  void TearDown() override {
    // Every path must give back every suite it took.
    EXPECT_EQ(host.suites().Outstanding(), 0);
  }

  PF_Err Send(PF_Cmd cmd, PF_OutData& out, PF_ParamDef** params = nullptr) {
    if (!params) return host.Send(cmd, out);
    velmo::Host::ScopedCall call(host);
    return host.module()->effectMain()(cmd, call.in(), &out, params, nullptr, nullptr);
  }

  testing_support::TempDir tmp;
  velmo::Host host;
};
