// The global operator new of this test executable. Armed, it fails one allocation. Requests
// beyond any test machine's memory (1 TiB) fail at once, so that running out of memory is the
// same on every machine whatever its overcommit policy, and under AddressSanitizer, whose own
// allocator would end the process instead of failing the request.
#include "failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t kBeyondAnyMachine = size_t(1) << 40;
std::atomic<size_t> armedSize{0};

void* Allocate(size_t n) {
  if (n > kBeyondAnyMachine) throw std::bad_alloc();
  size_t armed = armedSize.load();
  if (armed != 0 && n >= armed && armedSize.compare_exchange_strong(armed, 0)) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace failing_new {

void FailNextAllocationOfAtLeast(size_t bytes) { armedSize.store(bytes ? bytes : 1); }
void Disarm() { armedSize.store(0); }

}  // namespace failing_new

// Every ordinary form is replaced, the non-throwing ones included, so that whatever a
// library allocates here is freed by the matching form here.
void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
