// The quality and timing tool of the flow in-betweens: reads two binary PPM (P6) pictures and
// writes the in-between at phase t, or times the estimation and the synthesis.
//   flow_lab [key=value ...] A.ppm B.ppm T OUT.ppm
//   flow_lab [key=value ...] --time A.ppm B.ppm [REPEATS]
// The keys override the method's settings (see Apply below) for experiments.
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "flow/flow_inbetween.h"

using namespace speed;

namespace {

// A picture over interleaved float RGB, 0..1.
struct FloatPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> rgb;
  int32_t Width() const { return width; }
  int32_t Height() const { return height; }
  // Copies one whole row of width * 3 floats, so out must have room for them and y must lie in [0,
  // height); nothing is checked here. With width 4, row 2 starts at float 2 * 4 * 3 = 24.
  void Row(int32_t y, float* out) const {
    std::memcpy(out, rgb.data() + size_t(y) * size_t(width) * 3, size_t(width) * 3 * sizeof(float));
  }
  void Rgb(int32_t x, int32_t y, float* out) const {
    // Pixels lie row after row with three floats each: in a picture 4 wide, x = 1, y = 2 starts at
    // float (2 * 4 + 1) * 3 = 27.
    const float* p = rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
    out[0] = p[0], out[1] = p[1], out[2] = p[2];
  }
};

// Accepts only the plain header form with a maximum value of 255; a header holding a # comment
// fails the scan and throws. Every failure throws, so a returned picture has positive sides and
// exactly width * height * 3 floats.
FloatPicture ReadPpm(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) throw std::runtime_error(std::string("cannot open ") + path);
  int w = 0, h = 0, maxValue = 0;
  if (std::fscanf(f, "P6 %d %d %d", &w, &h, &maxValue) != 3 || maxValue != 255 || w <= 0 || h <= 0) {
    std::fclose(f);
    throw std::runtime_error(std::string("not an 8-bit P6 file: ") + path);
  }
  // Exactly one whitespace byte separates the header from the pixels. Trailing whitespace in the
  // scan format would not do instead: it would also swallow leading pixel bytes that happen to
  // have whitespace values, such as 10 or 32, and shift the picture.
  std::fgetc(f);
  std::vector<unsigned char> bytes(size_t(w) * size_t(h) * 3);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  // Checked after the close, so the throw leaves no file open. Bytes beyond the expected count are
  // not read and do not count as an error.
  if (got != bytes.size()) throw std::runtime_error(std::string("short file: ") + path);
  FloatPicture p;
  p.width = w;
  p.height = h;
  p.rgb.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) p.rgb[i] = float(bytes[i]) / 255.0f;
  return p;
}

