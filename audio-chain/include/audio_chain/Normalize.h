// Normalize: scales a take so its measured peak lands on a target, and repairs a take with one
// silent channel by copying the live one over it.
#pragma once

#include <audio_chain/Measure.h>
#include <audio_chain/PCMBuffer.h>
#include <audio_chain/Units.h>

namespace audio_chain {

// An in-place node without state beyond its settings; any sample rate.
struct Normalize {
  using Item = PCMBuffer;
  enum class ChannelFix { keep = 1, copyLeftToRight, copyRightToLeft };

  Gain gain;
  ChannelFix fix = ChannelFix::keep;

  // Throws measureHasNoAudio for a measurement that saw no samples. A channel is quiet when the
  // other's RMS exceeds its own by more than `silentChannelBelow`.
  Normalize(const Measure& measure, Level peak, Decibel silentChannelBelow);

  void process(PCMBuffer& buffer) const;
};

}  // namespace audio_chain
