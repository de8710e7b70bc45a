// Process-wide values shared by the effect's commands. They live from module load to
// unload; nothing is held per effect instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "hostapi/suites.h"

// Set by global set-up from the host's registration; 0 = not registered.
extern std::atomic<AEGP_PluginID> pluginId;

// Gamma at which analysis and in-betweens work: 2.2 for a linear-light working space, else 1.0.
extern std::atomic<float> analysisGamma;

// Guards the analysis cache and every entry in it, with its kept detection result.
extern std::mutex analysisMutex;

// Speed x 100 last written to the log; -1 until the first plan.
extern std::atomic<int32_t> lastLoggedSpeed;
