/*
 * Checks that a model path is the module file's folder, up to and including its last slash or
 * backslash, followed by a fixed file name.
 */
#include <gtest/gtest.h>

#include "engine/inbetween_engine.h"

using namespace speed;

namespace {

TEST(ModelPathFor, TakesTheFolderOfTheModuleFile) {
  struct Case {
    const char* moduleFile;
    const char* modelPath;
  };
  // Whichever separator comes last ends the folder, even when both kinds occur. A path that ends
  // in one is all folder, so "plugins/" stays whole.
  const Case cases[] = {
      {"/opt/host/plugins/VelmoSpeed.aex", "/opt/host/plugins/VelmoSpeed_rife426.onnx"},
      {"C:\\Host\\Plug-ins\\VelmoSpeed.aex", "C:\\Host\\Plug-ins\\VelmoSpeed_rife426.onnx"},
      {"C:\\Host/mixed\\VelmoSpeed.aex", "C:\\Host/mixed\\VelmoSpeed_rife426.onnx"},
      {"VelmoSpeed.aex", "VelmoSpeed_rife426.onnx"},  // no separator: the bare name
      {"", "VelmoSpeed_rife426.onnx"},                // module file unknown
      {"/VelmoSpeed.aex", "/VelmoSpeed_rife426.onnx"},
      {"plugins/", "plugins/VelmoSpeed_rife426.onnx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModelPathFor(c.moduleFile), c.modelPath) << c.moduleFile;
  }
}

TEST(FolderOf, KeepsTheLastSeparator) {
  EXPECT_EQ(FolderOf("/usr/bin/velmo"), "/usr/bin/");
  EXPECT_EQ(FolderOf("velmo"), "");
  EXPECT_EQ(FolderOf("a\\b"), "a\\");
}

}  // namespace
