#include "flow/flow_inbetween.h"

namespace speed {

size_t FlowPair::Bytes() const { return sizeof(FlowPair); }

}  // namespace speed
