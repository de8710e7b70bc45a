// Loading the effect as `render` and `inbetween` run it, and the line that says how its
// in-betweens will be made.
#pragma once

#include <string>

#include "cli/effect_options.h"
#include "core/host.h"

namespace velmo {

// Loads the effect module, sets it up as a host does and gives it the options' settings;
// false with a one-line reason when it cannot.
bool LoadEffect(Host& host, const std::string& plugin, const EffectOptions& options,
                std::string& error);

// The line that tells the user how in-betweens will be made; a warning when they are not made
// as asked.
struct InbetweenNote {
  std::string line;
  bool warning = false;
};

// For the --inbetweens choice and the module at `plugin`: the AI choice needs the network
// beside the module and the runtime beside velmo, and makes optical flow without them.
InbetweenNote InbetweenLine(const std::string& inbetweens, const std::string& plugin);

}  // namespace velmo
