// The platform layer's Win32 services against the system's own answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/log.h"
#include "platform/platform.h"
#include "windows/win_test_support.h"

using namespace speed;

namespace {

using wintest::ReadBytes;
using wintest::ScopedEnvironment;
using wintest::ScratchFolder;
using wintest::Utf8;

// GetTempPathA as the log and the dumps must use it, with a buffer of 260.
std::optional<std::string> SystemTempPathA() {
  char buffer[260];
  // On success the count leaves out the terminator; when the buffer is too small it is the size
  // needed, terminator included. A folder of 258 characters gives 259 with its separator and just
  // fits in 260; one of 259 characters does not.
  const DWORD n = GetTempPathA(260, buffer);
  if (n == 0 || n > 260) return std::nullopt;
  return std::string(buffer, n);
}

TEST(TempFolder, IsTheFolderGetTempPathAGives) {
  ScratchFolder scratch;
  // No TMP (the system's fall-back), then folders of total lengths around the 260 limit.
  for (size_t length : {size_t(0), size_t(240), size_t(258), size_t(259), size_t(300)}) {
    std::wstring folder = scratch.path().wstring();
    // Keeps the subtraction below from wrapping and leaves at least one character for the added
    // folder name.
    ASSERT_LT(folder.size() + 1, 240u);
    // Pads to the exact total: a scratch path of 50 characters and a length of 240 give a
    // separator and 189 letters. The padded folder is never created, as GetTempPathA does not
    // check that it exists.
    if (length > 0) folder += L"\\" + std::wstring(length - folder.size() - 1, L'd');
    ScopedEnvironment tmp(L"TMP", length == 0 ? std::optional<std::wstring>() : folder);
    // Asked while TMP has this round's value, so both answers come from the same environment.
    const std::optional<std::string> expected = SystemTempPathA();
    std::string actual;
    const bool found = platform::TempFolder(actual);
    EXPECT_EQ(found, expected.has_value()) << "length " << length;
    if (found && expected) {
      EXPECT_EQ(actual, *expected) << "length " << length;
      EXPECT_EQ(actual.back(), '\\');
    }
    // Up to 258 characters the folder and its separator fit.
    if (length > 0 && length <= 258) {
      // This check does not depend on the system's answer. For the longer folders and the unset
      // variable, only agreement with GetTempPathA is required.
      EXPECT_EQ(actual, Utf8(folder) + "\\");
    }
  }
}

TEST(TempFolder, ComesAsUtf8) {
  ScratchFolder scratch(L"velmo-\u00e9t\u00e9");
  BOOL lossy = FALSE;
  const std::wstring folder = scratch.path().wstring();
  // Converts nothing and only learns whether a character would be replaced. Without best-fit
  // mapping, an accented letter that would become a plain one counts as lost too. In that case the
  // ANSI call could not return the folder's real name, and the test is skipped.
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, folder.c_str(), -1, nullptr, 0, nullptr, &lossy);
  if (lossy) GTEST_SKIP() << "the ANSI code page " << GetACP() << " cannot spell the folder";
  ScopedEnvironment tmp(L"TMP", folder);
  std::string actual;
  ASSERT_TRUE(platform::TempFolder(actual));
  EXPECT_EQ(actual, Utf8(folder) + "\\");
}

TEST(Log, LinesEndInCarriageReturnLineFeed) {
  ScratchFolder scratch;
  ScopedEnvironment tmp(L"TMP", scratch.path().wstring());
  FileLog log;
  Log(log, "first %d", 1);
  Log(log, "second %s", "line");
  // The log object is still alive here, so the lines must be readable in the file without waiting
  // for its destructor.
  const std::string text = ReadBytes(scratch.path() / kLogFileName);
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\d\\d:\\d\\d:\\d\\d first 1\r\n\\d\\d:\\d\\d:\\d\\d second line\r\n")))
      << text;
}

TEST(Clock, AgreesWithTheSystem) {
  // The layer's readings are taken between two readings of the system's clocks and must lie within
  // them.
  SYSTEMTIME before{};
  GetLocalTime(&before);
  const DWORD ticksBefore = GetTickCount();
  const platform::LocalTime now = platform::Now();
  const uint32_t ticks = platform::TickCount();
  SYSTEMTIME after{};
  GetLocalTime(&after);
  const DWORD ticksAfter = GetTickCount();

  auto seconds = [](int h, int m, int s) { return (h * 60 + m) * 60 + s; };
  const int ours = seconds(now.hour, now.minute, now.second);
  const int low = seconds(before.wHour, before.wMinute, before.wSecond);
  const int high = seconds(after.wHour, after.wMinute, after.wSecond);
  // Seconds of the day fall back at midnight: 23:59:59 is 86399 and 00:00:00 is 0, so the bounds
  // would be reversed.
  if (high >= low) {  // not across midnight
    EXPECT_GE(ours, low);
    EXPECT_LE(ours, high);
  }
  // Unsigned differences stay right when the counter wraps: from 0xFFFFFFF0 to 0x10 is 0x20. A
  // reading earlier than ticksBefore would give a huge difference and fail.
  EXPECT_LE(uint32_t(ticks - ticksBefore), uint32_t(ticksAfter - ticksBefore));
}

TEST(ModuleFiles, CodeOfTheProgramBelongsToTheProgram) {
  const std::string own = platform::OwnModuleFile();
  const std::string exe = platform::ExecutableFile();
  EXPECT_EQ(own, exe);
  // Ties the test to its program name; renaming the executable means changing this text.
  EXPECT_EQ(exe, Utf8(wintest::ProgramFolder().wstring() + L"\\win32_platform_test.exe"));
}

