/*
 * Reads the heap's free byte count through mallinfo2 and calls malloc_trim only above the limit.
 */
#include "core/free_heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmo {

void ReleaseFreeHeapBeyond(size_t keptBytes) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  if (mallinfo2().fordblks > keptBytes) malloc_trim(0);
#else
  (void)keptBytes;
#endif
}

}  // namespace velmo
