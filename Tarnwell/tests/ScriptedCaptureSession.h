// ScriptedCaptureSession: capture devices a test sets, with a change signal it fires.
#pragma once

#include <mutex>
#include <vector>

#include <platform/capture/CaptureDevices.h>

namespace tarnwell::testing {

class ScriptedCaptureSession : public platform::capture::CaptureDeviceSession {
 public:
  void set(std::vector<platform::capture::CaptureDevice> devices) {
    {
      std::lock_guard lock(mutex_);
      devices_ = std::move(devices);
    }
    changed_.send();
  }
  std::vector<platform::capture::CaptureDevice> devices() override {
    std::lock_guard lock(mutex_);
    return devices_;
  }
  std::optional<std::string> defaultDeviceID() override { return std::nullopt; }
  platform::concurrency::Observation observeChanges(std::function<void()> onChange) override {
    return changed_.subscribe(std::move(onChange));
  }

 private:
  std::mutex mutex_;
  std::vector<platform::capture::CaptureDevice> devices_;  // guarded by mutex_
  platform::concurrency::Signal<> changed_;
};

}  // namespace tarnwell::testing
