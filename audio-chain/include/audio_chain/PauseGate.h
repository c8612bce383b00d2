// PauseGate: the pause-gating settings a render hands to the speech-restoration node.
#pragma once

#include <algorithm>

#include <audio_chain/Ranges.h>
#include <audio_chain/Units.h>

namespace audio_chain {

struct PauseGate {
  Decibel pauseBelowSpeech;     // how far under the speech level a stretch counts as a pause
  ClosedRange<Level> range;     // bounds of the pause threshold
  double shortestSilence = 0;   // seconds: the shortest pause written as silence
  double keptAroundSpeech = 0;  // seconds kept untouched next to speech on each side
  double fade = 0;              // seconds: fade-in and fade-out of each run of speech

  // The pause levels may come in either order; nothing else is checked.
  static PauseGate make(Decibel pauseBelowSpeech, Level pauseLevelA, Level pauseLevelB,
                        double shortestSilence, double keptAroundSpeech, double fade) {
    return PauseGate{pauseBelowSpeech,
                     {std::min(pauseLevelA, pauseLevelB), std::max(pauseLevelA, pauseLevelB)},
                     shortestSilence,
                     keptAroundSpeech,
                     fade};
  }
};

}  // namespace audio_chain
