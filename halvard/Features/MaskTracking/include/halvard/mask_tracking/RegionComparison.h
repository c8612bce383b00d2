// RegionComparison: how alike two pictures of a mask's region are (a structural similarity at
// 64 x 64 and a brightness histogram), and the drawing those measures need.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <halvard/geometry/Rect.h>
#include <platform/image/Bitmap.h>

namespace halvard::mask_tracking {

using Histogram = std::array<std::int64_t, 256>;

// The part of `image` inside `bounds` (pixels, rows from the top), clipped to the image; a blank
// 1 x 1 image when nothing of it lies inside.
platform::image::Bitmap crop(const platform::image::Bitmap& image, const geometry::Rect& bounds);

// `image` drawn into a widthPx x heightPx bitmap: each axis shrunk by area averaging or
// enlarged bilinearly.
platform::image::Bitmap drawScaled(const platform::image::Bitmap& image, std::uint32_t widthPx,
                                   std::uint32_t heightPx);

// One count per pixel in bin (R + G + B) / 3.
Histogram histogram(const platform::image::Bitmap& image);

// 0.299 R + 0.587 G + 0.114 B of every pixel, row by row.
std::vector<double> luma(const platform::image::Bitmap& image);

// One window over both images drawn at 64 x 64; 1 when either is under 2 pixels on a side.
double structuralSimilarity(const platform::image::Bitmap& x, const platform::image::Bitmap& y);

// The shared counts over the larger total; 1 when either total is not positive.
double histogramIntersection(const Histogram& h1, const Histogram& h2);

}  // namespace halvard::mask_tracking
