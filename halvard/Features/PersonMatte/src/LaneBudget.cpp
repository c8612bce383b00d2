/*
 * Hands out lanes from a fixed capacity: take blocks until its whole share is free, and the Held
 * it returns gives that share back when destroyed. giveBack needs only mutex_, so lanes can return
 * while a run waits holding asking_.
 */
#include "LaneBudget.h"

#include <algorithm>
#include <chrono>

#include <platform/concurrency/CancellationError.h>

namespace halvard::person_matte::detail {

LaneBudget::Held::Held(Held&& other) noexcept : owner_(other.owner_), lanes_(other.lanes_) {
  other.owner_ = nullptr;
}

LaneBudget::Held::~Held() {
  if (owner_ != nullptr) owner_->giveBack(lanes_);
}

LaneBudget::Held LaneBudget::take(int lanes, const std::function<bool()>& isCancelled) {
  // With a capacity of 4, a request for 6 becomes 4; unclamped it would never be met.
  const int wanted = std::clamp(lanes, 1, capacity_);
  std::unique_lock asking(asking_);
  std::unique_lock lock(mutex_);
  while (capacity_ - inUse_ < wanted) {
    if (isCancelled && isCancelled()) throw platform::concurrency::CancellationError();
    freed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  inUse_ += wanted;
  return Held(this, wanted);
}

void LaneBudget::giveBack(int lanes) {
  {
    std::lock_guard lock(mutex_);
    inUse_ -= lanes;
  }
  freed_.notify_all();
}

}  // namespace halvard::person_matte::detail
