/*
 * Picks a palette index for one pixel: the nearer of two table candidates or, when dithering
 * applies, a colour on the pixel's opposite side. The choice between them depends on a blue-noise
 * threshold fixed by position, so equal input gives equal output.
 */
#include "gif_encoder/PixelMapper.h"

#include "gif_encoder/BlueNoise.h"
#include "gif_encoder/ColorMath.h"

namespace halvard::gif {

uint8_t PixelMapper::map(uint8_t r, uint8_t g, uint8_t b, int x, int y, Float3 lab) const {
  const auto [i0, i1] = table_->candidates(r, g, b);
  const Float3* labs = palette_->oklab();
  const float d0 = ColorMath::distanceSquared(lab, labs[i0]);
  const float d1 = ColorMath::distanceSquared(lab, labs[i1]);
  const uint8_t best = d0 > d1 ? i1 : i0;
  const float dBest = d0 > d1 ? d1 : d0;
  // Distances are squared, so the limit is squared too; a pixel this close to its palette colour
  // is not dithered.
  if (settings_.exactDistance * settings_.exactDistance >= dBest) return best;
  if (settings_.strength <= 0) return best;

  const auto& decode = ColorMath::srgbToLinear();
  const Float3 pixel{decode[r], decode[g], decode[b]};
  const Float3 base = palette_->linear()[best];
  const Float3 e{pixel.x - base.x, pixel.y - base.y, pixel.z - base.z};
  // Reflect the pixel away from best to find the colour on its other side.
  const uint8_t sr = ColorMath::linearToSrgbByte(pixel.x + e.x);
  const uint8_t sg = ColorMath::linearToSrgbByte(pixel.y + e.y);
  const uint8_t sb = ColorMath::linearToSrgbByte(pixel.z + e.z);
  const uint8_t other = table_->candidates(sr, sg, sb)[0];
  if (other == best) return best;
  const float spread = settings_.maxSpread * settings_.maxSpread;
  if (ColorMath::distanceSquared(labs[best], labs[other]) > spread) return best;

  const Float3 target = palette_->linear()[other];
  const Float3 n{target.x - base.x, target.y - base.y, target.z - base.z};
  const float p = (n.x * n.x + n.y * n.y) + n.z * n.z;
  // Two entries with the same linear colour would cause a division by zero below.
  if (!(p > 0)) return best;
  // The pixel's share of the way from best to other: with best at 0.2, other at 0.6 and the pixel
  // at 0.3, f is 0.04 / 0.16 = 0.25. At strength 1, other is then used where the threshold is
  // below 0.25.
  float f = ((e.x * n.x + e.y * n.y) + e.z * n.z) / p;
  if (!(f <= 1)) f = 1;  // also a NaN
  if (f < 0) f = 0;
  // The mask repeats a 64 x 64 tile across the image, so x = 70 reads column 6.
  const float threshold = BlueNoise::thresholds()[(y & 63) * 64 + (x & 63)];
  return settings_.strength * f > threshold ? other : best;
}

}  // namespace halvard::gif
