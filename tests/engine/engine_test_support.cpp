#include "engine/engine_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "host/log.h"

namespace enginetest {

PrivateTempFolder::PrivateTempFolder() {
  const char* current = std::getenv("TMPDIR");
  hadPrevious_ = current != nullptr;
  if (current) previous_ = current;
  std::string pattern = (current && current[0] == '/' ? std::string(current) : "/tmp") +
                        "/velmo_engine_XXXXXX";
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot create a temporary folder";
  path_ = pattern;
  setenv("TMPDIR", path_.c_str(), 1);
}

PrivateTempFolder::~PrivateTempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  if (hadPrevious_) {
    setenv("TMPDIR", previous_.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

std::vector<std::string> LogMessages() {
  std::string folder;
  if (!platform::TempFolder(folder)) return {};
  std::ifstream file(folder + kLogFileName);
  std::vector<std::string> messages;
  for (std::string line; std::getline(file, line);) {
    messages.push_back(line.size() >= 9 ? line.substr(9) : line);
  }
  return messages;
}

std::string ModelFile(const std::string& name) {
  return std::string(VELMO_TEST_MODEL_DIR) + "/" + name + ".onnx";
}

std::vector<float> TestImage(int32_t width, int32_t height, uint32_t seed) {
  std::vector<float> image(size_t(width) * size_t(height) * 3);
  uint32_t state = seed * 2654435761u + 12345u;
  for (float& value : image) {
    state = state * 1664525u + 1013904223u;
    value = float(state >> 8) / float(1u << 24);
  }
  return image;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
  const char* current = std::getenv(name);
  hadPrevious_ = current != nullptr;
  if (current) previous_ = current;
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (hadPrevious_) {
    setenv(name_.c_str(), previous_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

FakeSessionRecord FakeSession(int32_t index) {
  FakeSessionRecord record;
  const auto get = FakeFunction<bool (*)(int32_t, FakeSessionRecord*)>("FakeOrtSession");
  if (get) {
    EXPECT_TRUE(get(index, &record)) << "no session " << index;
  }
  return record;
}

namespace {

class StandardErrorReporter : public testing::EmptyTestEventListener {
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (result.failed()) {
      std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?",
                   result.line_number(), result.message());
    }
  }
};

}  // namespace

void ReportFailuresOnStandardError() {
  // The listener list takes ownership.
  testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<StandardErrorReporter>().release());
}

}  // namespace enginetest
