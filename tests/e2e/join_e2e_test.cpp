// Rendering in parts and joining them: `velmo render --slice K/N` and `--part` with an analysis
// file, then `velmo join`, against the same render made at once. A fixture clip with a tone
// added as its sound; frames compared through ffmpeg's framemd5.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "footage/footage_fixture.h"
#include "support/velmo_command.h"

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

class JoinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    // Three seconds of the fixture with a tone under it.
    ASSERT_TRUE(Ffmpeg("-i " + Quoted(std::string(VELMO_FIXTURES_DIR) + "/f01_static_cuts.mp4") +
                       " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -map 0:v -map 1:a -c:v copy"
                       " -c:a aac " + Quoted(*dir_ / "clip.mp4")));
    ASSERT_EQ(Velmo("--quiet analyze " + Quoted(*dir_ / "clip.mp4") + " --save-analysis " +
                    Quoted(*dir_ / "clip.vela")).exitCode, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Runs `velmo ARGS` in the scratch folder, the effect's log there too; standard error kept.
  static RunResult Velmo(const std::string& args) {
    fs::create_directories(*dir_ / "log");
    const std::string cmd = "cd " + Quoted(dir_->path()) + " && TMPDIR=" + Quoted(*dir_ / "log") + " " +
                            Quoted(VELMO_EXECUTABLE) + " " + args + " >/dev/null 2>" + Quoted(*dir_ / "stderr") +
                            " </dev/null";
    const int status = std::system(cmd.c_str());
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(*dir_ / "stderr");
    std::stringstream s;
    s << in.rdbuf();
    r.err = s.str();
    return r;
  }

  // Renders the clip with --analysis into `name` ("" options for the whole), checked.
  static void Render(const std::string& name, const std::string& options) {
    const RunResult r = Velmo("--quiet render clip.mp4 --analysis clip.vela -y -o " + Quoted(name) + " " + options);
    ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
  }

  // The frames of every stream as ffmpeg decodes them: "stream, dts, pts, duration, size, hash";
  // with `asStored` the times as the file has them, else from the file's start.
  static std::vector<std::string> FrameMd5(const std::string& name, bool asStored = false) {
    const std::string out = *dir_ / (name + ".framemd5");
    // One decoding thread: threaded decoding may guess another dts for a frame.
    EXPECT_TRUE(Ffmpeg(std::string("-threads 1 ") + (asStored ? "-copyts " : "") + "-i " + Quoted(*dir_ / name) +
                       " -map 0 -f framemd5 " + Quoted(out)));
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
  }

  // The lines of one stream, cut to their first `columns` fields.
  static std::vector<std::string> Stream(const std::vector<std::string>& lines, char stream, int columns) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      if (line[0] != stream) continue;
      size_t at = 0;
      for (int c = 0; c < columns && at != std::string::npos; ++c) at = line.find(',', at + 1);
      out.push_back(line.substr(0, at));
    }
    return out;
  }

  static bool Exists(const std::string& name) { return fs::exists(*dir_ / name); }

  // Files of the scratch folder whose names start with ".", what a run leaves half-written.
  static int HiddenFiles() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_->path())) n += e.path().filename().string()[0] == '.';
    return n;
  }

  static ScratchDir* dir_;
};

ScratchDir* JoinTest::dir_ = nullptr;

struct JoinCase {
  const char* name;
  const char* extension;
  const char* options;
  // Each part's options, in the order they are given to join; empty: 4 slices, given 3 1 4 2.
  std::vector<const char*> parts;
  bool lossless;  // frame for frame; else the same frames at the same times
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class Joins : public JoinTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(Joins, GiveTheRenderMadeAtOnce) {
  const JoinCase& c = GetParam();
  const std::string ext = c.extension;
  const std::string whole = std::string(c.name) + "_whole." + ext;
  Render(whole, c.options);
  std::vector<std::string> partOptions(c.parts.begin(), c.parts.end());
  if (partOptions.empty()) partOptions = {"--slice 3/4", "--slice 1/4", "--slice 4/4", "--slice 2/4"};
  std::string names;
  for (size_t i = 0; i < partOptions.size(); ++i) {
    const std::string part = std::string(c.name) + "_part" + std::to_string(i) + "." + ext;
    Render(part, std::string(c.options) + " " + partOptions[i]);
    names += Quoted(part) + " ";
  }
  const std::string joined = std::string(c.name) + "_joined." + ext;
  const RunResult r = Velmo("join " + names + "-o " + Quoted(joined));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("with the sound"), std::string::npos) << r.err;

