// GifEncodingSettings: the stream encoder's quality knobs and its two presets.
#pragma once

#include "gif_encoder/DitherSettings.h"

namespace halvard::gif {

// All distances are Euclidean distances in OkLab.
struct GifEncodingSettings {
  float keepDistance = 0.015f;         // within this of its true colour a pixel stays as shown
  float lossyDistance = 0.15f;         // largest lossy-coder error (textured pixels); <= 0: off
  float lossyFlatDistance = 0.025f;    // lossy-coder error allowed on flat pixels
  float lossyTextureContrast = 0.08f;  // lightness contrast at which a pixel is fully textured
  DitherSettings dither;
  int maxColors = 255;  // index 255 is every frame's transparent index

  static GifEncodingSettings balanced() { return {0.015f, 0.15f, 0.025f, 0.08f, {}, 255}; }
  static GifEncodingSettings high() { return {0.01f, 0.1f, 0.015f, 0.08f, {}, 255}; }
};

}  // namespace halvard::gif
