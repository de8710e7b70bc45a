#include "footage/zeroed_blocks.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace velmo {

bool ZeroBlock(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  if (bytes >= kFreshZeroBytes) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = uintptr_t(block), end = begin + bytes;
    const uintptr_t first = (begin + page - 1) & ~(page - 1), last = end & ~(page - 1);
    // Pages of private anonymous memory (all the heap is) read as zero once given back. The
    // pages lie wholly inside the block, so no other block loses a byte.
    if (last > first && madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0) {
      std::memset(block, 0, first - begin);
      std::memset(reinterpret_cast<void*>(last), 0, end - last);
      return true;
    }
  }
#endif
  std::memset(block, 0, bytes);
  return false;
}

}  // namespace velmo

// libavutil's own zero by writing. Defined in the program and visible to the libraries, they
// serve their calls too, the way a program's malloc would (a library's calls to its own
// functions stay inside it, so both are needed: libavcodec's packet buffers come through
// av_fast_mallocz).
extern "C" __attribute__((visibility("default"))) void* av_mallocz(size_t size) {
  void* block = av_malloc(size);
  if (block) velmo::ZeroBlock(block, size);
  return block;
}

// As libavutil's: a block kept while it is large enough, else a new one a sixteenth larger
// than asked (its contents are not kept).
extern "C" __attribute__((visibility("default"))) void av_fast_mallocz(void* ptr, unsigned int* size,
                                                                       size_t min_size) {
  void* block;
  std::memcpy(&block, ptr, sizeof(block));
  if (min_size <= *size) return;
  min_size = std::max(min_size + min_size / 16 + 32, min_size);
  av_freep(ptr);
  block = av_mallocz(min_size);
  std::memcpy(ptr, &block, sizeof(block));
  *size = block ? unsigned(min_size) : 0;
}
