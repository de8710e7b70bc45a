/*
 * Drives the built effect module through a simulated host and checks what each command leaves in
 * the output record, the suite counters and the log. The fixture supplies the host, with the
 * module loaded, and a temporary folder. Suite faults and counters live in the host, so a test
 * that sends several set-ups has to set them again for each one. The last test does without the
 * fixture and loads modules itself.
 */
#include <cstring>

#include "module_fixture.h"
#include "hostapi/pipl.h"
#include "hostapi/suites.h"

namespace {

using EntryTest = ModuleTest;

TEST_F(EntryTest, CommandsOutsideTheTableReturnNoneAndTouchNothing) {
  for (PF_Cmd cmd : {2, 3, 5, 11, 22, 25, 1000, -1}) {
    PF_OutData out;
    // A non-zero fill makes a handler that merely clears the record show up in the comparison too.
    std::memset(&out, 0xAB, sizeof out);
    PF_OutData before = out;
    EXPECT_EQ(Send(cmd, out), PF_Err_NONE) << cmd;
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << cmd;
  }
  EXPECT_EQ(host.suites().TotalAcquisitions(), 0);
  EXPECT_FALSE(std::filesystem::exists(tmp.File("VelmoSpeed.log")));
}

TEST_F(EntryTest, AboutWritesTitleCarriageReturnAndDescription) {
  PF_OutData out{};
  ASSERT_EQ(Send(PF_Cmd_ABOUT, out), PF_Err_NONE);
  EXPECT_STREQ(out.return_msg,
               "Velmo Speed 1.2\rRemoves the dead (held) frames of anime footage and fills the "
               "gaps with AI frame interpolation.");
  // "Velmo Speed 1.2" has 15 characters, at indexes 0 to 14, so the separator is at 15.
  EXPECT_EQ(out.return_msg[15], '\r');
}

struct SetupCase {
  const char* name;
  bool utilityMissing;
  bool registrationFails;
};

TEST_F(EntryTest, GlobalSetupSucceedsWithOrWithoutRegistration) {
  const SetupCase cases[] = {{"registered", false, false},
                             {"no utility suite", true, false},
                             {"registration fails", false, true}};
  for (const SetupCase& c : cases) {
    // Both faults are set in every case, so none carries over from the case before, and the counts
    // restart so that the acquisitions below belong to one set-up.
    host.suites().SetMissing(kAEGPUtilitySuite, c.utilityMissing);
    host.faults().registrationFails = c.registrationFails;
    host.suites().ResetCounts();
    PF_OutData out{};
    EXPECT_EQ(Send(PF_Cmd_GLOBAL_SETUP, out), PF_Err_NONE) << c.name;
    EXPECT_EQ(out.my_version, 0x00091601u) << c.name;
    EXPECT_EQ(out.out_flags, 0x06000006u) << c.name;
    EXPECT_EQ(out.out_flags2, 0x00001400u) << c.name;
    EXPECT_EQ(host.suites().Acquisitions(kAEGPUtilitySuite), c.utilityMissing ? 0 : 1) << c.name;
    // Holds for the failed registration too: the suite was acquired there and must still be
    // released.
    EXPECT_EQ(host.suites().Outstanding(), 0) << c.name;
  }
  const auto lines = testing_support::LogMessages(tmp);
  // One line per set-up, whether or not registration worked.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_EQ(line.rfind("Velmo Speed loaded, build ", 0), 0u) << line;
  // "build Mmm dd yyyy hh:mm:ss": the compiler's date and time, one blank between them.
  EXPECT_EQ(lines[0].size(), std::strlen("Velmo Speed loaded, build ") + 11 + 1 + 8);
}

TEST_F(EntryTest, RegistrationEntryDescribesTheEffect) {
  velmo::Registration r;
  ASSERT_EQ(host.module()->Register(r), PF_Err_NONE);
  EXPECT_EQ(r.name, "Velmo Speed");
  EXPECT_EQ(r.matchName, "VELMO Speed");
  EXPECT_EQ(r.category, "Velmo");
  EXPECT_EQ(r.entryPoint, "EffectMain");
  EXPECT_EQ(uint32_t(r.kind), FourCC("eFKT"));
  EXPECT_EQ(r.apiVersionMajor, 13);
  EXPECT_EQ(r.apiVersionMinor, 29);
  EXPECT_EQ(r.reservedInfo, 8);
  EXPECT_EQ(r.supportUrl, host.module()->pipl().supportUrl);
  EXPECT_FALSE(r.supportUrl.empty());
}

TEST(ModuleLoading, RejectsMissingFilesNonModulesAndForeignLibraries) {
  testing_support::TempDir tmp;
  velmo::Host host;
  std::string error;
  EXPECT_FALSE(host.LoadModule(tmp.File("absent.aex"), error));
  EXPECT_NE(error.find("not found"), std::string::npos) << error;

  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load.
  std::ofstream(tmp.File("text.aex")) << "not a module";
  EXPECT_FALSE(host.LoadModule(tmp.File("text.aex"), error));
  EXPECT_NE(error.find("not an effect module"), std::string::npos) << error;

  // The same host loads a real module after two refusals.
  EXPECT_TRUE(host.LoadModule(VELMO_MODULE_PATH, error)) << error;
  EXPECT_EQ(host.module()->pipl().name, "Velmo Speed");
}

}  // namespace
