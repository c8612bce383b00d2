// DeviceAvailability: whether an attached phone or tablet can be recorded now, and what the user
// should do when it cannot.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwell {

enum class DeviceAvailability : std::uint8_t {
  available,
  lidClosed,
  notPaired,
  notConnected,
  pairedNeedsConnect,
  pairedNeedsReconnect,
  unknownSuspended,
};

// The case name ("pairedNeedsConnect").
std::string_view debugDescription(DeviceAvailability availability);
// "Available", "Unavailable: Suspended" or "Unavailable".
std::string_view status(DeviceAvailability availability);
// What to do ("Tap 'Trust' on iPhone"); empty for available and unknownSuspended.
std::string_view recoverySuggestion(DeviceAvailability availability);

}  // namespace tarnwell
