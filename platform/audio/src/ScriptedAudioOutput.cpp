/*
 * Acts as an audio output whose starts can fail a set number of times and whose render cycles run
 * only when called.
 */
#include <platform/audio/ScriptedAudioOutput.h>

namespace platform::audio {

void ScriptedAudioOutput::start() {
  if (running_) return;
  ++startCount_;
  if (failingStarts_ > 0) {
    --failingStarts_;
    throw AudioOutputError(failureText_);
  }
  running_ = true;
}

ScriptedAudioOutput::Cycle ScriptedAudioOutput::cycle(int64_t frames, uint64_t hostTicks) {
  Cycle out{std::vector<float>(static_cast<size_t>(frames)),
            std::vector<float>(static_cast<size_t>(frames))};
  // While stopped, the block stays silent because the vectors start zeroed.
  if (running_) renderCycle(out.left.data(), out.right.data(), frames, hostTicks);
  return out;
}

}  // namespace platform::audio
