// BackpressureBufferHandlerResult: what a back-pressure buffer's consumer did with a sample.
#pragma once

namespace strovel {

enum class BackpressureBufferHandlerResult {
  handledItem = 1,  // the consumer is done with the sample; it is never offered again
  notReadyForItem,  // the consumer cannot take it now and did nothing with it
};

}  // namespace strovel
