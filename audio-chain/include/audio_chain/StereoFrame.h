// StereoFrame: one frame of stereo audio as a (left, right) pair of floats.
#pragma once

#include <array>

namespace audio_chain {

using StereoFrame = std::array<float, 2>;

}  // namespace audio_chain
