/*
 * Works out where the effect's layer stands in its source, as a position and a speed counted in
 * source frames. DescribeSource goes from effect to layer to source item, takes the frame
 * duration, then turns layer time into frames, using the remapped time instead when Time Remap is
 * on. A missing handle or frame duration ends the call with false, while flags, size and remapping
 * fall back to defaults. The working-space gamma goes into the shared module state on the way,
 * even when a later step fails.
 */
#include "host/source.h"

#include <algorithm>
#include <cmath>

#include "common/host_time.h"
#include "hostapi/suite_guard.h"

namespace speed {

namespace {

// Reads the working space of the layer's composition into analysisGamma; never fails the call.
void UpdateAnalysisGamma(ModuleState& state, PF_InData* in_data, AEGP_CompH comp) {
  OptionalSuite<PF_ColorSettingsSuite7> color(in_data, kPFColorSettingsSuite,
                                              kPFColorSettingsSuiteVersion);
  const AEGP_PluginID id = state.pluginId.load();
  if (!color || id == 0 || !comp) return;
  AEGP_ColorProfileP profile = nullptr;
  if (color->AEGP_GetNewWorkingSpaceColorProfile(id, comp, &profile) || !profile) return;
  A_FpShort approx = 0;
  const A_Err gammaErr = color->AEGP_GetColorProfileApproximateGamma(profile, &approx);
  // Disposed of before the error check, so a failed gamma query does not leak the profile.
  color->AEGP_DisposeColorProfile(profile);
  if (gammaErr) return;

  const float gamma = AnalysisGammaFor(approx);
  // The exchange returns the old value while storing the new one, so the call that makes a change
  // is the one that notices it.
  const float previous = state.analysisGamma.exchange(gamma);
  // A change is logged whatever the limiter says, and since || stops there it does not call
  // Allow() either. Repeats of the same gamma are logged only while the limiter allows them.
  if (previous != gamma || state.logLimits.gammaLines.Allow()) {
    Log(state.log, "working space: approx gamma %.2f -> %s", double(approx),
        gamma > 1.0f ? "linear light, analysing at gamma 2.2" : "gamma encoded");
  }
}

}  // namespace

double ExactFrameRate(double rate) {
  // For 23.976 the product is 23.999976, within 0.001 of 24, so the result is 24000 / 1001 =
  // 23.976024. For 25 it is 25.025, too far from a whole number, and 25 is returned as given.
  const double ntsc = rate * 1.001;
  const double whole = std::round(ntsc);
  // The last test keeps whole rates as they are; 1, for example, gives 1.001, right at the edge of
  // the tolerance.
  if (whole >= 1 && std::fabs(ntsc - whole) < 1e-3 && std::fabs(rate - std::round(rate)) > 1e-3) {
    return whole * 1000.0 / 1001.0;
  }
  return rate;
}

namespace {

// The frame duration of the source item; for footage also its exact frame rate, which
// measures positions (the whole-microsecond duration would let them drift below whole
// frames over a long source).
bool FrameDurationOf(AEGP_ItemH item, AEGP_ItemType type, const AEGP_CompSuite27& comps,
                     const AEGP_FootageSuite11& footage, LogSink& log, SourceInfo& source,
                     double& rate) {
  // The comp branch leaves rate untouched; the caller's 0 then means that positions are measured
  // with 1 / fd.
  if (type == AEGP_ItemType_COMP) {
    AEGP_CompH comp = nullptr;
    if (comps.AEGP_GetCompFromItem(item, &comp) || !comp ||
        comps.AEGP_GetCompFrameDuration(comp, &source.frameDuration)) {
      Log(log, "source: comp frame duration failed");
      return false;
    }
    return true;
  }
  if (type == AEGP_ItemType_FOOTAGE) {
    AEGP_FootageInterp interp{};
    if (footage.AEGP_GetFootageInterpretation(item, false, &interp)) {
      Log(log, "source: footage interpretation failed");
      return false;
    }
    rate = FootageRate(interp);
    if (!HasFrameRate(rate)) {
      Log(log, "source: footage has no frame rate");
      return false;
    }
    // The duration is taken from the rate as the footage gave it, so this has to come before rate
    // is replaced by the exact fraction.
    source.frameDuration = FootageFrameDuration(rate);
    rate = ExactFrameRate(rate);
    return true;
  }
  Log(log, "source: item type %d is not a comp or footage", int(type));
  return false;
}

// The layer time and speed after time remapping; a step that fails changes nothing.
void ApplyTimeRemap(PF_InData* in_data, AEGP_PluginID id, const AEGP_StreamSuite11& streams,
                    AEGP_LayerH layer, double framesPerSecond, double& seconds, double& speed) {
  AEGP_StreamRefH stream = nullptr;
  if (streams.AEGP_GetNewLayerStream(id, layer, AEGP_LayerStream_TIME_REMAP, &stream) || !stream) {
    return;
  }
  AEGP_StreamValue value{};
  const A_Time now{in_data->current_time, in_data->time_scale};
  // Suite calls return 0 on success, so the value is read and disposed of only when one was
  // delivered.
  if (!streams.AEGP_GetNewStreamValue(id, stream, AEGP_LTimeMode_LayerTime, &now, false, &value)) {
    seconds = value.val.one_d;
    streams.AEGP_DisposeStreamValue(&value);
  }
  // One step later; past the end of the host's times it moves to a coarser scale.
  const std::optional<A_Time> next =
      FitTime(int64_t(in_data->current_time) + in_data->time_step, in_data->time_scale);
  // With a zero step both reads would fall on the same time and give speed 0; skipping the second
  // keeps the caller's 1.0.
  if (in_data->time_step != 0 && next) {
    AEGP_StreamValue after{};
    if (!streams.AEGP_GetNewStreamValue(id, stream, AEGP_LTimeMode_LayerTime, &*next, false, &after)) {
      // Remap values are source times in seconds: going from 2.0 to 2.25 at 24 frames per second
      // is a speed of 6. Playing backward gives the same positive speed, and a frozen remap gives
      // 0.
      speed = std::fabs(after.val.one_d - seconds) * framesPerSecond;
      streams.AEGP_DisposeStreamValue(&after);
    }
  }
  streams.AEGP_DisposeStream(stream);
}

}  // namespace

bool DescribeSource(ModuleState& state, PF_InData* in_data, SourceInfo& source) {
  OptionalSuite<AEGP_PFInterfaceSuite1> pf(in_data, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion);
  OptionalSuite<AEGP_LayerSuite15> layers(in_data, kAEGPLayerSuite, kAEGPLayerSuiteVersion);
  OptionalSuite<AEGP_ItemSuite14> items(in_data, kAEGPItemSuite, kAEGPItemSuiteVersion);
  OptionalSuite<AEGP_CompSuite27> comps(in_data, kAEGPCompSuite, kAEGPCompSuiteVersion);
  OptionalSuite<AEGP_FootageSuite11> footage(in_data, kAEGPFootageSuite, kAEGPFootageSuiteVersion);
  OptionalSuite<AEGP_StreamSuite11> streams(in_data, kAEGPStreamSuite, kAEGPStreamSuiteVersion);

  const AEGP_PluginID id = state.pluginId.load();
  // The stream suite is not required here, since only Time Remap needs it; its absence is handled
  // there.
  if (!pf || !layers || !items || !comps || !footage || id == 0) {
    Log(state.log, "source: a suite is missing (pf %d ls %d is %d cs %d fs %d ss %d aegp %d)",
        pf ? 1 : 0, layers ? 1 : 0, items ? 1 : 0, comps ? 1 : 0, footage ? 1 : 0,
        streams ? 1 : 0, int(id));
    return false;
  }

  AEGP_LayerH layer = nullptr;
  if (pf->AEGP_GetEffectLayer(in_data->effect_ref, &layer) || !layer) {
    Log(state.log, "source: no layer");
    return false;
  }
  if (layers->AEGP_GetLayerSourceItem(layer, &source.itemHandle) || !source.itemHandle) {
    Log(state.log, "source: layer has no source item");
    return false;
  }
  AEGP_CompH parent = nullptr;
  // Failing to get the parent comp only skips the gamma update; the description goes on.
  if (!layers->AEGP_GetLayerParentComp(layer, &parent)) UpdateAnalysisGamma(state, in_data, parent);

  AEGP_ItemH item = source.itemHandle;
  // Stays 0 if the query fails, which FrameDurationOf turns down as neither comp nor footage.
  AEGP_ItemType type = 0;
  items->AEGP_GetItemType(item, &type);
  A_long itemId = 0, width = 0, height = 0;
  items->AEGP_GetItemID(item, &itemId);
  items->AEGP_GetItemDimensions(item, &width, &height);
  source.itemId = itemId;
  source.width = width;
  source.height = height;

  double footageRate = 0;
  if (!FrameDurationOf(item, type, *comps, *footage, state.log, source, footageRate)) return false;
  // Ruled out before the division by fd below. The scale is unsigned, so zero is its only bad
  // value.
  if (source.frameDuration.value <= 0 || source.frameDuration.scale == 0) {
    Log(state.log, "source: bad frame duration %ld/%ld", long(source.frameDuration.value),
        long(source.frameDuration.scale));
    return false;
  }
  const double fd = Seconds(source.frameDuration);

  A_Time duration{0, 1};
  items->AEGP_GetItemDuration(item, &duration);
  const int64_t frames = SourceFrameCount(duration, source.frameDuration);
  // Compared while still 64 bits wide, before the narrowing to int32_t.
  if (frames > kMaxSourceFrames) {
    Log(state.log, "source: %lld frames are more than the effect can number", static_cast<long long>(frames));
    return false;
  }
  source.frameCount = int32_t(frames);
  // Positions and speeds in source frames: seconds / fd, or seconds x the exact footage rate.
  const double framesPerSecond = footageRate > 0 ? footageRate : 1.0 / fd;

  if (in_data->time_scale == 0) {
    Log(state.log, "source: the host's time scale is 0");
    return false;
  }
  double seconds = double(in_data->current_time) / double(in_data->time_scale);
  // A step of 1 at scale 24 over a 12 fps source gives 1 / 24 x 12 = 0.5 source frames. Backward
  // steps count like forward ones, and a zero step counts as normal speed.
  source.speed = in_data->time_step != 0
                     ? std::fabs(double(in_data->time_step) / double(in_data->time_scale)) * framesPerSecond
                     : 1.0;

  // Zero flags after a failed query read as no remapping.
  AEGP_LayerFlags flags = 0;
  layers->AEGP_GetLayerFlags(layer, &flags);
  const bool remapped = (flags & AEGP_LayerFlag_TIME_REMAPPING) != 0;
  if (remapped) {
    if (!streams) {
      Log(state.log, "source: Time Remap is on but the stream suite is missing; using layer time");
    } else {
      ApplyTimeRemap(in_data, id, *streams, layer, framesPerSecond, seconds, source.speed);
    }
  }
  // Neither rounded nor clamped here: the position can lie between two frames, below zero or past
  // frameCount.
  source.sourcePosition = seconds * framesPerSecond;

  if (state.logLimits.sourceSummary.Allow()) {
    Log(state.log,
        "source %ld: %ld frames at %.3f fps, %ldx%ld, remap %s, %.3f source frames per frame",
        long(source.itemId), long(source.frameCount), 1.0 / fd, long(source.width),
        long(source.height), remapped ? "on" : "off", source.speed);
  }
  return true;
}

}  // namespace speed
