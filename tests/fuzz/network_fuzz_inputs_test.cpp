// The network file's check over damaged files: the inputs network_fuzz keeps
// (tests/data/fuzz/network/), every cut and every flipped byte of a test model, and models
// written here field by field whose interface is wrong in one way each. Every one keeps the
// contract of network_fuzz_entry.h; the sanitizer build of this test (build-asan) stops at a
// read outside the bytes as the fuzzer does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/network_fuzz_entry.h"

namespace velmo::fuzzing {
namespace {

namespace fs = std::filesystem;
using speed::CheckNetworkBytes;
using speed::NetworkFileCheck;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Protobuf written by hand: a varint, and fields of the two wire types an ONNX model's
// interface uses.
std::string Varint(uint64_t v) {
  std::string out;
  do {
    out += char((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
    v >>= 7;
  } while (v);
  return out;
}
std::string Number(uint32_t field, uint64_t v) { return Varint(uint64_t(field) << 3) + Varint(v); }
std::string Bytes(uint32_t field, const std::string& bytes) {
  return Varint((uint64_t(field) << 3) | 2) + Varint(bytes.size()) + bytes;
}

// ValueInfoProto of a tensor: a dimension is a number ("3") or a name ("h").
std::string Tensor(const std::string& name, int elementType, const std::vector<std::string>& dims) {
  std::string shape;
  for (const std::string& d : dims) {
    const bool number = !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    shape += Bytes(1, number ? Number(1, std::stoull(d)) : Bytes(2, d));
  }
  return Bytes(1, name) + Bytes(2, Bytes(1, Number(1, uint64_t(elementType)) + Bytes(2, shape)));
}

constexpr int kFloat = 1, kHalf = 10;
const std::vector<std::string> kImage = {"1", "3", "h", "w"}, kPhase = {"1", "1", "1", "1"};

// A model of the real network's interface, with the tensors given in place of its own.
struct Interface {
  std::string img0 = Tensor("img0", kFloat, kImage);
  std::string img1 = Tensor("img1", kFloat, kImage);
  std::string timestep = Tensor("timestep", kFloat, kPhase);
  std::string out = Tensor("out", kFloat, kImage);
  bool opset = true;

  std::string Model() const {
    const std::string graph = Bytes(2, "g") + Bytes(11, img0) + Bytes(11, img1) + Bytes(11, timestep) + Bytes(12, out);
    return Number(1, 8) + Bytes(2, "test") + Bytes(7, graph) + (opset ? Bytes(8, Number(2, 17)) : "");
  }
};

NetworkFileCheck Checked(const std::string& bytes) {
  const NetworkFileCheck check = CheckNetworkBytes(bytes);
  EXPECT_EQ(NetworkContractBreach(check), "") << check.problem;
  return check;
}

TEST(NetworkFuzzInputs, EveryKeptInputKeepsTheContract) {
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(VELMO_NETWORK_FUZZ_INPUTS_DIR))
    if (entry.is_regular_file() && entry.path().extension() == ".fuzz") inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_GE(inputs.size(), 3u) << "inputs missing from " << VELMO_NETWORK_FUZZ_INPUTS_DIR;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const NetworkFileCheck check = Checked(ReadBytes(input));
    // None of them is a network the effect could run.
    EXPECT_FALSE(check.problem.empty());
  }
}

// A test model cut anywhere is refused, and any byte of it changed keeps the contract.
TEST(NetworkFuzzInputs, EveryCutAndEveryChangedByteOfAModel) {
  for (const char* name : {"blend_float", "blend_half", "shift_half"}) {
    SCOPED_TRACE(name);
    const std::string model = ReadBytes(fs::path(VELMO_TEST_MODEL_DIR) / (std::string(name) + ".onnx"));
    ASSERT_FALSE(model.empty()) << "missing test model " << name;
    ASSERT_EQ(Checked(model).problem, "");
    for (size_t n = 0; n < model.size(); ++n) {
      const NetworkFileCheck check = Checked(model.substr(0, n));
      EXPECT_FALSE(check.problem.empty()) << "cut at " << n << " of " << model.size();
    }
    for (size_t at = 0; at < model.size(); ++at) {
      for (const uint8_t value : {uint8_t(0x00), uint8_t(0x7F), uint8_t(0x80), uint8_t(0xFF), uint8_t(model[at] ^ 0x01)}) {
        std::string changed = model;
        changed[at] = char(value);
        Checked(changed);
      }
    }
  }
}

// Each way an interface can be wrong, named; a model of the right one is usable.
TEST(NetworkFuzzInputs, WrongInterfacesAreNamed) {
  const std::string controls = std::string("h\x1b[2J\x07", 6);
  struct Case {
    const char* what;
    Interface model;
    std::string problem;  // empty: usable
  };
  std::vector<Case> cases = {
      {"the network's own", {}, ""},
      {"a free batch dimension", {.img0 = Tensor("img0", kFloat, {"n", "3", "h", "w"})}, ""},
      {"a phase without a shape", {.timestep = Tensor("timestep", kFloat, {})}, ""},
      {"float16", {.img0 = Tensor("img0", kHalf, kImage), .img1 = Tensor("img1", kHalf, kImage),
                   .timestep = Tensor("timestep", kHalf, kPhase), .out = Tensor("out", kHalf, kImage)}, ""},
      {"one plane out", {.out = Tensor("out", kFloat, {"1", "1", "h", "w"})},
       "\"out\" has 1 channel, not 3 (1x1xhxw)"},
      {"four channels in", {.img1 = Tensor("img1", kFloat, {"1", "4", "h", "w"})},
       "\"img1\" has 4 channels, not 3 (1x4xhxw)"},
      {"a free channel dimension", {.img0 = Tensor("img0", kFloat, {"1", "c", "h", "w"})},
       "\"img0\" has a free channel dimension \"c\", not 3 (1xcxhxw)"},
      {"a batch of two", {.out = Tensor("out", kFloat, {"2", "3", "h", "w"})}, "\"out\" is 2x3xhxw, not 1x3xhxw"},
      {"h and w swapped", {.img0 = Tensor("img0", kFloat, {"1", "3", "w", "h"})}, "\"img0\" is 1x3xwxh, not 1x3xhxw"},
      {"three dimensions", {.img0 = Tensor("img0", kFloat, {"3", "h", "w"})}, "\"img0\" is 3xhxw, not 1x3xhxw"},
      {"fixed 64x64", {.img0 = Tensor("img0", kFloat, {"1", "3", "64", "64"})},
       "\"img0\" has no free dimensions named \"h\" and \"w\""},
      {"a phase of one number", {.timestep = Tensor("timestep", kFloat, {"1"})}, "\"timestep\" is 1, not 1x1x1x1"},
      {"a phase of two", {.timestep = Tensor("timestep", kFloat, {"1", "2", "1", "1"})},
       "\"timestep\" is 1x2x1x1, not 1x1x1x1"},
      {"double", {.out = Tensor("out", 11, kImage)}, "\"out\" is element type 11, not float or float16"},
      {"float16 among float", {.img1 = Tensor("img1", kHalf, kImage)}, "\"img1\" is float16 but \"img0\" is float"},
      {"no timestep", {.timestep = Tensor("phase", kFloat, kPhase)}, "no input \"timestep\""},
      {"no operator set", {.opset = false}, "cut short or incomplete: it names no operator set"},
      // Names from the file are shown printable and short.
      {"control bytes in a name", {.out = Tensor("out", kFloat, {"1", controls, "h", "w"})},
       "\"out\" has a free channel dimension \"h?[2J?\", not 3 (1xh?[2J?xhxw)"},
      {"a long name", {.out = Tensor("out", kFloat, {"1", std::string(5000, 'c'), "h", "w"})},
       "\"out\" has a free channel dimension \"" + std::string(24, 'c') + "...\", not 3 (1x" + std::string(24, 'c') +
           "...xhxw)"},
  };
  std::vector<std::string> many(100000, "h");
  many.push_back("w");
  cases.push_back({"100001 dimensions", {.img0 = Tensor("img0", kFloat, many)},
                   "\"img0\" is hxhxhxhxhxhxhxhx... (100001 dimensions), not 1x3xhxw"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NetworkFileCheck check = Checked(c.model.Model());
    EXPECT_EQ(check.problem, c.problem);
  }
}

// Bytes that are no model, named as what they are.
TEST(NetworkFuzzInputs, BytesThatAreNoModel) {
  const std::string model = Interface{}.Model();
  const std::pair<std::string, std::string> cases[] = {
      {"", "an empty file"},
      {"not a network\n", "not an ONNX model"},
      {std::string(4096, '\xff'), "not an ONNX model"},
      {std::string("\x08\x08\x3a\xff\xff\xff\xff\x0f", 8), "cut short (its last part is missing)"},
      {model.substr(0, model.size() / 2), "cut short (its last part is missing)"},
      {Number(1, 8), "not an ONNX model"},               // no graph
      {Number(1, 8) + Bytes(7, ""), "not an ONNX model"},  // a graph of nothing
      {model + "\x07", "not an ONNX model"},              // a field of no wire type after it
  };
  for (const auto& [bytes, problem] : cases) {
    SCOPED_TRACE(problem + " (" + std::to_string(bytes.size()) + " bytes)");
    EXPECT_EQ(Checked(bytes).problem, problem);
  }
}

}  // namespace
}  // namespace velmo::fuzzing