// The header is made from w and h but the body from rgb's own size, so rgb must hold exactly w * h
// * 3 floats for the file to be valid.
void WritePpm(const char* path, int32_t w, int32_t h, const std::vector<float>& rgb) {
  std::vector<unsigned char> bytes(rgb.size());
  for (size_t i = 0; i < rgb.size(); ++i) {
    // Adding a half makes the truncating cast below round to nearest: 0.25 gives 64.25 and is
    // stored as 64. The clamp comes before the cast because converting a float outside the byte
    // range is undefined.
    const float v = rgb[i] * 255.0f + 0.5f;
    bytes[i] = static_cast<unsigned char>(v <= 0.0f ? 0.0f : (v >= 255.0f ? 255.0f : v));
  }
  FILE* f = std::fopen(path, "wb");
  if (!f) throw std::runtime_error(std::string("cannot write ") + path);
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Returns false only for an argument without an equals sign, which the caller keeps as positional.
// A path containing one is therefore read as a setting and normally ends in the unknown setting
// error. The workers key changes the process-wide worker count at once instead of filling either
// struct.
bool Apply(const std::string& arg, FlowPairSettings& p, SynthesisSettings& s) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) return false;
  const std::string key = arg.substr(0, eq);
  // Text that is not a number reads as 0, which turns the on/off keys off. Integer settings drop
  // the fraction, so longest=640.9 becomes 640.
  const double v = std::atof(arg.c_str() + eq + 1);
  if (key == "longest") p.workingLongest = int32_t(v);
  else if (key == "colour") p.colourFeatures = v != 0.0;
  else if (key == "patch") p.flow.patchSize = int32_t(v);
  else if (key == "stride") p.flow.patchStride = int32_t(v);
  else if (key == "iterations") p.flow.searchIterations = int32_t(v);
  else if (key == "coarsest") p.flow.coarsestSide = int32_t(v);
  else if (key == "radius") p.flow.coarsestRadius = int32_t(v);
  else if (key == "samelo") p.sameColourLow = float(v);
  else if (key == "samehi") p.sameColourHigh = float(v);
  else if (key == "searchch") p.flow.searchChannels = int32_t(v);
  else if (key == "chroma") p.chromaWeight = float(v);
  else if (key == "finest") p.flow.finestLevel = int32_t(v);
  else if (key == "meannorm") p.flow.meanNormalised = v != 0.0;
  else if (key == "outer") p.flow.refineOuter = int32_t(v);
  else if (key == "inner") p.flow.refineInner = int32_t(v);
  else if (key == "smooth") p.flow.smoothness = float(v);
  else if (key == "edge") p.flow.edgeScale = float(v);
  else if (key == "mislo") p.mismatchLow = float(v);
  else if (key == "mishi") p.mismatchHigh = float(v);
  else if (key == "reslo") s.residualLow = float(v);
  else if (key == "reshi") s.residualHigh = float(v);
  else if (key == "dlo") s.disagreementLow = float(v);
  else if (key == "dhi") s.disagreementHigh = float(v);
  else if (key == "dshare") s.disagreementShare = float(v);
  else if (key == "rlo") s.regionLow = float(v);
  else if (key == "rhi") s.regionHigh = float(v);
  else if (key == "rshare") s.regionShare = float(v);
  else if (key == "rradius") p.regionRadius = float(v);
  else if (key == "holes") s.holePasses = int32_t(v);
  else if (key == "workers") SetWorkerCountForTesting(int32_t(v));
  else throw std::runtime_error("unknown setting " + key);
  return true;
}

double Millis(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

// Processor time of the whole process (all threads), in milliseconds: steadier than the wall
// clock on a shared machine.
double CpuMillis() { return 1000.0 * double(std::clock()) / double(CLOCKS_PER_SEC); }

}  // namespace

