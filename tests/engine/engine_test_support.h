// Helpers shared by the engine tests: a private temporary folder, the generated
// models, test images, the stand-in runtime's records, and fresh processes for the
// process-wide engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/fake_ort/fake_ort.h"
#include "platform/platform.h"

namespace enginetest {

// Points the temporary folder (TMPDIR, TMP on Windows) at a new empty folder for the life of
// the object, then removes the folder and restores the variable.
class PrivateTempFolder {
 public:
  PrivateTempFolder();
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

// Path of a generated test model, e.g. ModelFile("blend_float").
std::string ModelFile(const std::string& name);

// A width x height interleaved RGB image with values in [0, 1] that differ between
// channels, rows and columns.
std::vector<float> TestImage(int32_t width, int32_t height, uint32_t seed);

// Sets or clears an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A function exported by the loaded stand-in runtime; fails the test when it is missing.
template <class F>
F FakeFunction(const char* name) {
  void* symbol = platform::FindSymbol(platform::FindLoadedOnnxRuntime(), name);
  EXPECT_NE(symbol, nullptr) << name;
  return reinterpret_cast<F>(symbol);
}

// The stand-in runtime's record of session i (0-based).
FakeSessionRecord FakeSession(int32_t index);

// True in a Windows build that runs under Wine, which has no DirectML device.
bool RunningUnderWine();

// Copies every failed check to standard error, where a parent process sees it.
void ReportFailuresOnStandardError();

}  // namespace enginetest

// Runs body in a new process, so that it meets a process-wide engine that was never
// started; fails when any check inside fails.
#define EXPECT_IN_FRESH_PROCESS(...)                                     \
  do {                                                                    \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                       \
    EXPECT_EXIT(                                                          \
        {                                                                 \
          ::enginetest::ReportFailuresOnStandardError();                  \
          (__VA_ARGS__)();                                                \
          std::exit(::testing::Test::HasFailure() ? 1 : 0);               \
        },                                                                \
        ::testing::ExitedWithCode(0), "");                                \
  } while (0)
