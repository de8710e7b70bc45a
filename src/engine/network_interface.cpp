#include "engine/network_interface.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace speed {

namespace fs = std::filesystem;

namespace {

// The few protobuf messages of an ONNX model the check reads: graph inputs and outputs with
// their element types and dimensions.
struct Tensor {
  std::string name;
  int64_t elementType = 0;
  std::vector<std::string> dims;  // a dimension's name, or its size as text
};

// One protobuf message: its fields in order. Malformed input stops reading (ok() false); a
// field that runs past the end of the bytes is told apart (cutShort()).
class Fields {
 public:
  explicit Fields(std::string_view bytes) : in_(bytes) {}

  // The next field: its number, and its varint value or length-delimited bytes.
  bool Next(uint32_t& field, uint64_t& value, std::string_view& bytes) {
    if (in_.empty() || !ok_) return false;
    uint64_t key = 0;
    if (!Varint(key)) return Fail();
    field = uint32_t(key >> 3);
    switch (key & 7) {
      case 0: return Varint(value) || Fail();
      case 1: return Skip(8);
      case 5: return Skip(4);
      case 2: {
        uint64_t length = 0;
        if (!Varint(length)) return Fail();
        if (length > in_.size()) {
          cutShort_ = true;
          return Fail();
        }
        bytes = in_.substr(0, size_t(length));
        in_.remove_prefix(size_t(length));
        return true;
      }
      default: return Fail();
    }
  }
  bool ok() const { return ok_; }
  bool cutShort() const { return cutShort_; }

 private:
  bool Varint(uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && !in_.empty(); shift += 7) {
      const uint8_t b = uint8_t(in_.front());
      in_.remove_prefix(1);
      value |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    cutShort_ = in_.empty();
    return false;
  }
  bool Skip(size_t n) {
    if (in_.size() < n) {
      cutShort_ = true;
      return Fail();
    }
    in_.remove_prefix(n);
    return true;
  }
  bool Fail() {
    ok_ = false;
    return false;
  }

  std::string_view in_;
  bool ok_ = true;
  bool cutShort_ = false;
};

// A name from the file as the messages show it: printable ASCII, at most 24 characters, so that
// a damaged file can neither fill the screen nor send the terminal control bytes.
std::string Printable(std::string_view name) {
  constexpr size_t kLongest = 24;
  std::string text;
  for (const char c : name.substr(0, kLongest)) text += c >= 0x20 && c < 0x7F ? c : '?';
  if (name.size() > kLongest) text += "...";
  return text;
}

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
    while (dims.Next(field, value, dim)) {
      if (field != 1) continue;
      Fields d(dim);
      std::string_view param;
      uint64_t size = 0;
      std::string text = "?";
      while (d.Next(field, size, param)) {
        if (field == 1) text = std::to_string(int64_t(size));
        if (field == 2) text = Printable(param);
      }
      t.dims.push_back(text);
    }
  }
  return t;
}

// What the file holds of a model: the graph's inputs and outputs, and why it is no model.
struct Model {
  std::vector<Tensor> inputs, outputs;
  std::string problem;  // empty when the bytes hold a whole model with a graph
};

// ModelProto: graph (7) -> GraphProto.input (11), output (12); opset_import (8), without which
// no runtime reads the graph.
Model ReadModel(std::string_view bytes) {
  Model m;
  if (bytes.empty()) {
    m.problem = "an empty file";
    return m;
  }
  Fields top(bytes);
  uint32_t field;
  uint64_t value;
  std::string_view content;
  std::optional<std::string_view> graph;
  bool opset = false;
  while (top.Next(field, value, content)) {
    if (field == 7 && !graph) graph = content;
    if (field == 8) opset = true;
  }
  // Writers put the IR version (field 1, a varint) first: bytes that begin so and end inside a
  // field are a model that lost its end, not bytes of another kind.
  if (!top.ok()) {
    const bool model = uint8_t(bytes.front()) == 0x08;
    m.problem = model && top.cutShort() ? "cut short (its last part is missing)" : "not an ONNX model";
    return m;
  }
  if (!graph) {
    m.problem = "not an ONNX model";
    return m;
  }
  Fields g(*graph);
  while (g.Next(field, value, content)) {
    if (field == 11) m.inputs.push_back(ReadTensor(content));
    if (field == 12) m.outputs.push_back(ReadTensor(content));
  }
  if (!g.ok() || (m.inputs.empty() && m.outputs.empty())) m.problem = "not an ONNX model";
  else if (!opset) m.problem = "cut short or incomplete: it names no operator set";
  return m;
}

const Tensor* Find(const std::vector<Tensor>& tensors, const std::string& name) {
  for (const Tensor& t : tensors)
    if (t.name == name) return &t;
  return nullptr;
}

std::string TypeName(int64_t type) {
  // TensorProto.DataType: FLOAT 1, FLOAT16 10.
  return type == 1 ? "float" : type == 10 ? "float16" : "element type " + std::to_string(type);
}

bool IsNumber(const std::string& dim) {
  return !dim.empty() && dim.find_first_not_of("-0123456789") == std::string::npos;
}

