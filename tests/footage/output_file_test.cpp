/*
 * Tests how an output file reaches its final name, using real files, links, pipes and a forked
 * process in a scratch folder. CheckOutputTarget decides whether a path may be used, TempFile
 * holds the data under another name until Commit moves it to the target, and RemoveDeadPartials
 * clears temporaries whose process has ended. Results are judged by what is on disk afterwards as
 * well as by return values and error text.
 */
#include "footage/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "footage_fixture.h"

namespace velmo {
namespace {

using testing::ScratchDir;
namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(OutputTarget, OnlyFreeNamesOrWithLeaveRegularFilesAreTaken) {
  ScratchDir dir;
  std::ofstream(dir / "in.mp4") << "input";
  std::ofstream(dir / "old.json") << "old";
  fs::create_directory(dir / "folder.json");
  ASSERT_EQ(mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  fs::create_symlink(dir / "old.json", dir / "link.json");
  fs::create_symlink(dir / "nothing", dir / "broken.json");
  // A link to /dev/null gives a device target without the privileges needed to create a device
  // node. Links are judged by what they point to: link.json leads to a regular file and is taken.
  fs::create_symlink("/dev/null", dir / "device.json");
  struct Case {
    std::string name;
    bool overwrite;
    bool taken;
    std::string says;
  } cases[] = {
      {"new.json", false, true, ""},
      {"old.json", false, false, "already exists"},
      {"old.json", true, true, ""},
      {"link.json", true, true, ""},
      {"in.mp4", true, false, "input"},
      {"folder.json", true, false, "is a folder"},
      {"pipe.json", true, false, "is a named pipe"},
      {"pipe.json", false, false, "is a named pipe"},
      {"device.json", true, false, "is a device"},
      {"broken.json", true, false, "broken link"},
  };
  // The pipe gets the same message with and without overwrite, so what a target is gets reported
  // ahead of its merely existing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.overwrite ? " with -y" : ""));
    std::string error;
    EXPECT_EQ(CheckOutputTarget(dir / c.name, dir / "in.mp4", c.overwrite, error), c.taken);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// A file put in place never replaces one that appeared meanwhile, unless asked to; by the
// rename and by the link that stands in for it alike.
TEST(OutputTarget, TheFinishedFileNeverReplacesOneThatAppeared) {
  ScratchDir dir;
  for (auto move : {MoveWithoutReplacing, LinkWithoutReplacing}) {
    std::ofstream(dir / "mine") << "mine";
    std::ofstream(dir / "theirs") << "theirs";
    // Cleared so that EEXIST below must come from this call and not from an earlier one.
    errno = 0;
    EXPECT_FALSE(move(dir / "mine", dir / "theirs"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(dir / "theirs"), "theirs");
    EXPECT_TRUE(move(dir / "mine", dir / "free"));
    EXPECT_EQ(ReadFile(dir / "free"), "mine");
    EXPECT_FALSE(fs::exists(dir / "mine"));
    // Frees the name for the second function; "mine" has been moved away and is written anew.
    fs::remove(dir / "free");
  }

  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replacing" : "not replacing");
    TempFile temp;
    std::string error;
    ASSERT_TRUE(temp.Create(dir / "out.json", error)) << error;
    ASSERT_TRUE(temp.Write("finished", 8, error)) << error;
    // Written after Create and before Commit, so the target appears while the temporary file is in
    // use.
    std::ofstream(dir / "out.json") << "appeared";
    EXPECT_EQ(temp.Commit(replace, error), replace) << error;
    EXPECT_EQ(temp.TargetAppeared(), !replace);
    EXPECT_EQ(ReadFile(dir / "out.json"), replace ? "finished" : "appeared");
    if (!replace) {
      EXPECT_NE(error.find("out.json appeared"), std::string::npos) << error;
    }
    // Listed while temp is still in scope, so Commit itself must leave no temporary behind, even
    // when it refuses. "theirs" remains from the loop above.
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"out.json", "theirs"}));
    fs::remove(dir / "out.json");
  }
}

// The temporary file of `target` that a process which ended without cleaning up left behind.
std::string LeaveDeadPartial(const std::string& target) {
  const std::string marker = target + ".marker";
  const pid_t child = fork();
  if (child == 0) {
    TempFile temp;
    std::string error;
    // The child reports its path through a file because its memory is not shared with the parent.
    // The stream is a temporary object, closed at the end of this statement, so the path is on
    // disk before _exit, which flushes nothing.
    if (temp.Create(target, error)) std::ofstream(marker) << temp.Path();
    _exit(0);  // no destructors: the file stays as after a kill
  }
  int status = 0;
  // Waiting guarantees that the marker is complete and the process is gone. If Create failed there
  // is no marker, and the empty path trips the caller's assertion.
  waitpid(child, &status, 0);
  const std::string path = ReadFile(marker);
  fs::remove(marker);
  return path;
}

TEST(OutputTarget, OnlyTheDeadRunsPartialFilesOfTheSameOutputAreRemoved) {
  ScratchDir dir;
  const std::string dead = LeaveDeadPartial(dir / "o.mkv");
  const std::string deadFrame = LeaveDeadPartial(dir / "s_0007.png");
  const std::string otherTarget = LeaveDeadPartial(dir / "other.mkv");
  const std::string otherSequence = LeaveDeadPartial(dir / "t_0007.png");
  ASSERT_FALSE(dead.empty() || deadFrame.empty() || otherTarget.empty() || otherSequence.empty());
  // Has the same target as `dead`, so the state of the owning process is what tells the two apart.
  TempFile running;  // this process: alive
  std::string error;
  ASSERT_TRUE(running.Create(dir / "o.mkv", error)) << error;
  std::ofstream(dir / ".o.mkv.partial-99999999-0") << "not ours by its name";
  const std::string name = fs::path(dead).filename().string();
  ASSERT_EQ(name.rfind(".o.mkv.", 0), 0u) << name;

  RemoveDeadPartials(dir / "o.mkv");
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(running.Path()));
  EXPECT_TRUE(fs::exists(otherTarget));
  EXPECT_TRUE(fs::exists(deadFrame));
  EXPECT_TRUE(fs::exists(dir / ".o.mkv.partial-99999999-0"));

  // A sequence pattern covers the partial files of its numbered frames: s_0007.png matches
  // s_%04d.png, while t_0007.png does not.
  RemoveDeadPartials(dir / "s_%04d.png");
  EXPECT_FALSE(fs::exists(deadFrame));
  EXPECT_TRUE(fs::exists(otherSequence));
  EXPECT_TRUE(fs::exists(otherTarget));
  EXPECT_TRUE(fs::exists(running.Path()));
}

}  // namespace
}  // namespace velmo
