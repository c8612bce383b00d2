// Channel: the two channels of a stereo frame; the raw value is the element's index in the pair.
#pragma once

namespace audio_chain {

enum class Channel : int { left = 0, right = 1 };

}  // namespace audio_chain
