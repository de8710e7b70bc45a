// `velmo render`'s command line as a new user meets it: how many frames a timing gives and
// which source frames they show, options refused before anything is written (with exit 2 and
// one line naming why), and inputs whose names begin with a dash after "--".
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "footage/footage_fixture.h"
#include "support/velmo_command.h"
#include "footage/open_footage.h"

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

// Runs `velmo --quiet ARGS` in the folder `dir`/w, with the effect's log beside it.
RunResult RunVelmo(const std::string& args, const ScratchDir& dir) {
  fs::create_directories(dir / "log");
  fs::create_directories(dir / "w");
  const std::string cmd = "cd " + Quoted(dir / "w") + " && TMPDIR=" + Quoted(dir / "log") + " " +
                          Quoted(VELMO_EXECUTABLE) + " --quiet " + args + " >/dev/null 2>" + Quoted(dir / "stderr") +
                          " </dev/null";
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir / "stderr"), {}};
}

// The source frame each frame of a rendered file shows, read from its colour code.
std::vector<int> FramesShown(const std::string& path) {
  std::string error;
  std::unique_ptr<Footage> footage = OpenFootage(path, FootageOptions{}, error);
  EXPECT_TRUE(footage) << path << ": " << error;
  std::vector<int> codes;
  for (int32_t i = 0; footage && i < footage->FrameCount(); ++i) {
    const auto frame = footage->Frame(i, error);
    EXPECT_TRUE(frame) << error;
    if (!frame) break;
    codes.push_back(FrameCode(*frame));
  }
  return codes;
}

std::vector<int> Every(int step, int from, int below) {
  std::vector<int> frames;
  for (int n = from; n < below; n += step) frames.push_back(n);
  return frames;
}

std::vector<int> Joined(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Clips of 1, 3, 5, 7, 10 and 48 frames at 24 fps, each frame carrying its number as a colour.
class RenderCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    for (int frames : {1, 3, 5, 7, 10, 48}) {
      made_ = made_ && Ffmpeg(CodeSource(64, 36, "24") + " -frames:v " + std::to_string(frames) +
                               " -c:v ffv1 " + Quoted(Clip(frames)));
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(made_) << "ffmpeg could not make the test clips"; }

  static std::string Clip(int frames) { return *dir_ / ("c" + std::to_string(frames) + ".mkv"); }

  ScratchDir out_;
  static inline ScratchDir* dir_ = nullptr;
  static inline bool made_ = true;
};

// Every output frame that starts inside the layer is made, and shows the source at its time:
// a time remap's last key ends the output as the source's end does at a speed (its time
// excluded), and a source that has a frame gives at least one.
TEST_F(RenderCli, TimingsGiveEveryFrameThatStartsInsideTheLayer) {
  struct Case {
    int sourceFrames;
    std::string timing;
    std::vector<int> shown;
  } cases[] = {
      {48, "--remap 0:0,2:2", Every(1, 0, 48)},
      {48, "--remap 0:0,1:2", Every(2, 0, 48)},
      {48, "--speed 2", Every(2, 0, 48)},
      {48, "--remap 0:0,1:1,1.5:2", Joined(Every(1, 0, 24), Every(2, 24, 48))},
      {48, "--speed 3", Every(3, 0, 48)},
      {10, "--speed 3", {0, 3, 6, 9}},
      // Halves of a frame round alike, however the durations fall on microseconds.
      {3, "--speed 2", {0, 2}},
      {5, "--speed 2", {0, 2, 4}},
      {7, "--speed 2", {0, 2, 4, 6}},
      {1, "--speed 2", {0}},
      {1, "--speed 100", {0}},
      {1, "--remap 0:0,0.01:0", {0}},
      {1, "--speed 0.5", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sourceFrames) + " frames " + c.timing);
    const std::string output = out_ / "w/o.mkv";
    const RunResult r = RunVelmo("render " + Quoted(Clip(c.sourceFrames)) + " -o " + Quoted(output) + " -y " +
                                     c.timing + " --removal off --inbetweens hold --lossless",
                                 out_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(FramesShown(output), c.shown);
  }
}

