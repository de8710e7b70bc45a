#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "module_fixture.h"
#include "platform/platform.h"

namespace {

using LogTest = ModuleTest;

void GlobalSetups(velmo::Host& host, int n) {
  for (int i = 0; i < n; ++i) {
    PF_OutData out{};
    ASSERT_EQ(host.Send(PF_Cmd_GLOBAL_SETUP, out), PF_Err_NONE);
  }
}

TEST_F(LogTest, WritesAtMost601LinesPerProcess) {
  GlobalSetups(host, 601);
  EXPECT_EQ(testing_support::ReadLines(tmp.File("VelmoSpeed.log")).size(), 601u);
  GlobalSetups(host, 5);
  EXPECT_EQ(testing_support::ReadLines(tmp.File("VelmoSpeed.log")).size(), 601u);
}

TEST_F(LogTest, AnotherRunAppendsToTheSameFile) {
  GlobalSetups(host, 2);
  std::string error;
  ASSERT_TRUE(host.LoadModule(VELMO_MODULE_PATH, error, /*fresh=*/true)) << error;
  GlobalSetups(host, 3);
  EXPECT_EQ(testing_support::ReadLines(tmp.File("VelmoSpeed.log")).size(), 5u);
}

TEST_F(LogTest, LinesStartWithTheLocalTimeAndEndInALineEnd) {
  GlobalSetups(host, 1);
  const std::string text = testing_support::ReadFile(tmp.File("VelmoSpeed.log"));
  const std::string lineEnd = platform::TextLineEnd();
  ASSERT_TRUE(text.ends_with(lineEnd)) << text;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, std::regex("([0-2][0-9]):([0-5][0-9]):([0-5][0-9]) Velmo Speed loaded, build [^\r\n]*" + lineEnd)))
      << text;
  EXPECT_LT(std::stoi(m[1]), 24);
}

TEST_F(LogTest, LinesFromSeveralThreadsNeverInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) threads.emplace_back([&] { GlobalSetups(host, 40); });
  for (auto& t : threads) t.join();
  const auto lines = testing_support::ReadLines(tmp.File("VelmoSpeed.log"));
  ASSERT_EQ(lines.size(), 240u);
  const std::regex whole("[0-2][0-9]:[0-5][0-9]:[0-5][0-9] Velmo Speed loaded, build [A-Z][a-z]{2} [ 0-9]{2} [0-9]{4} [0-9:]{8}");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(LogTest, DoesNotFollowALinkPlantedAtItsPath) {
  const std::string victim = tmp.File("victim.txt");
  std::ofstream(victim) << "precious\n";
  // Links need a privilege on Windows, and MinGW's library cannot make them at all.
  std::error_code error;
  const std::string link = tmp.File("VelmoSpeed.log");
  std::filesystem::create_symlink(victim, link, error);
  if (error || !std::filesystem::is_symlink(std::filesystem::symlink_status(link))) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links cannot be made here (" << error.message() << ")";
#else
    FAIL() << "cannot make a symbolic link: " << error.message();
#endif
  }
  GlobalSetups(host, 1);
  EXPECT_EQ(testing_support::ReadFile(victim), "precious\n");
}

// A second name for a file kept elsewhere, planted at the log's path, gets nothing: the log
// goes to the process's own name beside it, which `velmo` finds by the same rule.
TEST_F(LogTest, AHardLinkPlantedAtItsPathGetsNothing) {
  const std::string victim = tmp.File("victim.txt");
  std::ofstream(victim, std::ios::binary) << "precious\n";
  std::error_code error;
  std::filesystem::create_hard_link(victim, tmp.File("VelmoSpeed.log"), error);
  ASSERT_FALSE(error) << "cannot make a hard link: " << error.message();
  GlobalSetups(host, 2);
  EXPECT_EQ(testing_support::ReadFile(victim), "precious\n");
  std::string folder;
  ASSERT_TRUE(platform::TempFolder(folder));
  const std::string own = platform::LogFilePath(folder, "VelmoSpeed.log");
  EXPECT_NE(own, folder + "VelmoSpeed.log");
  EXPECT_EQ(testing_support::ReadLines(own).size(), 2u) << own;
}

TEST_F(LogTest, NewLogFileIsPrivateToItsOwner) {
#ifdef _WIN32
  // Windows files have no owner, group and other modes (the library shows 0666 for any file
  // that is not read-only); a new file takes the temporary folder's access list.
  GTEST_SKIP() << "no permission modes on Windows";
#endif
  GlobalSetups(host, 1);
  const auto perms = std::filesystem::status(tmp.File("VelmoSpeed.log")).permissions();
  using std::filesystem::perms;
  EXPECT_EQ(perms & (perms::group_all | perms::others_all), perms::none);
}

}  // namespace
