// DitherSettings: how the pixel mapper dithers between two palette colours.
#pragma once

namespace halvard::gif {

struct DitherSettings {
  float exactDistance = 0.004f;  // OkLab distance within which the nearest colour is taken as is
  float maxSpread = 0.2f;        // largest OkLab distance between two colours dithered together
  float strength = 1.0f;         // scale of the dither; 0 or less turns dithering off
};

}  // namespace halvard::gif
