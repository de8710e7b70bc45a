/*
 * Answers the host's pre-render call in two stages: it first plans the frame, then asks for input
 * pixels according to what the plan decided. An exception while planning ends as a plan without
 * choices, so the render still gets an ordinary checkout of the layer. The plan object carries the
 * result on to the render, collects the input and output rectangles on the way, and is freed by
 * the host through the deleter set beside it.
 */
#include "host/smart_prerender.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>

#include "common/error_message.h"
#include "host/retime.h"

namespace speed {

namespace {

constexpr A_long kRenderCheckout = 1;  // the checkout that smart render reads
constexpr A_long kExtentCheckout = 2;  // only to learn the layer's full extent

// Disjoint rectangles give an empty result, not an inverted one: spans 0 to 100 and 200 to 300
// give left 200, and right is raised from 100 to 200.
PF_LRect Intersect(const PF_LRect& extent, const PF_LRect& request) {
  PF_LRect r;
  r.left = std::max(extent.left, request.left);
  r.top = std::max(extent.top, request.top);
  r.right = std::max(std::min(extent.right, request.right), r.left);
  r.bottom = std::max(std::min(extent.bottom, request.bottom), r.top);
  return r;
}

// The plan for this request; a failure while planning lets the layer pass through, and
// running out of memory is also shown to the user.
void FillPlan(ModuleState& state, PF_InData* in_data, PF_OutData* out_data, RenderPlan& plan) {
  try {
    RenderPlan built = BuildRetimePlan(state, in_data);
    // sourceRect and outputRect are left out here; SmartPreRender fills them once the checkouts
    // have answered.
    plan.hasChoices = built.hasChoices;
    plan.source = built.source;
    plan.choices = std::move(built.choices);
    plan.moves = std::move(built.moves);
    plan.inbetweenMode = built.inbetweenMode;
    plan.gamma = built.gamma;
    plan.analysisGeneration = built.analysisGeneration;
  } catch (const std::bad_alloc& e) {
    Log(state.log, "choose failed: %s", e.what());
    ShowErrorMessage(out_data, OutOfMemoryText(e));
    plan.hasChoices = false;
  } catch (const std::exception& e) {
    Log(state.log, "choose failed: %s", e.what());
    plan.hasChoices = false;
  } catch (...) {
    Log(state.log, "choose failed");
    plan.hasChoices = false;
  }
}

}  // namespace

void DeleteRenderPlan(void* plan) { delete static_cast<RenderPlan*>(plan); }

PF_Err SmartPreRender(ModuleState& state, PF_InData* in_data, PF_OutData* out_data,
                      PF_PreRenderExtra* extra) {
  auto owned = std::make_unique<RenderPlan>();
  FillPlan(state, in_data, out_data, *owned);

  // From here the host owns the plan, also when a later step fails.
  RenderPlan* plan = owned.release();
  extra->output->pre_render_data = plan;
  extra->output->delete_pre_render_data_func = DeleteRenderPlan;

  PF_RenderRequest request = extra->input->output_request;
  PF_CheckoutResult first{};
  // Without choices one checkout is enough, so it takes the id that smart render reads; with
  // choices that id is kept for the second checkout.
  const A_long firstId = plan->hasChoices ? kExtentCheckout : kRenderCheckout;
  if (PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, 0, firstId, &request,
                                             in_data->current_time, in_data->time_step,
                                             in_data->time_scale, &first)) {
    return err;
  }
  if (!plan->hasChoices) {
    extra->output->result_rect = first.result_rect;
    extra->output->max_result_rect = first.max_result_rect;
    plan->sourceRect = first.result_rect;
  } else {
    // The second checkout asks for the whole layer whatever part the host wanted, so the input is
    // not cut to the request; only result_rect is, further down.
    request.rect = first.max_result_rect;
    PF_CheckoutResult second{};
    if (PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, 0, kRenderCheckout, &request,
                                               in_data->current_time, in_data->time_step,
                                               in_data->time_scale, &second)) {
      return err;
    }
    plan->sourceRect = second.result_rect;
    extra->output->result_rect = Intersect(second.max_result_rect, extra->input->output_request.rect);
    extra->output->max_result_rect = second.max_result_rect;
  }
  plan->outputRect = extra->output->result_rect;
  return PF_Err_NONE;
}

}  // namespace speed
