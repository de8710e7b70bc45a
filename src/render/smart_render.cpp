#include "render/smart_render.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "host/log.h"
#include "host/suite_guard.h"
#include "hostapi/suites.h"
#include "render/inbetween.h"
#include "render/source_fetch.h"

namespace {

// Converts an averaged channel (0..1 nominal) to the output's channel type.
template <class Depth, class C>
C ToChannel(float v) {
  if constexpr (!Depth::kClamped) {
    return v;
  } else {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 1.0f) return C(Depth::kMax);
    return C(v * Depth::kMax + 0.5f);
  }
}

template <class Depth>
void WriteAverage(const std::vector<float>& sums, int32_t W, int32_t H, float w,
                  const PF_LRect& outputRect, PF_EffectWorld& output) {
  using Pixel = typename Depth::Pixel;
  using C = decltype(Pixel{}.alpha);
  for (int32_t i = 0; i < output.height; ++i) {
    auto* row = reinterpret_cast<Pixel*>(reinterpret_cast<uint8_t*>(output.data) +
                                         size_t(i) * size_t(output.rowbytes));
    const int64_t y = int64_t(outputRect.top) + i;
    for (int32_t j = 0; j < output.width; ++j) {
      const int64_t x = int64_t(outputRect.left) + j;
      if (x < 0 || y < 0 || x >= W || y >= H) {
        row[j] = Pixel{};
        continue;
      }
      const float* s = &sums[(size_t(y) * size_t(W) + size_t(x)) * 4];
      row[j].red = ToChannel<Depth, C>(s[0] * w);
      row[j].green = ToChannel<Depth, C>(s[1] * w);
      row[j].blue = ToChannel<Depth, C>(s[2] * w);
      row[j].alpha = ToChannel<Depth, C>(s[3] * w);
    }
  }
}

// Adds one sample: the linear blend of A and B at phase p, or the in-between's colour with
// the blend's alpha.
template <class Depth>
void Accumulate(const PixelList<Depth>& A, const PixelList<Depth>& B, float p,
                const std::vector<float>* inbetween, std::vector<float>& sums) {
  constexpr float scale = Depth::kChannelScale;
  auto blend = [p](auto a, auto b) {
    if constexpr (Depth::kClamped) {
      return float(int32_t(b) - int32_t(a)) * p + float(a);
    } else {
      return (b - a) * p + a;
    }
  };
  for (size_t k = 0; k < A.size(); ++k) {
    float* s = &sums[k * 4];
    if (inbetween) {
      s[0] += (*inbetween)[3 * k];
      s[1] += (*inbetween)[3 * k + 1];
      s[2] += (*inbetween)[3 * k + 2];
    } else {
      s[0] += blend(A[k].red, B[k].red) * scale;
      s[1] += blend(A[k].green, B[k].green) * scale;
      s[2] += blend(A[k].blue, B[k].blue) * scale;
    }
    s[3] += blend(A[k].alpha, B[k].alpha) * scale;
  }
}

// Copies the checked-out layer into the output, lined up by the two rectangles.
PF_Err PassThrough(PF_InData* in_data, const RenderPlan* plan, PF_EffectWorld* input,
                   PF_EffectWorld* output) {
  const A_long dx = plan ? plan->outputRect.left - plan->sourceRect.left : 0;
  const A_long dy = plan ? plan->outputRect.top - plan->sourceRect.top : 0;
  PF_Rect src;
  src.left = std::max<A_long>(dx, 0);
  src.top = std::max<A_long>(dy, 0);
  src.right = std::min<A_long>(input->width, output->width + dx);
  src.bottom = std::min<A_long>(input->height, output->height + dy);
  if (src.right <= src.left || src.bottom <= src.top) return PF_Err_NONE;
  PF_Rect dst{src.left - dx, src.top - dy, src.right - dx, src.bottom - dy};
  return in_data->utils->copy(in_data->effect_ref, input, output, &src, &dst);
}

template <class Depth>
bool DrawGuarded(PF_InData* in_data, const RenderPlan& plan, PF_EffectWorld& output) {
  try {
    return DrawOutputFrame<Depth>(in_data, plan, output);
  } catch (...) {
    LogLine("drawing the source frame failed; showing the layer unchanged");
    return false;
  }
}

}  // namespace

template <class Depth>
bool DrawOutputFrame(PF_InData* in_data, const RenderPlan& plan, PF_EffectWorld& output) {
  FetchedFrames<Depth> fetched(in_data, plan.source, DownsampleFactorFor(in_data->downsample_x));
  std::vector<float> sums;
  int32_t n = 0;
  for (const FrameChoice& s : plan.choices) {
    const PixelList<Depth>* A = fetched.FetchSourceFrame(s.drawingA);
    if (!A) continue;
    const PixelList<Depth>* B = s.t > 0.0f ? fetched.FetchSourceFrame(s.drawingB) : nullptr;
    if (sums.empty()) sums.assign(size_t(fetched.W) * size_t(fetched.H) * 4, 0.0f);
    InbetweenImage I;
    float p = 0.0f;
    if (B) {
      I = MakeInbetween<Depth>(plan, s, *A, *B, fetched.W, fetched.H);
      p = s.t;
    } else {
      B = A;
    }
    Accumulate<Depth>(*A, *B, p, I.get(), sums);
    ++n;
  }
  if (n == 0) return false;
  const float w = 1.0f / float(n);
  WriteAverage<Depth>(sums, fetched.W, fetched.H, w, plan.outputRect, output);
  return true;
}

template bool DrawOutputFrame<Depth8>(PF_InData*, const RenderPlan&, PF_EffectWorld&);
template bool DrawOutputFrame<Depth16>(PF_InData*, const RenderPlan&, PF_EffectWorld&);
template bool DrawOutputFrame<Depth32>(PF_InData*, const RenderPlan&, PF_EffectWorld&);

PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  if (PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, 1, &input)) return err;
  if (PF_Err err = extra->cb->checkout_output(in_data->effect_ref, &output)) return err;
  if (!input || !output) return PF_Err_NONE;
  const auto* plan = static_cast<const RenderPlan*>(extra->input->pre_render_data);

  RequiredSuite<PF_WorldSuite2> worlds(in_data, out_data, kPFWorldSuite, kPFWorldSuiteVersion);
  PF_PixelFormat format = PF_PixelFormat_INVALID;
  if (PF_Err err = worlds->PF_GetPixelFormat(output, &format)) return err;

  if (plan && plan->hasChoices) {
    bool drawn = false;
    if (format == PF_PixelFormat_ARGB128) {
      drawn = DrawGuarded<Depth32>(in_data, *plan, *output);
    } else if (format == PF_PixelFormat_ARGB64) {
      drawn = DrawGuarded<Depth16>(in_data, *plan, *output);
    } else {
      drawn = DrawGuarded<Depth8>(in_data, *plan, *output);
    }
    if (drawn) return PF_Err_NONE;
    LogLine("could not render source frame %ld; showing the layer unchanged",
            long(plan->choices.empty() ? -1 : plan->choices.front().drawingA));
  }
  return PassThrough(in_data, plan, input, output);
}
