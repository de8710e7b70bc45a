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

namespace {

using wintest::ReadBytes;
using wintest::ScopedEnvironment;
using wintest::ScratchFolder;
using wintest::Utf8;

// GetTempPathA as the log and the dumps must use it, with a buffer of 260.
std::optional<std::string> SystemTempPathA() {
  char buffer[260];
  const DWORD n = GetTempPathA(260, buffer);
  if (n == 0 || n > 260) return std::nullopt;
  return std::string(buffer, n);
}

TEST(TempFolder, IsTheFolderGetTempPathAGives) {
  ScratchFolder scratch;
  // No TMP (the system's fall-back), then folders of total lengths around the 260 limit.
  for (size_t length : {size_t(0), size_t(240), size_t(258), size_t(259), size_t(300)}) {
    std::wstring folder = scratch.path().wstring();
    ASSERT_LT(folder.size() + 1, 240u);
    if (length > 0) folder += L"\\" + std::wstring(length - folder.size() - 1, L'd');
    ScopedEnvironment tmp(L"TMP", length == 0 ? std::optional<std::wstring>() : folder);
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
      EXPECT_EQ(actual, Utf8(folder) + "\\");
    }
  }
}

TEST(TempFolder, ComesAsUtf8) {
  ScratchFolder scratch(L"velmo-\u00e9t\u00e9");
  BOOL lossy = FALSE;
  const std::wstring folder = scratch.path().wstring();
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
  LogLine("first %d", 1);
  LogLine("second %s", "line");
  const std::string text = ReadBytes(scratch.path() / kLogFileName);
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\d\\d:\\d\\d:\\d\\d first 1\r\n\\d\\d:\\d\\d:\\d\\d second line\r\n")))
      << text;
}

TEST(Clock, AgreesWithTheSystem) {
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
  if (high >= low) {  // not across midnight
    EXPECT_GE(ours, low);
    EXPECT_LE(ours, high);
  }
  EXPECT_LE(uint32_t(ticks - ticksBefore), uint32_t(ticksAfter - ticksBefore));
}

TEST(ModuleFiles, CodeOfTheProgramBelongsToTheProgram) {
  const std::string own = platform::OwnModuleFile();
  const std::string exe = platform::ExecutableFile();
  EXPECT_EQ(own, exe);
  EXPECT_EQ(exe, Utf8(wintest::ProgramFolder().wstring() + L"\\win32_platform_test.exe"));
}

TEST(Libraries, LoadOnlyByAbsolutePath) {
  const std::wstring folder = wintest::ProgramFolder().wstring();
  const std::string module = Utf8(folder) + "\\VelmoSpeed.aex";
  std::string forward = module;
  for (char& c : forward) c = (c == '\\') ? '/' : c;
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
      FreeLibrary(static_cast<HMODULE>(library));
    }
  }
  EXPECT_EQ(platform::FindSymbol(nullptr, "EffectMain"), nullptr);
}

TEST(Libraries, LoadThroughANonAsciiPath) {
  ScratchFolder scratch(L"velmo-\u043c\u043e\u0434\u0443\u043b\u044c-\u00e9");
  const std::filesystem::path copy = scratch.path() / L"VelmoSpeed.aex";
  std::filesystem::copy_file(wintest::ProgramFolder() / L"VelmoSpeed.aex", copy);
  platform::LibraryHandle library = platform::LoadLibraryAt(Utf8(copy.wstring()));
  ASSERT_NE(library, nullptr) << GetLastError();
  EXPECT_NE(platform::FindSymbol(library, "PluginDataEntryFunction2"), nullptr);
  FreeLibrary(static_cast<HMODULE>(library));
}

TEST(Libraries, NoOnnxRuntimeIsLoadedHere) {
  EXPECT_EQ(platform::FindLoadedOnnxRuntime(), nullptr);
  EXPECT_STREQ(platform::OnnxRuntimeLibraryName(), "onnxruntime.dll");
}

TEST(RunOnce, AFailedInitLeavesTheFlagUnset) {
  platform::OnceFlag flag;
  int runs = 0;
  auto failing = [&] {
    ++runs;
    throw std::runtime_error("not now");
  };
  EXPECT_THROW(platform::RunOnce(flag, failing), std::runtime_error);
  EXPECT_THROW(platform::RunOnce(flag, failing), std::runtime_error);
  platform::RunOnce(flag, [&] { ++runs; });
  platform::RunOnce(flag, [&] { ++runs; });
  platform::RunOnce(flag, failing);  // done: nothing runs, nothing throws
  EXPECT_EQ(runs, 3);
}

