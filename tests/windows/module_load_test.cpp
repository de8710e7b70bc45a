// VelmoSpeed.aex loaded the way a host loads it: by path, entry points by name, the PiPL
// from its resources, commands through EffectMain with call records made here.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "host/pipl_data.h"
#include "hostapi/basic_suite.h"
#include "hostapi/effect.h"
#include "hostapi/suites.h"
#include "windows/win_test_support.h"

namespace {

// Holds one load of the module. Copying is deleted so that each successful load is matched by
// exactly one FreeLibrary.
class LoadedModule {
 public:
  // The path is absolute, so the altered search path makes the system look for the module's own
  // dependencies beside the .aex first. A failed load leaves null here, and the fixture's SetUp
  // reports it.
  LoadedModule()
      : module_(LoadLibraryExW((wintest::ProgramFolder() / L"VelmoSpeed.aex").c_str(), nullptr,
                               LOAD_WITH_ALTERED_SEARCH_PATH)) {}
  ~LoadedModule() {
    if (module_) FreeLibrary(module_);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  HMODULE get() const { return module_; }
  template <class Function>
  Function Find(const char* name) const {
    // A name that is not exported gives null, and the byte copy below keeps it null, so callers
    // can test the result directly. Copying the bytes avoids a cast between unrelated function
    // pointer types; the static_assert guards the equal size this relies on.
    const FARPROC proc = GetProcAddress(module_, name);
    Function function = nullptr;
    static_assert(sizeof proc == sizeof function);
    std::memcpy(&function, &proc, sizeof function);
    return function;
  }

 private:
  HMODULE module_;
};

// The sprintf callback handed to the effect. It writes at most PF_MAX_EFFECT_MSG_LEN characters
// and a terminator, so the caller's buffer must have that room. For longer text the result is the
// full length, not the part written.
A_long TestSprintf(A_char* buffer, const A_char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
  va_end(args);
  return n;
}

// The host's suites as one test sees them: which were asked for and released, and what the
// utility suite's registration answered.
struct HostRecord {
  bool offerUtility = false;
  A_Err registrationResult = A_Err_NONE;
  std::vector<std::string> acquired;
  std::vector<std::string> released;
  std::string registeredName;
};
// The suite callbacks are plain function pointers without a context argument, so they reach the
// current test's record through this pointer. SetUp sets it before a command can run and TearDown
// clears it.
HostRecord* host = nullptr;

// Notes each request before deciding on it, so refused suites are listed too. The version goes
// into the record but plays no part in the choice.
SPErr Acquire(const char* name, int32_t version, const void** suite) {
  // Static because the caller keeps a pointer to it after Acquire returns. The lambda captures
  // nothing and reads host when called, so one table serves all tests.
  static const AEGP_UtilitySuite13 utility{
      [](AEGP_GlobalRefcon, const A_char* pluginName, AEGP_PluginID* id) -> A_Err {
        host->registeredName = pluginName;
        *id = 42;
        return host->registrationResult;
      }};
  host->acquired.push_back(std::string(name) + " " + std::to_string(version));
  if (host->offerUtility && std::strcmp(name, kAEGPUtilitySuite) == 0) {
    *suite = &utility;
    return kSPNoError;
  }
  return kSPSuiteNotFoundError;
}

SPErr Release(const char* name, int32_t version) {
  host->released.push_back(std::string(name) + " " + std::to_string(version));
  return kSPNoError;
}

class ModuleLoad : public ::testing::Test {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, so Command never calls through a
  // null effectMain_.
  void SetUp() override {
    ASSERT_NE(module_.get(), nullptr) << "LoadLibraryExW failed: " << GetLastError();
    effectMain_ = module_.Find<PF_EffectMainFunc>("EffectMain");
    ASSERT_NE(effectMain_, nullptr);
    host = &record_;
    utils_.ansi.sprintf = TestSprintf;
    basic_.AcquireSuite = Acquire;
    basic_.ReleaseSuite = Release;
    inData_.utils = &utils_;
    inData_.pica_basicP = &basic_;
  }
  void TearDown() override { host = nullptr; }

  PF_Err Command(PF_Cmd cmd) { return effectMain_(cmd, &inData_, &outData_, nullptr, nullptr, nullptr); }

