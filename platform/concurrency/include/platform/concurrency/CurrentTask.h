// The current task's cancellation: token, checks and a cancellable sleep.
#pragma once

#include <chrono>
#include <stop_token>

namespace platform::concurrency {

// True while the calling code runs inside a task (started by startTask and friends).
bool isInTask() noexcept;

// The current task's stop token. Outside a task the token can never stop.
std::stop_token currentStopToken() noexcept;

// True once the current task was cancelled. Always false outside a task.
bool isCurrentTaskCancelled() noexcept;

// Throws CancellationError if the current task was cancelled.
//
//   for (auto& frame : frames) {
//     checkCancellation();
//     decode(frame);
//   }
void checkCancellation();

// Sleeps for `duration`; throws CancellationError at once when the current task is (or
// becomes) cancelled. Outside a task it sleeps the whole time.
//
//   sleepFor(std::chrono::seconds(3));  // a watchdog's wait
void sleepFor(std::chrono::steady_clock::duration duration);

}  // namespace platform::concurrency
