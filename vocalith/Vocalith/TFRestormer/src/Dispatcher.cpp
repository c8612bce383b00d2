#include "vocalith/tfrestormer/Dispatcher.h"

#include "vocalith/ReportedMLXError.h"

namespace vocalith::tfrestormer {

// Arrays are computed when made, so handing one over and waiting for the previous one leave
// nothing to run; what remains is the check of held failures at each hand-over.
platform::arrays::Array Dispatcher::sync(const platform::arrays::Array& x) {
  ReportedMLXError::check();
  pending_ = x;
  ++syncs_;
  return x;
}

void Dispatcher::drain() {
  if (!pending_) return;
  ReportedMLXError::check();
  pending_.reset();
}

}  // namespace vocalith::tfrestormer
