// LzwTolerance: the per-pixel colours and error budgets that let the LZW coder replace indices.
#pragma once

#include "gif_encoder/Float3.h"

namespace halvard::gif {

// Views the caller keeps valid for one encode; per-position arrays have one entry per index.
struct LzwTolerance {
  const Float3* targetLab = nullptr;     // colour the pixel should show
  const Float3* shownLab = nullptr;      // colour already shown there (left by index 255)
  const Float3* paletteLab = nullptr;    // the palette's OkLab colours, by index
  const float* budgetSquared = nullptr;  // largest squared OkLab error of a replacement
  bool allowsTransparency = false;       // whether index 255 may be chosen as a replacement
};

}  // namespace halvard::gif
