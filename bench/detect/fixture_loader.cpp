/*
 * Turns a fixture clip into gray and colour thumbnails and reads its ground truth from JSON, for
 * the detection benches. For thumbnails, a probe of the first video stream gives the size and
 * colour description, which set up the decoder's command line and the size of each raw frame read
 * from its pipe. Each frame is averaged down to a small world and reduced before the next one is
 * read, so only one full-size frame is held at a time. Truth is kept as parallel per-frame
 * vectors, which callers index by the same frame numbers as the thumbnails. Loaders report failure
 * by returning no value.
 */
#include "fixture_loader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "cli/mini_json.h"

#ifndef VELMO_FIXTURES_DIR
#define VELMO_FIXTURES_DIR ""
#endif

namespace {

// Lets a unique_ptr own a popen stream, so every return path closes the pipe and waits for the
// child process. The deleter is not run for a null pointer, so a failed popen needs no special
// case.
struct PipeCloser {
  void operator()(FILE* f) const { pclose(f); }
};
using Pipe = std::unique_ptr<FILE, PipeCloser>;

// Makes one shell word of a path, since popen hands the command to a shell. Inside single quotes
// only the quote itself is special, so each one closes the string, adds an escaped quote and
// reopens it: it's becomes 'it'\''s'.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct StreamInfo {
  int32_t width = 0, height = 0;
  std::string matrix, range;
};

std::optional<StreamInfo> Probe(const std::string& path) {
  const std::string command = "ffprobe -v error -select_streams v:0 -show_entries "
                              "stream=width,height,color_space,color_range -of csv=p=0 " + Quoted(path);
  Pipe pipe(popen(command.c_str(), "r"));
  if (!pipe) return std::nullopt;
  char line[256] = {};
  if (!std::fgets(line, sizeof line, pipe.get())) return std::nullopt;
  StreamInfo info;
  char space[64] = {}, range[64] = {};
  // Width and height are enough to go on. The zeroed buffers stay valid strings when the colour
  // fields are absent, and the fallbacks below then apply.
  if (std::sscanf(line, "%d,%d,%63[^,],%63[^,\n]", &info.width, &info.height, range, space) < 2) return std::nullopt;
  // ffprobe prints the entries in its own order: width, height, color_range, color_space.
  const std::string r = range, s = space;
  info.range = r == "pc" ? "full" : "limited";
  // The stream's declared matrix; BT.709 for HD and BT.601 for SD when undeclared.
  if (s == "bt709") info.matrix = "bt709";
  else if (s == "bt470bg" || s == "smpte170m") info.matrix = "bt601";
  else info.matrix = info.height >= 720 ? "bt709" : "bt601";
  return info;
}

// The 16-bpc world of one decoded rgba64le frame at downsample d: each pixel the mean of its
// d x d block (partial blocks average what they have) of 16-bit values, scaled to 0..32,768
// and rounded once. Channels in the host's order alpha, red, green, blue.
std::vector<uint16_t> WorldOf(const std::vector<uint16_t>& rgba, int32_t width, int32_t height, int32_t d,
                              int32_t& worldWidth, int32_t& worldHeight) {
  // Rounds up so that a partial block at the right or bottom edge still gets a pixel: 1081 rows at
  // d = 3 give 361, the last averaging a single row.
  worldWidth = (width + d - 1) / d;
  worldHeight = (height + d - 1) / d;
  std::vector<uint16_t> world(size_t(worldWidth) * size_t(worldHeight) * 4);
  static constexpr int32_t kOrder[4] = {3, 0, 1, 2};  // alpha, red, green, blue from RGBA
  for (int32_t wy = 0; wy < worldHeight; ++wy) {
    for (int32_t wx = 0; wx < worldWidth; ++wx) {
      double sums[4] = {0, 0, 0, 0};
      // Counts the pixels really summed, because edge blocks hold fewer than d * d; dividing by d
      // * d would darken them.
      int32_t count = 0;
      for (int32_t y = wy * d; y < std::min(height, wy * d + d); ++y) {
        for (int32_t x = wx * d; x < std::min(width, wx * d + d); ++x) {
          const uint16_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
          for (int32_t c = 0; c < 4; ++c) sums[c] += p[c];
          ++count;
        }
      }
      uint16_t* out = &world[(size_t(wy) * size_t(worldWidth) + size_t(wx)) * 4];
      for (int32_t c = 0; c < 4; ++c)
        out[c] = uint16_t(std::round(sums[kOrder[c]] / count * 32768.0 / 65535.0));
    }
  }
  return world;
}

}  // namespace

