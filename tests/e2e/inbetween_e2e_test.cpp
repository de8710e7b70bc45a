// Runs the real `velmo inbetween` on small drawings made in the test: blends to the exact
// formula, optical flow that moves a drawn disc, frames of a video, several phases at once,
// and clear errors that leave the outputs as they were.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "footage/footage_fixture.h"
#include "support/velmo_command.h"
#include "footage/open_footage.h"

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

// Default size of the drawings. The refusal test matches "192x108" in an error text, so changing
// these numbers means changing that message too.
constexpr int kW = 192, kH = 108;

// Runs the command through the shell, so callers must quote every path inside `args`. Output on
// stdout is dropped and stderr goes to a file in `dir` that each run overwrites; its text comes
// back in `err`.
RunResult Velmo(const std::string& args, const ScratchDir& dir) {
  fs::create_directories(dir / "log");
  const std::string cmd = "TMPDIR=" + Quoted(dir / "log") + " " + Quoted(VELMO_EXECUTABLE) + " --quiet " + args +
                          " >/dev/null 2>" + Quoted(dir / "stderr") + " </dev/null";
  const int status = std::system(cmd.c_str());
  RunResult r;
  // A run ended by a signal has no exit status and yields -1, which matches none of the codes the
  // tests expect.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(dir / "stderr");
  std::stringstream s;
  s << in.rdbuf();
  r.err = s.str();
  return r;
}

using Painter = std::function<std::array<int, 3>(int x, int y)>;

// A PNG drawn pixel by pixel (written as PPM, turned into PNG by ffmpeg).
void WritePng(const std::string& path, const Painter& paint, int w = kW, int h = kH) {
  const std::string ppm = path + ".ppm";
  {
    // The inner block closes the stream, so the whole PPM is on disk before ffmpeg opens it.
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c : paint(x, y)) out.put(char(c));
      }
    }
  }
  // A failed assertion returns from this helper only, leaving the PPM behind; the calling test
  // runs on with the failure recorded.
  ASSERT_TRUE(Ffmpeg("-i " + Quoted(ppm) + " " + Quoted(path)));
  fs::remove(ppm);
}

// A light disc with a dark outline on a mid-grey ground, centred at (cx, cy).
Painter Disc(double cx, double cy) {
  return [cx, cy](int x, int y) -> std::array<int, 3> {
    // Distances are taken from pixel centres, hence the 0.5. Within 11 is the fill, from 11 to
    // under 14 the outline, and the rest is ground.
    const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
    if (d < 11) return {230, 200, 60};
    if (d < 14) return {20, 20, 30};
    // The ground's red runs from 110 to 122 by position alone, so the ground stands still between
    // two drawings while the disc moves.
    return {110 + (x * 7 + y * 3) % 13, 120, 140};
  };
}

// Gives frame 0 with its packed pixels, since the tests index `rgba16` directly. A file that
// cannot be opened records a failure and returns null, so callers assert the pointer before using
// it.
std::shared_ptr<const DecodedFrame> Read(const std::string& path) {
  std::string error;
  std::unique_ptr<Footage> footage = OpenFootage(path, FootageOptions{}, error);
  EXPECT_TRUE(footage) << error;
  if (!footage) return nullptr;
  return Unpacked(footage->Frame(0, error));
}

// Mean squared error of the 8-bit RGB of two frames.
double MeanSquaredError(const DecodedFrame& a, const DecodedFrame& b) {
  // Both frames must have the same size, as `b` is indexed by the length of `a`. Alpha, every
  // fourth value, is left out, which is why the divisor counts three channels per pixel.
  // Differences are scaled so that 65535 becomes 255: the result is in squared 8-bit steps.
  double sum = 0;
  for (size_t i = 0; i < a.rgba16.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = (a.rgba16[i] - b.rgba16[i]) * 255.0 / 65535.0;
    sum += d * d;
  }
  return sum / (double(a.width) * a.height * 3);
}

// Each test gets its own scratch folder with three drawings in it. The disc's centre is at x = 80
// in A and 96 in B, and the truth has it at 88, where a phase of 0.5 should put it.
class InbetweenE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    WritePng(dir_ / "a.png", Disc(80, 54));
    WritePng(dir_ / "b.png", Disc(96, 54));
    WritePng(dir_ / "truth.png", Disc(88, 54));
  }
  std::string Pair() const { return Quoted(dir_ / "a.png") + " " + Quoted(dir_ / "b.png"); }
  ScratchDir dir_;
};

