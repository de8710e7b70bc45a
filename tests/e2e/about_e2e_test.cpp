// `velmo about` tells whether the AI mode has what it needs: ONNX Runtime beside velmo (its
// version) and a network file beside the module with the interface the effect runs, naming
// what is wrong with one that does not; `velmo render` says the same on its first line, quiet
// or not, and then makes what it says. The module and the network files are copied into a
// scratch folder; the networks are the engine's test models and broken copies of them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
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

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Replaced(std::string bytes, const std::string& from, const std::string& to) {
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
    bytes.replace(at, from.size(), to);
  return bytes;
}

// Runs `velmo --plugin MODULE about` and returns what it printed, the exit code checked.
std::string About(const std::string& velmo, const std::string& module, const ScratchDir& dir) {
  const std::string out = dir / "about.txt";
  const std::string cmd = "TMPDIR='" + dir.path() + "' '" + velmo + "' --plugin '" + module + "' about >'" + out +
                          "' 2>&1 </dev/null";
  const int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(out);
  return ReadFile(out);
}

std::string Line(const std::string& text, const std::string& start) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(start) != std::string::npos) return line;
  return "";
}

// Bytes that are no protobuf: the same on every run.
std::string NoiseBytes(size_t n) {
  std::string bytes(n, '\0');
  uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  return bytes;
}

// What stands at the network's name beside the module, and what `about` says of it.
struct NetworkCase {
  const char* what;
  std::string bytes;
  enum Kind { Missing, File, Folder } kind;
  const char* network;  // in about's network line
  bool available;
};

std::vector<NetworkCase> NetworkCases() {
  const std::string models = VELMO_TEST_MODEL_DIR;
  const std::string blend = ReadFile(models + "/blend_float.onnx");
  EXPECT_FALSE(blend.empty()) << "missing test model " << models << "/blend_float.onnx";
  // The first dimension of 3 is img0's channels (1x3xhxw): a varint field 1 holding 3.
  std::string fourChannels = blend;
  const size_t three = fourChannels.find(std::string("\x08\x03", 2));
  if (three != std::string::npos) fourChannels[three + 1] = '\x04';
  return {
      {"no file", "", NetworkCase::Missing, "network:      missing (expected at ", false},
      {"float", blend, NetworkCase::File, "network:      usable, float (", true},
      {"float16", ReadFile(models + "/blend_half.onnx"), NetworkCase::File, "network:      usable, float16 (", true},
      {"renamed input", Replaced(blend, "timestep", "timestap"), NetworkCase::File,
       "not usable: no input \"timestep\"", false},
      // A dimension named "h" is the protobuf field 2 of length 1 holding 'h'; a size fixed in the
      // file (64x64) leaves no dimension named so either.
      {"renamed dimension", Replaced(blend, std::string("\x12\x01h", 3), std::string("\x12\x01k", 3)),
       NetworkCase::File, "not usable: \"img0\" has no free dimensions named \"h\" and \"w\"", false},
      {"no model", "not a network\n", NetworkCase::File, "not usable: not an ONNX model", false},
      {"random bytes", NoiseBytes(4096), NetworkCase::File, "not usable: not an ONNX model", false},
      {"cut in half", blend.substr(0, blend.size() / 2), NetworkCase::File,
       "not usable: cut short (its last part is missing)", false},
      {"empty", "", NetworkCase::File, "not usable: an empty file", false},
      {"one plane out", ReadFile(models + "/one_plane_float.onnx"), NetworkCase::File,
       "not usable: \"out\" has 1 channel, not 3 (1x1xhxw)", false},
      {"four channels in", fourChannels, NetworkCase::File, "not usable: \"img0\" has 4 channels, not 3 (1x4xhxw)",
       false},
      {"a folder", "", NetworkCase::Folder, "not usable: a folder (", false},
      // The interface fits, but the runtime has no such operator (a node's op_type, field 4).
      {"an operator the runtime lacks", Replaced(blend, std::string("\x22\x03Sub", 5), std::string("\x22\x03Suq", 5)),
       NetworkCase::File, "not usable: ONNX Runtime cannot open it: ", false},
  };
}

void PutNetwork(const std::string& network, const NetworkCase& c) {
  std::error_code ec;
  fs::remove_all(network, ec);
  if (c.kind == NetworkCase::File) WriteFile(network, c.bytes);
  if (c.kind == NetworkCase::Folder) fs::create_directories(network + "/inside");
}

