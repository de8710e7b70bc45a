// Runs the real `velmo render` on a short clip cut from a sample clip and checks the frames it
// writes: exact source frames with removal off, drawings and blends where the detection puts
// them, agreement of the three depths, of thread counts and of --frames slices, and clear
// one-line errors that leave no output behind and the input untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/mini_json.h"
#include "footage/footage_fixture.h"
#include "support/velmo_command.h"
#include "footage/open_footage.h"

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

// Runs `velmo ARGS` with the captured output in `dir` and the effect's log in `dir`/log, after
// the shell commands of `before`.
RunResult RunVelmo(const std::string& args, const ScratchDir& dir, bool quiet = true, const std::string& before = "") {
  fs::create_directories(dir / "log");
  const std::string cmd = before + "TMPDIR=" + Quoted(dir / "log") + " " + Quoted(VELMO_EXECUTABLE) +
                          (quiet ? " --quiet " : " ") + args + " >/dev/null 2>" + Quoted(dir / "stderr") +
                          " </dev/null";
  const int status = std::system(cmd.c_str());
  RunResult r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = ReadFile(dir / "stderr");
  return r;
}

// Runs `velmo --quiet ARGS` in the background; once the shell condition `ready` holds, stops
// it, runs the shell commands `meanwhile` and lets it go on. Stopping it puts `meanwhile` at a
// known point of the run, however fast the machine is.
RunResult RunVelmoAround(const std::string& args, const std::string& ready, const std::string& meanwhile,
                         const ScratchDir& dir) {
  fs::create_directories(dir / "log");
  const std::string script =
      "TMPDIR=" + Quoted(dir / "log") + " " + Quoted(VELMO_EXECUTABLE) + " --quiet " + args + " >/dev/null 2>" +
      Quoted(dir / "stderr") + " </dev/null & pid=$!; " +
      "until { " + ready + "; } || ! kill -0 $pid 2>/dev/null; do sleep 0.01; done; " +
      "kill -STOP $pid; " + meanwhile + "; kill -CONT $pid; wait $pid; echo $? > " + Quoted(dir / "code");
  RunResult r;
  if (std::system(script.c_str()) != 0) return r;
  r.exitCode = std::atoi(ReadFile(dir / "code").c_str());
  r.err = ReadFile(dir / "stderr");
  return r;
}

// Every frame of a file or image sequence, decoded by the runner's footage library.
std::vector<std::shared_ptr<const DecodedFrame>> DecodeAll(const std::string& path) {
  std::string error;
  std::unique_ptr<Footage> footage = OpenFootage(path, FootageOptions{}, error);
  EXPECT_TRUE(footage) << path << ": " << error;
  std::vector<std::shared_ptr<const DecodedFrame>> frames;
  if (!footage) return frames;
  for (int32_t i = 0; i < footage->FrameCount(); ++i) {
    auto f = footage->Frame(i, error);
    EXPECT_TRUE(f) << path << " frame " << i << ": " << error;
    if (!f) return {};
    frames.push_back(Unpacked(f));
  }
  return frames;
}

// A channel of a decoded frame in 0..1 (16-bit or float footage alike).
double Unit(const DecodedFrame& f, size_t at) { return f.isFloat ? f.rgbaF[at] : f.rgba16[at] / 65535.0; }

// The host's 8-bit world value of a decoded 16-bit channel.
int To8(uint16_t v) { return int(std::lround(v * 255.0 / 65535.0)); }

// The files of a folder (names only), hidden ones included.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// The sample clips ship with the tests: a missing one is a fault of the checkout or of the
// folder setting, so it fails and says which.
::testing::AssertionResult InputExists(const std::string& path) {
  if (fs::is_regular_file(path)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "missing test input " << path
                                       << " (its folder is the CMake cache variable VELMO_FIXTURES_DIR)";
}

std::string SequenceFile(const std::string& folder, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "/f_%04d.png", n);
  return folder + name;
}

// The clip of every test: the first 36 frames of the first sample clip at 320 x 180, one hard
// cut at frame 24, drawings held for one to four frames. Made once per test program.
class RenderE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clipDir_ = new ScratchDir();
    if (!fs::exists(Fixture())) return;
    made_ = Ffmpeg("-i " + Quoted(Fixture()) + " -frames:v 36 -vf scale=320:180 -c:v libx264 -crf 16 " +
                   "-pix_fmt yuv420p " + Quoted(Clip()));
  }
  static void TearDownTestSuite() {
    delete clipDir_;
    clipDir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(InputExists(Fixture()));
    ASSERT_TRUE(made_) << "ffmpeg could not cut the test clip";
  }

  static std::string Fixture() { return std::string(VELMO_FIXTURES_DIR) + "/f01_static_cuts.mp4"; }
  static std::string Clip() { return *clipDir_ / "clip.mp4"; }

  // Renders the clip with `options` into `output`; the run must succeed.
  void Render(const std::string& output, const std::string& options) {
    const RunResult r = RunVelmo("render " + Quoted(Clip()) + " -o " + Quoted(output) + " " + options, dir_);
    ASSERT_EQ(r.exitCode, 0) << options << "\n" << r.err;
  }

  ScratchDir dir_;
  static inline ScratchDir* clipDir_ = nullptr;
  static inline bool made_ = false;
};

