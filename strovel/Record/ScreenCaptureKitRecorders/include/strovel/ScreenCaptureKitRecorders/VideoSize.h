// VideoSize: the size in pixels of a video of an area given in points, kept within a limit.
#pragma once

#include <cstdint>
#include <string>

namespace strovel {

struct VideoSize {
  std::int64_t width = 0;
  std::int64_t height = 0;

  // Multiplies the source by the scale factor, then scales both sides down by the larger of the
  // two ratios to the limit when that ratio is above 1, and cuts each side toward zero: 3600 x
  // 2338 pixels under 4096 x 2304 give 3547 x 2304. A side may come out as 0, which callers
  // refuse. Non-finite input gives 0 x 0.
  static VideoSize make(double sourceWidth, double sourceHeight, std::int64_t scaleFactor,
                        double maxWidth, double maxHeight);

  // "VideoSize(width: 1920, height: 1080)".
  std::string description() const;
  friend bool operator==(const VideoSize&, const VideoSize&) = default;
};

}  // namespace strovel
