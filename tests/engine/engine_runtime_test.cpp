// The engine over the real ONNX Runtime beside the test executable, with generated models.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/half_float.h"
#include "common/log_sink.h"
#include "engine/inbetween_engine.h"

using namespace speed;

namespace {

using enginetest::ModelFile;
using enginetest::TestImage;

// Each test gets its own engine over the process's one runtime.
std::unique_ptr<InbetweenEngine> OpenedEngine(const std::string& model) {
  auto engine = std::make_unique<InbetweenEngine>();
  std::string message;
  EXPECT_TRUE(engine->OpenEngine(ModelFile(model), message)) << model << ": " << message;
  return engine;
}

float RoundedToHalf(float v) { return HalfToFloat(FloatToHalf(v)); }

TEST(EngineOnRuntime, OpensAndReadsTheInputType) {
  const std::pair<const char*, bool> models[] = {{"blend_float", false}, {"blend_half", true},
                                                 {"shift_float", false}, {"shift_half", true}};
  for (auto [model, half] : models) {
    auto engine = OpenedEngine(model);
    EXPECT_NE(engine->session, nullptr) << model;
    EXPECT_NE(engine->memoryInfo, nullptr) << model;
#ifdef _WIN32
    // The Windows package carries DirectML; without a device for it (as under Wine) the
    // engine has fallen back to the CPU.
    EXPECT_NE(engine->appendDirectML, nullptr) << model;
    if (enginetest::RunningUnderWine()) {
      EXPECT_FALSE(engine->useDirectML) << model;
      EXPECT_FALSE(engine->lastError.empty()) << model << ": DirectML was never tried";
    }
#else
    EXPECT_FALSE(engine->useDirectML) << model;  // this runtime has no DirectML export
    EXPECT_EQ(engine->appendDirectML, nullptr) << model;
#endif
    std::printf("%s runs on the %s%s%s\n", model, engine->useDirectML ? "GPU (DirectML)" : "CPU",
                engine->lastError.empty() ? "" : "; the runtime said: ", engine->lastError.c_str());
    EXPECT_FALSE(engine->openFailed) << model;
    EXPECT_EQ(engine->inputsAreHalf, half) << model;
    EXPECT_EQ(engine->modelPath, ModelFile(model));
    std::string message;
    EXPECT_TRUE(engine->OpenEngine("ignored once open", message));
  }
}

// The blend model at t = 0.25 gives a + (b - a) * t, exactly in float; in half the inputs,
// the phase and the result are each rounded to half.
TEST(EngineOnRuntime, BlendModelGivesTheBlendAtEverySize) {
  const std::pair<int32_t, int32_t> sizes[] = {{1920, 1080}, {1280, 720}, {100, 100}};
  const float t = 0.25f;
  for (bool half : {false, true}) {
    auto engine = OpenedEngine(half ? "blend_half" : "blend_float");
    for (auto [w, h] : sizes) {
      const std::vector<float> a = TestImage(w, h, 1), b = TestImage(w, h, 2);
      std::vector<float> out(a.size(), -7.0f);
      std::string message;
      ASSERT_TRUE(engine->Interpolate(a, b, w, h, t, out, message)) << message;
      float worst = 0;
      for (size_t i = 0; i < a.size(); ++i) {
        float expected;
        if (half) {
          const float ha = RoundedToHalf(a[i]), hb = RoundedToHalf(b[i]);
          expected = ha + (hb - ha) * RoundedToHalf(t);
        } else {
          expected = a[i] + (b[i] - a[i]) * t;
        }
        worst = std::max(worst, std::fabs(out[i] - expected));
      }
      // Half: the output rounding of a value below 1 is at most 2^-12.
      EXPECT_LE(worst, half ? 1.0f / 4096.0f : 1e-6f) << w << "x" << h << " half " << half;
      // The tensors ran at the padded size.
      const size_t padded = size_t((w + 63) / 64 * 64) * size_t((h + 63) / 64 * 64);
      EXPECT_EQ(engine->img0Buffer.size(), padded * 3 * (half ? 2 : 4)) << w << "x" << h;
    }
  }
}

// out[c, y, x] = a[(c + 1) % 3, y + 1, x + 1] + t * b[c, y + 1, x + 1], where row and column
// H and W are the padding, which must repeat the image's last row and column.
TEST(EngineOnRuntime, ShiftModelProvesPlanesRowsAndPadding) {
  const std::pair<int32_t, int32_t> sizes[] = {{70, 50}, {100, 100}, {64, 128}, {1280, 720}};
  const float t = 0.25f;
  for (bool half : {false, true}) {
    auto engine = OpenedEngine(half ? "shift_half" : "shift_float");
    for (auto [w, h] : sizes) {
      const std::vector<float> a = TestImage(w, h, 11), b = TestImage(w, h, 12);
      std::vector<float> out(a.size(), -7.0f);
      std::string message;
      ASSERT_TRUE(engine->Interpolate(a, b, w, h, t, out, message)) << message;
      int wrong = 0;
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          const size_t source = (size_t(std::min(y + 1, h - 1)) * w + size_t(std::min(x + 1, w - 1))) * 3;
          for (int c = 0; c < 3; ++c) {
            float va = a[source + (c + 1) % 3], vb = b[source + c], vt = t;
            if (half) {
              va = RoundedToHalf(va);
              vb = RoundedToHalf(vb);
              vt = RoundedToHalf(vt);
            }
            const float expected = va + vb * vt;
            const float got = out[(size_t(y) * w + x) * 3 + c];
            if (std::fabs(got - expected) > (half ? 1.0f / 2048.0f : 1e-6f) && ++wrong <= 3) {
              ADD_FAILURE() << w << "x" << h << " half " << half << " at " << x << "," << y
                            << " c " << c << ": " << got << " instead of " << expected;
            }
          }
        }
      }
      EXPECT_EQ(wrong, 0) << w << "x" << h << " half " << half;
    }
  }
}

