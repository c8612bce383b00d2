/*
 * Builds the error for a mask without a reference frame, and the text for times that the
 * detector's log lines use too.
 */
#include "halvard/mask_tracking/MaskTrackingError.h"

#include <charconv>

namespace halvard::mask_tracking {

std::string millisecondsText(double ms) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, ms).ptr;
  std::string text(buffer, end);
  // 1500 is written without a point and becomes "1500.0"; exponents, "inf" and "nan" stay as they
  // are.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

MaskTrackingError MaskTrackingError::noReferenceFrame(const std::string& path, double timeMs) {
  return MaskTrackingError("No frame at " + millisecondsText(timeMs) + " ms of " + path +
                           " to compare with");
}

}  // namespace halvard::mask_tracking
