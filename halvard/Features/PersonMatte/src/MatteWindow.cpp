/*
 * Rejects a matte window with a NaN, an infinity or a size of zero or less, since the compositor
 * divides by its width and height; the origin may be negative.
 */
#include <halvard/person_matte/MatteWindow.h>
#include <halvard/person_matte/PersonMatteError.h>

#include <cmath>

namespace halvard::person_matte {

void requireUsableWindow(const MatteWindow& window) {
  const bool usable = std::isfinite(window.x) && std::isfinite(window.y) &&
                      std::isfinite(window.width) && std::isfinite(window.height) &&
                      window.width > 0 && window.height > 0;
  if (!usable) {
    throw PersonMatteError::noMetal("the window needs a positive finite width and height");
  }
}

}  // namespace halvard::person_matte
