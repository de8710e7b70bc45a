// A small DLL with the platform layer linked in: tells a test which module file the layer's
// code finds itself in when that code lives in a DLL rather than in the program.
#include <cstring>
#include <string>

#include "platform/platform.h"

// Copies the file name into buffer when it fits; returns its length.
extern "C" __declspec(dllexport) size_t ProbeOwnModuleFile(char* buffer, size_t size) {
  const std::string file = platform::OwnModuleFile();
  if (file.size() < size) std::memcpy(buffer, file.c_str(), file.size() + 1);
  return file.size();
}