TEST(EngineOnRuntime, KeepsTheTensorBuffersBetweenCalls) {
  auto engine = OpenedEngine("blend_float");
  const std::vector<float> a = TestImage(100, 100, 1), b = TestImage(100, 100, 2);
  std::vector<float> out(a.size());
  std::string message;
  ASSERT_TRUE(engine->Interpolate(a, b, 100, 100, 0.5f, out, message)) << message;
  const uint8_t* first0 = engine->img0Buffer.data();
  const uint8_t* first1 = engine->img1Buffer.data();
  ASSERT_TRUE(engine->Interpolate(b, a, 100, 100, 0.75f, out, message)) << message;
  EXPECT_EQ(engine->img0Buffer.data(), first0);
  EXPECT_EQ(engine->img1Buffer.data(), first1);
  EXPECT_FLOAT_EQ(out[0], b[0] + (a[0] - b[0]) * 0.75f);
  // A smaller size reuses the same storage too.
  const std::vector<float> c = TestImage(10, 10, 3), d = TestImage(10, 10, 4);
  std::vector<float> small(c.size());
  ASSERT_TRUE(engine->Interpolate(c, d, 10, 10, 0.5f, small, message)) << message;
  EXPECT_EQ(engine->img0Buffer.data(), first0);
  EXPECT_EQ(engine->img0Buffer.size(), size_t(64 * 64 * 3 * 4));
}

// Tensors above the kept size are let go after the run; those within it stay.
TEST(EngineOnRuntime, LetsGoOfLargeTensorsAfterTheRun) {
  auto engine = OpenedEngine("blend_float");
  engine->keptTensorBytes = 64 * 64 * 3 * 4;
  struct Case {
    int32_t side;
    bool kept;
  };
  for (const Case c : {Case{100, false}, Case{64, true}, Case{65, false}, Case{10, true}}) {
    const std::vector<float> a = TestImage(c.side, c.side, 1), b = TestImage(c.side, c.side, 2);
    std::vector<float> out(a.size());
    std::string message;
    ASSERT_TRUE(engine->Interpolate(a, b, c.side, c.side, 0.5f, out, message)) << message;
    EXPECT_FLOAT_EQ(out.back(), a.back() + (b.back() - a.back()) * 0.5f) << c.side;
    EXPECT_EQ(engine->img0Buffer.empty(), !c.kept) << c.side;
    EXPECT_EQ(engine->img1Buffer.empty(), !c.kept) << c.side;
    EXPECT_EQ(engine->img0Buffer.capacity() == 0, !c.kept) << c.side;
  }
}