int main(int argc, char** argv) {
  try {
    FlowPairSettings pairSettings;
    SynthesisSettings synthesis;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
      // Settings may stand anywhere, even after the paths, since all are applied before any work
      // starts. When a key is repeated, the last one wins.
      if (!Apply(argv[i], pairSettings, synthesis)) args.push_back(argv[i]);
    }
    if (!args.empty() && args[0] == "--time") {
      if (args.size() < 3) throw std::runtime_error("--time A.ppm B.ppm [REPEATS]");
      const FloatPicture a = ReadPpm(args[1].c_str()), b = ReadPpm(args[2].c_str());
      const int repeats = args.size() > 3 ? std::atoi(args[3].c_str()) : 5;
      std::vector<float> out(size_t(a.width) * size_t(a.height) * 3);
      // Start values far above any real time, so the first repeat replaces them. The four minima
      // are kept independently, so the wall and processor times printed together may come from
      // different repeats.
      double bestPair = 1e30, bestSynthesis = 1e30, cpuPair = 1e30, cpuSynthesis = 1e30;
      size_t bytes = 0;
      for (int r = 0; r < repeats; ++r) {
        auto start = std::chrono::steady_clock::now();
        double cpu = CpuMillis();
        const FlowPair pair = EstimateFlowPair(a, b, pairSettings);
        bestPair = std::min(bestPair, Millis(start));
        // This sums all threads, so it can exceed the wall time: four workers busy for 10 ms count
        // as about 40 ms.
        cpuPair = std::min(cpuPair, CpuMillis() - cpu);
        start = std::chrono::steady_clock::now();
        cpu = CpuMillis();
        SynthesizeInbetween(a, b, pair, 0.5f, out.data(), synthesis);
        bestSynthesis = std::min(bestSynthesis, Millis(start));
        cpuSynthesis = std::min(cpuSynthesis, CpuMillis() - cpu);
        bytes = pair.Bytes();
        // Runs once, after both timed spans of the last repeat, so it does not affect the minima.
        // Its figure is a single measurement, not a best of several.
        if (r == repeats - 1) {
          cpu = CpuMillis();
          const TimeField field = MakeTimeField(pair, 0.5f, synthesis);
          std::printf("  of which MakeTimeField: cpu %.1f ms\n", CpuMillis() - cpu);
        }
      }
      std::printf("%dx%d workers %d: EstimateFlowPair %.1f ms (cpu %.1f), SynthesizeInbetween %.1f ms (cpu %.1f), best of %d; "
                  "FlowPair %zu bytes\n",
                  a.width, a.height, WorkerCount(), bestPair, cpuPair, bestSynthesis, cpuSynthesis, repeats, bytes);
      return 0;
    }
    if (args.size() != 4) {
      std::fprintf(stderr, "usage: flow_lab [key=value ...] A.ppm B.ppm T OUT.ppm | --time A.ppm B.ppm [N]\n");
      return 2;
    }
    const FloatPicture a = ReadPpm(args[0].c_str()), b = ReadPpm(args[1].c_str());
    if (a.width != b.width || a.height != b.height) throw std::runtime_error("pictures of different sizes");
    const float t = float(std::atof(args[2].c_str()));
    // Written as a negation so that NaN, which fails both comparisons, is rejected too. A phase
    // that is not a number reads as 0 and is refused as well.
    if (!(t > 0.0f && t < 1.0f)) throw std::runtime_error("t must lie in (0, 1)");
    const FlowPair pair = EstimateFlowPair(a, b, pairSettings);
    std::vector<float> out(size_t(a.width) * size_t(a.height) * 3);
    SynthesizeInbetween(a, b, pair, t, out.data(), synthesis);
    WritePpm(args[3].c_str(), a.width, a.height, out);
    // FLOW_LAB_FLOWS=path also writes the pair's planes as raw floats: field width and height,
    // then per side u, v, consistency, residual, explained.
    if (const char* flowsPath = std::getenv("FLOW_LAB_FLOWS")) {
      FILE* f = std::fopen(flowsPath, "wb");
      if (!f) throw std::runtime_error(std::string("cannot write ") + flowsPath);
      // The reader needs these two 32-bit integers, in the machine's byte order, to split what
      // follows, because the planes are written without lengths or names.
      const int32_t size[2] = {pair.fieldWidth, pair.fieldHeight};
      std::fwrite(size, sizeof size, 1, f);
      for (const FlowPair::Side* side : {&pair.forward, &pair.backward}) {
        // The order here is the file format: six planes for the forward side, the regional
        // mismatch last, then the same six for the backward side.
        for (const std::vector<float>* plane : {&side->u, &side->v, &side->consistency, &side->residual, &side->explained,
                                                   &side->regionalMismatch}) {
          std::fwrite(plane->data(), sizeof(float), plane->size(), f);
        }
      }
      std::fclose(f);
    }
    // FLOW_LAB_FIELD=path also writes the field at phase t: red the share of a's sample, green
    // b's, blue the blend's share (working size).
    if (const char* fieldPath = std::getenv("FLOW_LAB_FIELD")) {
      const TimeField field = MakeTimeField(pair, t, synthesis);
      std::vector<float> rgb(size_t(field.width) * size_t(field.height) * 3);
      for (size_t i = 0; i < size_t(field.width) * size_t(field.height); ++i) {
        // Values are interleaved, kChannels per pixel. With f[4] at 0.25, red is 0.75 and green
        // 0.25, stored as bytes 191 and 64.
        const float* f = &field.values[i * TimeField::kChannels];
        rgb[3 * i] = 1.0f - f[4];
        rgb[3 * i + 1] = f[4];
        rgb[3 * i + 2] = f[5];
      }
      WritePpm(fieldPath, field.width, field.height, rgb);
    }
    return 0;
  } catch (const std::exception& e) {
    // Failures from settings, reading and writing all end here with exit code 1, while wrong usage
    // returns 2. OUT.ppm is already written when one of the optional dumps fails.
    std::fprintf(stderr, "flow_lab: %s\n", e.what());
    return 1;
  }
}
