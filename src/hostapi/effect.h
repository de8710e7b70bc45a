// The host's effect interface as the module and our host use it: scalar types, commands,
// error codes, out flags, the call records, worlds and pixels, and parameter definitions.
// Written for this project; field layouts are our own.
#pragma once

#include <cstdint>

extern "C" {

// Fixed at 32 bits, also on platforms where long has 64. Code that prints it with %ld therefore
// casts to long first.
typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef char A_char;
typedef unsigned char A_u_char;
// One byte, while PF_Boolean below takes four; swapping them in a record moves the fields that
// follow.
typedef uint8_t A_Boolean;
typedef double A_FpLong;
typedef float A_FpShort;
// The same type as PF_Err, so results of both families can be returned and tested alike, with 0 as
// success.
typedef int32_t A_Err;
typedef int32_t PF_Err;
typedef int32_t PF_Boolean;
typedef A_long PF_Cmd;
typedef void* PF_ProgPtr;
typedef double PF_FpLong;
typedef float PF_FpShort;
typedef int32_t PF_ParamIndex;
typedef int32_t PF_ParamType;
typedef int32_t PF_ParamFlags;
typedef int32_t PF_ParamUIFlags;
typedef int32_t PF_PixelFormat;
typedef uint32_t PF_OutFlags;
typedef uint32_t PF_OutFlags2;

// A time: value / scale seconds.
struct A_Time {
  // Signed over an unsigned scale: convert before dividing. In plain integer arithmetic -1 / 24u
  // turns the -1 into 4294967295 and gives 178956970.
  A_long value;
  A_u_long scale;
};

// A ratio num / den.
struct A_Ratio {
  A_long num;
  A_u_long den;
};
typedef A_Ratio PF_RationalScale;

struct PF_LRect {
  // Intersect in the pre-render code treats right equal to left, or bottom equal to top, as empty,
  // so right and bottom lie just outside the area.
  A_long left, top, right, bottom;
};
typedef PF_LRect PF_Rect;

struct PF_Point {
  A_long h, v;
};

// ---- Commands -------------------------------------------------------------------------
enum {
  // The numbers are the contract with the host and have gaps, so a new command needs its explicit
  // value, not the next free one.
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24
};

// ---- Error codes ----------------------------------------------------------------------
enum {
  // Two names for the same zero; code relies on it by writing a call directly as an if condition,
  // where nonzero means failure.
  PF_Err_NONE = 0,
  A_Err_NONE = 0,
  A_Err_GENERIC = 1,
  A_Err_PARAMETER = 2,
  PF_Err_OUT_OF_MEMORY = 4,
  A_Err_MISSING_SUITE = 13,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Err_INVALID_CALLBACK = 515,
  PF_Err_BAD_CALLBACK_PARAM = 516,
  // Nonzero like the errors, so a caller that must tell a cancelled render from a failed one has
  // to compare with this value.
  PF_Interrupt_CANCEL = 517
};

// ---- Out flags ------------------------------------------------------------------------
enum : uint32_t {
  // Bits to be joined with |. Setting one at run time should keep the others, as RequiredSuite
  // does with |= for its error message.
  PF_OutFlag_NONE = 0,
  PF_OutFlag_WIDE_TIME_INPUT = 1u << 1,
  PF_OutFlag_NON_PARAM_VARY = 1u << 2,
  PF_OutFlag_DISPLAY_ERROR_MESSAGE = 1u << 8,
  PF_OutFlag_DEEP_COLOR_AWARE = 1u << 25,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 1u << 26
};
// A separate word whose bit positions overlap those of the first, so these values belong in
// out_flags2 only.
enum : uint32_t {
  PF_OutFlag2_NONE = 0,
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 1u << 10,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 1u << 12
};

// The version word: version bits 19-21, subversion 15-18, bug version 11-14,
// stage 9-10, build 0-8.
enum { PF_Stage_DEVELOP = 0, PF_Stage_ALPHA = 1, PF_Stage_BETA = 2, PF_Stage_RELEASE = 3 };
constexpr A_u_long PF_VERSION(A_u_long vers, A_u_long subvers, A_u_long bugvers, A_u_long stage,
                              A_u_long build) {
  // Each part is masked to its width, so a value that is too large wraps inside its own field:
  // vers 8 becomes 0. Version 1.2.3, release stage, build 4 gives 524288 + 65536 + 6144 + 1536 + 4
  // = 597508.
  return ((vers & 0x7u) << 19) | ((subvers & 0xFu) << 15) | ((bugvers & 0xFu) << 11) |
         ((stage & 0x3u) << 9) | (build & 0x1FFu);
}

enum { PF_AE_PLUG_IN_VERSION = 13, PF_AE_PLUG_IN_SUBVERS = 29 };

// ---- Pixels and worlds ----------------------------------------------------------------
struct PF_Pixel8 {
  // Alpha comes first in memory in all three pixel types, so code written for RGBA order reads the
  // wrong channels.
  A_u_char alpha, red, green, blue;
};
typedef PF_Pixel8 PF_Pixel;
struct PF_Pixel16 {
  // Unsigned because the full value, 32768, is one more than a signed 16-bit channel can hold.
  A_u_short alpha, red, green, blue;
};
struct PF_PixelFloat {
  // Sixteen bytes per pixel. Full intensity is 1.0, and values may lie outside 0 to 1.
  PF_FpShort alpha, red, green, blue;
};
typedef PF_Pixel8* PF_PixelPtr;

// The 16-bit maximum is 32768, not 65535, so depth conversion must scale by these constants: 8-bit
// 128 becomes 128 x 32768 / 255, about 16448.
enum { PF_MAX_CHAN8 = 255, PF_MAX_CHAN16 = 32768 };

// Four-character codes of the output pixel formats.
enum : int32_t {
  PF_PixelFormat_ARGB32 = 0x61653038,   // 'ae08'
  PF_PixelFormat_ARGB64 = 0x61653136,   // 'ae16'
  PF_PixelFormat_ARGB128 = 0x61653332,  // 'ae32'
  PF_PixelFormat_INVALID = 0x62616466   // 'badf'
};

// A padded image: row y starts at data + y * rowbytes.
struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  A_long world_flags;
  // Typed as 8-bit pixels at every depth; deeper images need a cast to their own pixel type before
  // indexing.
  PF_PixelPtr data;
  // Counted in bytes and possibly larger than the pixels need: a row of 100 float pixels fills
  // 1600 bytes, and any more is padding. Step from row to row with this, not with width.
  A_long rowbytes;
  A_long width;
  A_long height;
  PF_LRect extent_hint;
  void* platform_ref;
  A_long reserved_long1;
  void* reserved_long4;
  PF_RationalScale pix_aspect_ratio;
  void* reserved_long2;
  A_long origin_x;
  A_long origin_y;
  A_long reserved_long3;
  // Spelled this way here and below because default is a C++ keyword.
  A_long dephault;
};
typedef PF_LayerDef PF_EffectWorld;

