// The host's suites by name and version, handed out through the basic suite. Counts every
// acquisition and release so that tests can prove that each path releases what it took.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "hostapi/basic_suite.h"

namespace velmo {

class SuiteRegistry {
 public:
  using Key = std::pair<std::string, int32_t>;

  void Register(const std::string& name, int32_t version, const void* table);

  // Fault switch: the suite is reported missing, as by a host that lacks it.
  void SetMissing(const std::string& name, bool missing = true);
  void SetAllMissing(bool missing) { allMissing_ = missing; }

  SPErr Acquire(const char* name, int32_t version, const void** suite);
  SPErr Release(const char* name, int32_t version);

  int64_t Acquisitions(const std::string& name) const;
  int64_t Releases(const std::string& name) const;
  int64_t TotalAcquisitions() const;
  // Acquisitions not yet released, over all suites (0 when everything was given back).
  int64_t Outstanding() const;
  void ResetCounts();

  // The basic suite whose functions route to the current registry.
  SPBasicSuite* BasicSuite();

  // The registry the basic suite's plain C functions reach.
  static void SetCurrent(SuiteRegistry* registry);

 private:
  mutable std::mutex mutex_;
  std::map<Key, const void*> suites_;
  std::set<std::string> missing_;
  bool allMissing_ = false;
  std::map<std::string, int64_t> acquired_;
  std::map<std::string, int64_t> released_;
  std::map<Key, int64_t> outstanding_;
};

}  // namespace velmo
