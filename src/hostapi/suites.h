// The versioned suites the module acquires from the host. Each is a plain table of
// function pointers; names and versions are the strings and numbers used to acquire them.
#pragma once

#include "hostapi/effect.h"

extern "C" {

typedef A_long AEGP_PluginID;
// Handles are pointers to structs that are only declared here, so they cannot be dereferenced.
// Each has its own struct type, so the compiler rejects a layer passed where an item is expected.
typedef struct _AEGP_Layer* AEGP_LayerH;
typedef struct _AEGP_Item* AEGP_ItemH;
typedef struct _AEGP_Comp* AEGP_CompH;
typedef struct _AEGP_Stream* AEGP_StreamRefH;
typedef struct _AEGP_ColorProfile* AEGP_ColorProfileP;
// The read-only form of the handle above; an AEGP_ColorProfileP converts to it without a cast.
typedef const struct _AEGP_ColorProfile* AEGP_ConstColorProfileP;
typedef struct _AEGP_RenderOptions* AEGP_RenderOptionsH;
typedef struct _AEGP_FrameReceipt* AEGP_FrameReceiptH;
typedef struct _AEGP_World* AEGP_WorldH;
typedef struct _AEGP_GlobalRefcon* AEGP_GlobalRefcon;

typedef A_long AEGP_ItemType;
enum { AEGP_ItemType_NONE = 0, AEGP_ItemType_FOLDER = 1, AEGP_ItemType_COMP = 2,
       AEGP_ItemType_SOLID = 3, AEGP_ItemType_FOOTAGE = 4 };

typedef A_long AEGP_LayerFlags;
// Single bits that can be set together, so test them with & and not with ==. TIME_REMAPPING is
// 512, and a layer that is also active in video has 513.
enum { AEGP_LayerFlag_NONE = 0, AEGP_LayerFlag_VIDEO_ACTIVE = 1 << 0,
       AEGP_LayerFlag_TIME_REMAPPING = 1 << 9 };

typedef A_long AEGP_LayerStream;
enum { AEGP_LayerStream_TIME_REMAP = 5 };

typedef A_long AEGP_LTimeMode;
// Says which clock the time given to AEGP_GetNewStreamValue is counted on, the layer's or the
// composition's.
enum { AEGP_LTimeMode_LayerTime = 0, AEGP_LTimeMode_CompTime = 1 };

typedef A_long AEGP_WorldType;
// Bits per channel. The type set on the render options decides which AEGP_GetBaseAddr function
// fits the rendered world.
enum { AEGP_WorldType_NONE = 0, AEGP_WorldType_8 = 1, AEGP_WorldType_16 = 2,
       AEGP_WorldType_32 = 3 };

typedef A_FpLong AEGP_OneDVal;
// The members share storage, so read only the one that suits the stream; a time remap is a single
// number, in one_d.
union AEGP_StreamVal {
  AEGP_OneDVal one_d;
  A_FpLong three_d[3];
};
// Filled by AEGP_GetNewStreamValue and given back with AEGP_DisposeStreamValue.
struct AEGP_StreamValue {
  AEGP_StreamRefH streamH;
  AEGP_StreamVal val;
};

// How the host interprets a footage item; 0 for a rate means "not set".
struct AEGP_FootageInterp {
  A_long interlace;
  A_long alpha_mode;
  A_long pixel_aspect_num;
  A_u_long pixel_aspect_den;
  // Rates come in single precision, so 24000/1001 arrives as roughly 23.976. ExactFrameRate in
  // host/source.h turns such a rate back into the fraction.
  A_FpShort native_fpsF;
  A_FpShort conform_fpsF;
  A_long depth;
  A_Boolean motion_detect;
};

// Called by the host during a render to ask whether to stop; refcon is the cancel_refcon given to
// AEGP_RenderAndCheckoutFrame, passed through unchanged.
typedef A_Err (*AEGP_CancelFunc)(void* refcon, A_Boolean* cancel);

#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion 13
// As in the other suites here, a call goes by the member's position in the table, so reordering
// members would call a different function. Name, version and struct belong together and change
// together.
struct AEGP_UtilitySuite13 {
  // Writes the plugin id that the stream, colour settings and render options suites take as their
  // first argument.
  A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const A_char* plugin_name,
                                 AEGP_PluginID* plugin_id);
};

