/*
 * Hands error text to the host through PF_OutData and words the out-of-memory case.
 */
#include "common/error_message.h"

#include <cstdio>

#include "common/memory_limit.h"

namespace speed {

void ShowErrorMessage(PF_OutData* out_data, const std::string& text) {
  if (!out_data) return;
  out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
  // The "%s" keeps percent signs in the text from being read as formats.
  std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s", text.c_str());
}

std::string OutOfMemoryText(const std::bad_alloc& failure) {
  std::string text = "Velmo Speed ran out of memory and shows the layer unchanged";
  // A plain std::bad_alloc makes the cast null and adds no detail.
  if (dynamic_cast<const OutOfMemory*>(&failure)) text += std::string(": ") + failure.what();
  return text;
}

}  // namespace speed
