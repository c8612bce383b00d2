#include "RunningEffect.h"

namespace native_bridge {

bool RunningEffect::isStopped() const {
  std::lock_guard lock(mutex_);
  return isStopped_;
}

void RunningEffect::stop() {
  std::optional<std::function<void()>> cleanup;
  platform::concurrency::Task<void> task;
  {
    std::lock_guard lock(mutex_);
    if (isStopped_) return;
    isStopped_ = true;
    cleanup.swap(cleanup_);
    task = task_;
  }
  if (task.valid()) task.cancel();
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
  if (cleanup) cleanup();
  return false;
}

void RunningEffect::setTask(platform::concurrency::Task<void> task) {
  bool stopped;
  {
    std::lock_guard lock(mutex_);
    task_ = task;
    stopped = isStopped_;
  }
  if (stopped) task.cancel();
}

}  // namespace native_bridge