TEST_F(RenderE2e, RemovalOffAtSpeedOneWritesTheSourceFramesExactly) {
  Render(dir_ / "off.mkv", "--removal off --lossless --threads 2");
  const auto source = DecodeAll(Clip());
  const auto output = DecodeAll(dir_ / "off.mkv");
  ASSERT_EQ(output.size(), source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    const DecodedFrame& s = *source[i];
    const DecodedFrame& o = *output[i];
    ASSERT_EQ(o.width, s.width);
    ASSERT_EQ(o.height, s.height);
    size_t differing = 0;
    for (size_t k = 0; k < s.rgba16.size(); ++k) {
      if (k % 4 != 3 && To8(o.rgba16[k]) != To8(s.rgba16[k])) ++differing;
    }
    EXPECT_EQ(differing, 0u) << "frame " << i;
  }
}

TEST_F(RenderE2e, SmartBlendShowsDrawingsAndBlendsTheFramesBetween) {
  const RunResult a = RunVelmo("analyze " + Quoted(Clip()) + " --json " + Quoted(dir_ / "a.json"), dir_);
  ASSERT_EQ(a.exitCode, 0) << a.err;
  const Json report = JsonReader::Parse(ReadFile(dir_ / "a.json"));
  const std::vector<int> drawings = report["drawings"].Ints();
  const std::vector<int> shotIndex = report["shotIndex"].Ints();
  Render(dir_ / "blend.mkv", "--inbetweens blend --lossless --threads 2");

  const auto source = DecodeAll(Clip());
  const auto output = DecodeAll(dir_ / "blend.mkv");
  ASSERT_EQ(output.size(), source.size());
  ASSERT_EQ(shotIndex.size(), source.size());
  int blended = 0, tails = 0;
  for (int i = 0; i < int(source.size()); ++i) {
    // The last drawing at or before i, and the next one if it is in the same shot.
    const auto next = std::upper_bound(drawings.begin(), drawings.end(), i);
    ASSERT_NE(next, drawings.begin());
    const int a = *(next - 1);
    const bool between = a != i && next != drawings.end() && shotIndex[size_t(*next)] == shotIndex[size_t(a)];
    const int b = between ? *next : i;
    const float t = between ? float(double(i - a) / double(b - a)) : 0.0f;
    if (between) {
      ++blended;
    } else if (a != i) {
      ++tails;  // after the last drawing of a shot the source frame itself is shown
    }
    const DecodedFrame& fa = *source[size_t(between ? a : i)];
    const DecodedFrame& fb = *source[size_t(b)];
    const DecodedFrame& o = *output[size_t(i)];
    int worst = 0;
    for (size_t k = 0; k < fa.rgba16.size(); ++k) {
      if (k % 4 == 3) continue;
      const int ca = To8(fa.rgba16[k]), cb = To8(fb.rgba16[k]);
      const int expected = int(std::lround((cb - ca) * double(t) + ca));
      worst = std::max(worst, std::abs(To8(o.rgba16[k]) - expected));
    }
    EXPECT_LE(worst, between ? 1 : 0) << "frame " << i << " (drawings " << a << " -> " << b << ", t " << t << ")";
  }
  EXPECT_GT(blended, 0) << "the clip has held frames to fill";
  EXPECT_GT(tails, 0) << "the clip has a shot that ends on a held drawing";
}

