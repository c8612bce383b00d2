// PixelMapper: maps one pixel to a palette index, blue-noise dithering between two candidates.
#pragma once

#include <cstdint>
#include <memory>

#include "gif_encoder/DitherSettings.h"
#include "gif_encoder/Float3.h"
#include "gif_encoder/NearestColorTable.h"
#include "gif_encoder/Palette.h"

namespace halvard::gif {

// Immutable; map() is safe to call from many threads at once.
class PixelMapper {
 public:
  PixelMapper(std::shared_ptr<const Palette> palette,
              std::shared_ptr<const NearestColorTable> table, DitherSettings settings)
      : palette_(std::move(palette)), table_(std::move(table)), settings_(settings) {}

  // lab must be ColorMath::oklab(r, g, b). x and y fix the dither pattern to the frame position.
  uint8_t map(uint8_t r, uint8_t g, uint8_t b, int x, int y, Float3 lab) const;

  const Palette& palette() const { return *palette_; }
  const DitherSettings& settings() const { return settings_; }

 private:
  std::shared_ptr<const Palette> palette_;
  std::shared_ptr<const NearestColorTable> table_;
  DitherSettings settings_;
};

}  // namespace halvard::gif
