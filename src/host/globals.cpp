// The process-wide objects, defined in one unit so that they are constructed in this order
// at load and destroyed in reverse at unload.
#include "host/globals.h"

#include "analysis/analysis_cache.h"
#include "engine/inbetween_engine.h"
#include "render/inbetween_cache.h"

std::atomic<AEGP_PluginID> pluginId{0};
std::atomic<float> analysisGamma{1.0f};
std::mutex analysisMutex;
std::atomic<int32_t> lastLoggedSpeed{-1};

// The containers: analysis cache, in-between cache, engine.
std::map<int32_t, SourceAnalysis> analysisCache;
InbetweenCache inbetweenCache;
InbetweenEngine inbetweenEngine;
