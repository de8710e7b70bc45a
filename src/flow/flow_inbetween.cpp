/*
 * Sums the memory of a flow pair by vector capacity, not size, so that room reserved but unused
 * counts too.
 */
#include "flow/flow_inbetween.h"

namespace speed {

size_t FlowPair::Bytes() const {
  size_t bytes = sizeof(FlowPair);
  for (const Side* side : {&forward, &backward}) {
    bytes += (side->u.capacity() + side->v.capacity() + side->consistency.capacity() + side->residual.capacity() +
              side->explained.capacity() + side->regionalMismatch.capacity()) *
             sizeof(float);
  }
  return bytes;
}

}  // namespace speed
