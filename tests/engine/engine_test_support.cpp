/*
 * Gives the engine tests environment guards, model paths, repeatable images and access to the fake
 * runtime's records. Both guard classes save a process-wide variable when built and put it back
 * when destroyed, so nested guards must end in reverse order. FakeSession calls a function looked
 * up by name in the loaded library, so the runtime has to be loaded before it is used.
 */
#include "engine/engine_test_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/test_env.h"  // windows.h on Windows

namespace enginetest {

// The system temporary folder is looked up before the body changes the variable, so the new folder
// lies inside the previous one.
PrivateTempFolder::PrivateTempFolder()
    : path_(testing_support::MakeUniqueFolder(std::filesystem::temp_directory_path(),
                                              "velmo_engine_")),
      previous_(testing_support::GetEnv(testing_support::kTempFolderVariable)) {
  if (path_.empty()) ADD_FAILURE() << "cannot create a temporary folder";
  testing_support::SetEnv(testing_support::kTempFolderVariable, path_);
}

PrivateTempFolder::~PrivateTempFolder() {
  // Filesystem errors land here instead of being thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(std::u8string(path_.begin(), path_.end())),
                              ignored);
  testing_support::SetEnv(testing_support::kTempFolderVariable, previous_);
}

std::string ModelFile(const std::string& name) {
  return std::string(VELMO_TEST_MODEL_DIR) + "/" + name + ".onnx";
}

std::vector<float> TestImage(int32_t width, int32_t height, uint32_t seed) {
  std::vector<float> image(size_t(width) * size_t(height) * 3);
  uint32_t state = seed * 2654435761u + 12345u;
  for (float& value : image) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly, so values stay below 1. Seed 0 starts at 12345, steps
    // to 87628868 and yields 342300 / 16777216, about 0.0204.
    value = float(state >> 8) / float(1u << 24);
  }
  return image;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value)
    : name_(name), previous_(testing_support::GetEnv(name)) {
  testing_support::SetEnv(name, value ? std::optional<std::string>(value) : std::nullopt);
}

ScopedEnvironment::~ScopedEnvironment() { testing_support::SetEnv(name_.c_str(), previous_); }

FakeSessionRecord FakeSession(int32_t index) {
  // Keeps its defaults, with id 0, when the lookup fails; recorded ids start at 1.
  FakeSessionRecord record;
  const auto get = FakeFunction<bool (*)(int32_t, FakeSessionRecord*)>("FakeOrtSession");
  if (get) {
    EXPECT_TRUE(get(index, &record)) << "no session " << index;
  }
  return record;
}

bool RunningUnderWine() {
#ifdef _WIN32
  // Wine's own system library carries this export; Windows' never does.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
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
