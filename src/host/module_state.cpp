#include "host/module_state.h"

namespace speed {

namespace {

// The log file, then the state that writes to it: constructed in this order at load and
// destroyed in reverse at unload.
FileLog logFile;
ModuleState moduleState(logFile);

}  // namespace

ModuleState& TheModuleState() { return moduleState; }

}  // namespace speed
