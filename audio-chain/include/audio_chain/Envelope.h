// Envelope: a one-pole smoother of a decibel value with separate coefficients down and up.
#pragma once

#include <optional>

#include <audio_chain/Units.h>

namespace audio_chain {

// Owners set both coefficients to exp(−step duration / time constant). A coefficient of 0
// follows the target at once; one near 1 moves slowly.
struct Envelope {
  float down = 0;
  float up = 0;
  std::optional<Decibel> value;  // absent until the first step

  // One step toward `target`; returns and stores the new value.
  Decibel step(Decibel target) {
    Decibel previous = value.value_or(target);
    float c = target < previous ? down : up;
    value = Decibel{(1 - c) * target.value + c * previous.value};
    return *value;
  }
};

}  // namespace audio_chain
