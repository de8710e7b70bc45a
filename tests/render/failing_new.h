// Allocation failures on demand, for the one test executable that replaces the global
// operator new (failing_new.cpp). Nothing of it ships in the module.
#pragma once

#include <cstddef>

namespace failing_new {

// The next allocation of at least `bytes` throws std::bad_alloc; later ones succeed again.
void FailNextAllocationOfAtLeast(size_t bytes);

// Cancels a failure that has not happened yet.
void Disarm();

}  // namespace failing_new
