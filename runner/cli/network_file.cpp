/*
 * Checks that a file is an ONNX model with the inputs, outputs and element types expected of the
 * network, without loading it into a runtime. Fields walks the protobuf encoding one message at a
 * time, ReadTensor and ReadGraph use it to pull out the graph's inputs and outputs, and
 * CheckNetworkFile compares those with the required names. The nested messages are string views
 * into the file's bytes, so those bytes must outlive the parsing; a Tensor holds its own copies.
 */
#include "cli/network_file.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

namespace velmo {

namespace {

// The few protobuf messages of an ONNX model the check reads: graph inputs and outputs with
// their element types and dimensions.
struct Tensor {
  std::string name;
  int64_t elementType = 0;
  std::vector<std::string> dims;  // a dimension's name, or its size as text
};

// One protobuf message: its fields in order. Malformed input stops reading (ok() false).
class Fields {
 public:
  explicit Fields(std::string_view bytes) : in_(bytes) {}

  // The next field: its number, and its varint value or length-delimited bytes.
  bool Next(uint32_t& field, uint64_t& value, std::string_view& bytes) {
    if (in_.empty() || !ok_) return false;
    uint64_t key = 0;
    if (!Varint(key)) return Fail();
    // The key holds the field number above a three-bit wire type: 0x3A is field 7 with type 2,
    // length-delimited.
    field = uint32_t(key >> 3);
    switch (key & 7) {
      case 0: return Varint(value) || Fail();
      // Fixed-width fields are stepped over: Next returns true with the number set, but leaves
      // `value` and `bytes` as they were.
      case 1: return Skip(8);
      case 5: return Skip(4);
      case 2: {
        uint64_t length = 0;
        // The length is compared with what remains before it is narrowed or used, so an oversized
        // one ends the reading rather than running past the message.
        if (!Varint(length) || length > in_.size()) return Fail();
        bytes = in_.substr(0, size_t(length));
        in_.remove_prefix(size_t(length));
        return true;
      }
      default: return Fail();
    }
  }
  bool ok() const { return ok_; }

