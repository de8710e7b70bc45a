/*
 * Loads an effect plug-in from disk, reads its PiPL and finds its entry points by name, then lets
 * the module register itself. Load checks the file, opens the library, parses and checks the PiPL
 * and only then resolves the main entry, whose name the PiPL gives. LoadFresh does the same on a
 * temporary copy, and the destructor unloads the library and removes that copy.
 */
#include "core/effect_module.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace velmo {
namespace {

// Callback that Register hands to the module; inPtr has to be the Registration given along with
// it. Null texts become empty strings, since building a std::string from a null pointer is
// undefined.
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

namespace fs = std::filesystem;

// Paths travel as UTF-8.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string TextOf(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

unsigned long ProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// The module's PiPL bytes: on Windows the resource of type "PIPL", id 16000, US English;
// elsewhere the exported data VelmoSpeedPiPL of VelmoSpeedPiPLSize bytes. False when absent.
bool FindPiPL(platform::LibraryHandle library, const uint8_t*& bytes, uint32_t& size) {
#ifdef _WIN32
  const auto module = static_cast<HMODULE>(library);
  HRSRC resource = FindResourceExW(module, L"PIPL", MAKEINTRESOURCEW(16000),
                                   MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  // A loaded resource is part of the mapped image: it lives as long as the module.
  bytes = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
  size = resource ? uint32_t(SizeofResource(module, resource)) : 0;
#else
  bytes = static_cast<const uint8_t*>(platform::FindSymbol(library, "VelmoSpeedPiPL"));
  const auto* sizeSymbol = static_cast<const uint32_t*>(platform::FindSymbol(library, "VelmoSpeedPiPLSize"));
  size = sizeSymbol ? *sizeSymbol : 0;
#endif
  return bytes && size > 0;
}

}  // namespace

std::unique_ptr<EffectModule> EffectModule::Load(const std::string& path, std::string& error) {
  std::error_code ec;
  const fs::file_status status = fs::status(PathOf(path), ec);
  if (!fs::exists(status)) {
    error = "effect module not found: " + path;
    return nullptr;
  }
  if (!fs::is_regular_file(status)) {
    error = "not an effect module: " + path;
    return nullptr;
  }
  // From here on an early return runs the destructor, so a library opened below does not stay
  // loaded after a failure.
  std::unique_ptr<EffectModule> module(new EffectModule());
  module->path_ = path;
  // Our own relative paths must not go through the library search path.
  const std::string absolute = TextOf(fs::absolute(PathOf(path), ec));
  module->handle_ = platform::LoadLibraryAt(absolute);
  if (!module->handle_) {
    error = "not an effect module: " + path + " (" + platform::LibraryError() + ")";
    return nullptr;
  }
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (!FindPiPL(module->handle_, bytes, size)) {
    error = "the module carries no PiPL: " + path;
    return nullptr;
  }
  std::string why;
  // why carries both kinds of failure: ParsePiPL fills it on a parse error, otherwise CheckPiPL's
  // answer is assigned to it, where an empty text means the PiPL is accepted.
  if (!ParsePiPL(bytes, size, module->pipl_, why) || !(why = CheckPiPL(module->pipl_)).empty()) {
    error = "bad PiPL in " + path + ": " + why;
    return nullptr;
  }
  module->effectMain_ = reinterpret_cast<PF_EffectMainFunc>(
      platform::FindSymbol(module->handle_, module->pipl_.entryPoint.c_str()));
  // The data entry is optional: without it loading still succeeds and Register answers
  // PF_Err_INVALID_CALLBACK.
  module->dataEntry_ = reinterpret_cast<PF_PluginDataEntryFunc2>(
      platform::FindSymbol(module->handle_, "PluginDataEntryFunction2"));
  if (!module->effectMain_) {
    error = "the module lacks its entry point " + module->pipl_.entryPoint + ": " + path;
    return nullptr;
  }
  return module;
}

std::unique_ptr<EffectModule> EffectModule::LoadFresh(const std::string& path, std::string& error) {
  // Asking the system loader for a file already loaded gives back the same instance with its
  // static data. A copy under a new path is loaded afresh; process id and serial keep the names
  // apart, as in velmo-module-4321-0-speed.so.
  static std::atomic<int> serial{0};
  std::error_code ec;
  const fs::path copy = fs::temp_directory_path(ec) /
                        PathOf("velmo-module-" + std::to_string(ProcessId()) + "-" +
                               std::to_string(serial.fetch_add(1)) + "-" +
                               TextOf(PathOf(path).filename()));
  // ec may already hold a failure of temp_directory_path, so it is tested before the copy is
  // tried.
  if (ec || !fs::copy_file(PathOf(path), copy, fs::copy_options::overwrite_existing, ec)) {
    error = "cannot copy the effect module " + path;
    return nullptr;
  }
  auto module = Load(TextOf(copy), error);
  if (module) {
    // Marks the copy for removal by the destructor; a module from plain Load leaves this empty,
    // and its file is kept.
    module->privateCopy_ = TextOf(copy);
  } else {
    // When Load returns null it has already destroyed its module, and so unloaded the library,
    // before the copy is removed here.
    fs::remove(copy, ec);
  }
  return module;
}

EffectModule::~EffectModule() {
  // The library goes first: a loaded module file cannot be removed on Windows.
  platform::UnloadLibrary(handle_);
  if (!privateCopy_.empty()) {
    std::error_code ec;
    fs::remove(PathOf(privateCopy_), ec);
  }
}

PF_Err EffectModule::Register(Registration& out) const {
  if (!dataEntry_) return PF_Err_INVALID_CALLBACK;
  return dataEntry_(&out, RecordRegistration, nullptr, "velmo", "1.0");
}

}  // namespace velmo
