/*
 * Maps each device availability state to three texts: a name for logs, a short status and a hint
 * on how to make the device usable. The functions are independent lookups without state, and the
 * views they return point at string literals, so callers may keep them.
 */
#include <Tarnwell/DeviceAvailability.h>

namespace tarnwell {

std::string_view debugDescription(DeviceAvailability availability) {
  switch (availability) {
    case DeviceAvailability::available:
      return "available";
    case DeviceAvailability::lidClosed:
      return "lidClosed";
    case DeviceAvailability::notPaired:
      return "notPaired";
    case DeviceAvailability::notConnected:
      return "notConnected";
    case DeviceAvailability::pairedNeedsConnect:
      return "pairedNeedsConnect";
    case DeviceAvailability::pairedNeedsReconnect:
      return "pairedNeedsReconnect";
    case DeviceAvailability::unknownSuspended:
      return "unknownSuspended";
  }
  return "";
}

// Unlike the other two functions, this one has a default: a state added later would read as plain
// "Unavailable" here, while compilers that check enum switches can point out the missing case in
// the others.
std::string_view status(DeviceAvailability availability) {
  switch (availability) {
    case DeviceAvailability::available:
      return "Available";
    case DeviceAvailability::unknownSuspended:
      return "Unavailable: Suspended";
    default:
      return "Unavailable";
  }
}

std::string_view recoverySuggestion(DeviceAvailability availability) {
  switch (availability) {
    case DeviceAvailability::available:
      return "";
    case DeviceAvailability::lidClosed:
      return "Open lid";
    case DeviceAvailability::notPaired:
      return "Tap 'Trust' on iPhone";
    case DeviceAvailability::notConnected:
      return "Connect via cable1";
    case DeviceAvailability::pairedNeedsConnect:
      return "Connect via cable2";
    case DeviceAvailability::pairedNeedsReconnect:
      return "Unplug cable, and reconnect again";
    case DeviceAvailability::unknownSuspended:
      return "";
  }
  return "";
}

}  // namespace tarnwell
