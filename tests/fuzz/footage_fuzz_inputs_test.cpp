// The inputs kept in tests/data/fuzz/footage/ (faults footage_fuzz found, and crafted damaged
// files), read through the fuzz target's own entry: each keeps the footage contract, and does
// nothing undefined and touches no memory it should not, which the sanitizer build of this test
// (build-asan in scripts/test.sh) stops at as the fuzzer did. The crafted ones (made by
// make_footage_seeds.sh, detection asked for) are also read as they must be: refused, or read
// whole with the damage and the frames cut off counted; and their sound is written into every
// video container as it must be: copied where the container carries it as it is, else encoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "footage/footage_fixture.h"
#include "fuzz/footage_fuzz_entry.h"

namespace velmo::fuzzing {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

FootageRun ReadKept(const std::string& name) {
  const std::vector<uint8_t> bytes = ReadBytes(fs::path(VELMO_FUZZ_INPUTS_DIR) / name);
  testing::ScratchDir dir;
  return ReadFootageInput(bytes.data(), bytes.size(), dir.path());
}

TEST(FootageFuzzInputs, EveryKeptInputKeepsTheContract) {
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(VELMO_FUZZ_INPUTS_DIR))
    if (entry.is_regular_file() && entry.path().extension() == ".fuzz") inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_GE(inputs.size(), 3u) << "inputs missing from " << VELMO_FUZZ_INPUTS_DIR;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const FootageRun run = ReadKept(input.filename().string());
    EXPECT_FALSE(run.skipped) << "a kept input must be read in full";
    EXPECT_EQ(ContractBreach(run), "");
  }
}

TEST(FootageFuzzInputs, CraftedDamageIsRefusedOrStoodInFor) {
  struct Case {
    const char* file;
    bool opens;
    int32_t frames;                 // when it opens
    std::vector<int32_t> damaged;   // frames stood in for
    int64_t cutOff = 0;             // frames declared but not in the file
    // The codecs the sound is written as in .mp4, .mov and .mkv (one string a container,
    // its streams' codecs joined by spaces); empty without sound.
    std::vector<std::string> sound = {};
  } cases[] = {
      // Text in an .mp4: one line naming the file.
      {"not_a_video_mp4.fuzz", false, 0, {}},
      // A PNG cut in its pixel data.
      {"truncated_png.fuzz", false, 0, {}},
      // Sixteen frames in groups of four with the index at the front, cut inside the second
      // group's key frame: the first group, and that key frame stood in for by the one before.
      {"truncated_faststart_mp4.fuzz", true, 5, {4}, 11},
      // Five PNG frames in a MOV, the third overwritten in its middle: it alone is stood in for.
      {"damaged_frame_mov.fuzz", true, 5, {2}},
      // A raw H.264 stream in an .mp4 whose frames grow after the third: the larger ones are
      // stood in for by the last frame of the footage's size.
      {"size_change_h264.fuzz", true, 6, {3, 4, 5}},
      // Sixteen frames and FLAC sound in Matroska, cut in half: the video's stated end counts
      // what is gone; the sound that is left is written.
      {"sound_cut_mkv.fuzz", true, 3, {}, 13, {"aac", "pcm_s16le", "flac"}},
      // Sound .mp4 and .mov do not carry as it is: encoded there, copied into Matroska.
      {"flac_sound_mkv.fuzz", true, 8, {}, 0, {"aac", "pcm_s16le", "flac"}},
      {"vorbis_sound_mp4.fuzz", true, 8, {}, 0, {"aac", "aac", "vorbis"}},
      {"opus_vorbis_sound_mkv.fuzz", true, 8, {}, 0, {"aac aac", "aac aac", "opus vorbis"}},
      // PCM: copied into QuickTime and Matroska.
      {"pcm_sound_mov.fuzz", true, 5, {}, 0, {"aac", "pcm_s16le", "pcm_s16le"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const FootageRun run = ReadKept(c.file);
    ASSERT_EQ(ContractBreach(run), "");
    ASSERT_EQ(run.opened, c.opens) << run.openError;
    if (!c.opens) {
      EXPECT_NE(run.openError.find("input."), std::string::npos) << run.openError;
      continue;
    }
    EXPECT_EQ(run.frames, c.frames);
    EXPECT_EQ(run.analysedFrames, c.frames);
    std::vector<int32_t> damaged;
    for (const auto& [frame, damage] : run.damaged) damaged.push_back(frame);
    EXPECT_EQ(damaged, c.damaged);
    EXPECT_EQ(run.cutOff, c.cutOff);
    EXPECT_EQ(run.cutOffRefusal.empty(), c.cutOff == 0) << run.cutOffRefusal;
    std::vector<std::string> sound;
    for (const SoundCarried& s : run.sound) {
      EXPECT_TRUE(s.written) << s.container << ": " << s.error;
      std::string codecs;
      for (const std::string& codec : s.codecs) codecs += (codecs.empty() ? "" : " ") + codec;
      sound.push_back(codecs);
    }
    EXPECT_EQ(sound, c.sound);
    EXPECT_TRUE(run.detected);
    EXPECT_GE(run.drawings, 1u);
  }
}

}  // namespace
}  // namespace velmo::fuzzing
