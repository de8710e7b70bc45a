// Everything the effect keeps between calls, in one object: the process-wide state. It lives
// from module load to unload; nothing is held per effect instance, and every handler is
// given this object rather than reaching for globals.
#pragma once

#include <atomic>
#include <cstdint>

#include "analysis/cache/analysis_cache.h"
#include "analysis/cache/prepared_analysis.h"
#include "analysis/thumbnails.h"
#include "common/log_sink.h"
#include "engine/inbetween_engine.h"
#include "host/log.h"
#include "hostapi/suites.h"
#include "platform/platform.h"
#include "render/flow_cache.h"
#include "render/inbetween.h"
#include "render/inbetween_cache.h"

namespace speed {

// The lines that would repeat on every frame, and how often each reaches the log.
struct LogLimits {
  LogLimit sourceSummary{3};  // the source description
  LogLimit planLines{120};    // the plan of a frame
  LogLimit gammaLines{1};     // the working space while it stays the same
  std::atomic<int32_t> lastLoggedSpeed{-1};  // speed x 100 last logged; -1 until the first plan
  InbetweenLogLimits inbetweens;
};

struct ModuleState {
  // `out` receives the log lines (the log file, or memory in tests); it must outlive the state.
  explicit ModuleState(LogSink& out) : log(out), engine(log) {
    logLimits.inbetweens.logCounts = platform::HasEnvironmentVariable(kVerboseVariable);
  }
  ModuleState(const ModuleState&) = delete;
  ModuleState& operator=(const ModuleState&) = delete;

  // Set by global set-up from the host's registration; 0 = not registered.
  std::atomic<AEGP_PluginID> pluginId{0};
  // Gamma at which analysis and in-betweens work: 2.2 for a linear-light working space, else 1.0.
  std::atomic<float> analysisGamma{1.0f};
  EffectLog log;
  LogLimits logLimits;
  GammaTableCache gammaTables;

  // The process-wide containers, constructed in this order and destroyed in reverse.
  AnalysisCache analysisCache;
  PreparedAnalyses preparedAnalyses;
  InbetweenCache inbetweenCache;
  FlowCache flowCache;
  EngineState engine;

  // What smart render needs of the state.
  InbetweenServices Inbetweens() { return {inbetweenCache, engine, log, logLimits.inbetweens, flowCache}; }
};

// The state of the loaded module.
ModuleState& TheModuleState();

}  // namespace speed
