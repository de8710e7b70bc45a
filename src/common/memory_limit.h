// Allocations too large to try blindly: their size is checked against the memory the process
// can have before they are attempted, and a shortage is one exception kind that says what the
// memory was for.
#pragma once

#include <cstdint>
#include <new>
#include <string>

namespace speed {

// Thrown in place of an allocation that cannot succeed. A std::bad_alloc, so that the guards
// that catch exhausted memory treat both alike.
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(std::string what) : what_(std::move(what)) {}
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

// Throws OutOfMemory, worded "<purpose> needs <bytes>, more than the <limit> this process can
// have", when `bytes` exceed `limit`.
void RequireMemory(uint64_t bytes, uint64_t limit, const std::string& purpose);

// A size for people: "512 bytes", "97.7 MB", "8.7 GB" (powers of 1,000, one decimal).
std::string MemoryText(uint64_t bytes);

}  // namespace speed
