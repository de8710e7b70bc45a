// Large zero-filled blocks of the FFmpeg libraries, given as fresh zero pages. Encoders ask for
// packet buffers sized for the worst a frame could code to and zero them whole: FFV1's is 148
// bytes a pixel, 1.2 GB for one 4K frame, of which a frame writes a few per cent. Zeroed by
// writing, all of it would take memory; as fresh pages, only what the encoder writes does.
#pragma once

#include <cstddef>

namespace velmo {

// Blocks from this size up are zeroed by giving their whole pages back to the system, which
// hands in zero pages at their next use; smaller ones are zeroed by writing.
constexpr size_t kFreshZeroBytes = size_t(16) << 20;

// Makes `bytes` bytes at `block` zero; whole pages of large blocks only as fresh zero pages
// (false when the system refused, and then they were written).
bool ZeroBlock(void* block, size_t bytes);

}  // namespace velmo