// The drawings and the plan of every frame that the module inside `velmo render` logged, held
// against what `velmo analyze` reports for the same clip and settings: the same drawings, and
// every frame placed between the drawings of its own shot.
TEST_F(RenderE2e, AnalyzeAndTheModuleFindTheSameDrawingsAndShots) {
  const std::map<std::string, std::string> words = {{"smart", "smart"},
                                                     {"main", "main subject"},
                                                     {"fine", "smart, fine detail"},
                                                     {"main-fine", "main subject, fine detail"}};
  for (const auto& [removal, word] : words) {
    SCOPED_TRACE(removal);
    ScratchDir dir;
    const RunResult a = RunVelmo("analyze " + Quoted(Clip()) + " --removal " + removal + " --json " +
                                     Quoted(dir / "a.json"),
                                 dir);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    const Json report = JsonReader::Parse(ReadFile(dir / "a.json"));
    const std::vector<int> drawings = report["drawings"].Ints();
    const std::vector<int> shotIndex = report["shotIndex"].Ints();
    const RunResult r = RunVelmo("render " + Quoted(Clip()) + " -o " + Quoted(dir / "out.mkv") +
                                     " --removal " + removal + " --inbetweens blend --threads 2",
                                 dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::string logged;  // the drawings line's list
    std::map<int, std::pair<int, int>> pairs;  // source frame -> the drawings its plan names
    std::istringstream log(ReadFile(dir / "log/VelmoSpeed.log"));
    for (std::string line; std::getline(log, line);) {
      const std::string message = line.size() > 9 ? line.substr(9) : "";
      const size_t list = message.find("frames are drawings (" + word + "):");
      if (list != std::string::npos) logged = message.substr(message.find("):", list) + 2);
      double position = 0;
      int from = 0, to = 0;
      if (std::sscanf(message.c_str(), "at source frame %lf (%*f per frame): drawing %d -> %d", &position,
                      &from, &to) == 3) {
        pairs[int(std::lround(position))] = {from, to};
      }
    }
    std::string expected;
    for (int d : drawings) expected += " " + std::to_string(d);
    EXPECT_EQ(logged, expected);

    ASSERT_EQ(pairs.size(), shotIndex.size());
    for (const auto& [i, pair] : pairs) {
      const auto next = std::upper_bound(drawings.begin(), drawings.end(), i);
      ASSERT_NE(next, drawings.begin());
      const int from = *(next - 1);
      const bool sameShot = next != drawings.end() && shotIndex[size_t(*next)] == shotIndex[size_t(from)];
      // After the last drawing of a shot the frame itself is shown.
      const std::pair<int, int> want = from == i ? std::pair{i, i}
                                       : sameShot ? std::pair{from, *next}
                                                  : std::pair{i, i};
      EXPECT_EQ(pair, want) << "frame " << i;
    }
  }
}

TEST_F(RenderE2e, EightSixteenAndFloatDepthsAgreeWithinOneStep) {
  fs::create_directories(dir_ / "d8");
  fs::create_directories(dir_ / "d16");
  fs::create_directories(dir_ / "d32");
  const std::string common = "--inbetweens blend --threads 2 --frames 0:16";
  Render(dir_ / "d8/f_%04d.png", common + " --depth 8");
  Render(dir_ / "d16/f_%04d.png", common + " --depth 16");
  Render(dir_ / "d32/f_%04d.exr", common + " --depth 32");
  const auto f8 = DecodeAll(dir_ / "d8/f_%04d.png");
  const auto f16 = DecodeAll(dir_ / "d16/f_%04d.png");
  const auto f32 = DecodeAll(dir_ / "d32/f_%04d.exr");
  ASSERT_EQ(f8.size(), 16u);
  ASSERT_EQ(f16.size(), 16u);
  ASSERT_EQ(f32.size(), 16u);
  ASSERT_TRUE(f32[0]->isFloat);
  const double step = 1.0 / 255.0 + 1e-6;
  for (size_t i = 0; i < f8.size(); ++i) {
    double worst816 = 0, worst832 = 0, worst1632 = 0;
    for (size_t k = 0; k < f8[i]->rgba16.size(); ++k) {
      if (k % 4 == 3) continue;
      const double v8 = Unit(*f8[i], k), v16 = Unit(*f16[i], k), v32 = Unit(*f32[i], k);
      worst816 = std::max(worst816, std::abs(v8 - v16));
      worst832 = std::max(worst832, std::abs(v8 - v32));
      worst1632 = std::max(worst1632, std::abs(v16 - v32));
    }
    EXPECT_LE(worst816, step) << "frame " << i;
    EXPECT_LE(worst832, step) << "frame " << i;
    EXPECT_LE(worst1632, step) << "frame " << i;
  }
}

TEST_F(RenderE2e, ThreadCountsAndFrameSlicesGiveTheSameOutput) {
  for (const char* folder : {"t1", "t4", "sliced"}) fs::create_directories(dir_ / folder);
  Render(dir_ / "t1/f_%04d.png", "--inbetweens blend --threads 1");
  Render(dir_ / "t4/f_%04d.png", "--inbetweens blend --threads 4");
  // Slices of an image sequence keep the global frame numbers.
  Render(dir_ / "sliced/f_%04d.png", "--inbetweens blend --threads 2 --frames 0:13");
  Render(dir_ / "sliced/f_%04d.png", "--inbetweens blend --threads 2 --frames 13:");
  ASSERT_EQ(FilesIn(dir_ / "t1").size(), 36u);
  EXPECT_EQ(FilesIn(dir_ / "t4"), FilesIn(dir_ / "t1"));
  EXPECT_EQ(FilesIn(dir_ / "sliced"), FilesIn(dir_ / "t1"));
  for (int n = 0; n < 36; ++n) {
    const std::string reference = ReadFile(SequenceFile(dir_ / "t1", n));
    EXPECT_EQ(ReadFile(SequenceFile(dir_ / "t4", n)), reference) << "frame " << n << " with 4 threads";
    EXPECT_EQ(ReadFile(SequenceFile(dir_ / "sliced", n)), reference) << "frame " << n << " of the slices";
  }

  // Video slices, decoded and joined, are the whole.
  Render(dir_ / "part1.mkv", "--inbetweens blend --lossless --threads 2 --frames 0:20");
  Render(dir_ / "part2.mkv", "--inbetweens blend --lossless --threads 2 --frames 20:");
  auto joined = DecodeAll(dir_ / "part1.mkv");
  const auto rest = DecodeAll(dir_ / "part2.mkv");
  joined.insert(joined.end(), rest.begin(), rest.end());
  const auto whole = DecodeAll(dir_ / "t1/f_%04d.png");
  ASSERT_EQ(joined.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    EXPECT_TRUE(joined[i]->rgba16 == whole[i]->rgba16) << "frame " << i;
  }
}

// Optical-flow in-betweens are the same bytes however their work is spread: frames rendered
// at once, the workers of one in-between, the vector level. Motion blur asks for each pair's
// flows at several phases, from the flow cache.
TEST_F(RenderE2e, FlowInbetweensAreTheSameAtAnyThreadCountAndVectorLevel) {
  for (const std::string depth : {"8", "32"}) {
    SCOPED_TRACE(depth);
    const std::string options = " --inbetweens flow --motion-blur 50 --depth " + depth + " --frames 0:14";
    const std::string name = depth == "32" ? "/f_%04d.exr" : "/f_%04d.png";
    struct Run {
      std::string folder, environment, threads;
    };
    const Run runs[] = {{"ref" + depth, "VELMO_WORKERS=1", "1"},
                        {"w16_" + depth, "VELMO_WORKERS=16", "4"},
                        {"sse2_" + depth, "VELMO_CPU=sse2", "2"}};
    for (const Run& run : runs) {
      fs::create_directories(dir_ / run.folder);
      const RunResult r = RunVelmo("render " + Quoted(Clip()) + " -o " + Quoted(dir_ / run.folder + name) +
                                       options + " --threads " + run.threads,
                                   dir_, true, run.environment + " ");
      ASSERT_EQ(r.exitCode, 0) << run.environment << "\n" << r.err;
    }
    ASSERT_EQ(FilesIn(dir_ / runs[0].folder).size(), 14u);
    for (const std::string& file : FilesIn(dir_ / runs[0].folder)) {
      const std::string reference = ReadFile(dir_ / runs[0].folder + "/" + file);
      for (const Run& run : runs) {
        EXPECT_EQ(ReadFile(dir_ / run.folder + "/" + file), reference) << file << " with " << run.environment;
      }
    }
  }
}

// ----------------------------------------------------------------------------------------
// Bad input, bad outputs and bad options.

struct BadCase {
  const char* name;
  std::string args;      // after "render"; {in} {dir} {clip} are replaced
  int exitCode;
  std::string mentions;  // what the one-line error must name
};

std::string Fill(std::string text, const std::string& key, const std::string& value) {
  for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

TEST_F(RenderE2e, BadInputOutputsAndOptionsFailWithOneLineAndLeaveNothing) {
  const ScratchDir& d = dir_;
  std::ofstream(d / "corrupt.mp4") << "this is a text file, not a video\n";
  {
    // A file whose index sits at its end, cut in half: nothing of it can be read.
    const std::string whole = ReadFile(Clip());
    std::ofstream(d / "half.mp4", std::ios::binary) << whole.substr(0, whole.size() / 2);
  }
  std::ofstream(d / "afile") << "a file where a folder is expected\n";
  fs::create_directories(d / "out");
  std::ofstream(d / "out/exists.mp4") << "an earlier render";
  std::ofstream(d / "out/s_0005.png") << "an earlier frame";
  std::ofstream(d / "out/keep.png") << "an earlier image";
  fs::create_directories(d / "out/folder.mkv");
  fs::create_directories(d / "out/f_0003.png");
  ASSERT_EQ(mkfifo((d / "out/pipe.mkv").c_str(), 0600), 0);
  fs::copy_file(Clip(), d / "input.mp4");

  const std::vector<BadCase> cases = {
      {"missing input", "{dir}/missing.mp4 -o {dir}/out/o.mp4", 1, "missing.mp4"},
      {"corrupt input", "{dir}/corrupt.mp4 -o {dir}/out/o.mp4", 1, "corrupt.mp4"},
      {"truncated input", "{dir}/half.mp4 -o {dir}/out/o.mp4", 1, "half.mp4"},
      {"no output folder", "{in} -o {dir}/nofolder/o.mp4", 1, "nofolder/o.mp4"},
      {"no output folder for images", "{in} -o {dir}/nofolder/o_%04d.png", 1, "nofolder/o_"},
      {"output folder is a file", "{in} -o {dir}/afile/o.mp4", 1, "afile/o.mp4"},
      {"output is the input", "{in} -o {in}", 1, "input.mp4"},
      {"output is the input with -y", "{in} -o {dir}/./input.mp4 -y", 1, "input.mp4"},
      {"output exists", "{in} -o {dir}/out/exists.mp4", 1, "exists.mp4"},
      {"an image of the sequence exists", "{in} -o {dir}/out/s_%04d.png", 1, "s_0005.png"},
      // Even -y replaces only regular files, and every name is checked before anything is written.
      {"output is a folder", "{in} -o {dir}/out/folder.mkv -y", 1, "folder.mkv is a folder"},
      {"output is a named pipe", "{in} -o {dir}/out/pipe.mkv -y", 1, "pipe.mkv is a named pipe"},
      {"an image of the sequence is a folder", "{in} -o {dir}/out/f_%04d.png -y", 1, "f_0003.png is a folder"},
      {"one image for many frames", "{in} -o {dir}/out/keep.png -y", 2, "keep.png holds a single image"},
      {"sensitivity 150", "{in} -o {dir}/out/o.mp4 --sensitivity 150", 2, "--sensitivity"},
      {"motion blur -5", "{in} -o {dir}/out/o.mp4 --motion-blur -5", 2, "--motion-blur"},
      {"speed 0", "{in} -o {dir}/out/o.mp4 --speed 0", 2, "--speed"},
      {"depth 12", "{in} -o {dir}/out/o.mp4 --depth 12", 2, "--depth"},
      {"unknown removal mode", "{in} -o {dir}/out/o.mp4 --removal fancy", 2, "--removal"},
      {"unknown in-between mode", "{in} -o {dir}/out/o.mp4 --inbetweens morph", 2, "--inbetweens"},
      {"no output", "{in}", 2, "-o"},
  };
  const std::string input = ReadFile(d / "input.mp4");
  RunVelmo("--version", d);  // makes the folders of the run's own files
  const std::set<std::string> before = FilesIn(d / "out");
  const std::set<std::string> topBefore = FilesIn(d.path());
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string args = Fill(Fill(c.args, "{in}", Quoted(d / "input.mp4")), "{dir}", d.path());
    const RunResult r = RunVelmo("render " + args, d);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("velmo: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    EXPECT_EQ(FilesIn(d / "out"), before) << "an output file was left behind";
    EXPECT_EQ(FilesIn(d.path()), topBefore) << "a file was left beside the inputs";
    EXPECT_TRUE(ReadFile(d / "input.mp4") == input) << "the input was modified";
  }
  EXPECT_EQ(ReadFile(d / "out/exists.mp4"), "an earlier render");
  EXPECT_EQ(ReadFile(d / "out/s_0005.png"), "an earlier frame");
  EXPECT_EQ(ReadFile(d / "out/keep.png"), "an earlier image");
}

// Ctrl-C in the middle of a render: the run stops at the next frame with 130 and leaves no
// unfinished video behind. The signal is sent once the writer has begun its hidden file.
TEST_F(RenderE2e, AnInterruptedRenderStopsAndLeavesNothing) {
  fs::create_directories(dir_ / "out");
  fs::create_directories(dir_ / "log");
  const std::string script =
      "TMPDIR=" + Quoted(dir_ / "log") + " " + Quoted(VELMO_EXECUTABLE) + " --quiet render " + Quoted(Clip()) +
      " -o " + Quoted(dir_ / "out/o.mp4") + " --speed 0.01 --inbetweens blend --threads 1 >/dev/null 2>" +
      Quoted(dir_ / "stderr") + " </dev/null & pid=$!; " +
      "while [ -z \"$(ls -A " + Quoted(dir_ / "out") + ")\" ] && kill -0 $pid 2>/dev/null; do sleep 0.02; done; " +
      "kill -INT $pid; wait $pid; echo $? > " + Quoted(dir_ / "code");
  ASSERT_EQ(std::system(("sh -c " + Quoted(script)).c_str()), 0);
  const std::string err = ReadFile(dir_ / "stderr");
  EXPECT_EQ(ReadFile(dir_ / "code"), "130\n") << err;
  EXPECT_NE(err.find("velmo: interrupted"), std::string::npos) << err;
  EXPECT_TRUE(FilesIn(dir_ / "out").empty()) << "an unfinished file was left behind";
}

// Another run puts a file at the output's name while this one renders (planted while the run
// is stopped): without -y the run fails, says so and leaves the file and nothing of its own;
// with -y its output replaces the file.
TEST_F(RenderE2e, AnOutputThatAppearsDuringTheRenderIsReplacedOnlyWithMinusY) {
  struct Case {
    std::string output;
    std::string ready;  // a shell condition: the render is writing
    std::string appears;
    bool overwrite;
  } cases[] = {
      {"o.mkv", "ls -A out | grep -q '^[.]'", "o.mkv", false},
      {"o.mkv", "ls -A out | grep -q '^[.]'", "o.mkv", true},
      {"s_%04d.png", "[ -e out/s_0000.png ]", "s_0060.png", false},
      {"s_%04d.png", "[ -e out/s_0000.png ]", "s_0060.png", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + (c.overwrite ? " -y" : ""));
    ScratchDir d;
    fs::create_directories(d / "out");
    const RunResult r = RunVelmoAround("render " + Quoted(Clip()) + " -o " + Quoted(d / "out/" + c.output) +
                                           " --speed 0.5 --inbetweens blend --threads 1" + (c.overwrite ? " -y" : ""),
                                       "cd " + Quoted(d.path()) + " && " + c.ready,
                                       "echo planted > " + Quoted(d / "out/" + c.appears), d);
    if (c.overwrite) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(ReadFile(d / "out/" + c.appears), "planted\n");
      EXPECT_EQ(DecodeAll(d / "out/" + c.output).size(), 72u);
    } else {
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.err.rfind("velmo: " + d / "out/" + c.appears + " appeared", 0), 0u) << r.err;
      EXPECT_EQ(ReadFile(d / "out/" + c.appears), "planted\n");
      EXPECT_EQ(FilesIn(d / "out"), std::set<std::string>{c.appears});
    }
  }
}

