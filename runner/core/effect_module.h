// An effect module loaded by path, as a host loads it: its entry points and its PiPL.
#pragma once

#include <memory>
#include <string>

#include "core/pipl_reader.h"
#include "hostapi/effect.h"

namespace velmo {

// What the module told the host through its registration entry.
struct Registration {
  std::string name;
  std::string matchName;
  std::string category;
  std::string entryPoint;
  A_long kind = 0;
  A_long apiVersionMajor = 0;
  A_long apiVersionMinor = 0;
  A_long reservedInfo = 0;
  std::string supportUrl;
};

class EffectModule {
 public:
  // Loads the module file, reads and checks its PiPL and finds the entry the PiPL names.
  // Null with a one-line reason when the file is missing, not a module, or its PiPL is wrong.
  static std::unique_ptr<EffectModule> Load(const std::string& path, std::string& error);

  // Loads a private copy of the module file, so that the module's process-wide state starts
  // fresh even when the same file is already loaded (tests of per-process behaviour).
  static std::unique_ptr<EffectModule> LoadFresh(const std::string& path, std::string& error);

  ~EffectModule();
  EffectModule(const EffectModule&) = delete;
  EffectModule& operator=(const EffectModule&) = delete;

  const std::string& path() const { return path_; }
  const PiPLInfo& pipl() const { return pipl_; }
  PF_EffectMainFunc effectMain() const { return effectMain_; }

  // Calls the registration entry and returns what it reported.
  PF_Err Register(Registration& out) const;

 private:
  EffectModule() = default;
  std::string path_;
  std::string privateCopy_;
  void* handle_ = nullptr;
  PiPLInfo pipl_;
  PF_EffectMainFunc effectMain_ = nullptr;
  PF_PluginDataEntryFunc2 dataEntry_ = nullptr;
};

}  // namespace velmo