TEST(AboutE2e, SaysWhetherTheNetworkFileIsThereAndWhatIsWrongWithIt) {
  ScratchDir dir;
  const std::string module = dir / "VelmoSpeed.aex", network = dir / "VelmoSpeed_rife426.onnx";
  fs::copy_file(fs::path(VELMO_EXECUTABLE).parent_path() / "VelmoSpeed.aex", module);
  for (const NetworkCase& c : NetworkCases()) {
    SCOPED_TRACE(c.what);
    PutNetwork(network, c);
    const std::string text = About(VELMO_EXECUTABLE, module, dir);
    EXPECT_NE(Line(text, "network:").find(c.network), std::string::npos) << text;
    EXPECT_NE(Line(text, "network:").find(network), std::string::npos) << text;
    EXPECT_NE(Line(text, "ONNX Runtime:").find("found, version "), std::string::npos) << text;
    EXPECT_EQ(Line(text, "AI in-betweens:").find("available") != std::string::npos &&
                  Line(text, "AI in-betweens:").find("not available") == std::string::npos,
              c.available)
        << text;
  }
}

struct VelmoRun {
  int exitCode = -1;
  std::string err;
};

// Runs `velmo --quiet ARGS` (the executable `velmo`) with the effect's log in `dir`/log.
VelmoRun Velmo(const std::string& velmo, const std::string& args, const ScratchDir& dir,
          const std::string& environment = "") {
  fs::create_directories(dir / "log");
  const std::string cmd = environment + " TMPDIR=" + Quoted(dir / "log") + " " + Quoted(velmo) + " --quiet " + args +
                          " >/dev/null 2>" + Quoted(dir / "stderr") + " </dev/null";
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir / "stderr")};
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The images of a rendered sequence, in order.
std::vector<std::string> Images(const std::string& folder) {
  std::vector<std::string> images;
  for (int n = 0;; ++n) {
    const std::string path = folder + "/f_" + std::to_string(n) + ".png";
    if (!fs::exists(path)) return images;
    images.push_back(ReadFile(path));
  }
}

// Twelve frames of 160x90 drawn on threes and fours (a test picture at 8 fps shown at 24):
// in-betweens fill the held frames.
class AiFilesRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=160x90:r=8 -vf fps=24 -frames:v 12 -c:v ffv1 " + Quoted(clip_)));
    fs::copy_file(fs::path(VELMO_EXECUTABLE).parent_path() / "VelmoSpeed.aex", module_);
    // What the effect makes without a network: optical flow.
    fs::create_directories(dir_ / "flow");
    const VelmoRun flow = Velmo(VELMO_EXECUTABLE, "--plugin " + Quoted(module_) + " render " + Quoted(clip_) + " -o " +
                                                 Quoted(dir_ / "flow/f_%d.png") + " --inbetweens flow",
                           dir_);
    ASSERT_EQ(flow.exitCode, 0) << flow.err;
    flow_ = Images(dir_ / "flow");
    ASSERT_EQ(flow_.size(), 12u);
  }

  // Renders the clip in AI in-betweens with `velmo` into a fresh folder; its images.
  std::vector<std::string> RenderAi(const std::string& velmo, const std::string& module, VelmoRun& run,
                                    const std::string& environment = "") {
    const std::string out = dir_ / ("ai" + std::to_string(renders_++));
    fs::create_directories(out);
    run = Velmo(velmo, "--plugin " + Quoted(module) + " render " + Quoted(clip_) + " -o " + Quoted(out + "/f_%d.png"),
                dir_, environment);
    return Images(out);
  }

  ScratchDir dir_;
  const std::string clip_ = dir_ / "twos.mkv";
  const std::string module_ = dir_ / "VelmoSpeed.aex";
  std::vector<std::string> flow_;
  int renders_ = 0;
};

