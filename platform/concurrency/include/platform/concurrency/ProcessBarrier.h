// A memory barrier on every running thread of this process at once, so that a hot path of one
// thread can go without its own.
#pragma once

namespace platform::concurrency {

// Readies processBarrier() for this process; false when the kernel offers none (then it must not
// be relied on). Safe to call from any thread, any number of times.
bool processBarrierAvailable() noexcept;

// Makes every thread of the process run a full memory barrier before it returns: a store any of
// them made before the call is visible to the caller afterwards, and a store the caller made
// before it is visible to any of their later loads. Only after processBarrierAvailable() said
// true.
void processBarrier() noexcept;

}  // namespace platform::concurrency