// A render killed outright leaves its hidden file, named for its output. The next render to
// that output removes it, but never the file of a render still running: here that one is
// stopped while another finishes with -y, and when it goes on it finds the output taken.
TEST_F(RenderE2e, AKilledRendersPartialFileIsRemovedByTheNextButARunningOnesIsNot) {
  fs::create_directories(dir_ / "out");
  const std::string render = "render " + Quoted(Clip()) + " -o " + Quoted(dir_ / "out/o.mkv") +
                             " --speed 0.5 --inbetweens blend --threads 1";
  const std::string killed = Quoted(VELMO_EXECUTABLE) + " --quiet " + render + " >/dev/null 2>&1 </dev/null & pid=$!; " +
                             "until [ -n \"$(ls -A " + Quoted(dir_ / "out") + ")\" ] || ! kill -0 $pid 2>/dev/null; " +
                             "do sleep 0.01; done; kill -KILL $pid; wait $pid 2>/dev/null";
  std::system(killed.c_str());
  const std::set<std::string> left = FilesIn(dir_ / "out");
  ASSERT_EQ(left.size(), 1u);
  const std::string dead = *left.begin();
  EXPECT_EQ(dead.rfind(".o.mkv.velmo-partial-", 0), 0u) << dead;

  // The next render removes the dead file as it begins, then is stopped with its own.
  const std::string list = "ls -A " + Quoted(dir_ / "out");
  const RunResult first = RunVelmoAround(
      render, list + " | grep -v -x -F -e " + Quoted(dead) + " | grep -q .",
      list + " > " + Quoted(dir_ / "during") + "; " + Quoted(VELMO_EXECUTABLE) + " --quiet " + render +
          " -y >/dev/null 2>&1 </dev/null; echo $? > " + Quoted(dir_ / "second") + "; " + list + " > " +
          Quoted(dir_ / "after"),
      dir_);
  const std::string during = ReadFile(dir_ / "during");
  EXPECT_EQ(during.find(dead), std::string::npos) << during;
  ASSERT_EQ(std::count(during.begin(), during.end(), '\n'), 1) << during;
  EXPECT_EQ(ReadFile(dir_ / "second"), "0\n");
  EXPECT_EQ(Lines(ReadFile(dir_ / "after")), (std::set<std::string>{"o.mkv", during.substr(0, during.size() - 1)}))
      << "the running render's file is kept";
  EXPECT_EQ(first.exitCode, 1) << first.err;
  EXPECT_NE(first.err.find("o.mkv appeared"), std::string::npos) << first.err;
  EXPECT_EQ(FilesIn(dir_ / "out"), std::set<std::string>{"o.mkv"});
  EXPECT_EQ(DecodeAll(dir_ / "out/o.mkv").size(), 72u);
}