TEST(RunOnce, ConcurrentCallersWaitForTheOneInit) {
  platform::OnceFlag flag;
  std::atomic<int> runs{0};
  std::atomic<bool> done{false};
  std::atomic<int> sawDone{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      platform::RunOnce(flag, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ++runs;
        done = true;
      });
      if (done) ++sawDone;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(sawDone.load(), 8);
}

// Writes text through OpenPrivateFile and closes the file; false when it did not open.
bool WriteThrough(const std::string& path, platform::FileMode mode, bool text, const char* what) {
  std::FILE* file = platform::OpenPrivateFile(path, mode, text);
  if (!file) return false;
  std::fputs(what, file);
  std::fclose(file);
  return true;
}

TEST(PrivateFile, ModesAndLineEnds) {
  ScratchFolder scratch;
  const std::string path = Utf8((scratch.path() / L"f.txt").wstring());
  using platform::FileMode;
  const struct {
    FileMode mode;
    bool text;
    const char* write;
    const char* expected;
  } steps[] = {
      {FileMode::Append, true, "a\n", "a\r\n"},
      {FileMode::Append, true, "b\n", "a\r\nb\r\n"},
      {FileMode::Append, false, "c\n", "a\r\nb\r\nc\n"},
      {FileMode::Truncate, false, "d\n", "d\n"},
      {FileMode::Truncate, true, "e\n", "e\r\n"},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(WriteThrough(path, s.mode, s.text, s.write)) << s.write;
    EXPECT_EQ(ReadBytes(scratch.path() / L"f.txt"), s.expected) << s.write;
  }
}

TEST(PrivateFile, TwoWritersCanAppendAtOnce) {
  ScratchFolder scratch;
  const std::string path = Utf8((scratch.path() / L"shared.log").wstring());
  std::FILE* first = platform::OpenPrivateFile(path, platform::FileMode::Append, true);
  std::FILE* second = platform::OpenPrivateFile(path, platform::FileMode::Append, true);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::fputs("one\n", first);
  std::fclose(first);
  std::fputs("two\n", second);
  std::fclose(second);
  EXPECT_EQ(ReadBytes(scratch.path() / L"shared.log"), "one\r\ntwo\r\n");
}

TEST(PrivateFile, RefusesWhatIsNotAPlainFile) {
  ScratchFolder scratch;
  std::filesystem::create_directory(scratch.path() / L"folder");
  for (platform::FileMode mode : {platform::FileMode::Append, platform::FileMode::Truncate}) {
    EXPECT_EQ(platform::OpenPrivateFile(Utf8((scratch.path() / L"folder").wstring()), mode, false),
              nullptr);
    EXPECT_EQ(platform::OpenPrivateFile(Utf8((scratch.path() / L"missing\\f").wstring()), mode, false),
              nullptr);
  }
}

TEST(PrivateFile, NeverFollowsALinkPlantedAtThePath) {
  ScratchFolder scratch;
  const std::filesystem::path target = scratch.path() / L"target.txt";
  const std::filesystem::path link = scratch.path() / L"VelmoSpeed.log";
  { std::ofstream(target, std::ios::binary) << "keep"; }
  // Creating links needs a privilege or developer mode on Windows; some systems only
  // pretend to create them.
  const BOOL created = CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (!created || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "symbolic links cannot be made here (created " << created << ", error "
                 << GetLastError() << ", attributes 0x" << std::hex << attributes << ")";
  }
  for (platform::FileMode mode : {platform::FileMode::Append, platform::FileMode::Truncate}) {
    EXPECT_FALSE(WriteThrough(Utf8(link.wstring()), mode, true, "planted\n"));
  }
  EXPECT_EQ(ReadBytes(target), "keep");
}

TEST(PrivateFile, NonAsciiNamesArriveAsTheirWideForm) {
  ScratchFolder scratch;
  const std::filesystem::path file = scratch.path() / L"VelmoSpeed_\u00e9\u6f22.gray";
  ASSERT_TRUE(WriteThrough(Utf8(file.wstring()), platform::FileMode::Truncate, false, "xyz"));
  EXPECT_EQ(ReadBytes(file), "xyz");
  EXPECT_EQ(platform::ToNativePath(Utf8(file.wstring())), file.wstring());
}

TEST(Environment, PresenceWhateverTheValue) {
  const struct {
    std::optional<std::wstring> value;
    bool present;
  } cases[] = {{std::nullopt, false}, {L"", true}, {L"0", true}, {L"1", true}};
  for (const auto& c : cases) {
    ScopedEnvironment variable(L"VELMO_TEST_VARIABLE", c.value);
    EXPECT_EQ(platform::HasEnvironmentVariable("VELMO_TEST_VARIABLE"), c.present)
        << (c.value ? Utf8(*c.value) : "unset");
  }
}

}  // namespace
