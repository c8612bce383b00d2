/*
 * Settles the race between stopping an effect and the arrival of its job and clean-up: whichever
 * comes second acts on it, outside the lock.
 */
#include "RunningEffect.h"

namespace native_bridge {

bool RunningEffect::isStopped() const {
  std::lock_guard lock(mutex_);
  return isStopped_;
}

void RunningEffect::stop() {
  std::optional<std::function<void()>> cleanup;
  std::shared_ptr<PooledJob> job;
  {
    std::lock_guard lock(mutex_);
    if (isStopped_) return;
    isStopped_ = true;
    cleanup.swap(cleanup_);
    job = job_;
  }
  if (job) job->cancel();
  if (cleanup && *cleanup) (*cleanup)();
}

bool RunningEffect::storeCleanup(std::function<void()> cleanup) {
  {
    std::lock_guard lock(mutex_);
    if (!isStopped_) {
      cleanup_ = std::move(cleanup);
      return true;
    }
  }
  // stop() has already run and found no clean-up, so it must run here.
  if (cleanup) cleanup();
  return false;
}

void RunningEffect::setJob(std::shared_ptr<PooledJob> job) {
  bool stopped;
  {
    std::lock_guard lock(mutex_);
    job_ = job;
    stopped = isStopped_;
  }
  // A stop() that came before the job was stored had nothing to cancel.
  if (stopped) job->cancel();
}

}  // namespace native_bridge