  const std::vector<std::string> a = FrameMd5(whole), b = FrameMd5(joined);
  ASSERT_GT(Stream(a, '0', 1).size(), 10u);
  ASSERT_GT(Stream(a, '1', 1).size(), 10u) << "the render has no sound";
  if (c.lossless) {
    EXPECT_EQ(a, b);
  } else {
    // Each part was encoded on its own: other pictures, the same frames at the same times.
    EXPECT_EQ(Stream(a, '0', 4), Stream(b, '0', 4));
    EXPECT_EQ(Stream(a, '1', 6), Stream(b, '1', 6));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Joins,
    ::testing::Values(
        JoinCase{"mkv_lossless_slow", "mkv", "--inbetweens blend --lossless --speed 0.5", {}, true},
        JoinCase{"mp4_slow", "mp4", "--inbetweens blend --speed 0.5", {}, false},
        JoinCase{"mp4_lossless", "mp4", "--inbetweens blend --lossless", {}, true},
        JoinCase{"mov_prores_slow", "mov", "--inbetweens blend --speed 0.5", {}, true},
        JoinCase{"mkv_h264_span", "mkv", "--inbetweens blend --frames 7:66", {}, false},
        // Parts by frame ranges, as a farm manager that runs one command per range makes them.
        JoinCase{"mkv_ranges", "mkv", "--inbetweens blend --lossless --frames 10:61",
                 {"--part --frames 40:61", "--part --frames 10:11", "--part --frames 11:40"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Parts that do not make one whole, or an output that may not be written: refused with what is
// wrong, nothing written.
struct RefusalCase {
  const char* name;
  std::vector<const char*> parts;  // of r1..r4 (the slices), whole, other, cut
  const char* output;
  int exitCode;
  const char* says;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public JoinTest, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  static void SetUpTestSuite() {
    JoinTest::SetUpTestSuite();
    const std::string options = "--inbetweens blend --lossless";
    for (int k = 1; k <= 4; ++k)
      Render("r" + std::to_string(k) + ".mkv", options + " --slice " + std::to_string(k) + "/4");
    Render("whole.mkv", options);
    Render("other.mkv", "--inbetweens hold --lossless --slice 2/4");
    Render("mp4part.mp4", options + " --slice 2/4");
    // A part cut short: a copy of slice 2 without its second half.
    fs::copy_file(*dir_ / "r2.mkv", *dir_ / "cut.mkv");
    fs::resize_file(*dir_ / "cut.mkv", fs::file_size(*dir_ / "cut.mkv") / 2);
  }
};

TEST_P(Refusals, SayWhatIsWrong) {
  const RefusalCase& c = GetParam();
  std::string names;
  for (const char* part : c.parts) names += Quoted(part) + " ";
  const bool existed = Exists(c.output);
  const auto size = existed ? fs::file_size(*dir_ / c.output) : 0;
  const RunResult r = Velmo("join " + names + "-o " + Quoted(c.output));
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  EXPECT_EQ(Exists(c.output), existed);
  if (existed) {
    EXPECT_EQ(fs::file_size(*dir_ / c.output), size);
  }
  EXPECT_EQ(HiddenFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, Refusals,
    ::testing::Values(
        RefusalCase{"gap", {"r1.mkv", "r2.mkv", "r4.mkv"}, "out.mkv", 1,
                    "frames 36:54 are missing between r2.mkv and r4.mkv"},
        RefusalCase{"first_slice_missing", {"r2.mkv", "r3.mkv", "r4.mkv"}, "out.mkv", 1,
                    "frames 0:18 of the 4 slices are missing before r2.mkv"},
        RefusalCase{"last_slice_missing", {"r1.mkv", "r2.mkv", "r3.mkv"}, "out.mkv", 1,
                    "frames 54:72 of the 4 slices are missing after r3.mkv"},
        RefusalCase{"twice", {"r1.mkv", "r2.mkv", "r2.mkv", "r3.mkv", "r4.mkv"}, "out.mkv", 1,
                    "r2.mkv (frames 18:36) overlaps r2.mkv (frames 18:36)"},
        RefusalCase{"other_settings", {"r1.mkv", "other.mkv", "r3.mkv", "r4.mkv"}, "out.mkv", 1,
                    "other.mkv was rendered with other settings than r1.mkv (--inbetweens hold against "
                    "--inbetweens blend)"},
        RefusalCase{"other_container", {"r1.mkv", "mp4part.mp4", "r3.mkv", "r4.mkv"}, "out.mkv", 1,
                    "mp4part.mp4 is a .mp4 file, r1.mkv a .mkv"},
        RefusalCase{"no_part", {"r1.mkv", "whole.mkv"}, "out.mkv", 1,
                    "whole.mkv is not a part made by velmo render --part or --slice"},
        RefusalCase{"cut_short", {"r1.mkv", "cut.mkv", "r3.mkv", "r4.mkv"}, "out.mkv", 1,
                    "cut.mkv is incomplete: it holds"},
        RefusalCase{"output_of_another_container", {"r1.mkv", "r2.mkv", "r3.mkv", "r4.mkv"}, "out.mp4", 2,
                    "the parts are .mkv files; the joined file must be .mkv too"},
        RefusalCase{"onto_a_part", {"r1.mkv", "r2.mkv", "r3.mkv", "r4.mkv"}, "r1.mkv", 1,
                    "r1.mkv is one of the parts"}),
    [](const auto& info) { return std::string(info.param.name); });

// An existing output is replaced only with -y; a source changed since the parts were made is
// refused.
TEST_F(Refusals, ReplaceOnlyWithLeaveAndOnlyFromTheSameSource) {
  const std::string parts = "r1.mkv r2.mkv r3.mkv r4.mkv";
  std::ofstream(*dir_ / "taken.mkv") << "mine";
  RunResult r = Velmo("join " + parts + " -o taken.mkv");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("taken.mkv"), std::string::npos) << r.err;
  EXPECT_EQ(fs::file_size(*dir_ / "taken.mkv"), 4u);
  r = Velmo("join " + parts + " -o taken.mkv -y");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(FrameMd5("taken.mkv"), FrameMd5("whole.mkv"));

  const fs::path clip = *dir_ / "clip.mp4";
  const auto stamp = fs::last_write_time(clip);
  fs::last_write_time(clip, stamp + std::chrono::seconds(5));
  r = Velmo("join " + parts + " -o changed.mkv");
  fs::last_write_time(clip, stamp);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("changed (or is gone) since the parts were rendered"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists("changed.mkv"));
}

// With the analysis file a slice reads only the source frames around its own: frames of an
// image sequence far from the slice are made undecodable (same size and time, so that the
// analysis still fits) and the last slice renders without meeting them, while a slice over
// them is refused for them.
TEST_F(JoinTest, ASliceReadsOnlyTheSourceFramesItShows) {
  fs::create_directories(*dir_ / "seq");
  ASSERT_TRUE(Ffmpeg("-i " + Quoted(*dir_ / "clip.mp4") + " " + Quoted(*dir_ / "seq/f_%04d.png")));
  ASSERT_EQ(Velmo("--quiet analyze seq/f_%04d.png --save-analysis seq.vela").exitCode, 0);
  // PNG files are numbered from 1: files 4 to 44 hold source frames 3 to 43.
  for (int n = 4; n <= 44; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "seq/f_%04d.png", n);
    const fs::path file = *dir_ / name;
    const auto stamp = fs::last_write_time(file);
    const std::string zeros(fs::file_size(file), '\0');
    std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out).write(zeros.data(), long(zeros.size()));
    fs::last_write_time(file, stamp);
  }
  const std::string render = "render seq/f_%04d.png --analysis seq.vela --inbetweens blend --lossless ";
  RunResult r = Velmo(render + "--slice 4/4 -o seq4.mkv");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("could not be"), std::string::npos) << r.err;
  EXPECT_EQ(Stream(FrameMd5("seq4.mkv"), '0', 1).size(), 18u);
  r = Velmo(render + "--slice 2/4 -o seq2.mkv");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("could not be decoded"), std::string::npos) << r.err;
}

// A part is video only, at its place in the whole: its first frame's time is that of its first
// frame in the whole render, in the same time base.
TEST_F(JoinTest, APartStartsWhereItStandsInTheWhole) {
  Render("placed_whole.mp4", "--inbetweens blend --speed 0.5");
  Render("placed_part.mp4", "--inbetweens blend --speed 0.5 --slice 3/4");
  const std::vector<std::string> whole = FrameMd5("placed_whole.mp4", true);
  const std::vector<std::string> part = FrameMd5("placed_part.mp4", true);
  EXPECT_TRUE(Stream(part, '1', 1).empty()) << "a part holds no sound";
  const std::vector<std::string> wholeTimes = Stream(whole, '0', 4), partTimes = Stream(part, '0', 4);
  ASSERT_EQ(wholeTimes.size(), 144u);
  ASSERT_EQ(partTimes.size(), 36u);
  // Frames 72 to 107 of the whole; the dts of a frame depends on the encoder's delay, not the place.
  const auto pts = [](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      const size_t a = l.find(',', l.find(',') + 1);
      out.push_back(l.substr(a));
    }
    return out;
  };
  const std::vector<std::string> wholePts = pts(wholeTimes);
  EXPECT_EQ(pts(partTimes), std::vector<std::string>(wholePts.begin() + 72, wholePts.begin() + 108));
}

}  // namespace
}  // namespace velmo::testing
