#include "render/smart_render.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <vector>

#include "common/error_message.h"
#include "hostapi/suite_guard.h"
#include "hostapi/suites.h"
#include "render/camera_shift.h"
#include "render/sample_average.h"
#include "render/source_fetch.h"

namespace speed {

namespace {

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
bool DrawGuarded(DrawServices& services, PF_InData* in_data, PF_OutData* out_data,
                 const RenderPlan& plan, PF_EffectWorld& output) {
  try {
    return DrawOutputFrame<Depth>(services, in_data, plan, output);
  } catch (const std::bad_alloc& e) {
    Log(services.log, "drawing the source frame failed; showing the layer unchanged");
    ShowErrorMessage(out_data, OutOfMemoryText(e));
    return false;
  } catch (...) {
    Log(services.log, "drawing the source frame failed; showing the layer unchanged");
    return false;
  }
}

// Whole render pixels either side of the analysis's guess that the alignment searches: a
// little over one analysis thumbnail pixel, the guess's precision.
int32_t AlignRadius(int32_t W) {
  return std::clamp((W + kGrayWidth - 1) / kGrayWidth + 1, 2, 8);
}

// The drawing as it shows in the camera of `frame`: moved by the alignment of the path's move
// at this resolution; the drawing where it is when it does not move.
template <class Depth>
MovedDrawing<Depth> InCamera(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame,
                             CameraOffset move, Downsample downsample, int32_t W, int32_t H) {
  if (move == CameraOffset{} || drawing.pixels == frame.pixels) return MovedDrawing<Depth>(drawing);
  const CameraOffset guess{move.x / downsample.x, move.y / downsample.y};
  return MovedDrawing<Depth>(drawing, frame, W, H, AlignedMove(drawing, frame, W, H, guess, AlignRadius(W)));
}

// The pixels the sums read for a moved drawing. Of a sample with an in-between they read only
// alpha: where the move leaves every pixel's alpha as the drawing's (opaque footage), the
// drawing itself stands in for its moved copy. Otherwise the copy, made in `copy`.
template <class Depth>
FramePixels<Depth> ForTheSums(const MovedDrawing<Depth>& drawing, bool hasInbetween, PixelList<Depth>& copy) {
  if (hasInbetween && drawing.Drawing().rowPixels == drawing.Frame().rowPixels && drawing.KeepsAlpha()) {
    return drawing.Drawing();
  }
  return drawing.Whole(copy);
}

}  // namespace

// In-betweens one drawing call holds at once: one for the sample in hand, one pending.
// Beyond that the samples so far go into running sums and their in-betweens are let go, so a
// call with many in-betweens of a large frame holds the sums instead of every in-between.
constexpr size_t kHeldInbetweens = 2;

template <class Depth>
bool DrawOutputFrame(DrawServices& services, PF_InData* in_data, const RenderPlan& plan,
                     PF_EffectWorld& output) {
  const HostAccess host{in_data, services.pluginId, services.log};
  FetchedFrames<Depth> fetched(host, plan.source, DownsampleOf(*in_data));
  std::vector<BlendSample<Depth>> pending;  // not yet in the sums
  std::vector<InbetweenImage> inbetweens;   // those of the pending samples
  std::optional<SampleSums<Depth>> sums;
  std::vector<PixelList<Depth>> moved;  // drawings moved into a camera, for the pending samples
  const OutputView view{output.data, output.rowbytes, output.width, output.height};
  const Downsample downsample = DownsampleOf(*in_data);
  for (size_t i = 0; i < plan.choices.size(); ++i) {
    const FrameChoice& s = plan.choices[i];
    const FramePixels<Depth>* fetchedA = fetched.FetchSourceFrame(s.drawingA);
    if (!fetchedA) continue;
    const FramePixels<Depth>* fetchedB = s.t > 0.0f ? fetched.FetchSourceFrame(s.drawingB) : nullptr;
    // Blends, holds and in-betweens alike are made of the drawings moved into the camera of
    // the frame at the sample.
    MovedDrawing<Depth> movedA(*fetchedA);
    MovedDrawing<Depth> movedB(fetchedB ? *fetchedB : *fetchedA);
    int32_t cameraFrame = -1;
    const CameraMove* move = i < plan.moves.size() && !plan.moves[i].Still() ? &plan.moves[i] : nullptr;
    const FramePixels<Depth>* F = move ? fetched.FetchSourceFrame(move->frame) : nullptr;
    if (F) {
      cameraFrame = move->frame;
      movedA = InCamera(*fetchedA, *F, move->moveA, downsample, fetched.W, fetched.H);
      if (fetchedB) movedB = InCamera(*fetchedB, *F, move->moveB, downsample, fetched.W, fetched.H);
    }
    // The in-between reads the drawings through the move, and the whole moved copies the sums
    // read are made after it, so that none is held while it is made.
    InbetweenImage I;
    if (fetchedB) {
      I = MakeInbetween<Depth>(plan, s, movedA, movedB, fetched.W, fetched.H, services.inbetweens, cameraFrame);
    }
    FramePixels<Depth> A = *fetchedA;
    FramePixels<Depth> B = fetchedB ? *fetchedB : A;
    if (F) {
      A = ForTheSums(movedA, I != nullptr, moved.emplace_back());
      B = fetchedB ? ForTheSums(movedB, I != nullptr, moved.emplace_back()) : A;
    }
    BlendSample<Depth> sample{A.pixels, A.pixels, 0.0f, nullptr, A.rowPixels};
    if (fetchedB) {
      sample.b = B.pixels;
      sample.p = s.t;
      if (I) {
        sample.inbetween = I->data();
        inbetweens.push_back(std::move(I));
      }
    }
    pending.push_back(sample);
    // Moved drawings count as in-betweens do: each is a whole frame held until the sums.
    if (inbetweens.size() + moved.size() / 2 >= kHeldInbetweens) {
      if (!sums) {
        sums.emplace(fetched.W, fetched.H, plan.outputRect.left, plan.outputRect.top, view);
      }
      sums->Add(pending);
      pending.clear();
      inbetweens.clear();
      moved.clear();
    }
  }
  if (!sums) {
    if (pending.empty()) return false;
    DrawSampleAverage<Depth>(pending, fetched.W, fetched.H, plan.outputRect.left,
                             plan.outputRect.top, view);
    return true;
  }
  sums->Add(pending);
  sums->Write(view);
  return true;
}

template bool DrawOutputFrame<Depth8>(DrawServices&, PF_InData*, const RenderPlan&, PF_EffectWorld&);
template bool DrawOutputFrame<Depth16>(DrawServices&, PF_InData*, const RenderPlan&, PF_EffectWorld&);
template bool DrawOutputFrame<Depth32>(DrawServices&, PF_InData*, const RenderPlan&, PF_EffectWorld&);

PF_Err SmartRender(DrawServices& services, PF_InData* in_data, PF_OutData* out_data,
                   PF_SmartRenderExtra* extra) {
  // The layer's own pixels are checked out only to pass it through: a drawn frame never
  // reads them, and at large sizes they are a whole frame's memory per render thread.
  PF_EffectWorld* output = nullptr;
  if (PF_Err err = extra->cb->checkout_output(in_data->effect_ref, &output)) return err;
  if (!output) return PF_Err_NONE;
  const auto* plan = static_cast<const RenderPlan*>(extra->input->pre_render_data);

  RequiredSuite<PF_WorldSuite2> worlds(in_data, out_data, kPFWorldSuite, kPFWorldSuiteVersion);
  PF_PixelFormat format = PF_PixelFormat_INVALID;
  if (PF_Err err = worlds->PF_GetPixelFormat(output, &format)) return err;

  if (plan && plan->hasChoices) {
    bool drawn = false;
    if (format == PF_PixelFormat_ARGB128) {
      drawn = DrawGuarded<Depth32>(services, in_data, out_data, *plan, *output);
    } else if (format == PF_PixelFormat_ARGB64) {
      drawn = DrawGuarded<Depth16>(services, in_data, out_data, *plan, *output);
    } else {
      drawn = DrawGuarded<Depth8>(services, in_data, out_data, *plan, *output);
    }
    if (drawn) return PF_Err_NONE;
    Log(services.log, "could not render source frame %ld; showing the layer unchanged",
        long(plan->choices.empty() ? -1 : plan->choices.front().drawingA));
  }
  PF_EffectWorld* input = nullptr;
  if (PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, 1, &input)) return err;
  if (!input) return PF_Err_NONE;
  return PassThrough(in_data, plan, input, output);
}

}  // namespace speed
