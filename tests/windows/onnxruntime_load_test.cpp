// The Windows ONNX Runtime beside the program loads through the platform layer the way the
// engine loads it, and offers what the engine asks of it.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

// The first two entries of the library's OrtApiBase, as its C interface lays them out.
struct ApiBase {
  const void*(__stdcall* GetApi)(uint32_t version);
  const char*(__stdcall* GetVersionString)();
};
using GetApiBaseFunction = const ApiBase*(__stdcall*)();

std::string ProgramFolder() {
  const std::string exe = platform::ExecutableFile();
  return exe.substr(0, exe.find_last_of("\\/") + 1);
}

TEST(OnnxRuntimeWindows, LoadsFromTheProgramsFolderWithApi23AndDirectML) {
  EXPECT_EQ(platform::FindLoadedOnnxRuntime(), nullptr);
  platform::LibraryHandle library =
      platform::LoadLibraryAt(ProgramFolder() + platform::OnnxRuntimeLibraryName());
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(platform::FindLoadedOnnxRuntime(), library);

  auto getApiBase = reinterpret_cast<GetApiBaseFunction>(platform::FindSymbol(library, "OrtGetApiBase"));
  ASSERT_NE(getApiBase, nullptr);
  const ApiBase* base = getApiBase();
  ASSERT_NE(base, nullptr);
  EXPECT_STREQ(base->GetVersionString(), "1.23.2");
  EXPECT_NE(base->GetApi(23), nullptr);
  EXPECT_EQ(base->GetApi(1000), nullptr);  // newer than the library
  EXPECT_NE(platform::FindSymbol(library, "OrtSessionOptionsAppendExecutionProvider_DML"), nullptr);
}

}  // namespace
