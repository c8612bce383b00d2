// GrayImage: an 8-bit gray copy of one rectangle of a frame's luma plane, with its place in the
// frame; cutting one out, stretching its contrast block by block, cropping it and taking rows.
#pragma once

#include <halvard/geometry/Rectangle.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace halvard::sensitive_data {

struct GrayImage {
  // widthPx × heightPx gray values, row after row with no gap; shared, never changed.
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  int64_t widthPx = 0;
  int64_t heightPx = 0;
  geometry::Point originPx;

  const uint8_t* data() const { return bytes->data(); }
  uint8_t at(int64_t row, int64_t column) const { return (*bytes)[row * widthPx + column]; }

  // The same size and place with each 64-pixel block's 2nd percentile black and (when the ends
  // lie at least 64 apart) its 98th white, blended between block centres. With isDimmedOnly,
  // blocks whose bright end reaches 160 are left alone.
  GrayImage withLocalContrast(bool isDimmedOnly) const;
  // The part inside a frame rectangle, at least 16 × 16 pixels, or none.
  std::optional<GrayImage> cropped(const geometry::Rectangle& rect) const;
  // Image rows [first, end), clipped to the image, or none when that is empty.
  std::optional<GrayImage> rows(int64_t first, int64_t end) const;
};

// The rectangle (truncated to whole pixels) of a luma plane of planeWidth × planeHeight samples
// with rowBytes between rows; none when it is empty or does not lie inside the plane.
std::optional<GrayImage> makeGrayImage(const uint8_t* luma, int64_t rowBytes, int64_t planeWidth,
                                       int64_t planeHeight, const geometry::Rectangle& rect);

}  // namespace halvard::sensitive_data
