/*
 * Numbers calls with an atomic counter, while a mutex guards the per-site tallies; the free
 * function finds its counter through one process-wide pointer.
 */
#include "core/host_calls.h"

namespace velmo {
namespace {

std::atomic<HostCalls*> currentCalls{nullptr};

}  // namespace

bool HostCalls::Counts(const char* site) {
  const int64_t n = count_.fetch_add(1) + 1;
  // Numbers start at 1, so a failAt_ of 0 matches no call; with 3, the third call fails and the
  // fourth succeeds again.
  const bool fails = n == failAt_.load();
  std::lock_guard<std::mutex> lock(mutex_);
  ++sites_[site];
  if (fails) failedSite_ = site;
  return fails;
}

std::map<std::string, int64_t> HostCalls::Sites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sites_;
}

std::string HostCalls::FailedSite() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failedSite_;
}

void HostCalls::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  sites_.clear();
  failedSite_.clear();
  count_.store(0);
  failAt_.store(0);
}

void HostCalls::SetCurrent(HostCalls* calls) { currentCalls.store(calls); }

HostCalls* HostCalls::Current() { return currentCalls.load(); }

bool HostCallFails(const char* site) {
  // Loaded once, so the null test and the call see the same pointer.
  HostCalls* calls = currentCalls.load();
  return calls && calls->Counts(site);
}

}  // namespace velmo
