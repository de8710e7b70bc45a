// Free memory inside the heap, given back to the system once there is much of it. velmo keeps
// large blocks in one heap so that a frame's memory is reused by the next frame rather than
// faulted in afresh; blocks of many sizes (decoded pictures, in-betweens, the encoders' own)
// then leave holes between live blocks, which stay resident though nothing uses them.
#pragma once

#include <cstddef>

namespace velmo {

// Free heap a render keeps for its next frames: enough that a 4K float render rarely gives
// back memory it then faults in again, so that the holes cost memory, not time.
constexpr size_t kKeptFreeHeap = size_t(2) << 30;

// Gives the heap's free pages back to the system when more than `keptBytes` of it is free;
// they read as fresh zero pages when used again. Does nothing where the C library offers no
// such call.
void ReleaseFreeHeapBeyond(size_t keptBytes);

}  // namespace velmo