#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFParamUtilsSuiteVersion 3
struct PF_ParamUtilsSuite3 {
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                             const PF_ParamDef* defP);
};

#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPPFInterfaceSuiteVersion 1
struct AEGP_PFInterfaceSuite1 {
  // The start of the handle chain: from the effect to its layer, and from there to the source item
  // and the parent composition.
  A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layer);
};

#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPLayerSuiteVersion 15
struct AEGP_LayerSuite15 {
  A_Err (*AEGP_GetLayerSourceItem)(AEGP_LayerH layer, AEGP_ItemH* source_item);
  A_Err (*AEGP_GetLayerParentComp)(AEGP_LayerH layer, AEGP_CompH* comp);
  A_Err (*AEGP_GetLayerFlags)(AEGP_LayerH layer, AEGP_LayerFlags* flags);
};

#define kAEGPItemSuite "AEGP Item Suite"
#define kAEGPItemSuiteVersion 14
struct AEGP_ItemSuite14 {
  A_Err (*AEGP_GetItemType)(AEGP_ItemH item, AEGP_ItemType* type);
  // A plain number, unlike the item handle. It is also what Velmo_GetPreparedAnalysis takes to
  // name a source.
  A_Err (*AEGP_GetItemID)(AEGP_ItemH item, A_long* item_id);
  A_Err (*AEGP_GetItemDimensions)(AEGP_ItemH item, A_long* width, A_long* height);
  A_Err (*AEGP_GetItemDuration)(AEGP_ItemH item, A_Time* duration);
};

#define kAEGPCompSuite "AEGP Comp Suite"
#define kAEGPCompSuiteVersion 27
struct AEGP_CompSuite27 {
  // For items of type AEGP_ItemType_COMP; the frame duration is then asked of the composition
  // handle, not of the item.
  A_Err (*AEGP_GetCompFromItem)(AEGP_ItemH item, AEGP_CompH* comp);
  A_Err (*AEGP_GetCompFrameDuration)(AEGP_CompH comp, A_Time* frame_duration);
};

#define kAEGPFootageSuite "AEGP Footage Suite"
#define kAEGPFootageSuiteVersion 11
struct AEGP_FootageSuite11 {
  // `proxy` selects the interpretation of the item's proxy instead of that of its main footage.
  A_Err (*AEGP_GetFootageInterpretation)(AEGP_ItemH item, A_Boolean proxy,
                                         AEGP_FootageInterp* interp);
};

#define kAEGPStreamSuite "AEGP Stream Suite"
#define kAEGPStreamSuiteVersion 11
struct AEGP_StreamSuite11 {
  // Creates a stream reference that the caller owns and must give back with AEGP_DisposeStream.
  A_Err (*AEGP_GetNewLayerStream)(AEGP_PluginID plugin_id, AEGP_LayerH layer,
                                  AEGP_LayerStream which, AEGP_StreamRefH* stream);
  // Each value read is the caller's to dispose, apart from the stream itself. With pre_expression
  // true the value is the one before expressions are applied.
  A_Err (*AEGP_GetNewStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH stream,
                                  AEGP_LTimeMode time_mode, const A_Time* time,
                                  A_Boolean pre_expression, AEGP_StreamValue* value);
  A_Err (*AEGP_DisposeStreamValue)(AEGP_StreamValue* value);
  A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH stream);
};

#define kPFColorSettingsSuite "PF Color Settings Suite"
#define kPFColorSettingsSuiteVersion 7
struct PF_ColorSettingsSuite7 {
  // Creates a profile that the caller must give back with AEGP_DisposeColorProfile, also when
  // reading its gamma fails.
  A_Err (*AEGP_GetNewWorkingSpaceColorProfile)(AEGP_PluginID plugin_id, AEGP_CompH comp,
                                               AEGP_ColorProfileP* profile);
  A_Err (*AEGP_GetColorProfileApproximateGamma)(AEGP_ConstColorProfileP profile,
                                                A_FpShort* approx_gamma);
  A_Err (*AEGP_DisposeColorProfile)(AEGP_ColorProfileP profile);
};