// A file-size limit makes the write fail with its reason, like a full disk: one line, exit 1
// and no partial file, for video and images alike.
TEST_F(RenderE2e, AFileSizeLimitFailsTheWriteWithItsReasonAndLeavesNothing) {
  struct Case {
    std::string output;
    std::string options;
    std::string names;
  } cases[] = {
      {"o.mkv", "--lossless", "o.mkv"},
      {"s_%04d.png", "", "s_0000.png"},
      {"e_%04d.exr", "--depth 32", "e_0000.exr"},
  };
  fs::create_directories(dir_ / "out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const RunResult r = RunVelmo("render " + Quoted(Clip()) + " -o " + Quoted(dir_ / "out/" + c.output) +
                                     " --inbetweens blend --threads 2 " + c.options,
                                 dir_, true, "ulimit -f 20; ");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "velmo: cannot write " + dir_ / "out/" + c.names + ": File too large\n");
    EXPECT_TRUE(FilesIn(dir_ / "out").empty()) << "a partial file was left behind";
  }
}

// --quiet drops progress and information, never a warning: optical flow where AI in-betweens were
// asked for (no model beside this copy of the module) are said either way.
TEST_F(RenderE2e, QuietDropsInformationButNotWarnings) {
  fs::create_directories(dir_ / "module");
  fs::copy_file(fs::path(VELMO_EXECUTABLE).parent_path() / "VelmoSpeed.aex", dir_ / "module/VelmoSpeed.aex");
  const std::string warning = "in-betweens: optical flow, because the AI model is missing";
  for (const bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    const RunResult r = RunVelmo("--plugin " + Quoted(dir_ / "module/VelmoSpeed.aex") + " render " + Quoted(Clip()) +
                                     " -o " + Quoted(dir_ / "o.mkv") + " -y --frames 0:4 --threads 2",
                                 dir_, quiet);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.rfind(warning, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("wrote 4 frames") != std::string::npos, !quiet) << r.err;
  }
}