std::string ShapeText(const std::vector<std::string>& dims) {
  constexpr size_t kShown = 8;
  std::string text;
  for (size_t i = 0; i < dims.size() && i < kShown; ++i) text += (text.empty() ? "" : "x") + dims[i];
  if (dims.size() > kShown) text += "x... (" + std::to_string(dims.size()) + " dimensions)";
  return text.empty() ? "without dimensions" : text;
}

// What is wrong with the shape of an image tensor, which the effect gives and takes as
// 1x3xhxw (a named first dimension takes 1 as well); empty when nothing is.
std::string ImageShapeProblem(const Tensor& t) {
  const auto& d = t.dims;
  const std::string name = "\"" + t.name + "\"";
  if (!std::count(d.begin(), d.end(), "h") || !std::count(d.begin(), d.end(), "w"))
    return name + " has no free dimensions named \"h\" and \"w\"";
  if (d.size() != 4 || d[2] != "h" || d[3] != "w" || (IsNumber(d[0]) && d[0] != "1"))
    return name + " is " + ShapeText(d) + ", not 1x3xhxw";
  if (d[1] != "3") {
    const std::string channels = IsNumber(d[1]) ? d[1] + (d[1] == "1" ? " channel" : " channels")
                                                : "a free channel dimension \"" + d[1] + "\"";
    return name + " has " + channels + ", not 3 (" + ShapeText(d) + ")";
  }
  return "";
}

// The phase is given as 1x1x1x1; a tensor declared without a shape takes it too.
std::string PhaseShapeProblem(const Tensor& t) {
  const auto& d = t.dims;
  if (d.empty()) return "";
  const bool fits = d.size() == 4 && std::all_of(d.begin(), d.end(), [](const std::string& x) {
                      return x == "1" || (!IsNumber(x) && x != "?");
                    });
  return fits ? "" : "\"" + t.name + "\" is " + ShapeText(d) + ", not 1x1x1x1";
}

}  // namespace

NetworkFileCheck CheckNetworkBytes(std::string_view bytes) {
  NetworkFileCheck check;
  check.found = true;
  const Model model = ReadModel(bytes);
  if (!model.problem.empty()) {
    check.problem = model.problem;
    return check;
  }
  std::vector<std::string> wrong;
  std::vector<const Tensor*> found;
  for (const char* name : {"img0", "img1", "timestep"}) {
    const Tensor* t = Find(model.inputs, name);
    if (!t) wrong.push_back(std::string("no input \"") + name + "\"");
    else found.push_back(t);
  }
  const Tensor* out = Find(model.outputs, "out");
  if (!out) wrong.push_back("no output \"out\"");
  else found.push_back(out);
  for (const Tensor* t : found) {
    const std::string shape = t->name == "timestep" ? PhaseShapeProblem(*t) : ImageShapeProblem(*t);
    if (!shape.empty()) wrong.push_back(shape);
  }
  for (const Tensor* t : found) {
    if (t->elementType != 1 && t->elementType != 10) {
      wrong.push_back("\"" + t->name + "\" is " + TypeName(t->elementType) + ", not float or float16");
    } else if (t->elementType != found.front()->elementType) {
      wrong.push_back("\"" + t->name + "\" is " + TypeName(t->elementType) + " but \"" + found.front()->name +
                      "\" is " + TypeName(found.front()->elementType));
    }
  }
  for (const std::string& w : wrong) check.problem += (check.problem.empty() ? "" : "; ") + w;
  if (check.problem.empty()) check.elementType = TypeName(found.front()->elementType);
  return check;
}

NetworkFileCheck CheckNetworkFile(const fs::path& path) {
  NetworkFileCheck check;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) {
    // A link to nothing is there, but reads as missing.
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
      check.found = true;
      check.problem = "a link to a file that does not exist";
    }
    return check;
  }
  check.found = true;
  if (fs::is_directory(status)) {
    check.problem = "a folder";
    return check;
  }
  // A device or a pipe could be read for ever.
  if (!fs::is_regular_file(status)) {
    check.problem = "not a regular file";
    return check;
  }
  // Larger than a protobuf message can be: no ONNX file, and not worth reading.
  constexpr uintmax_t kMaxModelBytes = uintmax_t(2) << 30;
  const uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > kMaxModelBytes) {
    check.problem = "not an ONNX model (" + std::to_string(size) + " bytes, more than one can hold)";
    return check;
  }
  std::string bytes;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      check.problem = std::string("cannot be read (") + std::strerror(errno) + ")";
      return check;
    }
    bytes.resize(ec ? 0 : size_t(size));
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // A file that grew or shrank since: what it holds now.
    bytes.resize(size_t(in.gcount()));
    char more[4096];
    while (in.read(more, sizeof more) || in.gcount() > 0) {
      bytes.append(more, size_t(in.gcount()));
      if (bytes.size() > kMaxModelBytes) break;
    }
    if (in.bad()) {
      check.problem = "cannot be read";
      return check;
    }
  } catch (const std::exception&) {
    // The library reports some read errors by throwing, whatever the stream's exception mask.
    check.problem = "cannot be read";
    return check;
  }
  return CheckNetworkBytes(bytes);
}

}  // namespace speed
