// Every call the effect makes into the host (callbacks, suite functions, suite acquisition),
// numbered in the order made. One chosen call can answer an error, so that a test can fail
// each call of a run in turn and see how the effect copes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace velmo {

class HostCalls {
 public:
  // Counts one call of the host function `site`; true when it is the call chosen to fail.
  // A call that gives something back (a release, a dispose, a check-in) still takes it back
  // and then answers the error.
  bool Counts(const char* site);

  // The call with this 1-based number answers an error; 0 = none.
  void FailCall(int64_t number) { failAt_.store(number); }
  // Calls made since the last reset, and how many of them went to each host function.
  int64_t Count() const { return count_.load(); }
  std::map<std::string, int64_t> Sites() const;
  // The host function of the call that failed; empty until it is made.
  std::string FailedSite() const;
  // Back to no calls and no failing call.
  void Reset();

  // The counter that the host's plain C functions reach; one at a time per process.
  static void SetCurrent(HostCalls* calls);
  static HostCalls* Current();

 private:
  std::atomic<int64_t> count_{0};
  std::atomic<int64_t> failAt_{0};
  mutable std::mutex mutex_;
  std::map<std::string, int64_t> sites_;
  std::string failedSite_;
};

// Counts a call into the current host; true when that call is to fail. False when no host
// counts calls.
bool HostCallFails(const char* site);

}  // namespace velmo
