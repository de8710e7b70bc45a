// Messages the effect asks the host to show the user.
#pragma once

#include <new>
#include <string>

#include "hostapi/effect.h"

namespace speed {

// Sets PF_OutFlag_DISPLAY_ERROR_MESSAGE with `text` in return_msg, cut to fit; nothing
// without out_data.
void ShowErrorMessage(PF_OutData* out_data, const std::string& text);

// What the user is told when memory ran out: that the layer is shown unchanged, and what the
// memory was for when the failure says so (an OutOfMemory).
std::string OutOfMemoryText(const std::bad_alloc& failure);

}  // namespace speed