  LoadedModule module_;
  PF_EffectMainFunc effectMain_ = nullptr;
  HostRecord record_;
  PF_UtilCallbacks utils_{};
  SPBasicSuite basic_{};
  PF_InData inData_{};
  PF_OutData outData_{};
};

TEST_F(ModuleLoad, ExportsTheTwoEntryPointsAndNoData) {
  // EffectMain is already checked in SetUp. The two data names must give null, which shows that
  // they are absent from the export table.
  EXPECT_NE(module_.Find<FARPROC>("PluginDataEntryFunction2"), nullptr);
  EXPECT_EQ(module_.Find<FARPROC>("VelmoSpeedPiPL"), nullptr);
  EXPECT_EQ(module_.Find<FARPROC>("VelmoSpeedPiPLSize"), nullptr);
}

TEST_F(ModuleLoad, PiPLResourceHoldsTheEffectsBytes) {
  HRSRC resource = FindResourceExW(module_.get(), L"PIPL", MAKEINTRESOURCEW(16000), 1033);
  ASSERT_NE(resource, nullptr) << GetLastError();
  HGLOBAL loaded = LoadResource(module_.get(), resource);
  ASSERT_NE(loaded, nullptr);
  const auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
  // The resource memory belongs to the module and needs no release. The copy lets the comparison
  // cover length and content together.
  const std::vector<uint8_t> actual(bytes, bytes + SizeofResource(module_.get(), resource));
  const std::vector<uint8_t> expected(pipl_data::kBytes.begin(), pipl_data::kBytes.end());
  EXPECT_EQ(actual, expected);
}

TEST_F(ModuleLoad, AboutShowsTitleAndPurpose) {
  EXPECT_EQ(Command(PF_Cmd_ABOUT), PF_Err_NONE);
  EXPECT_STREQ(outData_.return_msg,
               "Velmo Speed 1.2\rRemoves the dead (held) frames of anime footage and fills the "
               "gaps with AI frame interpolation.");
}

TEST_F(ModuleLoad, GlobalSetupSetsVersionAndFlagsAndLogsInCrLf) {
  wintest::ScratchFolder scratch;
  wintest::ScopedEnvironment tmp(L"TMP", scratch.path().wstring());
  const struct {
    bool offerUtility;
    A_Err registration;
  } hosts[] = {{false, A_Err_NONE}, {true, A_Err_NONE}, {true, 7}};
  for (const auto& h : hosts) {
    // Assigning to record_ keeps its address, so host stays valid. Clearing outData_ as well keeps
    // one round's flags from satisfying the next round's checks.
    record_ = HostRecord{h.offerUtility, h.registration, {}, {}, {}};
    outData_ = PF_OutData{};
    // Setup has to succeed in all three rounds: suite refused, registration accepted, and
    // registration answered with error 7.
    EXPECT_EQ(Command(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
    EXPECT_EQ(outData_.my_version, 0x00091601u);
    EXPECT_EQ(outData_.out_flags, 0x06000006u);
    EXPECT_EQ(outData_.out_flags2, 0x00001400u);
    const std::vector<std::string> asked{"AEGP Utility Suite 13"};
    EXPECT_EQ(record_.acquired, asked);
    // A release is expected only where the suite was handed out; a refused request must not be
    // followed by one.
    EXPECT_EQ(record_.released, h.offerUtility ? asked : std::vector<std::string>{});
    EXPECT_EQ(record_.registeredName, h.offerUtility ? "Velmo Speed" : "");
  }
  const std::string log = wintest::ReadBytes(scratch.path() / L"VelmoSpeed.log");
  // The day may be padded with a space, so day 5 appears as a space and a 5. The whole file must
  // match three such lines, one for each round, with nothing before, between or after them.
  const std::string line = "\\d\\d:\\d\\d:\\d\\d Velmo Speed loaded, build \\w{3} [ \\d]\\d \\d{4} "
                           "\\d\\d:\\d\\d:\\d\\d\r\n";
  EXPECT_TRUE(std::regex_match(log, std::regex(line + line + line))) << log;
}

TEST_F(ModuleLoad, CommandsWithoutHandlerAnswerNone) {
  for (PF_Cmd cmd : {3, 11, 25, 100, -1}) EXPECT_EQ(Command(cmd), PF_Err_NONE) << cmd;
  // SetUp sends no command, so an empty list proves that none of these values made the effect ask
  // for a suite.
  EXPECT_TRUE(record_.acquired.empty());
}

struct Registration {
  int calls = 0;
  void* data = nullptr;
  std::vector<std::string> texts;
  std::vector<A_long> numbers;
};

PF_Err RecordRegistration(PF_PluginDataPtr inPtr, const A_u_char* name, const A_u_char* matchName,
                          const A_u_char* category, const A_u_char* entryPoint, A_long kind,
                          A_long major, A_long minor, A_long reserved, const A_u_char* url) {
  auto* r = static_cast<Registration*>(inPtr);
  ++r->calls;
  r->data = inPtr;
  // Each text must be a non-null, terminated string, since a std::string is built from it. The
  // order here fixes the indexes 0 to 4 that the test checks.
  for (const A_u_char* t : {name, matchName, category, entryPoint, url}) {
    r->texts.emplace_back(reinterpret_cast<const char*>(t));
  }
  r->numbers = {kind, major, minor, reserved};
  return 5;  // passed back unchanged
}

TEST_F(ModuleLoad, RegistrationEntryDescribesTheEffect) {
  auto entry = module_.Find<PF_PluginDataEntryFunc2>("PluginDataEntryFunction2");
  ASSERT_NE(entry, nullptr);
  Registration r;
  // The address of r travels through the entry point to the callback as inPtr, which is how the
  // callback finds its record without a global.
  EXPECT_EQ(entry(&r, RecordRegistration, nullptr, "host", "1.0"), 5);
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.data, &r);
  ASSERT_EQ(r.texts.size(), 5u);
  EXPECT_EQ(r.texts[0], "Velmo Speed");
  EXPECT_EQ(r.texts[1], "VELMO Speed");
  EXPECT_EQ(r.texts[2], "Velmo");
  EXPECT_EQ(r.texts[3], "EffectMain");
  EXPECT_FALSE(r.texts[4].empty());
  const std::vector<A_long> numbers{A_long(0x6546'4B54) /* 'eFKT' */, 13, 29, 8};
  EXPECT_EQ(r.numbers, numbers);
}

}  // namespace