// Whatever about says of the network, the render's first line says too, even when quiet, and
// the in-betweens made are those it names.
TEST_F(AiFilesRender, TheFirstLineNamesWhatIsMadeFromTheChecksOfAbout) {
  const std::string network = dir_ / "VelmoSpeed_rife426.onnx";
  for (const NetworkCase& c : NetworkCases()) {
    SCOPED_TRACE(c.what);
    PutNetwork(network, c);
    VelmoRun run;
    const std::vector<std::string> images = RenderAi(VELMO_EXECUTABLE, module_, run);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(images.size(), 12u);
    if (c.available) {
      EXPECT_EQ(run.err, "") << "a usable network needs no warning";
      EXPECT_NE(images, flow_) << "the network's in-betweens are not optical flow's";
      continue;
    }
    const std::string about = Line(About(VELMO_EXECUTABLE, module_, dir_), "network:");
    const std::string said = about.substr(about.find_first_not_of(' ', about.find(':') + 1));
    EXPECT_EQ(FirstLine(run.err), "in-betweens: optical flow, because the AI model is " + said) << run.err;
    const std::string problem = std::string(c.network).substr(std::string(c.network).rfind("  ") + 1);
    EXPECT_NE(FirstLine(run.err).find(problem.substr(problem.find_first_not_of(' '))), std::string::npos) << run.err;
    EXPECT_EQ(images, flow_) << "optical flow is what is made";
  }
}

// velmo beside a runtime that cannot serve: the first line says why and the effect's log names
// velmo's own folder, never another application's.
TEST_F(AiFilesRender, ARuntimeThatCannotServeIsNamedWithTheFolderSearched) {
  const std::string bin = fs::path(VELMO_EXECUTABLE).parent_path().string();
  struct Case {
    const char* what;
    std::string library;      // copied as the runtime; empty: none
    const char* environment;  // for the stand-in runtime
    const char* firstLine;    // after "in-betweens: optical flow, because "
    const char* log;          // after "libonnxruntime.so " in the log
  } cases[] = {
      {"none", "", "", "ONNX Runtime is missing (expected at {dir}/libonnxruntime.so)",
       "cannot be loaded from {dir}/ (beside velmo): "},
      {"random bytes", "noise", "", "ONNX Runtime cannot be loaded: ", "cannot be loaded from {dir}/ (beside velmo): "},
      {"another library", bin + "/VelmoSpeed.aex", "",
       "the file at ONNX Runtime's place is not ONNX Runtime (it has no OrtGetApiBase) ({dir}/libonnxruntime.so)",
       "in {dir}/ (beside velmo) is not ONNX Runtime: it has no OrtGetApiBase"},
      {"too old", bin + "/fake_ort/libonnxruntime.so", "VELMO_FAKE_ORT=too-old",
       "ONNX Runtime is too old: version ", "in {dir}/ (beside velmo) is too old: it lacks the interface version 23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir place;
    const std::string velmo = place / "velmo";
    fs::copy_file(VELMO_EXECUTABLE, velmo);
    fs::copy_file(module_, place / "VelmoSpeed.aex");
    WriteFile(place / "VelmoSpeed_rife426.onnx", ReadFile(std::string(VELMO_TEST_MODEL_DIR) + "/blend_float.onnx"));
    if (c.library == "noise") WriteFile(place / "libonnxruntime.so", NoiseBytes(65536));
    else if (!c.library.empty()) fs::copy_file(c.library, place / "libonnxruntime.so");
    fs::remove_all(dir_ / "log");
    VelmoRun run;
    const std::vector<std::string> images = RenderAi(velmo, place / "VelmoSpeed.aex", run, c.environment);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(FirstLine(run.err).rfind("in-betweens: optical flow, because " + Replaced(c.firstLine, "{dir}", place.path()), 0), 0u)
        << run.err;
    EXPECT_EQ(images, flow_) << "optical flow is what is made";
    const std::string log = ReadFile(dir_ / "log/VelmoSpeed.log");
    EXPECT_NE(log.find("AI in-betweens unavailable (libonnxruntime.so " + Replaced(c.log, "{dir}", place.path())),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("After Effects"), std::string::npos) << log;
  }
}

// velmo away from the library it loads ONNX Runtime from.
TEST(AboutE2e, SaysWhereOnnxRuntimeWasExpected) {
  ScratchDir dir;
  const std::string velmo = dir / "velmo";
  fs::copy_file(VELMO_EXECUTABLE, velmo);
  const std::string text = About(velmo, fs::path(VELMO_EXECUTABLE).parent_path() / "VelmoSpeed.aex", dir);
  EXPECT_NE(Line(text, "ONNX Runtime:").find("missing (expected at " + dir.path() + "/libonnxruntime.so)"),
            std::string::npos)
      << text;
  EXPECT_NE(Line(text, "AI in-betweens:").find("not available"), std::string::npos) << text;
}

}  // namespace
}  // namespace velmo::testing
