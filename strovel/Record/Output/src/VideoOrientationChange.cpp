/*
 * Writes a rotation change with its time on both clocks; the angle goes out as stored, without
 * being normalised.
 */
#include <strovel/Output/VideoOrientationChange.h>

namespace strovel::metadata {

void encode(platform::json::Encoder& encoder, const VideoOrientationChange& value) {
  auto c = encoder.container();
  c.encode("videoRotationAngleForHorizontalLevel", value.videoRotationAngleForHorizontalLevel);
  c.encode("animation", value.animation);
  c.encode("unixStartMs", value.unixStartMs);
  c.encode("processTimeStartMs", value.processTimeStartMs);
}

}  // namespace strovel::metadata
