// The neutral contract of the platform layer, the same on every system: run-once and the
// private files written in the temporary folder.
#include "platform/platform.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string PathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh, empty folder under the system's temporary folder, removed with its contents.
class ScratchFolder {
 public:
  ScratchFolder() {
    static int counter = 0;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = fs::temp_directory_path() /
            ("velmo-platform-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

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
bool WriteThrough(const fs::path& path, platform::FileMode mode, bool text, const char* what) {
  std::FILE* file = platform::OpenPrivateFile(PathText(path), mode, text);
  if (!file) return false;
  std::fputs(what, file);
  std::fclose(file);
  return true;
}

TEST(PrivateFile, ModesAndLineEnds) {
  ScratchFolder scratch;
  const fs::path path = scratch.path() / "f.txt";
  const std::string end = platform::TextLineEnd();
  using platform::FileMode;
  const struct {
    FileMode mode;
    bool text;
    const char* write;
    std::string expected;
  } steps[] = {
      {FileMode::Append, true, "a\n", "a" + end},
      {FileMode::Append, true, "b\n", "a" + end + "b" + end},
      {FileMode::Append, false, "c\n", "a" + end + "b" + end + "c\n"},
      {FileMode::Truncate, false, "d\n", "d\n"},
      {FileMode::Truncate, true, "e\n", "e" + end},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(WriteThrough(path, s.mode, s.text, s.write)) << s.write;
    EXPECT_EQ(ReadBytes(path), s.expected) << s.write;
  }
}

TEST(PrivateFile, TwoWritersCanAppendAtOnce) {
  ScratchFolder scratch;
  const fs::path path = scratch.path() / "shared.log";
  std::FILE* first = platform::OpenPrivateFile(PathText(path), platform::FileMode::Append, false);
  std::FILE* second = platform::OpenPrivateFile(PathText(path), platform::FileMode::Append, false);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::fputs("one\n", first);
  std::fclose(first);
  std::fputs("two\n", second);
  std::fclose(second);
  EXPECT_EQ(ReadBytes(path), "one\ntwo\n");
}

TEST(PrivateFile, RefusesWhatIsNotAPlainFile) {
  ScratchFolder scratch;
  fs::create_directory(scratch.path() / "folder");
  for (platform::FileMode mode : {platform::FileMode::Append, platform::FileMode::Truncate}) {
    EXPECT_FALSE(WriteThrough(scratch.path() / "folder", mode, false, "x"));
    EXPECT_FALSE(WriteThrough(scratch.path() / "missing" / "f", mode, false, "x"));
  }
}

// A hard link makes the planted name a second name of a file kept elsewhere (another user's,
// or one of this user's own); a file of another user may be read by them. Neither is written,
// nor emptied by a truncating open.
TEST(PrivateFile, NeverWritesAHardLinkOrAnotherUsersFile) {
  ScratchFolder scratch;
  const fs::path kept = scratch.path() / "kept.txt";
  const fs::path link = scratch.path() / "VelmoSpeed.log";
  { std::ofstream(kept, std::ios::binary) << "keep"; }
  std::error_code error;
  fs::create_hard_link(kept, link, error);
  ASSERT_FALSE(error) << "cannot make a hard link: " << error.message();
  for (platform::FileMode mode : {platform::FileMode::Append, platform::FileMode::Truncate}) {
    EXPECT_FALSE(WriteThrough(link, mode, false, "planted\n"));
  }
  EXPECT_EQ(ReadBytes(kept), "keep");
  EXPECT_FALSE(platform::CanWritePrivateFile(PathText(link)));
  const std::string folder = PathText(scratch.path()) + "/";
  EXPECT_NE(platform::LogFilePath(folder, "VelmoSpeed.log"), folder + "VelmoSpeed.log");
  fs::remove(link);
  EXPECT_EQ(platform::LogFilePath(folder, "VelmoSpeed.log"), folder + "VelmoSpeed.log");
  EXPECT_TRUE(platform::CanWritePrivateFile(PathText(link)));
#ifndef _WIN32
  // Only the superuser can give a file away; the test suite runs as root on the build machines.
  const fs::path theirs = scratch.path() / "theirs.log";
  { std::ofstream(theirs, std::ios::binary) << "theirs"; }
  if (geteuid() == 0) {
    ASSERT_EQ(chown(PathText(theirs).c_str(), 65534, 65534), 0);
    EXPECT_FALSE(WriteThrough(theirs, platform::FileMode::Truncate, false, "planted\n"));
    EXPECT_EQ(ReadBytes(theirs), "theirs");
    EXPECT_NE(platform::LogFilePath(folder, "theirs.log"), folder + "theirs.log");
  }
#endif
}

TEST(PrivateFile, NeverFollowsALinkPlantedAtThePath) {
  ScratchFolder scratch;
  const fs::path target = scratch.path() / "target.txt";
  const fs::path link = scratch.path() / "VelmoSpeed.log";
  { std::ofstream(target, std::ios::binary) << "keep"; }
  // Links need a privilege or developer mode on Windows; some systems only pretend to
  // make them.
  std::error_code error;
  fs::create_symlink(target, link, error);
  if (error || !fs::is_symlink(fs::symlink_status(link))) {
    GTEST_SKIP() << "symbolic links cannot be made here (" << error.message() << ")";
  }
  for (platform::FileMode mode : {platform::FileMode::Append, platform::FileMode::Truncate}) {
    EXPECT_FALSE(WriteThrough(link, mode, true, "planted\n"));
  }
  EXPECT_EQ(ReadBytes(target), "keep");
}

}  // namespace
