// The smart pre-render and smart render records and callbacks.
#pragma once

#include "hostapi/effect.h"

extern "C" {

enum { PF_Field_FRAME = 0 };
enum { PF_ChannelMask_ARGB = 0xF };

// What the host asks an effect to produce.
struct PF_RenderRequest {
  // The area wanted, in the layer's coordinates. SmartPreRender keeps the rest of the host's
  // request and replaces only this for its full-extent checkout.
  PF_LRect rect;
  A_long field;
  A_long channel_mask;
  PF_Boolean preserve_rgb_of_zero_alpha;
  A_char unused[3];
  A_long reserved[4];
};

// What a layer checkout can deliver.
struct PF_CheckoutResult {
  PF_LRect result_rect;      // what the host will render of the request
  PF_LRect max_result_rect;  // the whole extent of the layer
  PF_RationalScale par;
  A_long solid;
  PF_Boolean reservedB[3];
  A_long ref_width;
  A_long ref_height;
  A_long reserved[6];
};

// Called by the host, so it receives an untyped pointer and must cast it back to the type that was
// stored in pre_render_data.
typedef void (*PF_DeletePreRenderDataFunc)(void* pre_render_data);

struct PF_PreRenderInput {
  PF_RenderRequest output_request;
  short bitdepth;
  const void* gpu_data;
  A_long what_gpu;
  A_u_long device_index;
};

struct PF_PreRenderOutput {
  // Must lie within max_result_rect; SmartPreRender ensures this by intersecting that extent with
  // the request.
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_Boolean solid;
  PF_Boolean reserved;
  A_long flags;
  // Belongs to the host once set, together with the deleter below, even if the pre-render call
  // then returns an error.
  void* pre_render_data;
  PF_DeletePreRenderDataFunc delete_pre_render_data_func;
};

struct PF_PreRenderCallbacks {
  // checkout_id is the effect's own number and names this checkout again at render time, so each
  // checkout within one pre-render needs a different id.
  PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                           const PF_RenderRequest* req, A_long what_time, A_long time_step,
                           A_u_long time_scale, PF_CheckoutResult* checkout_result);
  PF_Err (*GuidMixInPtr)(PF_ProgPtr effect_ref, A_u_long buf_sizeLu, const void* buf);
};

struct PF_PreRenderExtra {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
};

struct PF_SmartRenderInput {
  PF_RenderRequest output_request;
  short bitdepth;
  // The same pointer that pre-render stored; the effect reads it here but does not free it.
  void* pre_render_data;
  const void* gpu_data;
  A_long what_gpu;
  A_u_long device_index;
};

struct PF_SmartRenderCallbacks {
  // Takes an id used with checkout_layer during pre-render and delivers the pixels of that
  // checkout.
  PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id,
                                  PF_EffectWorld** pixels);
  PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id);
  PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
};

struct PF_SmartRenderExtra {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
};

}  // extern "C"
