// Runs the real `velmo analyze` on the sample clips and on small clips made here, and checks
// what it prints and writes: the JSON's keys and invariants, the exposure sheet's PNG, and
// one-line errors with the right exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/mini_json.h"
#include "footage/footage_fixture.h"
#include "support/velmo_command.h"

namespace velmo::testing {
namespace {

// Runs `velmo --quiet ARGS` (or without --quiet) with its output caught in `dir`, after the
// shell commands of `before`.
RunResult RunVelmo(const std::string& args, const ScratchDir& dir, const std::string& before = "", bool quiet = true) {
  const std::string cmd = before + Quoted(VELMO_EXECUTABLE) + (quiet ? " --quiet " : " ") + args + " >" + Quoted(dir / "stdout") +
                          " 2>" + Quoted(dir / "stderr") + " </dev/null";
  const int status = std::system(cmd.c_str());
  RunResult r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(dir / "stdout");
  r.err = ReadFile(dir / "stderr");
  return r;
}

size_t LineCount(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

std::vector<int> WhereShotGrows(const std::vector<int>& shotIndex) {
  std::vector<int> cuts;
  for (size_t i = 1; i < shotIndex.size(); ++i) {
    if (shotIndex[i] > shotIndex[i - 1]) cuts.push_back(int(i));
  }
  return cuts;
}

// Every required key is there, and drawings, cuts and shotIndex agree with each other.
void ExpectConsistentReport(const Json& j) {
  for (const char* key : {"frames", "fps", "width", "height", "drawings", "cuts", "shotIndex", "settings"}) {
    ASSERT_TRUE(j.Has(key)) << key;
  }
  for (const char* key : {"removal", "sensitivity", "shakeRange", "protectSceneCuts"}) {
    ASSERT_TRUE(j["settings"].Has(key)) << key;
  }
  const int frames = int(j["frames"].number);
  const std::vector<int> drawings = j["drawings"].Ints();
  const std::vector<int> shotIndex = j["shotIndex"].Ints();
  ASSERT_GT(frames, 0);
  ASSERT_EQ(shotIndex.size(), size_t(frames));
  ASSERT_FALSE(drawings.empty());
  EXPECT_EQ(drawings.front(), 0);
  EXPECT_LT(drawings.back(), frames);
  EXPECT_TRUE(std::adjacent_find(drawings.begin(), drawings.end(), std::greater_equal<int>()) == drawings.end())
      << "drawings are not strictly ascending";
  EXPECT_EQ(shotIndex.front(), 0);
  for (size_t i = 1; i < shotIndex.size(); ++i) {
    const int step = shotIndex[i] - shotIndex[i - 1];
    EXPECT_TRUE(step == 0 || step == 1) << "shotIndex jumps at " << i;
  }
  const std::vector<int> cuts = j["cuts"].Ints();
  EXPECT_EQ(cuts, WhereShotGrows(shotIndex));
  for (int cut : cuts) {
    EXPECT_TRUE(std::binary_search(drawings.begin(), drawings.end(), cut)) << "shot start " << cut;
  }
}

// The PNG signature and the size from its header chunk; {0, 0} when the file is no PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& bytes) {
  static const std::string kSignature = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 33 || bytes.compare(0, 8, kSignature) != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  auto word = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
  };
  return {word(16), word(20)};
}

std::string Fixture(const std::string& name) { return std::string(VELMO_FIXTURES_DIR) + "/" + name; }

// The sample clips ship with the tests: a missing one is a fault of the checkout or of the
// folder setting, so it fails and says which.
::testing::AssertionResult InputExists(const std::string& path) {
  if (std::filesystem::is_regular_file(path)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "missing test input " << path
                                       << " (its folder is the CMake cache variable VELMO_FIXTURES_DIR)";
}

// ----------------------------------------------------------------------------------------
// The sample clips: one run each with --json and --sheet.

class AnalyzeSampleClip : public ::testing::TestWithParam<const char*> {};

TEST_P(AnalyzeSampleClip, ReportsAConsistentResultAndASheet) {
  const std::string clip = GetParam();
  ASSERT_TRUE(InputExists(Fixture(clip + ".mp4")));
  ASSERT_TRUE(InputExists(Fixture(clip + ".gt.json")));
  ScratchDir dir;
  const RunResult r = RunVelmo("analyze " + Quoted(Fixture(clip + ".mp4")) + " --json " +
                                   Quoted(dir / "report.json") + " --sheet " + Quoted(dir / "sheet.png"),
                               dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const Json truth = JsonReader::Parse(ReadFile(Fixture(clip + ".gt.json")));
  const Json report = JsonReader::Parse(ReadFile(dir / "report.json"));
  ExpectConsistentReport(report);
  EXPECT_EQ(report["frames"].number, truth["frame_count"].number);
  EXPECT_EQ(report["width"].number, truth["width"].number);
  EXPECT_EQ(report["height"].number, truth["height"].number);
  EXPECT_NEAR(report["fps"].number, truth["fps"].number, 1e-9);
  const Json& settings = report["settings"];
  EXPECT_EQ(settings["removal"].text, "fine");  // the default
  EXPECT_EQ(settings["sensitivity"].number, 50);
  EXPECT_EQ(settings["shakeRange"].number, 0);
  EXPECT_TRUE(settings["protectSceneCuts"].boolean);

  // The summary tells the same counts as the JSON.
  const size_t drawings = report["drawings"].items.size();
  const size_t shots = report["cuts"].items.size() + 1;
  EXPECT_NE(r.out.find("drawings:  " + std::to_string(drawings) + " of "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("shots:     " + std::to_string(shots)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("held for:"), std::string::npos) << r.out;

  const auto [width, height] = PngSize(ReadFile(dir / "sheet.png"));
  EXPECT_GE(width, 12u * 160u) << "a row of twelve full-size thumbnails";
  EXPECT_GE(height, shots * 90) << "every shot has its own rows";
}

INSTANTIATE_TEST_SUITE_P(Clips, AnalyzeSampleClip,
                         ::testing::Values("f01_static_cuts", "f02_camera", "f03_secondary", "f04_hd_mix"));

// ----------------------------------------------------------------------------------------
// A small clip made here: options reach detection, outputs and their failures.

class AnalyzeSmallClip : public ::testing::Test {
 protected:
  static constexpr int kFrames = 12;
  void SetUp() override {
    clip_ = dir_ / "small.mp4";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=64x36:r=24 -frames:v " + std::to_string(kFrames) +
                       " -c:v libx264 -pix_fmt yuv420p " + Quoted(clip_)));
  }
  ScratchDir dir_;
  std::string clip_;
};

TEST_F(AnalyzeSmallClip, OffGivesEveryFrameAndJsonGoesToStandardOutput) {
  const RunResult r = RunVelmo("analyze " + Quoted(clip_) +
                                   " --removal off --sensitivity 70 --shake-range 12.5 --no-protect-cuts --json -",
                               dir_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json report = JsonReader::Parse(r.out);
  ExpectConsistentReport(report);
  std::vector<int> everyFrame(kFrames);
  for (int i = 0; i < kFrames; ++i) everyFrame[size_t(i)] = i;
  EXPECT_EQ(report["drawings"].Ints(), everyFrame);
  EXPECT_EQ(report["shotIndex"].Ints(), std::vector<int>(kFrames, 0));
  EXPECT_TRUE(report["cuts"].items.empty());
  const Json& settings = report["settings"];
  EXPECT_EQ(settings["removal"].text, "off");
  EXPECT_EQ(settings["sensitivity"].number, 70);
  EXPECT_EQ(settings["shakeRange"].number, 12.5);
  EXPECT_FALSE(settings["protectSceneCuts"].boolean);
  // The human summary moves to standard error so that standard output stays JSON.
  EXPECT_NE(r.err.find("drawings:  12 of 12 frames"), std::string::npos) << r.err;
}

// A file name is any bytes; JSON text is UTF-8. A name in another encoding (Latin-1 here)
// gives JSON that parses, with each such byte as the replacement character.
TEST_F(AnalyzeSmallClip, JsonStaysValidForANameThatIsNotUtf8) {
  struct Case {
    std::string name;
    std::string inJson;
  } cases[] = {
      {"caf\xe9.mp4", "caf\xef\xbf\xbd.mp4"},
      {"\xff\xfe-\xc3\xa9.mp4", "\xef\xbf\xbd\xef\xbf\xbd-\xc3\xa9.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inJson);
    std::filesystem::copy_file(clip_, dir_ / c.name, std::filesystem::copy_options::overwrite_existing);
    for (const std::string& to : {std::string("-"), dir_ / "r.json"}) {
      const RunResult r = RunVelmo("analyze " + Quoted(dir_ / c.name) + " -y --json " + Quoted(to), dir_);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const std::string text = to == "-" ? r.out : ReadFile(to);
      Json report;
      ASSERT_NO_THROW(report = JsonReader::Parse(text)) << text;
      EXPECT_EQ(report["input"].text, dir_ / c.inJson);
    }
  }
}

TEST_F(AnalyzeSmallClip, UnprotectedCutsMakeOneShot) {
  const RunResult r = RunVelmo("analyze " + Quoted(clip_) + " --removal main --no-protect-cuts --json " +
                                   Quoted(dir_ / "r.json"),
                               dir_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json report = JsonReader::Parse(ReadFile(dir_ / "r.json"));
  ExpectConsistentReport(report);
  EXPECT_EQ(report["shotIndex"].Ints(), std::vector<int>(kFrames, 0));
  EXPECT_TRUE(report["cuts"].items.empty());
  EXPECT_EQ(report["settings"]["removal"].text, "main");
}

TEST_F(AnalyzeSmallClip, FineDetailChoicesAreTakenAndNamed) {
  const std::pair<std::string, std::string> choices[] = {{"fine", "smart, fine detail"},
                                                         {"main-fine", "main subject, fine detail"}};
  for (const auto& [removal, words] : choices) {
    SCOPED_TRACE(removal);
    const RunResult r = RunVelmo("analyze " + Quoted(clip_) + " --removal " + removal + " --sensitivity 60 --json - --sheet " +
                                     Quoted(dir_ / (removal + ".png")),
                                 dir_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json report = JsonReader::Parse(r.out);
    ExpectConsistentReport(report);
    EXPECT_EQ(report["settings"]["removal"].text, removal);
    EXPECT_EQ(report["settings"]["sensitivity"].number, 60);
    EXPECT_NE(r.err.find(" of 12 frames (" + words + ", sensitivity 60, shake range auto, cuts protected)\n"),
              std::string::npos)
        << r.err;
    EXPECT_GT(PngSize(ReadFile(dir_ / (removal + ".png"))).first, 0u);
  }
}

TEST_F(AnalyzeSmallClip, OutputsThatCannotBeWrittenFailWithOneLine) {
  const std::string before = ReadFile(clip_);
  const std::vector<std::string> cases = {
      "--json " + Quoted(dir_ / "missing/r.json"),
      "--sheet " + Quoted(dir_ / "missing/s.png"),
      "--json " + Quoted(clip_),  // the input is never written over
  };
  for (const std::string& options : cases) {
    SCOPED_TRACE(options);
    const RunResult r = RunVelmo("analyze " + Quoted(clip_) + " " + options, dir_);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("velmo: ", 0), 0u) << r.err;
  }
  EXPECT_EQ(ReadFile(clip_), before);
}

// A file in the way of --json or --sheet is refused before the analysis spends its time (the
// input here does not even exist), and an existing one is replaced only with -y.
TEST_F(AnalyzeSmallClip, OutputsInTheWayAreRefusedFirstAndReplacedOnlyWithMinusY) {
  std::ofstream(dir_ / "old.json") << "earlier";
  std::ofstream(dir_ / "old.png") << "earlier";
  std::filesystem::create_directory(dir_ / "folder.json");
  ASSERT_EQ(mkfifo((dir_ / "pipe.json").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
  struct Case {
    std::string options;
    std::string says;
  } cases[] = {
      {"--json old.json", "old.json already exists"},
      {"--sheet old.png", "old.png already exists"},
      {"--json folder.json -y", "folder.json is a folder"},
      {"--json pipe.json -y", "pipe.json is a named pipe"},
      {"--sheet pipe.png", "pipe.png is a named pipe"},
  };
  const std::string absent = Quoted(dir_ / "absent.mp4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const RunResult r = RunVelmo("analyze " + absent + " " + c.options, dir_, "cd " + Quoted(dir_.path()) + " && ");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("velmo: " + c.says, 0), 0u) << r.err;
  }
  EXPECT_EQ(ReadFile(dir_ / "old.json"), "earlier");
  EXPECT_EQ(ReadFile(dir_ / "old.png"), "earlier");

  const RunResult r = RunVelmo("analyze " + Quoted(clip_) + " --json " + Quoted(dir_ / "old.json") + " --sheet " +
                                   Quoted(dir_ / "old.png") + " -y",
                               dir_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectConsistentReport(JsonReader::Parse(ReadFile(dir_ / "old.json")));
  EXPECT_NE(PngSize(ReadFile(dir_ / "old.png")).first, 0u);
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
  }
}

// ----------------------------------------------------------------------------------------
// Analysis files: analyze --save-analysis, render --analysis.

class AnalysisFileClip : public ::testing::Test {
 protected:
  void SetUp() override {
    clip_ = dir_ / "twos.mp4";
    // Drawings on twos, with a cut to another picture at frame 12.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=320x180:r=12 -f lavfi -i mandelbrot=s=320x180:r=12 -filter_complex "
                       "\"[0]trim=end_frame=6[a];[1]trim=end_frame=6,setpts=PTS-STARTPTS[b];[a][b]concat,fps=24\" "
                       "-frames:v 24 -c:v libx264 -pix_fmt yuv420p " + Quoted(clip_)));
    std::filesystem::create_directory(dir_ / "tmp");
  }
  // velmo with its own temporary folder, where the effect's log goes.
  RunResult Run(const std::string& args) { return RunVelmo(args, dir_, "TMPDIR=" + Quoted(dir_ / "tmp") + " "); }
  int SamplingsLogged() {
    const std::string log = ReadFile(dir_ / "tmp/VelmoSpeed.log");
    int n = 0;
    for (size_t at = log.find("analysed source"); at != std::string::npos; at = log.find("analysed source", at + 1)) ++n;
    return n;
  }
  std::string FrameHashes(const std::string& video) {
    const std::string out = video + ".md5";
    EXPECT_TRUE(Ffmpeg("-i " + Quoted(video) + " -f framemd5 " + Quoted(out)));
    return ReadFile(out);
  }
  ScratchDir dir_;
  std::string clip_;
};

// The file spares the render the analysis and gives the frames the render gives without it:
// whole renders and the span of a farm's node, with and without following the camera.
TEST_F(AnalysisFileClip, RenderWithItDrawsTheSameFramesWithoutSampling) {
  struct Case {
    std::string detection;
    std::string render;
  } cases[] = {
      {"--removal smart", "--inbetweens blend"},
      {"--removal main --sensitivity 70", "--inbetweens blend --motion-blur 50 --frames 5:15"},
      {"--removal off", "--inbetweens hold --no-follow-camera"},
      {"--removal fine --no-protect-cuts --shake-range 3", "--inbetweens flow --speed 0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detection + " " + c.render);
    const std::string file = dir_ / "a.van";
    const RunResult saved = Run("analyze " + Quoted(clip_) + " " + c.detection + " --save-analysis " + Quoted(file) + " -y");
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    const std::string render = "render " + Quoted(clip_) + " " + c.detection + " " + c.render + " --lossless -y -o ";
    const RunResult plain = Run(render + Quoted(dir_ / "plain.mkv"));
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const int samplings = SamplingsLogged();
    EXPECT_GE(samplings, 1);
    const RunResult with = Run(render + Quoted(dir_ / "with.mkv") + " --analysis " + Quoted(file));
    ASSERT_EQ(with.exitCode, 0) << with.err;
    EXPECT_EQ(SamplingsLogged(), samplings) << "the render with the file sampled the source";
    EXPECT_EQ(FrameHashes(dir_ / "with.mkv"), FrameHashes(dir_ / "plain.mkv"));
  }
}

TEST_F(AnalysisFileClip, OneThatDoesNotFitIsRefusedWithOneLine) {
  const std::string file = dir_ / "a.van";
  ASSERT_EQ(Run("analyze " + Quoted(clip_) + " --removal main --save-analysis " + Quoted(file)).exitCode, 0);
  const std::string copy = dir_ / "copy.mp4";  // the same bytes, written later
  std::filesystem::copy_file(clip_, copy);
  const std::string other = dir_ / "other.mp4";  // same length and rate, other pictures
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=320x180:r=24 -vf negate -frames:v 24 -c:v libx264 -pix_fmt yuv420p " +
                     Quoted(other)));
  std::string damaged = ReadFile(file);
  damaged[damaged.size() / 2] ^= 0x20;
  std::ofstream(dir_ / "damaged.van", std::ios::binary) << damaged;
  std::ofstream(dir_ / "cut.van", std::ios::binary) << damaged.substr(0, 30);
  struct Case {
    std::string input;
    std::string options;
    std::string says;
  } cases[] = {
      {clip_, "--removal smart", "it was made with removal main, sensitivity 50"},
      {clip_, "--removal main --sensitivity 40", "this render asks for removal main, sensitivity 40"},
      {clip_, "--removal main --no-protect-cuts", "cuts not protected"},
      {clip_, "--removal main --conform-fps 12", "it was made of 24 frames at 24.000 fps, this source has 24 frames at 12.000 fps"},
      {copy, "--removal main", "another size or modification time"},
      {other, "--removal main", "it was made of a source of another size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.options);
    const std::string out = dir_ / "out.mkv";
    const RunResult r = Run("render " + Quoted(c.input) + " " + c.options + " --inbetweens blend -o " + Quoted(out) +
                            " --analysis " + Quoted(file));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("velmo: --analysis " + file + ": does not fit " + c.input + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // Uncompressed pictures: a file of other pictures with the same bytes count and time, told
  // apart by its first frames.
  const std::string raw = dir_ / "raw.avi", negated = dir_ / "negated.avi", rawFile = dir_ / "raw.van";
  ASSERT_TRUE(Ffmpeg("-i " + Quoted(clip_) + " -c:v rawvideo -pix_fmt bgr24 " + Quoted(raw)));
  ASSERT_TRUE(Ffmpeg("-i " + Quoted(clip_) + " -vf negate -c:v rawvideo -pix_fmt bgr24 " + Quoted(negated)));
  ASSERT_EQ(std::filesystem::file_size(raw), std::filesystem::file_size(negated));
  std::filesystem::last_write_time(negated, std::filesystem::last_write_time(raw));
  ASSERT_EQ(Run("analyze " + Quoted(raw) + " --save-analysis " + Quoted(rawFile)).exitCode, 0);
  const RunResult looks = Run("render " + Quoted(negated) + " -o " + Quoted(dir_ / "out.mkv") + " --analysis " + Quoted(rawFile));
  EXPECT_EQ(looks.exitCode, 2);
  EXPECT_EQ(looks.err, "velmo: --analysis " + rawFile + ": does not fit " + negated +
                           ": it was made of a source whose first frames look different\n");

  const std::pair<std::string, std::string> files[] = {
      {dir_ / "damaged.van", "cannot be used: it is damaged (its checksum does not match)"},
      {dir_ / "cut.van", "cannot be used: it is cut short (30 of its " + std::to_string(damaged.size()) + " bytes)"},
      {clip_, "cannot be used: it is not an analysis file of velmo analyze --save-analysis"},
      {dir_ / "absent.van", "no such file"},
      {dir_.path(), "not a regular file"},
  };
  for (const auto& [given, says] : files) {
    SCOPED_TRACE(given);
    const std::string out = dir_ / "out.mkv";
    const RunResult r = Run("render " + Quoted(clip_) + " --removal main -o " + Quoted(out) + " --analysis " + Quoted(given));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    EXPECT_EQ(r.err, "velmo: --analysis " + given + ": " + says + "\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(AnalysisFileClip, SavingIsCheckedLikeTheOtherOutputs) {
  std::ofstream(dir_ / "old.van") << "earlier";
  struct Case {
    std::string options;
    int exitCode;
    std::string says;
  } cases[] = {
      {"--save-analysis -", 2, "--save-analysis needs a file name"},
      {"--save-analysis r.json --json r.json", 2, "--save-analysis and --json name the same file"},
      {"--save-analysis old.van", 1, "old.van already exists"},
      {"--save-analysis missing/a.van", 1, "no folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const RunResult r = RunVelmo("analyze " + Quoted(clip_) + " " + c.options, dir_, "cd " + Quoted(dir_.path()) + " && ");
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFile(dir_ / "old.van"), "earlier");
  const RunResult r = RunVelmo("analyze " + Quoted(clip_) + " --save-analysis old.van -y", dir_, "cd " + Quoted(dir_.path()) + " && ");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "old.van").substr(0, 8), "VELMOANL");
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
  }
}

// ----------------------------------------------------------------------------------------
// Bad input and bad options.

TEST(AnalyzeErrors, BadFilesFailWithOneLine) {
  ScratchDir dir;
  std::ofstream(dir / "notes.mp4") << "these are notes, not footage\n";
  std::ofstream(dir / "empty.mp4").flush();
  for (const std::string& input : {dir / "missing.mp4", dir / "notes.mp4", dir / "empty.mp4"}) {
    SCOPED_TRACE(input);
    const RunResult r = RunVelmo("analyze " + Quoted(input), dir);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(input.substr(input.rfind('/') + 1)), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(AnalyzeErrors, BadOptionsAreUsageErrorsNamingTheOption) {
  // The input does not exist: options are checked before it is opened.
  struct Case {
    std::string args;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"--sensitivity 150 in.mp4", "--sensitivity"}, {"--sensitivity abc in.mp4", "--sensitivity"},
      {"--removal fast in.mp4", "--removal"},        {"--shake-range -1 in.mp4", "--shake-range"},
      {"--sheet out.jpg in.mp4", "--sheet"},         {"in.mp4 --json", "--json"},
      {"--json= in.mp4", "--json"},                  {"--frobnicate in.mp4", "--frobnicate"},
      {"", "INPUT"},                                 {"in.mp4 other.mp4", "INPUT"},
      // analyze loads no module: a module named for it would be silently ignored.
      {"--plugin other.aex in.mp4", "--plugin"},
      // At 0.5 fps or less the effect finds no frame rate; every rate option says the range.
      {"--conform-fps 0.5 in.mp4", "--conform-fps: 0.5 fps is out of range (the effect reads footage above 0.5 fps, up to 1000 fps)"},
      {"--input-fps 2000 in.mp4", "--input-fps: 2000 fps is out of range (the effect reads footage above 0.5"},
      // Both outputs at one place: the second would take the first's place.
      {"--json s.png --sheet ./s.png in.mp4", "--json and --sheet"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = RunVelmo("analyze " + c.args, dir);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }
}

// Timings the effect cannot take are refused before any work, with the range it takes, by
// both commands; the edge of the range renders with the effect running on every frame.
TEST(AnalyzeErrors, TimingsOutsideWhatTheEffectTakesAreRefusedWithTheRange) {
  ScratchDir dir;
  const std::string clip = dir / "clip.mp4";
  const std::string slow = dir / "slow.mkv";  // one frame every 20 seconds
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=64x36:r=24 -frames:v 12 -c:v libx264 " + Quoted(clip)));
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=64x36:r=1/20 -frames:v 4 -c:v ffv1 " + Quoted(slow)));
  struct Case {
    std::string args;
    int exitCode;
    std::string says;
  };
  const std::string out = " -o " + Quoted(dir / "out.mkv");
  const std::string range = "above 0.5 fps, up to 1000 fps";
  const std::vector<Case> cases = {
      {"render " + Quoted(clip) + out + " --conform-fps 0.5", 2, range},
      {"render " + Quoted(slow) + out, 1, "slow.mkv plays at 0.05 fps; the effect reads footage " + range},
      {"analyze " + Quoted(slow), 1, "slow.mkv plays at 0.05 fps; the effect reads footage " + range},
      {"render " + Quoted(clip) + out + " --remap 0:1e300,1:0", 2, "source time 1e+300 s is outside the source (0 to 0.5 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = RunVelmo(c.args, dir);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mkv"));
  }
  for (const char* timing : {"--conform-fps 0.51", "--remap 0:0.5,1:0"}) {
    const RunResult r = RunVelmo("render " + Quoted(clip) + out + " -y --inbetweens blend --lossless " + std::string(timing), dir);
    EXPECT_EQ(r.exitCode, 0) << timing << "\n" << r.err;
    EXPECT_EQ(r.err.find("fell back"), std::string::npos) << timing << "\n" << r.err;
  }
}

// The render names the effect's log only where the effect could write it: not in a temporary
// folder that does not exist, and, when a hard link is planted at the usual name, the
// process's own name beside it, which received the lines.
TEST(EffectLog, IsNamedWhereItIsWritten) {
  ScratchDir dir;
  const std::string clip = dir / "clip.mp4";
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=64x36:r=24 -frames:v 6 -c:v libx264 " + Quoted(clip)));
  const std::string render = "render " + Quoted(clip) + " -o " + Quoted(dir / "out.mkv") + " -y --inbetweens blend";

  const RunResult nowhere = RunVelmo(render, dir, "TMPDIR=" + Quoted(dir / "missing") + " ", /*quiet=*/false);
  EXPECT_EQ(nowhere.exitCode, 0) << nowhere.err;
  EXPECT_EQ(nowhere.err.find("effect log:"), std::string::npos) << nowhere.err;

  std::filesystem::create_directory(dir / "tmp");
  std::ofstream(dir / "kept.txt") << "kept\n";
  std::filesystem::create_hard_link(dir / "kept.txt", dir / "tmp/VelmoSpeed.log");
  const RunResult planted = RunVelmo(render, dir, "TMPDIR=" + Quoted(dir / "tmp") + " ", /*quiet=*/false);
  EXPECT_EQ(planted.exitCode, 0) << planted.err;
  EXPECT_EQ(ReadFile(dir / "kept.txt"), "kept\n");
  const size_t at = planted.err.find("effect log: " + dir / "tmp/VelmoSpeed-");
  ASSERT_NE(at, std::string::npos) << planted.err;
  const std::string path = planted.err.substr(at + 12, planted.err.find('\n', at) - at - 12);
  EXPECT_NE(ReadFile(path).find("Velmo Speed loaded"), std::string::npos) << path;
}

// ----------------------------------------------------------------------------------------
// A stop request while the drawings are being found (a long, tiny clip makes that phase last
// seconds): the command stops with 130 or 143 and writes nothing.

TEST(AnalyzeInterrupted, StopsDuringDetectionAndWritesNothing) {
  ScratchDir dir;
  const std::string clip = dir / "long.mp4";
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=96x54:r=24 -frames:v 2400 -c:v libx264 -preset ultrafast " +
                     Quoted(clip)));
  for (const auto& [signal, code] : {std::pair{"INT", 130}, std::pair{"TERM", 143}}) {
    SCOPED_TRACE(signal);
    const std::string json = dir / (std::string(signal) + ".json");
    // The detection runs on a thread of its own name: the signal goes once it is there.
    const std::string script = Quoted(VELMO_EXECUTABLE) + " --quiet analyze " + Quoted(clip) + " --json " +
                               Quoted(json) + " 2>" + Quoted(dir / "stderr") + " >/dev/null </dev/null & pid=$!; " +
                               "until grep -qs velmo-detect /proc/$pid/task/*/comm || ! kill -0 $pid 2>/dev/null; " +
                               "do sleep 0.01; done; kill -" + signal + " $pid; wait $pid; echo $? >" +
                               Quoted(dir / "code");
    ASSERT_EQ(std::system(("sh -c " + Quoted(script)).c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "code"), std::to_string(code) + "\n") << ReadFile(dir / "stderr");
    EXPECT_EQ(ReadFile(dir / "stderr"), "velmo: interrupted\n");
    EXPECT_FALSE(std::filesystem::exists(json));
  }
}

// ----------------------------------------------------------------------------------------
// Sources longer than a 32-bit count of microseconds (35 minutes 47 seconds): tiny pictures at
// one frame per second keep them quick.

// A clip of `frames` seconds at 1 fps, 32 x 18, every frame different.
void MakeLongClip(const std::string& path, int frames) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=32x18:r=1 -frames:v " + std::to_string(frames) +
                     " -c:v ffv1 " + Quoted(path)));
}

TEST(LongSource, AnalyzesAndRendersPastThirtyFiveMinutes) {
  ScratchDir dir;
  const std::string clip = dir / "long.mkv";
  MakeLongClip(clip, 4500);

  const RunResult analyzed = RunVelmo("analyze " + Quoted(clip) + " --removal off --json -", dir);
  ASSERT_EQ(analyzed.exitCode, 0) << analyzed.err;
  const Json report = JsonReader::Parse(analyzed.out);
  EXPECT_EQ(report["frames"].number, 4500);
  EXPECT_EQ(report["drawings"].Ints().size(), 4500u);

  // The last frames, and a remapped composition of 3,000 s: drawn by the effect, none falling back.
  const std::string renders[] = {
      "--frames 4490:4500 -o " + Quoted(dir / "tail.mkv"),
      "--remap 0:0,3000:1 --frames 2995:3001 -o " + Quoted(dir / "remap.mkv"),
  };
  for (const std::string& args : renders) {
    const RunResult r = RunVelmo("render " + Quoted(clip) + " --removal off --inbetweens blend --lossless " + args, dir);
    EXPECT_EQ(r.exitCode, 0) << args << "\n" << r.err;
    EXPECT_EQ(r.err.find("fell back"), std::string::npos) << args << "\n" << r.err;
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "tail.mkv"));
  EXPECT_TRUE(std::filesystem::exists(dir / "remap.mkv"));
}

#if !defined(__SANITIZE_ADDRESS__)
// The sanitizer's shadow memory needs terabytes of address space, so this runs in the plain
// build only; the effect's side of it is checked in both by the render host tests.
TEST(LongSource, TooLongForTheMemoryFailsWithOneClearLine) {
  ScratchDir dir;
  const std::string limit = "ulimit -v 1500000; ";  // 1.5 GB of address space
  // Without a temporary folder the thumbnails would stay in memory: 3.0 GB, refused at once.
  const std::string clip = dir / "longer.mkv";
  MakeLongClip(clip, 30000);
  const std::string noFolder = limit + "TMPDIR=" + Quoted(dir / "missing") + " ";
  const std::string need = "analysing source 1 (30000 frames) needs 3.0 GB, more than the ";

  const RunResult analyzed = RunVelmo("analyze " + Quoted(clip), dir, noFolder);
  EXPECT_EQ(analyzed.exitCode, 1) << analyzed.err;
  EXPECT_EQ(analyzed.err.rfind("velmo: could not analyse " + clip + ": out of memory: " + need, 0), 0u)
      << analyzed.err;
  EXPECT_EQ(LineCount(analyzed.err), 1u) << analyzed.err;

  const std::string out = dir / "out.mkv";
  const RunResult rendered =
      RunVelmo("render " + Quoted(clip) + " --inbetweens blend -o " + Quoted(out), dir, noFolder);
  EXPECT_EQ(rendered.exitCode, 1) << rendered.err;
  EXPECT_NE(rendered.err.find("velmo: output frame 0: Velmo Speed ran out of memory and shows the layer "
                              "unchanged: " + need),
            std::string::npos)
      << rendered.err;
  EXPECT_FALSE(std::filesystem::exists(out));

  // With one, the thumbnails go to a scratch file, and only a shot has to fit: one shot of
  // 8,000 frames is too long (1.6 GB), found after sampling. (The effect's side of this is
  // checked by the render host tests.)
  std::filesystem::create_directory(dir / "tmp");
  const std::string withFolder = limit + "TMPDIR=" + Quoted(dir / "tmp") + " ";
  const std::string shot = dir / "shot.mkv";
  MakeLongClip(shot, 8000);
  const std::string shotNeed = "detecting the drawings of a shot of 8000 frames needs 1.6 GB, more than the ";
  const RunResult detected = RunVelmo("analyze " + Quoted(shot), dir, withFolder);
  EXPECT_EQ(detected.exitCode, 1) << detected.err;
  EXPECT_EQ(detected.err.rfind("velmo: detection failed on " + shot + ": " + shotNeed, 0), 0u) << detected.err;
  EXPECT_EQ(LineCount(detected.err), 1u) << detected.err;
  // The scratch files went with their processes (they never had a name where the system allows).
  for (const auto& e : std::filesystem::directory_iterator(dir / "tmp"))
    EXPECT_EQ(e.path().filename().string().find("scratch"), std::string::npos) << e.path();
}
#endif

}  // namespace
}  // namespace velmo::testing