TEST_F(InbetweenE2e, BlendIsTheMixOfTheTwoDrawings) {
  WritePng(dir_ / "flat_a.png", [](int, int) { return std::array<int, 3>{100, 40, 200}; });
  WritePng(dir_ / "flat_b.png", [](int, int) { return std::array<int, 3>{200, 240, 0}; });
  const RunResult r = Velmo("inbetween " + Quoted(dir_ / "flat_a.png") + " " + Quoted(dir_ / "flat_b.png") +
                                " -t 0.25 -o " + Quoted(dir_ / "mix.png") + " --inbetweens blend",
                            dir_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto mix = Read(dir_ / "mix.png");
  ASSERT_TRUE(mix);
  // At phase 0.25 the mix is A + 0.25 * (B - A): 100 + 25 = 125, 40 + 50 = 90 and 200 - 50 = 150.
  // Swapped inputs would give 175, 190 and 50. The drawings are flat, so the first pixel is enough
  // to check.
  const int want[3] = {125, 90, 150};
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(mix->rgba16[size_t(c)] * 255.0 / 65535.0, want[c], 0.5) << c;
}

TEST_F(InbetweenE2e, OpticalFlowMovesTheDiscHalfWay) {
  for (const std::string depth : {"8", "16", "32"}) {
    SCOPED_TRACE(depth);
    // The 32-bit results are written as EXR, the others as PNG. Of the six files, the 32-bit ones
    // and the 16-bit blend are checked by exit code only.
    const std::string ext = depth == "32" ? "exr" : "png";
    for (const std::string mode : {"blend", "flow"}) {
      const RunResult r = Velmo("inbetween " + Pair() + " -t 0.5 -o " + Quoted(dir_ / (mode + depth + "." + ext)) +
                                    " --depth " + depth + " --inbetweens " + mode,
                                dir_);
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
  }
  const auto truth = Read(dir_ / "truth.png");
  const auto blend = Read(dir_ / "blend8.png");
  const auto flow = Read(dir_ / "flow8.png");
  ASSERT_TRUE(truth && blend && flow);
  // A blend shows two half discs; the flow one disc where the truth has it.
  EXPECT_LT(MeanSquaredError(*flow, *truth), 0.25 * MeanSquaredError(*blend, *truth));
  // The depths make the same picture but for rounding (which moves the flow a little too).
  const auto flow16 = Read(dir_ / "flow16.png");
  ASSERT_TRUE(flow16);
  EXPECT_LT(MeanSquaredError(*flow, *flow16), 2.0);
}

TEST_F(InbetweenE2e, SeveralPhasesAreNumberedFromOne) {
  const RunResult r = Velmo("inbetween " + Pair() + " -t 0.333,0.667 -o " + Quoted(dir_ / "ib_%d.png") +
                                " --inbetweens flow",
                            dir_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "ib_1.png"));
  EXPECT_TRUE(fs::exists(dir_ / "ib_2.png"));
  // The neighbours on both sides are checked, so numbering from 0 or an extra image would fail.
  EXPECT_FALSE(fs::exists(dir_ / "ib_0.png"));
  EXPECT_FALSE(fs::exists(dir_ / "ib_3.png"));
}

TEST_F(InbetweenE2e, FramesOfAVideoGiveWhatTheirImagesGive) {
  // A lossless video of the two drawings.
  ASSERT_TRUE(Ffmpeg("-i " + Quoted(dir_ / "a.png") + " -i " + Quoted(dir_ / "b.png") +
                     " -filter_complex concat=n=2:v=1 -c:v ffv1 -pix_fmt bgr0 " + Quoted(dir_ / "v.mkv")));
  ASSERT_EQ(Velmo("inbetween " + Quoted(dir_ / "v.mkv") + " --frames 0,1 -t 0.5 -o " + Quoted(dir_ / "v.png") +
                      " --inbetweens flow",
                  dir_).exitCode, 0);
  ASSERT_EQ(Velmo("inbetween " + Pair() + " -t 0.5 -o " + Quoted(dir_ / "p.png") + " --inbetweens flow", dir_).exitCode, 0);
  const auto v = Read(dir_ / "v.png"), p = Read(dir_ / "p.png");
  ASSERT_TRUE(v && p);
  // Exact equality can be asked for because the video keeps the drawings in RGB with a lossless
  // codec.
  EXPECT_EQ(v->rgba16, p->rgba16);
}

// The AI choice runs the network beside the module (here a test network that answers with
// the blend), and without one makes the optical flow's in-between and says so even when quiet.
TEST_F(InbetweenE2e, TheAiChoiceRunsTheNetworkOrSaysItMakesOpticalFlow) {
  // The module gets a folder of its own, so the test decides whether a network stands beside it:
  // none for the first run, the test model for the second.
  fs::create_directories(dir_ / "module");
  const fs::path velmo = VELMO_EXECUTABLE;
  fs::copy_file(velmo.parent_path() / "VelmoSpeed.aex", dir_ / "module/VelmoSpeed.aex");
  const std::string plugin = " --plugin " + Quoted(dir_ / "module/VelmoSpeed.aex") + " ";
  RunResult r = Velmo(plugin + "inbetween " + Pair() + " -t 0.5 -o " + Quoted(dir_ / "ai_none.png"), dir_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // `rfind` from position 0 matches only at the start of the text.
  EXPECT_EQ(r.err.rfind("in-betweens: optical flow, because the AI model is missing", 0), 0u) << r.err;
  ASSERT_EQ(Velmo("inbetween " + Pair() + " -t 0.5 -o " + Quoted(dir_ / "flow.png") + " --inbetweens flow", dir_).exitCode, 0);
  const auto fallback = Read(dir_ / "ai_none.png"), flow = Read(dir_ / "flow.png");
  ASSERT_TRUE(fallback && flow);
  EXPECT_EQ(fallback->rgba16, flow->rgba16);

  fs::copy_file(std::string(VELMO_TEST_MODEL_DIR) + "/blend_float.onnx", dir_ / "module/VelmoSpeed_rife426.onnx");
  r = Velmo(plugin + "inbetween " + Pair() + " -t 0.5 -o " + Quoted(dir_ / "ai.png"), dir_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(Velmo("inbetween " + Pair() + " -t 0.5 -o " + Quoted(dir_ / "blend.png") + " --inbetweens blend", dir_).exitCode, 0);
  const auto ai = Read(dir_ / "ai.png"), blend = Read(dir_ / "blend.png");
  ASSERT_TRUE(ai && blend);
  // Close to the blend and far from optical flow: together these show that the network's answer
  // was used and not the fallback.
  EXPECT_LT(MeanSquaredError(*ai, *blend), 0.5);
  EXPECT_GT(MeanSquaredError(*ai, *flow), 10.0);
}

TEST_F(InbetweenE2e, BadRequestsAreRefusedAndLeaveOutputsAlone) {
  WritePng(dir_ / "small.png", Disc(10, 10), 32, 32);
  std::ofstream(dir_ / "kept.png") << "mine";
  std::ofstream(dir_ / "text.png") << "not a picture";
  struct Case {
    std::string args;
    // 2 is expected for requests wrong in themselves, 1 for those that fail on the files they
    // name.
    int exitCode;
    std::string message;
  };
  const std::string out = " -o " + Quoted(dir_ / "o.png");
  const Case cases[] = {
      {Pair() + " -t 0" + out, 2, "-t: '0' is not a phase between 0 and 1"},
      {Pair() + " -t 1.5" + out, 2, "-t: '1.5' is not a phase between 0 and 1"},
      {Pair() + " -t 0.5,x" + out, 2, "-t: 'x' is not a phase"},
      {Pair() + " -t 0.3,0.6" + out, 2, "several phases need a number in the output's name"},
      {Pair() + out, 2, "inbetween needs the phases"},
      {Quoted(dir_ / "a.png") + " -t 0.5" + out, 2, "inbetween needs two images A and B"},
      {Pair() + " -t 0.5 -o " + Quoted(dir_ / "o.mp4"), 2, "inbetween writes images"},
      {Quoted(dir_ / "a.png") + " " + Quoted(dir_ / "small.png") + " -t 0.5" + out, 1,
       "A is 192x108 but B is 32x32: the two drawings must be the same size"},
      {Quoted(dir_ / "a.png") + " " + Quoted(dir_ / "text.png") + " -t 0.5" + out, 1, "text.png"},
      {Quoted(dir_ / "a.png") + " " + Quoted(dir_ / "none.png") + " -t 0.5" + out, 1, "none.png"},
      {Pair() + " -t 0.5 -o " + Quoted(dir_ / "kept.png"), 1, "kept.png"},
      {Quoted(dir_ / "a.png") + " --frames 0,1 -t 0.5" + out, 1, "has 1 frames, no frame 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = Velmo("inbetween " + c.args, dir_);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The first line break must be the last character. Empty text would pass here, as both sides
    // become `npos`, but fails the message check above.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "o.png"));
  }
  std::ifstream kept(dir_ / "kept.png");
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "mine");
  // With -y the same output is accepted. This replaces the file, so it must come after its content
  // is checked.
  ASSERT_EQ(Velmo("inbetween " + Pair() + " -t 0.5 -y -o " + Quoted(dir_ / "kept.png"), dir_).exitCode, 0);
}

}  // namespace
}  // namespace velmo::testing