std::optional<FixtureThumbnails> LoadFixtureThumbnails(const std::string& videoPath) {
  const std::optional<StreamInfo> info = Probe(videoPath);
  if (!info || info->width <= 0 || info->height <= 0) {
    std::fprintf(stderr, "fixture: cannot probe %s\n", videoPath.c_str());
    return std::nullopt;
  }
  const std::string command = "ffmpeg -v error -nostdin -i " + Quoted(videoPath) +
                              " -vf scale=in_color_matrix=" + info->matrix + ":in_range=" + info->range +
                              " -f rawvideo -pix_fmt rgba64le -";
  Pipe pipe(popen(command.c_str(), "r"));
  if (!pipe) return std::nullopt;
  FixtureThumbnails out;
  out.width = info->width;
  out.height = info->height;
  // Integer division: a width of 1920 gives 3 and a 640-wide world, 1280 gives 2, and anything
  // below 1280 stays at full size.
  const int32_t d = std::max(1, info->width / 640);
  const GammaTable gamma(1.0f);
  std::vector<uint16_t> frame(size_t(info->width) * size_t(info->height) * 4);
  // Only a complete frame is reduced; a short read, at the end of the stream or in a truncated
  // frame, ends the loop.
  while (std::fread(frame.data(), sizeof(uint16_t), frame.size(), pipe.get()) == frame.size()) {
    int32_t ww = 0, wh = 0;
    const std::vector<uint16_t> world = WorldOf(frame, info->width, info->height, d, ww, wh);
    const World16View view{world.data(), uint32_t(ww) * 8, ww, wh};
    out.gray.push_back(MakeGrayThumbnail(view, gamma));
    out.color.push_back(MakeColorThumbnail(view, gamma));
  }
  if (out.gray.empty()) {
    std::fprintf(stderr, "fixture: no frames decoded from %s\n", videoPath.c_str());
    return std::nullopt;
  }
  return out;
}

namespace {

std::vector<std::string> Words(const velmo::testing::Json& object, const std::string& key) {
  std::vector<std::string> words;
  if (object.Has(key)) {
    for (const auto& item : object[key].items) words.push_back(item.text);
  }
  return words;
}

bool Flag(const velmo::testing::Json& object, const std::string& key) {
  return object.Has(key) && object[key].boolean;
}

}  // namespace

// The frame index is not checked, so it must be below the number of frames loaded.
bool FixtureTruth::Tagged(size_t frame, const std::string& tag) const {
  return std::find(tags[frame].begin(), tags[frame].end(), tag) != tags[frame].end();
}

bool FixtureTruth::HasEffect(size_t frame, const std::string& effect) const {
  return std::find(effects[frame].begin(), effects[frame].end(), effect) != effects[frame].end();
}

std::optional<FixtureTruth> LoadFixtureTruth(const std::string& jsonPath) {
  std::ifstream in(jsonPath);
  if (!in) {
    std::fprintf(stderr, "fixture: cannot read %s\n", jsonPath.c_str());
    return std::nullopt;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  FixtureTruth truth;
  try {
    const velmo::testing::Json root = velmo::testing::JsonReader::Parse(buffer.str());
    // Every vector gets exactly one entry per frame, which keeps their indices aligned. Absent
    // flags read as false and absent word lists as empty.
    for (const auto& frame : root["frames"].items) {
      truth.newDrawing.push_back(Flag(frame, "new_drawing"));
      truth.secondaryOnly.push_back(Flag(frame, "secondary_only"));
      truth.sceneCut.push_back(Flag(frame, "scene_cut"));
      truth.shot.push_back(int32_t(frame["shot"].number));
      truth.effects.push_back(Words(frame, "effects"));
      truth.tags.push_back(Words(frame, "tags"));
    }
    if (root.Has("transitions") && root["transitions"].kind == velmo::testing::Json::Array) {
      for (const auto& t : root["transitions"].items) {
        truth.transitions.push_back({t["kind"].text, int32_t(t["first_frame"].number), int32_t(t["frames"].number),
                                     int32_t(t["cut_frame"].number)});
      }
    }
  } catch (const std::exception& e) {  // a bad text, or a key missing
    std::fprintf(stderr, "fixture: %s: %s\n", jsonPath.c_str(), e.what());
    return std::nullopt;
  }
  if (truth.newDrawing.empty()) return std::nullopt;
  return truth;
}

std::string FixturesDir(int& argc, char** argv) {
  std::string dir = VELMO_FIXTURES_DIR;
  // Compacts argv in place: kept never passes k, so no unread argument is overwritten. The program
  // name stays at index 0, and the last --fixtures= wins.
  int kept = 1;
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--fixtures=", 11) == 0) {
      dir = argv[k] + 11;
    } else {
      argv[kept++] = argv[k];
    }
  }
  argc = kept;
  return dir;
}
