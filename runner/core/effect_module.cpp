#include "core/effect_module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace velmo {
namespace {

PF_Err RecordRegistration(PF_PluginDataPtr inPtr, const A_u_char* name, const A_u_char* matchName,
                          const A_u_char* category, const A_u_char* entryPoint, A_long kind,
                          A_long major, A_long minor, A_long reserved, const A_u_char* url) {
  auto* out = static_cast<Registration*>(inPtr);
  auto text = [](const A_u_char* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); };
  out->name = text(name);
  out->matchName = text(matchName);
  out->category = text(category);
  out->entryPoint = text(entryPoint);
  out->kind = kind;
  out->apiVersionMajor = major;
  out->apiVersionMinor = minor;
  out->reservedInfo = reserved;
  out->supportUrl = text(url);
  return PF_Err_NONE;
}

}  // namespace

std::unique_ptr<EffectModule> EffectModule::Load(const std::string& path, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = "effect module not found: " + path;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "not an effect module: " + path;
    return nullptr;
  }
  std::unique_ptr<EffectModule> module(new EffectModule());
  module->path_ = path;
  // Our own relative paths must not go through the library search path.
  const std::string absolute = std::filesystem::absolute(path).string();
  module->handle_ = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module->handle_) {
    error = "not an effect module: " + path + " (" + dlerror() + ")";
    return nullptr;
  }
  const auto* bytes = static_cast<const uint8_t*>(dlsym(module->handle_, "VelmoSpeedPiPL"));
  const auto* size = static_cast<const uint32_t*>(dlsym(module->handle_, "VelmoSpeedPiPLSize"));
  if (!bytes || !size) {
    error = "the module carries no PiPL: " + path;
    return nullptr;
  }
  std::string why;
  if (!ParsePiPL(bytes, *size, module->pipl_, why) || !(why = CheckPiPL(module->pipl_)).empty()) {
    error = "bad PiPL in " + path + ": " + why;
    return nullptr;
  }
  module->effectMain_ = reinterpret_cast<PF_EffectMainFunc>(
      dlsym(module->handle_, module->pipl_.entryPoint.c_str()));
  module->dataEntry_ = reinterpret_cast<PF_PluginDataEntryFunc2>(
      dlsym(module->handle_, "PluginDataEntryFunction2"));
  if (!module->effectMain_) {
    error = "the module lacks its entry point " + module->pipl_.entryPoint + ": " + path;
    return nullptr;
  }
  return module;
}

std::unique_ptr<EffectModule> EffectModule::LoadFresh(const std::string& path, std::string& error) {
  static std::atomic<int> serial{0};
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path copy = fs::temp_directory_path(ec) /
                        ("velmo-module-" + std::to_string(getpid()) + "-" +
                         std::to_string(serial.fetch_add(1)) + "-" + fs::path(path).filename().string());
  if (ec || !fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec)) {
    error = "cannot copy the effect module " + path;
    return nullptr;
  }
  auto module = Load(copy.string(), error);
  if (module) {
    module->privateCopy_ = copy.string();
  } else {
    fs::remove(copy, ec);
  }
  return module;
}

EffectModule::~EffectModule() {
  if (handle_) dlclose(handle_);
  if (!privateCopy_.empty()) {
    std::error_code ec;
    std::filesystem::remove(privateCopy_, ec);
  }
}

PF_Err EffectModule::Register(Registration& out) const {
  if (!dataEntry_) return PF_Err_INVALID_CALLBACK;
  return dataEntry_(&out, RecordRegistration, nullptr, "velmo", "1.0");
}

}  // namespace velmo
