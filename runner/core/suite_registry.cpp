/*
 * Hands out registered suite tables through a table of plain C functions and counts what is taken
 * and given back. Those functions carry no context, so they reach the registry through the atomic
 * currentRegistry; SetCurrent() has to run before a suite can be acquired. The registry's own
 * mutex guards the tables, the missing names and the counts.
 */
#include "core/suite_registry.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/host_calls.h"

namespace velmo {
namespace {

std::atomic<SuiteRegistry*> currentRegistry{nullptr};

SPErr AcquireSuite(const char* name, int32_t version, const void** suite) {
  // Tested before the registry is reached, so a failure chosen here changes no counts.
  if (HostCallFails("AcquireSuite")) {
    if (suite) *suite = nullptr;
    return kSPSuiteNotFoundError;
  }
  SuiteRegistry* registry = currentRegistry.load();
  if (!registry || !name || !suite) return kSPSuiteNotFoundError;
  return registry->Acquire(name, version, suite);
}

SPErr ReleaseSuite(const char* name, int32_t version) {
  const bool fails = HostCallFails("ReleaseSuite");
  SuiteRegistry* registry = currentRegistry.load();
  if (!registry || !name) return kSPSuiteNotFoundError;
  const SPErr err = registry->Release(name, version);
  // The suite is given back; a failure chosen for this call is reported after.
  return err == kSPNoError && fails ? kSPSuiteNotFoundError : err;
}

// Null equals nothing, not even another null.
int32_t IsEqual(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

SPErr AllocateBlock(size_t size, void** block) {
  *block = std::malloc(size);
  return *block ? kSPNoError : 1;
}
SPErr FreeBlock(void* block) {
  std::free(block);
  return kSPNoError;
}
SPErr ReallocateBlock(void* block, size_t newSize, void** newBlock) {
  // Kept in a local first: when realloc fails the old block is still allocated, and *newBlock is
  // left unwritten.
  void* p = std::realloc(block, newSize);
  if (!p) return 1;
  *newBlock = p;
  return kSPNoError;
}
SPErr Undefined() { return kSPNoError; }

// Filled by position, so the order has to match the members of SPBasicSuite.
SPBasicSuite basicSuite = {AcquireSuite, ReleaseSuite, IsEqual, AllocateBlock,
                           FreeBlock,    ReallocateBlock, Undefined};

}  // namespace

void SuiteRegistry::SetCurrent(SuiteRegistry* registry) { currentRegistry.store(registry); }

SPBasicSuite* SuiteRegistry::BasicSuite() { return &basicSuite; }

void SuiteRegistry::Register(const std::string& name, int32_t version, const void* table) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Registering the same name and version again replaces the table.
  suites_[{name, version}] = table;
}

void SuiteRegistry::SetMissing(const std::string& name, bool missing) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (missing) {
    missing_.insert(name);
  } else {
    missing_.erase(name);
  }
}

SPErr SuiteRegistry::Acquire(const char* name, int32_t version, const void** suite) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = suites_.find({name, version});
  // missing_ holds names alone, so a suite marked missing is refused in all its versions.
  if (allMissing_ || missing_.count(name) || it == suites_.end()) {
    // A host may leave garbage behind on failure; callers must test the error code.
    *suite = nullptr;
    return kSPSuiteNotFoundError;
  }
  *suite = it->second;
  // Totals are kept by name across versions, while outstanding_ also needs the version to match a
  // release with its acquisition.
  ++acquired_[name];
  ++outstanding_[{name, version}];
  return kSPNoError;
}

SPErr SuiteRegistry::Release(const char* name, int32_t version) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = outstanding_.find({name, version});
  // A release with nothing outstanding for that exact version is refused and not counted, so the
  // count cannot drop below zero.
  if (it == outstanding_.end() || it->second == 0) return kSPSuiteNotFoundError;
  --it->second;
  ++released_[name];
  return kSPNoError;
}

int64_t SuiteRegistry::Acquisitions(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = acquired_.find(name);
  return it == acquired_.end() ? 0 : it->second;
}

int64_t SuiteRegistry::Releases(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = released_.find(name);
  return it == released_.end() ? 0 : it->second;
}

int64_t SuiteRegistry::TotalAcquisitions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t total = 0;
  for (const auto& [name, n] : acquired_) total += n;
  return total;
}

int64_t SuiteRegistry::Outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t total = 0;
  for (const auto& [key, n] : outstanding_) total += n;
  return total;
}

// Registered tables and missing names stay. A suite still held across the reset can no longer be
// released: its outstanding count is gone, so Release() reports it as not found.
void SuiteRegistry::ResetCounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  acquired_.clear();
  released_.clear();
  outstanding_.clear();
}

}  // namespace velmo
