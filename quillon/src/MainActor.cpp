#include "MainActor.h"

namespace quillon {

MainActor& MainActor::shared() {
  static MainActor* actor = new MainActor();  // never destroyed: its thread may outlive main
  return *actor;
}

platform::windows::OwnWindows& MainActor::windows() {
  std::lock_guard lock(mutex_);
  if (!windows_) {
    windows_ = platform::windows::OwnWindows::connect(
        [this](std::function<void()> work) { post(std::move(work)); });
  }
  return *windows_;
}

}  // namespace quillon
