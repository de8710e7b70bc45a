#include "footage/zeroed_blocks.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "footage/frame_writer.h"
#include "footage_fixture.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace velmo {
namespace {

using testing::ScratchDir;

// Resident pages of [block, block + bytes) (whole pages only).
size_t ResidentPages(const uint8_t* block, size_t bytes) {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (uintptr_t(block) + page - 1) & ~(page - 1);
  const uintptr_t last = (uintptr_t(block) + bytes) & ~(page - 1);
  if (last <= first) return 0;
  std::vector<unsigned char> in((last - first) / page);
  if (mincore(reinterpret_cast<void*>(first), last - first, in.data()) != 0) return SIZE_MAX;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// The peak resident memory of this process in kB since ResetPeak.
long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST(ZeroedBlocks, ZeroExactlyTheBlockWhateverItsSizeAndPlace) {
  struct Case {
    size_t bytes;
    size_t offset;  // from a page boundary
    bool fresh;     // whole pages given back rather than written
  };
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const Case cases[] = {
      {1, 0, false},
      {page * 3 + 7, 5, false},
      {kFreshZeroBytes - 1, 3, false},
      {kFreshZeroBytes, 0, true},
      {kFreshZeroBytes + 12345, 17, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes at " + std::to_string(c.offset));
    // Guard pages either side, in memory of our own so that the block's neighbours are known.
    const size_t span = ((c.offset + c.bytes + page - 1) / page + 2) * page;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* all = static_cast<uint8_t*>(mapped);
    std::memset(all, 0xAB, span);
    uint8_t* block = all + page + c.offset;
    EXPECT_EQ(ZeroBlock(block, c.bytes), c.fresh);
    size_t wrong = 0;
    for (size_t i = 0; i < span; ++i) {
      const bool inside = all + i >= block && all + i < block + c.bytes;
      wrong += all[i] != (inside ? 0 : 0xAB);
    }
    EXPECT_EQ(wrong, 0u);
    munmap(mapped, span);
  }
}

TEST(ZeroedBlocks, LargeBlocksOfTheLibrariesTakeNoMemoryUntilWritten) {
  const size_t bytes = size_t(64) << 20;
  std::unique_ptr<uint8_t, decltype(&av_free)> block(static_cast<uint8_t*>(av_mallocz(bytes)), &av_free);
  ASSERT_TRUE(block);
  EXPECT_LT(ResidentPages(block.get(), bytes), 16u);
  size_t nonzero = 0;
  for (size_t i = 0; i < bytes; i += 4093) nonzero += block.get()[i] != 0;
  EXPECT_EQ(nonzero, 0u);
}

// FFV1's encoder asks libavcodec for a packet buffer of 148 bytes a pixel and zeroes it:
// written whole, one 4K frame would cost 1.2 GB.
TEST(ZeroedBlocks, LosslessFourKFramesCostWhatTheyCode) {
  ScratchDir dir;
  WriterOptions o;
  o.width = 3840;
  o.height = 2160;
  o.depth = 8;
  o.lossless = true;
  o.threads = 2;
  std::vector<uint8_t> frame(size_t(o.width) * size_t(o.height) * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t((i * 7) >> 10);
  std::string error;
  ResetPeak();
  const long before = PeakKb();
  std::unique_ptr<FrameWriter> writer = OpenFrameWriter(dir / "big.mkv", o, error);
  ASSERT_TRUE(writer) << error;
  ASSERT_TRUE(writer->WriteFrame(frame.data(), size_t(o.width) * 4, error)) << error;
  ASSERT_TRUE(writer->Finish(error)) << error;
  const long grown = PeakKb() - before;
  ASSERT_GT(before, 0);
  EXPECT_LT(grown, 400L << 10) << "the encoder took " << (grown >> 10) << " MB";
}

}  // namespace
}  // namespace velmo