// The last line of a command's standard error.
std::string LastLine(const std::string& err) {
  const size_t end = err.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const size_t start = err.rfind('\n', end);
  const size_t from = start == std::string::npos ? 0 : start + 1;
  return err.substr(from, end + 1 - from);
}

// The PNG sequence of `clip` in `folder` (f_0000.png ...), with the files of `damaged` written
// over with text.
void WriteSequence(const std::string& clip, const std::string& folder, const std::vector<int>& damaged) {
  fs::create_directories(folder);
  ASSERT_TRUE(Ffmpeg("-i " + Quoted(clip) + " -start_number 0 " + Quoted(folder + "/f_%04d.png")));
  for (int n : damaged) std::ofstream(SequenceFile(folder, n), std::ios::trunc) << "not a picture";
}

// One frame of an image sequence is damaged: that frame falls back, the render goes on and
// the summary counts it, quiet or not; the other shot is rendered as from the intact sequence.
TEST_F(RenderE2e, ADamagedSourceFrameFallsBackAloneAndIsCounted) {
  WriteSequence(Clip(), dir_ / "src", {});
  WriteSequence(Clip(), dir_ / "bad", {5});
  const std::string damaged = ReadFile(SequenceFile(dir_ / "bad", 5));

  const std::string options = " --inbetweens blend --lossless --threads 2";
  const RunResult good = RunVelmo("render " + Quoted(dir_ / "src/f_%04d.png") + " -o " + Quoted(dir_ / "good.mkv") + options, dir_);
  ASSERT_EQ(good.exitCode, 0) << good.err;
  // Quiet drops the progress, never the warnings.
  const RunResult r = RunVelmo("render " + Quoted(dir_ / "bad/f_%04d.png") + " -o " + Quoted(dir_ / "bad.mkv") + options, dir_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("frame 5 fell back: source frame 5 could not be decoded"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\n1 frame fell back"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\n1 source frame could not be decoded"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("wrote "), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(SequenceFile(dir_ / "bad", 5)), damaged);

  const auto intact = DecodeAll(dir_ / "good.mkv");
  const auto output = DecodeAll(dir_ / "bad.mkv");
  ASSERT_EQ(intact.size(), 36u);
  ASSERT_EQ(output.size(), 36u);
  for (size_t i = 24; i < 36; ++i) EXPECT_TRUE(output[i]->rgba16 == intact[i]->rgba16) << "frame " << i;

  // The analysis stands in for the frame the same way, and counts it; a whole source's report
  // has no such key.
  for (const std::string folder : {"src", "bad"}) {
    SCOPED_TRACE(folder);
    const RunResult a = RunVelmo("analyze " + Quoted(dir_ / (folder + "/f_%04d.png")) + " --json " +
                                     Quoted(dir_ / (folder + ".json")), dir_);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    const Json report = JsonReader::Parse(ReadFile(dir_ / (folder + ".json")));
    EXPECT_EQ(report["frames"].number, 36);
    if (folder == "bad") {
      EXPECT_EQ(report["standInFrames"].number, 1);
    } else {
      EXPECT_EQ(ReadFile(dir_ / (folder + ".json")).find("standInFrames"), std::string::npos);
    }
  }
}

// A source missing more than a small share of its frames is refused with one last line that
// counts them, the same in render and analyze, and leaves no output that looks whole: at once
// when the file declares frames it does not hold (a fast-start MP4 cut in half), else when the
// damaged frames are met, which the effect's analysis does before any frame is written. Sound
// beside the video changes nothing of that.
TEST_F(RenderE2e, ASourceMissingMoreThanASmallShareIsRefusedAndLeavesNoOutput) {
  ASSERT_TRUE(Ffmpeg("-i " + Quoted(Clip()) + " -c copy -movflags +faststart " + Quoted(dir_ / "front.mp4")));
  const std::string whole = ReadFile(dir_ / "front.mp4");
  std::ofstream(dir_ / "cut.mp4", std::ios::binary) << whole.substr(0, whole.size() / 2);
  // Matroska with sound states the video's end, not its frames.
  ASSERT_TRUE(Ffmpeg("-i " + Quoted(Clip()) + " -f lavfi -i sine=d=1.5 -c:v copy -c:a flac -shortest " +
                     Quoted(dir_ / "sound.mkv")));
  const std::string sound = ReadFile(dir_ / "sound.mkv");
  std::ofstream(dir_ / "sound_cut.mkv", std::ios::binary) << sound.substr(0, sound.size() / 2);
  WriteSequence(Clip(), dir_ / "bad", {5, 6, 20});
  fs::create_directories(dir_ / "out");

  struct Case {
    std::string input;
    std::string output;
    std::string options;
    std::string counted;  // the count both commands give
  };
  const std::vector<Case> cases = {
      {dir_ / "cut.mp4", dir_ / "out/cut.mkv", "", " of 36 source frames could not be read ("},
      {dir_ / "sound_cut.mkv", dir_ / "out/sound_cut.mp4", "", " of 36 source frames could not be read ("},
      {dir_ / "bad/f_%04d.png", dir_ / "out/bad.mkv", "", "3 of 36 source frames could not be read (3 could not be decoded)"},
      {dir_ / "bad/f_%04d.png", dir_ / "out/bad_%04d.png", " --removal off", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + c.options);
    const RunResult r = RunVelmo("render " + Quoted(c.input) + " -o " + Quoted(c.output) + c.options +
                                     " --inbetweens blend --lossless --threads 2", dir_);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string last = LastLine(r.err);
    EXPECT_EQ(last.rfind("velmo: ", 0), 0u) << r.err;
    EXPECT_NE(last.find("source frames could not be read"), std::string::npos) << r.err;
    EXPECT_NE(last.find(c.output + " was not written"), std::string::npos) << r.err;
    EXPECT_TRUE(FilesIn(dir_ / "out").empty()) << "output left behind";
    if (c.counted.empty()) continue;
    EXPECT_NE(last.find(c.counted), std::string::npos) << r.err;

    const RunResult a = RunVelmo("analyze " + Quoted(c.input) + " --json " + Quoted(dir_ / "out/a.json"), dir_);
    EXPECT_EQ(a.exitCode, 1) << a.err;
    EXPECT_TRUE(FilesIn(dir_ / "out").empty()) << "a report was written";
    // The same count as the render's.
    const std::string count = last.substr(7, last.find(')') - 7);
    EXPECT_NE(LastLine(a.err).find(count), std::string::npos) << a.err << "\n" << r.err;
  }
}

// A phone clip with a display matrix is rendered upright, and a variable-rate clip at its real
// times; each says so in one line that --quiet hides.
TEST_F(RenderE2e, RotatedAndVariableRateSourcesAreReadAsShownAndSaidSo) {
  ASSERT_TRUE(Ffmpeg("-i " + Quoted(Clip()) + " -c copy -metadata:s:v rotate=90 " + Quoted(dir_ / "phone.mp4")));
  const RunResult r = RunVelmo("render " + Quoted(dir_ / "phone.mp4") + " -o " + Quoted(dir_ / "phone.mkv") +
                                   " --removal off --lossless --threads 2", dir_, /*quiet=*/false);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("\nsource: rotated 90\u00b0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("as its metadata says (180x320)\n"), std::string::npos) << r.err;
  const auto upright = DecodeAll(dir_ / "phone.mkv");
  ASSERT_EQ(upright.size(), 36u);
  EXPECT_EQ(upright[0]->width, 180);
  EXPECT_EQ(upright[0]->height, 320);

  // The first 24 frames at 24 fps, the other 12 at 8 fps: each of those shows for three ticks
  // of 1/24 s but the last, which lasts its own 1/24 s.
  ASSERT_TRUE(Ffmpeg("-i " + Quoted(Clip()) + " -vf \"setpts='if(lt(N,24),N/24,1+(N-24)/8)/TB'\" -fps_mode passthrough "
                     "-c:v libx264 -crf 16 " + Quoted(dir_ / "vfr.mkv")));
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    const RunResult a = RunVelmo("analyze " + Quoted(dir_ / "vfr.mkv") + " -y --json " + Quoted(dir_ / "vfr.json"), dir_, quiet);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    const Json report = JsonReader::Parse(ReadFile(dir_ / "vfr.json"));
    EXPECT_EQ(report["frames"].number, 24 + 11 * 3 + 1);
    EXPECT_EQ(report["fps"].number, 24);
    const bool said = a.err.find("source: variable frame rate, read at 24 fps") != std::string::npos;
    EXPECT_EQ(said, !quiet) << a.err;
  }
}

}  // namespace
}  // namespace velmo::testing
