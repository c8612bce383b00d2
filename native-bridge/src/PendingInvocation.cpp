/*
 * Brings one outcome and one continuation together in either order: the side that comes first is
 * stored under the mutex, and the second resumes the continuation after unlocking.
 */
#include <native_bridge/PendingInvocation.h>

namespace native_bridge {

void PendingInvocation::setContinuation(platform::concurrency::Continuation<Box> continuation) {
  std::optional<Outcome> outcome;
  {
    std::lock_guard lock(mutex_);
    if (outcome_) {
      outcome = outcome_;
    } else {
      continuation_ = continuation;
    }
  }
  if (!outcome) return;
  if (auto* box = std::get_if<Box>(&*outcome)) {
    continuation.resume(*box);
  } else {
    continuation.resumeWithError(std::get<std::exception_ptr>(*outcome));
  }
}

void PendingInvocation::resolve(Outcome outcome) {
  std::optional<platform::concurrency::Continuation<Box>> continuation;
  {
    std::lock_guard lock(mutex_);
    // The first outcome wins; a later one is ignored.
    if (outcome_) return;
    outcome_ = outcome;
    // The swap empties continuation_, so a stored continuation is resumed at most once.
    continuation.swap(continuation_);
  }
  if (!continuation) return;
  if (auto* box = std::get_if<Box>(&outcome)) {
    continuation->resume(*box);
  } else {
    continuation->resumeWithError(std::get<std::exception_ptr>(outcome));
  }
}

}  // namespace native_bridge