#define kAEGPRenderOptionsSuite "AEGP Render Options Suite"
#define kAEGPRenderOptionsSuiteVersion 4
struct AEGP_RenderOptionsSuite4 {
  // Creates options owned by the caller: set time, world type and downsampling on them, render,
  // then call AEGP_Dispose.
  A_Err (*AEGP_NewFromItem)(AEGP_PluginID plugin_id, AEGP_ItemH item,
                            AEGP_RenderOptionsH* options);
  A_Err (*AEGP_SetTime)(AEGP_RenderOptionsH options, A_Time time);
  A_Err (*AEGP_SetTimeStep)(AEGP_RenderOptionsH options, A_Time time_step);
  A_Err (*AEGP_SetWorldType)(AEGP_RenderOptionsH options, AEGP_WorldType type);
  // 1 keeps full size and larger factors divide it: a factor of 4 makes a 1920 pixel wide item 480
  // wide.
  A_Err (*AEGP_SetDownsampleFactor)(AEGP_RenderOptionsH options, A_short x, A_short y);
  A_Err (*AEGP_Dispose)(AEGP_RenderOptionsH options);
};

#define kAEGPRenderSuite "AEGP Render Suite"
#define kAEGPRenderSuiteVersion 8
struct AEGP_RenderSuite8 {
  // On success the receipt holds the frame until AEGP_CheckinFrame, which must be called once for
  // it.
  A_Err (*AEGP_RenderAndCheckoutFrame)(AEGP_RenderOptionsH options,
                                       AEGP_CancelFunc cancel_function, void* cancel_refcon,
                                       AEGP_FrameReceiptH* receipt);
  // The world belongs to the receipt, so it is not disposed separately, and its pixels must not be
  // used after the check-in.
  A_Err (*AEGP_GetReceiptWorld)(AEGP_FrameReceiptH receipt, AEGP_WorldH* world);
  A_Err (*AEGP_CheckinFrame)(AEGP_FrameReceiptH receipt);
};

#define kAEGPWorldSuite "AEGP World Suite"
#define kAEGPWorldSuiteVersion 3
struct AEGP_WorldSuite3 {
  A_Err (*AEGP_GetSize)(AEGP_WorldH world, A_long* width, A_long* height);
  // Step from row to row by this number and not by the width, since rows may be padded: 100 pixels
  // of 8 bits per channel fill 400 bytes, but a row can take more.
  A_Err (*AEGP_GetRowBytes)(AEGP_WorldH world, A_u_long* row_bytes);
  // Use the one of these three that matches the world's type, because the pixel structs differ in
  // size.
  A_Err (*AEGP_GetBaseAddr8)(AEGP_WorldH world, PF_Pixel8** base);
  A_Err (*AEGP_GetBaseAddr16)(AEGP_WorldH world, PF_Pixel16** base);
  A_Err (*AEGP_GetBaseAddr32)(AEGP_WorldH world, PF_PixelFloat** base);
};

#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion 2
struct PF_WorldSuite2 {
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* pixel_format);
};

// velmo's own suite, which other hosts do not have: the analysis its user prepared for a source
// item (`velmo analyze --save-analysis`), as the bytes of that file, which the host keeps
// unchanged while the effect is loaded. Null bytes when there is none for the item.
#define kVelmoPreparedAnalysisSuite "Velmo Prepared Analysis Suite"
#define kVelmoPreparedAnalysisSuiteVersion 1
struct Velmo_PreparedAnalysisSuite1 {
  // Success with null bytes is a normal answer, so callers check both the error and the pointer.
  // The bytes stay the host's and are not freed here.
  A_Err (*Velmo_GetPreparedAnalysis)(A_long item_id, const void** bytes, uint64_t* size);
};

}  // extern "C"
