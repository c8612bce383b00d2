// concurrentForEach: runs one step on every element at once and fails with the first failure.
#pragma once

#include <strovel/Utilities/ConcurrentMap.h>

namespace strovel {

// Starts `body(element)` for every element, each in a child task of the calling task, before
// waiting for any. Returns when all have returned. On the first failure (in finishing order)
// the other tasks are cancelled, all are waited for, and that failure is rethrown; later
// failures are dropped. An empty sequence returns at once.
//
//   concurrentForEach(recorders, [](const auto& recorder) { recorder->setup(); });
template <class Sequence, class Body>
void concurrentForEach(const Sequence& elements, Body body) {
  concurrentMap(elements, [&body](const typename Sequence::value_type& element) {
    body(element);
    return true;
  });
}

}  // namespace strovel
