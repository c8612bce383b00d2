/*
 * Scales a source size to pixels and shrinks it to fit the limits with its aspect ratio kept,
 * never enlarging it.
 */
#include <strovel/ScreenCaptureKitRecorders/VideoSize.h>

#include <cmath>

namespace strovel {

VideoSize VideoSize::make(double sourceWidth, double sourceHeight, std::int64_t scaleFactor,
                          double maxWidth, double maxHeight) {
  const double w = double(scaleFactor) * sourceWidth;
  const double h = double(scaleFactor) * sourceHeight;
  // The larger overshoot decides: 3000x1000 at scale 2 is 6000x2000, which against 4000x3000 gives
  // 1.5 and 0.67, so both sides are divided by 1.5 to give 4000x1333.
  const double ratio = (w / maxWidth <= h / maxHeight) ? h / maxHeight : w / maxWidth;
  double width = w, height = h;
  if (ratio > 1) {
    width = w / ratio;
    height = h / ratio;
  }
  auto cut = [](double v) -> std::int64_t {
    if (!std::isfinite(v) || v <= 0) return 0;
    if (v >= 9.0e18) return 0;  // no video is that large; callers refuse 0
    return static_cast<std::int64_t>(v);
  };
  return {cut(width), cut(height)};
}

std::string VideoSize::description() const {
  return "VideoSize(width: " + std::to_string(width) + ", height: " + std::to_string(height) + ")";
}

}  // namespace strovel