// Refused before anything is written: exit 2, one line that names why, no file.
TEST_F(RenderCli, OptionsThatWouldBeIgnoredOrMisreadAreUsageErrors) {
  struct Case {
    std::string options;
    std::string says;
  } cases[] = {
      // --crf where no encoder reads it.
      {"-o o.mov --crf 20", "--crf sets the quality of h264 and h265 only; prores (chosen for .mov) has none"},
      {"-o o.mkv --codec prores4444 --crf 20", "prores4444 has none to set"},
      {"-o o.mkv --depth 16 --crf 20", "ffv1 (chosen for .mkv) has none to set"},
      {"-o o.mp4 --lossless --crf 20", "--crf and --lossless cannot be combined"},
      {"-o o.mkv --crf 0 --lossless", "--crf and --lossless cannot be combined"},
      {"-o o_%02d.png --crf 20", "--crf sets the quality of h264 and h265 video only; png images have none"},
      // A single image for many frames, found once the timing is known.
      {"-o one.png", "one.png holds a single image, and the output has 48 frames"},
      {"-o one.png --frames 0:2", "one.png holds a single image, and the output has 2 frames"},
      {"-o one.exr --depth 32 --speed 24", "one.exr holds a single image, and the output has 2 frames"},
      // Timings the source cannot give.
      {"-o o.mkv --frames 60:70", "--frames 60:70 starts past the output's end (it has 48 frames, 0 to 47)"},
      {"-o o.mkv --frames 48:", "--frames 48: starts past the output's end (it has 48 frames, 0 to 47)"},
      {"-o o.mkv --remap 0:0,3:5", "--remap: source time 5 s is outside the source (0 to 2 s)"},
      // Numbers are decimal.
      {"-o o.mkv --speed 0x10", "--speed: '0x10' is not a number"},
      {"-o o.mkv --speed inf", "--speed: 'inf' is not a number"},
      {"-o o.mkv --speed nan", "--speed: 'nan' is not a number"},
      {"-o o.mkv --motion-blur ' 5'", "--motion-blur: ' 5' is not a number"},
      {"-o o.mkv --threads 0x2", "--threads: '0x2' is not a whole number"},
      {"-o o.mkv --crf 0x14", "--crf: '0x14' is not a whole number"},
      {"-o o.mkv --frames 0x0:2", "--frames: '0x0:2' is not A:B"},
      {"-o o.mkv --frames 2:-1", "--frames: '2:-1' is not A:B"},
      {"-o o.mkv --remap 0:0,0x1:1", "--remap: '0x1:1' is not COMP_SECONDS:SOURCE_SECONDS"},
      {"-o o.mkv --remap 0:0,1:nan", "--remap: '1:nan' is not COMP_SECONDS:SOURCE_SECONDS"},
      // After "--" every word is an input.
      {"-- {in} -o o.mkv", "render needs exactly one INPUT (every word after -- is an input: options go before it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string options = c.options;
    const size_t in = options.find("{in}");
    if (in != std::string::npos) options.replace(in, 4, Quoted(Clip(48)));
    const RunResult r = RunVelmo("render " + (in == std::string::npos ? Quoted(Clip(48)) + " " : "") + options +
                                     " --inbetweens blend",
                                 out_);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("velmo: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(FilesIn(out_ / "w").empty()) << "a file was written";
  }
}

// Inputs named like options are read after "--", by every command; options before it still
// count, "--quiet" and "--plugin" included.
TEST_F(RenderCli, DoubleDashLetsAnInputBeginWithADash) {
  fs::create_directories(out_ / "w");
  fs::copy_file(Clip(10), out_ / "w/-dash.mkv");
  fs::copy_file(Clip(10), out_ / "w/--quiet");
  struct Case {
    std::string args;
    std::string output;  // a video whose frames are the source's; empty: none
  } cases[] = {
      {"render -o o1.mkv --removal off --inbetweens hold --lossless -- -dash.mkv", "o1.mkv"},
      {"render --removal off --inbetweens hold --lossless -o o2.mkv -- --quiet", "o2.mkv"},
      {"analyze --json a.json -- -dash.mkv", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = RunVelmo(c.args, out_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (!c.output.empty()) {
      EXPECT_EQ(FramesShown(out_ / ("w/" + c.output)), Every(1, 0, 10));
    }
  }
  EXPECT_NE(ReadFile(out_ / "w/a.json").find("\"frames\": 10"), std::string::npos);
}

}  // namespace
}  // namespace velmo::testing
