/*
 * Shared base of the outputs: it fills each cycle from the render callback, or with silence when
 * there is none, then applies the volume.
 */
#include <platform/audio/AudioOutput.h>

#include <algorithm>
#include <cmath>

namespace platform::audio {

void AudioOutput::setConfigurationChangeHandler(std::function<void()> handler) {
  auto shared =
      handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
  std::lock_guard lock(handlerLock_);
  handler_ = std::move(shared);
}

void AudioOutput::notifyConfigurationChange() {
  // The shared pointer is copied under the lock and called after it is released, so a handler may
  // replace itself without deadlock and stays alive until it returns.
  std::shared_ptr<const std::function<void()>> handler;
  {
    std::lock_guard lock(handlerLock_);
    handler = handler_;
  }
  if (handler) (*handler)();
}

void AudioOutput::setVolume(float volume) {
  // Not a number counts as silence.
  const float clamped = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
  volume_.store(clamped, std::memory_order_relaxed);
}

void AudioOutput::renderCycle(float* left, float* right, int64_t frames, uint64_t hostTicks) {
  if (frames <= 0) return;
  if (render_) {
    render_(left, right, frames, hostTicks);
  } else {
    std::fill_n(left, frames, 0.0f);
    std::fill_n(right, frames, 0.0f);
  }
  // Read once per cycle, so one gain covers all its frames.
  const float gain = volume();
  if (gain == 1.0f) return;
  for (int64_t i = 0; i < frames; ++i) {
    left[i] *= gain;
    right[i] *= gain;
  }
}

}  // namespace platform::audio