// ---- Parameters -----------------------------------------------------------------------
enum {
  // Index 0 of an effect's parameters is its input layer, which is why the pre-render code checks
  // out layer 0.
  PF_Param_LAYER = 0,
  PF_Param_SLIDER = 1,
  PF_Param_FIX_SLIDER = 2,
  PF_Param_ANGLE = 3,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POINT = 6,
  PF_Param_POPUP = 7,
  PF_Param_FLOAT_SLIDER = 10,
  PF_Param_GROUP_START = 13,
  PF_Param_GROUP_END = 14
};

// USE_VALUE_FOR_OLD_PROJECTS: a project saved before the parameter existed gets the value the
// effect gave it, not its default (which new instances get).
enum { PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS = 1 << 2, PF_ParamFlag_SUPERVISE = 1 << 3 };
// Goes into ui_flags; the PF_ParamFlag values above go into flags. Both are plain integers, so the
// compiler does not catch a mix-up.
enum { PF_PUI_DISABLED = 1 << 6 };
enum { PF_ValueDisplayFlag_NONE = 0, PF_ValueDisplayFlag_PERCENT = 1 << 0 };
enum { PF_Precision_INTEGER = 0 };

struct PF_PopupDef {
  // Choices count from 1, so the first entry of the name list is value 1, not 0.
  A_long value;
  // Must agree with the list in namesptr: "A|B|C" has two separators and three choices.
  A_short num_choices;
  A_short dephault;
  union {
    const A_char* namesptr;  // choices separated by '|'
  } u;
};

struct PF_CheckBoxDef {
  A_long value;
  PF_Boolean dephault;
  A_char reserved;
  A_short reserved1;
  union {
    const A_char* nameptr;  // label text beside the box
  } u;
};

