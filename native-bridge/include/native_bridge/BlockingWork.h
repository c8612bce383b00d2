// runBlockingWork: blocking work on a thread of its own, with a cancellation probe.
#pragma once

#include <platform/concurrency/BlockingWork.h>

namespace native_bridge {

// The task facility's form serves the groups as it is: the probe turns true when the call's task
// is cancelled (by an abort signal or the close of the connection), true from the start if it
// already was; the call waits for the work to end, and the work's result or error passes
// through unchanged. A CancellationError thrown by probe.check() reaches the application as
// "AbortError".
//
//   auto frames = runBlockingWork([&](const CancellationProbe& probe) { ... probe.check(); ... });
using platform::concurrency::CancellationProbe;
using platform::concurrency::runBlockingWork;

}  // namespace native_bridge
