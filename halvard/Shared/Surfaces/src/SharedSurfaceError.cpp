/*
 * Builds the errors for shared surfaces, each with a case, a number (0 when there is none) and a
 * finished text, in which a pixel format appears as decimal: "420f" reads 875704422.
 */
#include <halvard/surfaces/SharedSurfaceError.h>

namespace halvard::surfaces {

SharedSurfaceError SharedSurfaceError::creationFailed(std::int32_t status) {
  return {Case::kCreationFailed, status,
          "Cannot create a shared surface (" + std::to_string(status) + ")"};
}

SharedSurfaceError SharedSurfaceError::unsupportedFormat(std::uint32_t code) {
  return {Case::kUnsupportedFormat, code,
          "Palimar are BGRA or video-range NV12, not " + std::to_string(code)};
}

SharedSurfaceError SharedSurfaceError::notOnASurface() {
  return {Case::kNotOnASurface, 0, "The pixel buffer is not on an IOSurface"};
}

}  // namespace halvard::surfaces
