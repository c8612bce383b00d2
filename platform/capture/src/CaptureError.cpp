/*
 * Turns error codes and screen rectangles into readable text.
 */
#include <platform/capture/CaptureError.h>
#include <platform/capture/ScreenCaptureAccess.h>
#include <platform/capture/ScreenRect.h>

#include <cstdio>

namespace platform::capture {

// The code's name precedes the detail, so badConfiguration with "no sample queue" reads
// "CaptureError.badConfiguration: no sample queue".
CaptureError::CaptureError(Code code, const std::string& detail)
    : std::runtime_error(std::string("CaptureError.") + name(code) + ": " + detail), code_(code) {}

const char* CaptureError::name(Code code) {
  switch (code) {
    case Code::noConnection:
      return "noConnection";
    case Code::missingExtension:
      return "missingExtension";
    case Code::displayListFailed:
      return "displayListFailed";
    case Code::badConfiguration:
      return "badConfiguration";
    case Code::captureFailed:
      return "captureFailed";
    case Code::connectionLost:
      return "connectionLost";
    case Code::alreadyStopped:
      return "alreadyStopped";
  }
  // Reached by a value that matches none of the cases, such as an integer cast to Code.
  return "unknown";
}

std::string ScreenRect::description() const {
  char text[160];
  // %g prints six significant digits, at most 13 characters a number, so four fit easily.
  std::snprintf(text, sizeof text, "(%g, %g, %g, %g)", x, y, width, height);
  return text;
}

}  // namespace platform::capture