 private:
  // Seven bits per byte, lowest group first, with the top bit set while more follow: AC 02 gives
  // 44 + (2 << 7) = 300. Fails if the input ends inside the number or ten bytes pass without a
  // last one.
  bool Varint(uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && !in_.empty(); shift += 7) {
      const uint8_t b = uint8_t(in_.front());
      in_.remove_prefix(1);
      value |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool Skip(size_t n) {
    if (in_.size() < n) return Fail();
    in_.remove_prefix(n);
    return true;
  }
  bool Fail() {
    ok_ = false;
    return false;
  }

  std::string_view in_;
  bool ok_ = true;
};

// The first length-delimited field numbered `wanted`, if any.
std::optional<std::string_view> Field(std::string_view message, uint32_t wanted) {
  Fields f(message);
  uint32_t field;
  uint64_t value;
  std::string_view bytes;
  while (f.Next(field, value, bytes))
    if (field == wanted) return bytes;
  return std::nullopt;
}

// ValueInfoProto: name (1), type (2) -> TypeProto.tensor_type (1) -> elem_type (1), shape (2)
// -> dim (1) -> dim_value (1) or dim_param (2).
Tensor ReadTensor(std::string_view valueInfo) {
  Tensor t;
  if (auto name = Field(valueInfo, 1)) t.name = std::string(*name);
  const auto type = Field(valueInfo, 2);
  const auto tensor = type ? Field(*type, 1) : std::nullopt;
  // A value without a tensor type keeps its name, with element type 0 and no dimensions.
  if (!tensor) return t;
  Fields f(*tensor);
  uint32_t field;
  uint64_t value;
  std::string_view bytes;
  while (f.Next(field, value, bytes)) {
    if (field == 1) t.elementType = int64_t(value);
    if (field != 2) continue;
    Fields dims(bytes);
    std::string_view dim;
    // This loop reuses `field` and `value`, so the outer field number must be tested before it
    // starts.
    while (dims.Next(field, value, dim)) {
      if (field != 1) continue;
      Fields d(dim);
      std::string_view param;
      uint64_t size = 0;
      // A dimension with neither a size nor a name stays "?". An image input might read "1", "3",
      // "h", "w".
      std::string text = "?";
      while (d.Next(field, size, param)) text = field == 2 ? std::string(param) : std::to_string(size);
      t.dims.push_back(text);
    }
  }
  return t;
}

// The graph's inputs and outputs; false when the bytes are no ONNX model.
bool ReadGraph(const std::string& bytes, std::vector<Tensor>& inputs, std::vector<Tensor>& outputs) {
  // Field 7 of the model is its graph; in the graph, 11 is an input and 12 an output.
  const auto graph = Field(bytes, 7);
  if (!graph) return false;
  Fields f(*graph);
  uint32_t field;
  uint64_t value;
  std::string_view info;
  while (f.Next(field, value, info)) {
    if (field == 11) inputs.push_back(ReadTensor(info));
    if (field == 12) outputs.push_back(ReadTensor(info));
  }
  // Damage found while walking the graph's own fields rejects the file, as does a graph with
  // neither inputs nor outputs.
  return f.ok() && !(inputs.empty() && outputs.empty());
}

// The pointer refers into the vector, so the vector must not grow while it is in use.
const Tensor* Find(const std::vector<Tensor>& tensors, const std::string& name) {
  for (const Tensor& t : tensors)
    if (t.name == name) return &t;
  return nullptr;
}

std::string TypeName(int64_t type) {
  // TensorProto.DataType: FLOAT 1, FLOAT16 10.
  return type == 1 ? "float" : type == 10 ? "float16" : "element type " + std::to_string(type);
}

}  // namespace

NetworkFileCheck CheckNetworkFile(const std::string& path) {
  NetworkFileCheck check;
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened leaves `found` false and `problem` empty, unlike one that opens
  // but fails the check.
  if (!in) return check;
  check.found = true;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Tensor> inputs, outputs;
  if (!ReadGraph(bytes, inputs, outputs)) {
    check.problem = "not an ONNX model";
    return check;
  }
  // Mismatches are collected rather than returned one at a time, so a single message names them
  // all. Tensors that are missing are left out of `found` and skip the later checks.
  std::vector<std::string> wrong;
  std::vector<const Tensor*> found;
  for (const char* name : {"img0", "img1", "timestep"}) {
    const Tensor* t = Find(inputs, name);
    if (!t) wrong.push_back(std::string("no input \"") + name + "\"");
    else found.push_back(t);
  }
  const Tensor* out = Find(outputs, "out");
  if (!out) wrong.push_back("no output \"out\"");
  else found.push_back(out);
  for (const Tensor* t : found) {
    if (t->name == "timestep") continue;
    // Both names must occur among the dimensions, at whatever position; a fixed size such as "256"
    // does not count.
    const bool free = std::count(t->dims.begin(), t->dims.end(), "h") && std::count(t->dims.begin(), t->dims.end(), "w");
    if (!free) wrong.push_back("\"" + t->name + "\" has no free dimensions named \"h\" and \"w\"");
  }
  for (const Tensor* t : found) {
    if (t->elementType != 1 && t->elementType != 10) {
      // Each type must be float or float16 and equal to that of the first tensor found, so a mix
      // of the two is reported as well.
      wrong.push_back("\"" + t->name + "\" is " + TypeName(t->elementType) + ", not float or float16");
    } else if (t->elementType != found.front()->elementType) {
      wrong.push_back("\"" + t->name + "\" is " + TypeName(t->elementType) + " but \"" + found.front()->name +
                      "\" is " + TypeName(found.front()->elementType));
    }
  }
  for (const std::string& w : wrong) check.problem += (check.problem.empty() ? "" : "; ") + w;
  // An empty `problem` means all four tensors were found, so front() is valid here and its type is
  // the type of them all.
  if (check.problem.empty()) check.elementType = TypeName(found.front()->elementType);
  return check;
}

}  // namespace velmo
