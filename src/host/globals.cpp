// The process-wide objects, defined in one unit so that they are constructed in this order
// at load and destroyed in reverse at unload.
#include "host/globals.h"

std::atomic<AEGP_PluginID> pluginId{0};
std::atomic<float> analysisGamma{1.0f};
std::mutex analysisMutex;
std::atomic<int32_t> lastLoggedSpeed{-1};

// The engine comes last: it is constructed after the caches and destroyed before them.
#include "engine/inbetween_engine.h"

InbetweenEngine inbetweenEngine;