TEST(ModuleFiles, CodeInADllBelongsToTheDll) {
  const std::wstring dll = wintest::ProgramFolder().wstring() + L"\\platform_probe.dll";
  platform::LibraryHandle library = platform::LoadLibraryAt(Utf8(dll));
  ASSERT_NE(library, nullptr) << GetLastError();
  using Probe = size_t (*)(char*, size_t);
  const auto probe = reinterpret_cast<Probe>(platform::FindSymbol(library, "ProbeOwnModuleFile"));
  ASSERT_NE(probe, nullptr);
  char buffer[1024] = {};
  // The probe leaves the buffer untouched when the name does not fit, so the length is checked
  // before the text is used.
  ASSERT_LT(probe(buffer, sizeof buffer), sizeof buffer);
  EXPECT_EQ(std::string(buffer), Utf8(dll));
  EXPECT_NE(std::string(buffer), platform::ExecutableFile());
  FreeLibrary(static_cast<HMODULE>(library));
}

TEST(Libraries, LoadOnlyByAbsolutePath) {
  const std::wstring folder = wintest::ProgramFolder().wstring();
  const std::string module = Utf8(folder) + "\\VelmoSpeed.aex";
  std::string forward = module;
  for (char& c : forward) c = (c == '\\') ? '/' : c;
  // The module lies beside the program, where an ordinary library search could find it by its bare
  // name. The relative cases therefore show that LoadLibraryAt itself turns such paths down.
  const struct {
    std::string path;
    bool loads;
  } cases[] = {
      {module, true},
      {forward, true},
      {"VelmoSpeed.aex", false},
      {".\\VelmoSpeed.aex", false},
      {"bin\\VelmoSpeed.aex", false},
      {Utf8(folder) + "\\NoSuchLibrary.dll", false},
      {"", false},
  };
  for (const auto& c : cases) {
    platform::LibraryHandle library = platform::LoadLibraryAt(c.path);
    EXPECT_EQ(library != nullptr, c.loads) << c.path;
    if (library) {
      EXPECT_NE(platform::FindSymbol(library, "EffectMain"), nullptr);
      EXPECT_EQ(platform::FindSymbol(library, "VelmoSpeedPiPL"), nullptr);
      // Unloading after each case matters: a module still in memory could satisfy a later request
      // by bare name.
      FreeLibrary(static_cast<HMODULE>(library));
    }
  }
  // A null handle, as a failed load returns it, must give null rather than a symbol from somewhere
  // else.
  EXPECT_EQ(platform::FindSymbol(nullptr, "EffectMain"), nullptr);
}

TEST(Libraries, LoadThroughANonAsciiPath) {
  // The name mixes Cyrillic letters with an accented Latin one. The Western and the Cyrillic ANSI
  // code pages each lack part of it, so the path has to reach the system in wide form.
  ScratchFolder scratch(L"velmo-\u043c\u043e\u0434\u0443\u043b\u044c-\u00e9");
  const std::filesystem::path copy = scratch.path() / L"VelmoSpeed.aex";
  std::filesystem::copy_file(wintest::ProgramFolder() / L"VelmoSpeed.aex", copy);
  platform::LibraryHandle library = platform::LoadLibraryAt(Utf8(copy.wstring()));
  ASSERT_NE(library, nullptr) << GetLastError();
  EXPECT_NE(platform::FindSymbol(library, "PluginDataEntryFunction2"), nullptr);
  // Must come before scratch is destroyed, because Windows does not delete the file of a loaded
  // module.
  FreeLibrary(static_cast<HMODULE>(library));
}

TEST(Libraries, NoOnnxRuntimeIsLoadedHere) {
  EXPECT_EQ(platform::FindLoadedOnnxRuntime(), nullptr);
  EXPECT_STREQ(platform::OnnxRuntimeLibraryName(), "onnxruntime.dll");
}

// Writes text through OpenPrivateFile and closes the file; false when it did not open.
bool WriteThrough(const std::string& path, platform::FileMode mode, bool text, const char* what) {
  std::FILE* file = platform::OpenPrivateFile(path, mode, text);
  if (!file) return false;
  std::fputs(what, file);
  std::fclose(file);
  return true;
}

TEST(PrivateFile, NonAsciiNamesArriveAsTheirWideForm) {
  ScratchFolder scratch;
  const std::filesystem::path file = scratch.path() / L"VelmoSpeed_\u00e9\u6f22.gray";
  ASSERT_TRUE(WriteThrough(Utf8(file.wstring()), platform::FileMode::Truncate, false, "xyz"));
  // Reads back through the wide path. Had the UTF-8 bytes been taken for ANSI text, the file would
  // bear another name and this would read as empty.
  EXPECT_EQ(ReadBytes(file), "xyz");
  EXPECT_EQ(platform::ToNativePath(Utf8(file.wstring())), file.wstring());
}

TEST(Environment, PresenceWhateverTheValue) {
  const struct {
    std::optional<std::wstring> value;
    bool present;
  } cases[] = {{std::nullopt, false}, {L"", true}, {L"0", true}, {L"1", true}};
  for (const auto& c : cases) {
    // Changes only the system's environment block, not the C runtime's copy, so the layer has to
    // ask the system. An empty value still counts as present.
    ScopedEnvironment variable(L"VELMO_TEST_VARIABLE", c.value);
    EXPECT_EQ(platform::HasEnvironmentVariable("VELMO_TEST_VARIABLE"), c.present)
        << (c.value ? Utf8(*c.value) : "unset");
  }
}

}  // namespace