struct PF_FloatSliderDef {
  // The value is double while its limits and default are float, so a limit such as 0.1 is not
  // exactly equal to the same number held here.
  PF_FpLong value;
  PF_FpLong phase;
  A_char value_desc[32];
  // The valid range bounds what can be typed; the slider range below bounds only the dragging and
  // usually lies inside it.
  PF_FpShort valid_min, valid_max;
  PF_FpShort slider_min, slider_max;
  PF_FpShort dephault;
  A_short precision;
  A_short display_flags;
  A_long fs_flags;
  PF_FpShort curve_tolerance;
  PF_Boolean useExponent;
  PF_FpShort exponent;
};

// The members share storage and param_type in PF_ParamDef tells which one is live, so check it
// before reading.
union PF_ParamDefUnion {
  PF_LayerDef ld;
  PF_PopupDef pd;
  PF_CheckBoxDef bd;
  PF_FloatSliderDef fs_d;
};

// Room for the longest parameter name, "Camera Shake Range (px, 0 = Auto)", and more.
enum { PF_MAX_EFFECT_PARAM_NAME_LEN = 63 };

struct PF_ParamDef {
  union {
    // Saved projects find their values by this number, so changing or reusing one breaks them. It
    // shares storage with change_flags: writing either overwrites the other.
    A_long id;  // disk id, stored in projects
    A_long change_flags;
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  // The extra byte holds the terminating zero, leaving 63 characters for the name.
  A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  PF_ParamFlags flags;
  A_long unused;
  PF_ParamDefUnion u;
};
typedef PF_ParamDef* PF_ParamDefPtr;
typedef PF_ParamDef** PF_ParamList;

// ---- Call records ---------------------------------------------------------------------
struct SPBasicSuite;

struct PF_InteractCallbacks {
  // Fills param for the given time. A successful checkout has to be matched by checkin_param on
  // the same record.
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                           A_long time_step, A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
  PF_Err (*abort)(PF_ProgPtr effect_ref);
};

struct PF_ANSICallbacks {
  // Takes no buffer size, so the caller has to know that the text fits.
  A_long (*sprintf)(A_char* buffer, const A_char* format, ...);
};

struct PF_UtilCallbacks {
  PF_ANSICallbacks ansi;
  PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                 PF_Rect* src_r, PF_Rect* dst_r);
};

struct PF_InData {
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  A_long version_major;
  A_long version_minor;
  // In units of 1 / time_scale seconds, like time_step: 48 at scale 24 is 2 seconds.
  A_long current_time;
  // May be zero or negative; code that derives a speed from it has to handle both.
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  A_u_long time_scale;
  A_long width;
  A_long height;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  SPBasicSuite* pica_basicP;
  A_long appl_id;
};

enum { PF_MAX_EFFECT_MSG_LEN = 255 };

struct PF_OutData {
  A_u_long my_version;
  A_char name[32];
  A_long num_params;
  PF_OutFlags out_flags;
  // Shown by the host when PF_OutFlag_DISPLAY_ERROR_MESSAGE is set in out_flags.
  A_char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
  PF_OutFlags2 out_flags2;
};

// A null callback counts as not aborted. The argument is evaluated more than once, so pass a plain
// pointer, not an expression with side effects.
#define PF_ABORT(IN_DATA) ((IN_DATA)->inter.abort ? (*(IN_DATA)->inter.abort)((IN_DATA)->effect_ref) : PF_Err_NONE)

// ---- Entry points ---------------------------------------------------------------------
typedef PF_Err (*PF_EffectMainFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                    PF_ParamDef* params[], PF_LayerDef* output, void* extra);

typedef void* PF_PluginDataPtr;
typedef PF_Err (*PF_PluginDataCB2)(PF_PluginDataPtr inPtr, const A_u_char* inNameZ,
                                   const A_u_char* inMatchNameZ, const A_u_char* inCategoryZ,
                                   const A_u_char* inEntryPointNameZ, A_long inkind,
                                   A_long inApiVersionMajor, A_long inApiVersionMinor,
                                   A_long inReservedInfo, const A_u_char* inSupportURLZ);
typedef PF_Err (*PF_PluginDataEntryFunc2)(PF_PluginDataPtr inPtr, PF_PluginDataCB2 inCallBack,
                                          SPBasicSuite* inSPBasicSuitePtr,
                                          const char* inHostName, const char* inHostVersion);

}  // extern "C"
