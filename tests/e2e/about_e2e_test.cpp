// `velmo about` tells whether the AI mode has what it needs: ONNX Runtime beside velmo (its
// version) and a network file beside the module with the interface the effect runs, naming
// what is wrong with one that does not. The module and the network files are copied into a
// scratch folder; the networks are the engine's test models and broken copies of them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "footage/footage_fixture.h"

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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

TEST(AboutE2e, SaysWhetherTheNetworkFileIsThereAndWhatIsWrongWithIt) {
  ScratchDir dir;
  const std::string module = dir / "VelmoSpeed.aex", network = dir / "VelmoSpeed_rife426.onnx";
  fs::copy_file(fs::path(VELMO_EXECUTABLE).parent_path() / "VelmoSpeed.aex", module);
  const std::string models = VELMO_TEST_MODEL_DIR;
  const std::string blend = ReadFile(models + "/blend_float.onnx");
  ASSERT_FALSE(blend.empty()) << "missing test model " << models << "/blend_float.onnx";
  struct Case {
    const char* what;
    std::string bytes;  // empty: no file
    const char* network;
    bool available;
  } cases[] = {
      {"no file", "", "network:      missing (expected at ", false},
      {"float", blend, "network:      usable, float (", true},
      {"float16", ReadFile(models + "/blend_half.onnx"), "network:      usable, float16 (", true},
      {"renamed input", Replaced(blend, "timestep", "timestap"), "not usable: no input \"timestep\"", false},
      // A dimension named "h" is the protobuf field 2 of length 1 holding 'h'.
      {"renamed dimension", Replaced(blend, std::string("\x12\x01h", 3), std::string("\x12\x01k", 3)),
       "not usable: \"img0\" has no free dimensions named \"h\" and \"w\"", false},
      {"no model", "not a network\n", "not usable: not an ONNX model", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(network, ec);
    if (!c.bytes.empty()) WriteFile(network, c.bytes);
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
