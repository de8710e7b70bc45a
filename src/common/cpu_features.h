// The vector level of the processor, the one place every vector kernel of the process asks
// which of its loops it may run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace speed {

// Levels, each including the ones below it:
//   sse2    the x86-64 baseline: 128-bit integer and float vectors.
//   avx2    AVX and AVX2: 256-bit float and integer vectors. No FMA: the kernels never fuse a
//           multiply and an add, since they must give the scalar code's bits.
//   avx512  AVX-512 F and BW: 512-bit vectors, with 16-bit lanes (word permutes and minimums).
//           The kernels use no 128 or 256-bit AVX-512 forms (VL) and no other subset.
enum class CpuLevel { kSse2, kAvx2, kAvx512 };

// The level that every dispatch of the process uses: the detected level, or a lower one named
// by the environment variable VELMO_CPU (sse2, avx2 or avx512), read once, on the first call,
// from any thread. A value above the processor's level, or not one of those three names, is
// refused: one line on standard error says so, and the detected level stays in use. (Refusing
// rather than stopping: the module runs inside a host, where a stray variable must not end the
// process; tests run a level the machine lacks as skipped, by that line.) An empty value is
// no value.
CpuLevel CpuLevelInUse();

// Whether loops of this level may run.
inline bool CpuHas(CpuLevel level) { return CpuLevelInUse() >= level; }

// What the processor and operating system support, asked each call.
CpuLevel DetectedCpuLevel();

// "sse2", "avx2" or "avx512", and back (exact lower-case names only).
const char* CpuLevelName(CpuLevel level);
std::optional<CpuLevel> ParseCpuLevel(std::string_view name);

// The level in use for a detected level and the value of VELMO_CPU (null when unset), with
// the refusal line when the value is refused (empty otherwise).
struct CpuLevelChoice {
  CpuLevel level;
  std::string refusal;
};
CpuLevelChoice ChooseCpuLevel(CpuLevel detected, const char* requested);

// The AVX2 and AVX-512 kernels are compiled where the compiler takes a target per function
// (GCC and Clang for x86-64); each is marked __attribute__((target("avx2"))) or VELMO_AVX512,
// and runs only where CpuHas says so.
//
// Windows too: its 64-bit ABI keeps the stack aligned to 16 bytes only, and GCC cannot
// realign it there, yet may spill 32 and 64-byte vectors with aligned moves to slots it
// believes aligned (some distributions patch their MinGW-w64 GCC against this, not all). The
// Windows build therefore assembles every aligned vector move as an unaligned one
// (-Wa,-muse-unaligned-vector-move, cmake/windows.cmake; it stops the configuration if the
// assembler lacks it). Those run as fast on aligned data and cannot fault, and the other VEX
// and EVEX instructions do not fault on unaligned memory, so the same kernels run on every
// system.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define VELMO_X86_DISPATCH 1
#define VELMO_AVX512 __attribute__((target("avx512f,avx512bw")))
#endif

}  // namespace speed