// Images read row by row give what the same images in memory give, the output sized by the
// engine; a reader is asked only for rows of the image (the padding repeats the last one).
TEST(EngineOnRuntime, RowReadersGiveWhatImagesInMemoryGive) {
  for (const char* model : {"shift_float", "shift_half"}) {
    auto engine = OpenedEngine(model);
    for (auto [w, h] : {std::pair{70, 50}, {64, 128}}) {
      const std::vector<float> a = TestImage(w, h, 21), b = TestImage(w, h, 22);
      std::vector<float> fromMemory(a.size());
      std::string message;
      ASSERT_TRUE(engine->Interpolate(a, b, w, h, 0.75f, fromMemory, message)) << message;
      std::atomic<int32_t> badRows{0};
      const auto reader = [&](const std::vector<float>& image) -> ImageRows {
        return [&, w, h](int32_t y, float* row) {
          if (y < 0 || y >= h) {
            ++badRows;
            return;
          }
          std::copy_n(image.data() + size_t(y) * size_t(w) * 3, size_t(w) * 3, row);
        };
      };
      std::vector<float> fromRows(3, -1.0f);
      ASSERT_TRUE(engine->Interpolate(reader(a), reader(b), w, h, 0.75f, fromRows, message))
          << message;
      EXPECT_EQ(badRows.load(), 0) << model << " " << w << "x" << h;
      EXPECT_EQ(fromRows, fromMemory) << model << " " << w << "x" << h;
    }
  }
}

// A network the checks of `velmo about` refuse is refused at the start, before the runtime
// reads it, with what is wrong; the engine then never opens, even with a good model.
TEST(EngineOnRuntime, MissingOrUnusableModelFailsForGood) {
  enginetest::PrivateTempFolder temp;
  const std::string corrupt = temp.path() + "/corrupt.onnx", folder = temp.path() + "/folder.onnx";
  std::ofstream(corrupt) << "this is not a model";
  std::filesystem::create_directories(folder);
  const std::pair<std::string, std::string> cases[] = {
      {temp.path() + "/absent.onnx", "is missing"},
      {corrupt, "is not usable: not an ONNX model"},
      {folder, "is not usable: a folder"},
      {ModelFile("one_plane_float"), "is not usable: \"out\" has 1 channel, not 3 (1x1xhxw)"},
  };
  for (const auto& [model, problem] : cases) {
    InbetweenEngine engine;
    std::string message;
    EXPECT_FALSE(engine.OpenEngine(model, message)) << model;
    EXPECT_EQ(message, "model: " + model + " " + problem);
    EXPECT_TRUE(engine.openFailed);
    EXPECT_EQ(engine.session, nullptr);
    EXPECT_EQ(engine.openError, message);
    // Later attempts repeat the failure, even with a good model.
    std::string again;
    EXPECT_FALSE(engine.OpenEngine(ModelFile("blend_float"), again));
    EXPECT_EQ(again, message);
  }
}

TEST(EngineOnRuntime, RefusesWhatItCannotRun) {
  std::vector<float> a = TestImage(10, 10, 1), out(a.size());
  std::string message;
  InbetweenEngine closed;
  EXPECT_FALSE(closed.Interpolate(a, a, 10, 10, 0.5f, out, message));
  EXPECT_EQ(message, "engine not open");

  auto engine = OpenedEngine("blend_float");
  struct Case {
    int32_t w, h;
    size_t outSize;
  };
  const Case cases[] = {{10, 11, out.size()}, {0, 10, out.size()}, {10, 10, out.size() - 1}};
  for (const Case& c : cases) {
    std::vector<float> target(c.outSize);
    EXPECT_FALSE(engine->Interpolate(a, a, c.w, c.h, 0.5f, target, message)) << c.w << "x" << c.h;
    EXPECT_EQ(message, "image size does not match its data");
  }

  // A model that answers with one plane instead of the three it declares is not read past its
  // end.
  auto onePlane = OpenedEngine("lying_plane_float");
  EXPECT_FALSE(onePlane->Interpolate(a, a, 10, 10, 0.5f, out, message));
  EXPECT_EQ(message, "the model's output is not three planes of the input's size and type");
}

// The process-wide start with no model beside the test executable: one log line, no retry.
TEST(EngineOnRuntime, StartWithoutModelIsLoggedOnceAndNeverRetried) {
  EXPECT_IN_FRESH_PROCESS([] {
    MemoryLog log;
    EngineState state(log);
    EXPECT_FALSE(state.Ready());
    EXPECT_FALSE(state.Ready());
    const auto lines = log.Messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("AI in-betweens unavailable (model: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(kModelFileName), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("): using optical flow")) << lines[0];
    std::string message;
    EXPECT_FALSE(state.engine.OpenEngine(enginetest::ModelFile("blend_float"), message));
    EXPECT_EQ(message, state.engine.openError);
    std::vector<float> a = TestImage(4, 4, 1), out;
    EXPECT_FALSE(state.Interpolate(RowsOf(a, 4), RowsOf(a, 4), 4, 4, 0.5f, out, message));
    EXPECT_EQ(message, "engine not open");
    EXPECT_TRUE(out.empty());
  });
}

}  // namespace
